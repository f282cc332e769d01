# The suite under AddressSanitizer and UndefinedBehaviorSanitizer, and the fuzz targets' bounded
# runs: each in a build directory of its own beside this one (build-san, build-fuzz), so that
# `ctest` on the normal build reaches them. Label hardening; `ctest -LE hardening` leaves them out.
add_test(NAME sanitizer_suite
  COMMAND ${PROJECT_SOURCE_DIR}/scripts/sanitizer_check ${CMAKE_BINARY_DIR}-san)
add_test(NAME fuzz_smoke
  COMMAND ${PROJECT_SOURCE_DIR}/scripts/fuzz_check ${CMAKE_BINARY_DIR}-fuzz 20)
set_tests_properties(sanitizer_suite fuzz_smoke PROPERTIES LABELS hardening TIMEOUT 3600)
