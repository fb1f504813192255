#!/usr/bin/env bash
# Instructions per frame under callgrind, for the decoder alone and for
# `heatbench-cli decode`. Each figure is the difference of two runs (N and 2N frames)
# divided by N, so start-up and mix building cancel out.
#
#   bench/measure_instructions.sh [BUILD_DIR]     (default: build, beside bench/)
#
# Targets: Decode_wiredMbus under 3,800 instructions per frame, the CLI under 15,000
# per frame including its JSON line. Counts depend on the build type: measure Release.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$repo/build}
bench="$build/bin/bench_decode"
cli="$build/bin/heatbench-cli"
for p in "$bench" "$cli"; do
  if [ ! -x "$p" ]; then
    echo "measure_instructions.sh: $p not built (cmake --build $build)" >&2
    exit 1
  fi
done

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}
if ! command -v valgrind >/dev/null; then
  echo "Installing valgrind"
  as_root apt-get update -qq
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends valgrind
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

read -r frames avg_bytes avg_records < <("$bench" --mix-stats)
passes=${HEATBENCH_MIX_PASSES:-500}  # whole passes over the mix, so each run sees it evenly
n=$((frames * passes))

# Total instructions (Ir) of one callgrind run; the remaining arguments are the command.
# Output file: $work/$1.out.
instructions() {
  local name=$1
  shift
  valgrind --tool=callgrind --callgrind-out-file="$work/$name.out" "$@" >/dev/null 2>"$work/$name.log"
  awk '!done && /^(summary|totals):/ {print $2; done = 1}' "$work/$name.out"
}

# Inclusive instructions of one function in a callgrind output.
inclusive() {
  callgrind_annotate --inclusive=yes --threshold=100 --auto=no "$1" 2>/dev/null |
    awk -v fn="$2" '!done && index($0, fn) {gsub(",", "", $1); print $1; done = 1}'
}

per_frame() {
  if [ -n "$1" ] && [ -n "$2" ]; then echo $(( ($2 - $1 + n / 2) / n )); else echo "n/a"; fi
}

a1=$(instructions decode1 "$bench" --count-frames "$n")
a2=$(instructions decode2 "$bench" --count-frames $((2 * n)))
d1=$(inclusive "$work/decode1.out" "MbusDecode::Decode_wiredMbus()")
d2=$(inclusive "$work/decode2.out" "MbusDecode::Decode_wiredMbus()")

"$bench" --print-hex "$n" >"$work/mix1.hex"
"$bench" --print-hex $((2 * n)) >"$work/mix2.hex"
c1=$(instructions cli1 "$cli" decode <"$work/mix1.hex")
c2=$(instructions cli2 "$cli" decode <"$work/mix2.hex")
"$bench" --print-hex-compact "$n" >"$work/compact1.hex"
"$bench" --print-hex-compact $((2 * n)) >"$work/compact2.hex"
k1=$(instructions compact1 "$cli" decode <"$work/compact1.hex")
k2=$(instructions compact2 "$cli" decode <"$work/compact2.hex")

build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt" 2>/dev/null || true)
echo "build: $build (${build_type:-unknown build type}), $n and $((2 * n)) frames per run"
echo "Decode_wiredMbus: $(per_frame "$a1" "$a2") instructions/frame" \
  "(mix of $frames frames, avg $avg_bytes bytes, $avg_records records)"
echo "  of which inside Decode_wiredMbus: $(per_frame "$d1" "$d2")" \
  "(the rest: decoder construction, copy, five value queries)"
echo "heatbench-cli decode: $(per_frame "$c1" "$c2") instructions/frame" \
  "(hex pairs separated by blanks)"
echo "heatbench-cli decode: $(per_frame "$k1" "$k2") instructions/frame (hex without blanks)"

if [ -n "${HEATBENCH_KEEP_CALLGRIND:-}" ]; then
  mkdir -p "$HEATBENCH_KEEP_CALLGRIND"
  cp "$work"/*.out "$HEATBENCH_KEEP_CALLGRIND"/
  echo "callgrind outputs copied to $HEATBENCH_KEEP_CALLGRIND"
fi
