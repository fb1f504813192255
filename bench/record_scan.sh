#!/usr/bin/env bash
# Loading an old test scans the whole record file, so it must run at the speed of reading it.
# Times "Зареди стар тест" on a record file of a million records (172 MB) against
# `cat FILE > /dev/null`, both the same way: each as a process started from this shell,
# HEATBENCH_SCAN_RUNS times in turn (default 15), page cache warm; prints best and median.
#
#   bench/record_scan.sh [BUILD_DIR]     (default: build, beside bench/)
#
# Target: the scan's median at most 1.5 times the plain read's. Exits 1 when it is missed.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$repo/build}
bench="$build/bin/bench_record_file"
if [ ! -x "$bench" ]; then
  echo "record_scan.sh: $bench not built (cmake --build $build)" >&2
  exit 1
fi
records=${HEATBENCH_SCAN_RECORDS:-1000000}
runs=${HEATBENCH_SCAN_RUNS:-15}
serial=10000042  # four records of the archive carry it

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
file="$work/msrs.dat"
"$bench" --make "$file" "$records"
bytes=$(stat -c %s "$file")
found=$("$bench" --scan "$work" "$serial")
if [ "$found" != 4 ]; then
  echo "record_scan.sh: the scan loaded $found rows, not 4" >&2
  exit 1
fi

now_us() { echo $(($(date +%s%N) / 1000)); }

# Microseconds of each run, in turns, so that both see the same machine.
scan_times=()
cat_times=()
cat "$file" >/dev/null  # into the page cache
for ((i = 0; i < runs; i++)); do
  start=$(now_us)
  cat "$file" >/dev/null
  cat_times+=($(($(now_us) - start)))
  start=$(now_us)
  "$bench" --scan "$work" "$serial" >/dev/null
  scan_times+=($(($(now_us) - start)))
done

# "best median" in microseconds.
best_and_median() {
  printf '%s\n' "$@" | sort -n | awk '{ t[NR] = $1 } END { print t[1], t[int((NR + 1) / 2)] }'
}
read -r cat_best cat_median < <(best_and_median "${cat_times[@]}")
read -r scan_best scan_median < <(best_and_median "${scan_times[@]}")

report() {  # name best median
  awk -v name="$1" -v best="$2" -v median="$3" -v bytes="$bytes" 'BEGIN {
    printf "%-24s best %7.1f ms, median %7.1f ms  (%.2f GB/s at the median)\n",
      name, best / 1000, median / 1000, bytes / median / 1000 }'
}
echo "record file: $records records, $bytes bytes; $runs runs each, page cache warm"
report "cat FILE > /dev/null" "$cat_best" "$cat_median"
report "load old test (scan)" "$scan_best" "$scan_median"
awk -v scan="$scan_median" -v plain="$cat_median" 'BEGIN {
  ratio = scan / plain
  printf "scan / plain read (medians): %.2f, target at most 1.50: %s\n", ratio,
    ratio <= 1.5 ? "met" : "MISSED"
  exit ratio <= 1.5 ? 0 : 1 }'
