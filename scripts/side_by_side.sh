# Sourced by the runners that measure the program beside its peers
# (bunnymark.sh, casualmark.sh, framemark.sh) from the tree's root.

# build_beside_peers TARGET...: configures $build (VK_DEMO_BUILD_DIR, by
# default build/release) as an optimised tree without tests and builds
# quarrytide with the given content targets.
build=${VK_DEMO_BUILD_DIR:-build/release}
build_beside_peers() {
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVK_TESTS=OFF -DVK_BENCHMARKS=OFF >/dev/null
  cmake --build "$build" --target quarrytide "$@" >/dev/null
}

# best A B: the larger of two frame rates, either of which may be empty.
best() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "") print b; else if (b == "" || a + 0 >= b + 0) print a; else print b }'; }

# lowest A B: the smaller of two figures (times, sizes), either of which may be empty.
lowest() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "") print b; else if (b == "" || a + 0 <= b + 0) print a; else print b }'; }

# figure A: A when it is a number, else nothing.
figure() { [[ $1 =~ ^[0-9.]+$ ]] && echo "$1" || true; }

# frame_figures WORD: "fps main-ms" from the first "WORD <name> frames N
# seconds S fps F [main_ms M]" line of the input (each empty when missing).
frame_figures() {
  sed -n "s/.*$1 [a-z0-9-]* frames [0-9]* seconds [0-9.]* fps \([0-9.]*\)\( main_ms \([0-9.-]*\)\)\{0,1\}.*/\1 \3/p" | head -1
}
