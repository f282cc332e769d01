# SPDX-License-Identifier: Apache-2.0
# Included with -DVELK_HARDENING_TESTS=ON: the fuzz targets' bounded runs and the suite under
# AddressSanitizer and UndefinedBehaviorSanitizer, each in a build directory of its own beside
# this one (build-fuzz, build-san), so that `ctest` on this build reaches them. Label
# hardening; `ctest -LE hardening` leaves them out, `ctest -L hardening` runs only them.
#
# The fuzz runs in the suite are a fixed number of inputs from a fixed seed: the same inputs
# on every machine, so a run that passed here passes there; open-ended runs are done by hand
# (scripts/fuzz_check with a time and no VELK_FUZZ_RUNS).
add_test(NAME fuzz_smoke
  COMMAND ${PROJECT_SOURCE_DIR}/scripts/fuzz_check ${CMAKE_BINARY_DIR}-fuzz 120)
set_tests_properties(fuzz_smoke PROPERTIES LABELS hardening TIMEOUT 3600
  ENVIRONMENT "VELK_FUZZ_RUNS=4000;VELK_FUZZ_SEED=1")

# The sanitizer suite comes with the fuzz runs; -DVELK_SANITIZER_SUITE=OFF registers the fuzz
# runs alone.
option(VELK_SANITIZER_SUITE "With VELK_HARDENING_TESTS, also the suite under the sanitizers" ON)
if(VELK_SANITIZER_SUITE)
  add_test(NAME sanitizer_suite
    COMMAND ${PROJECT_SOURCE_DIR}/scripts/sanitizer_check ${CMAKE_BINARY_DIR}-san)
  set_tests_properties(sanitizer_suite PROPERTIES LABELS hardening TIMEOUT 3600)
endif()
