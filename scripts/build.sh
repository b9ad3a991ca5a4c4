#!/usr/bin/env bash
# Configures (once) and builds the default preset: every target, or only the
# targets named as arguments (with what they need).
# BQ_BUILD_TESTS=OFF configures a new build without the tests and their
# libraries (scripts/run.sh); BQ_BUILD_TESTS=ON turns them on in a build
# configured without them (scripts/test.sh). Unset, a build keeps its choice.
# BQ_JOBS sets how many compile jobs run at once (all cores by default).
set -euo pipefail
cd "$(dirname "$0")/.."
tests=${BQ_BUILD_TESTS:-}
if [[ ! -f build/build.ninja ]]; then
  cmake --preset default ${tests:+-DBQ_BUILD_TESTS=$tests}
elif [[ "$tests" == ON ]] && grep -q '^BQ_BUILD_TESTS:BOOL=OFF$' build/CMakeCache.txt; then
  cmake --preset default -DBQ_BUILD_TESTS=ON
fi
targets=()
for t in "$@"; do targets+=(--target "$t"); done
cmake --build build --parallel "${BQ_JOBS:-$(nproc)}" "${targets[@]}"
