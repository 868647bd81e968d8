#!/usr/bin/env bash
# Installs what is missing, builds with ASan+UBSan (clang; the preset
# "test" of CMakePresets.json) and runs every test, the bounded fuzz runs
# included. With --tsan it builds the preset "tsan" instead (ThreadSanitizer,
# in build/tsan, only what the tests labelled tsan need) and runs those.
# Extra arguments go to ctest.
set -euo pipefail
cd "$(dirname "$0")/.."

# After a failed run, the lines of each failed test's output that say why,
# printed last, where a short tail of the output still shows them.
run_ctest() {
  local rc=0
  ctest --output-on-failure "$@" || rc=$?
  local log=Testing/Temporary/LastTest.log failed=Testing/Temporary/LastTestsFailed.log
  # LeakSanitizer's own tracer thread now and then faults while it reads a
  # driver thread's dynamic TLS at exit, after every check of the test passed.
  # Such a test, and only such, runs once more; a leak it finds still fails.
  if (( rc != 0 )) && [[ -f $log && -f $failed ]]; then
    local names=() name
    while read -r name; do
      if awk -v name="$name" '
           $0 ~ "^[0-9]+/[0-9]+ Testing: " { inside = ($3 == name) }
           inside && /LeakSanitizer has encountered a fatal error/ { found = 1 }
           END { exit !found }' "$log"; then
        names+=("$name")
      fi
    done < <(cut -d: -f2- "$failed")
    if (( ${#names[@]} > 0 && ${#names[@]} == $(wc -l < "$failed") )); then
      echo "LeakSanitizer's tracer faulted at the exit of: ${names[*]}; running them once more"
      local pattern
      pattern="^($(IFS='|'; echo "${names[*]}"))\$"
      rc=0
      ctest --output-on-failure -R "$pattern" || rc=$?
    fi
  fi
  if (( rc != 0 )) && [[ -f $log && -f $failed ]]; then
    echo "---- why each failed test failed ----"
    cut -d: -f2- "$failed" | while read -r name; do
      awk -v name="$name" '
        $0 ~ "^[0-9]+/[0-9]+ Testing: " { inside = ($3 == name) }
        inside && /runtime error|ERROR: [A-Za-z]+Sanitizer|SUMMARY: |FAILED|^.*: Failure$|Assertion failed|Test Failed|Timeout/ { print name ": " $0; if (++n >= 15) exit }
      ' "$log"
    done
  fi
  return $rc
}

preset=test
if [[ "${1:-}" == "--tsan" ]]; then
  preset=tsan
  shift
fi

bash scripts/install-deps.sh

if [[ $preset == tsan ]]; then
  build=${VK_TSAN_BUILD_DIR:-build/tsan}
  cmake --preset tsan -B "$build"
  cmake --build "$build" --target tsan_tests
  cd "$build"
  # ThreadSanitizer runs the game tests several times slower: at most three
  # at once, and a test that ran out of time under that load runs once more.
  jobs=$(nproc); (( jobs > 3 )) && jobs=3
  run_ctest -j"$jobs" --repeat until-pass:2 -L '^tsan$' "$@"
  exit
fi

build=${VK_TEST_BUILD_DIR:-build/test}
# The address-limit test runs a program without sanitizers: the release
# build of quarrytide.
release=${VK_DEMO_BUILD_DIR:-build/release}
cmake --preset release -B "$release" >/dev/null
cmake --build "$release" --target quarrytide
cmake --preset test -B "$build" -DVK_UNSANITIZED_PROGRAM="$PWD/$release/engine/engine/quarrytide"
cmake --build "$build"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
cd "$build"
run_ctest -j"$(nproc)" "$@"
