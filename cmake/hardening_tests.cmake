# The fuzz targets' bounded runs, and (on request) the suite under AddressSanitizer and
# UndefinedBehaviorSanitizer: each in a build directory of its own beside this one
# (build-fuzz, build-san), so that `ctest` on the normal build reaches them. Label hardening;
# `ctest -LE hardening` leaves them out.
#
# The fuzz runs in the suite are a fixed number of inputs from a fixed seed: the same inputs
# on every machine, so a run that passed here passes there; open-ended runs are done by hand
# (scripts/fuzz_check with a time and no VELK_FUZZ_RUNS).
add_test(NAME fuzz_smoke
  COMMAND ${PROJECT_SOURCE_DIR}/scripts/fuzz_check ${CMAKE_BINARY_DIR}-fuzz 120)
set_tests_properties(fuzz_smoke PROPERTIES LABELS hardening TIMEOUT 3600
  ENVIRONMENT "VELK_FUZZ_RUNS=4000;VELK_FUZZ_SEED=1")

# On by default: the suite is only whole with it. -DVELK_SANITIZER_SUITE=OFF, or
# `ctest -LE hardening`, leaves it out of a quick run.
option(VELK_SANITIZER_SUITE "Run the whole suite under the sanitizers from ctest (long)" ON)
if(VELK_SANITIZER_SUITE)
  add_test(NAME sanitizer_suite
    COMMAND ${PROJECT_SOURCE_DIR}/scripts/sanitizer_check ${CMAKE_BINARY_DIR}-san)
  set_tests_properties(sanitizer_suite PROPERTIES LABELS hardening TIMEOUT 3600)
endif()
