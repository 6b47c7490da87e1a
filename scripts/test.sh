#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test through CTest in the ordinary build
# (./build or $KESTROM_BUILD_DIR). It then builds the suite again with AddressSanitizer and
# UndefinedBehaviorSanitizer (./build-sanitize or $KESTROM_SANITIZE_BUILD_DIR) and runs it there,
# where any report (a bad read or write, a leak, undefined behaviour) ends the test that made it
# with a failure. KESTROM_SANITIZE=0 leaves the second run out. Arguments go to both runs.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/scripts/install-deps.sh"
bash "$top/scripts/build.sh"
ctest --test-dir "${KESTROM_BUILD_DIR:-$top/build}" --output-on-failure --timeout 600 "$@"

if [ "${KESTROM_SANITIZE:-1}" = 0 ]; then
    exit 0
fi
sanitize=${KESTROM_SANITIZE_BUILD_DIR:-$top/build-sanitize}
# -O1 keeps the sanitized suite quick while the reports still name every line; the benchmarks
# are left out (no test runs them).
cmake -S "$top" -B "$sanitize" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" -DKESTROM_SANITIZE=address,undefined \
    -DKESTROM_BENCHMARKS=OFF -DBUILD_TESTING=ON >/dev/null
cmake --build "$sanitize" -j "$(nproc)"
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:detect_stack_use_after_return=1:strict_string_checks=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export LSAN_OPTIONS="suppressions=$top/scripts/lsan.supp:print_suppressions=0"
ctest --test-dir "$sanitize" --output-on-failure --timeout 900 "$@"
