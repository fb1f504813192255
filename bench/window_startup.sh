#!/usr/bin/env bash
# Start-up of the window to a shown, painted window, and its resident memory with a full
# meter table (8 meter rows, every one of the 15 columns filled). Offscreen, so no display
# is needed; the figures of a real display differ by the platform plugin only.
#   bash bench/window_startup.sh [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-10}
cmake --build --preset dev --target heatbench >/dev/null
work=$(mktemp -d /tmp/heatbench-startup.XXXXXX)
trap 'rm -rf "$work"' EXIT
cp build/bin/heatbench "$work/heatbench"   # its own settings file, beside the copy
for i in 1 2 3 4 5 6 7 8; do
  printf '1234560%d;%d;14;1000;32;20.00;1002;133;20.00;1005;232;20.00;99;12/21/26;00:04:42\n' "$i" "$i"
done >"$work/meters.txt"
echo "run shown_after_ms wall_ms rss_kb"
for r in $(seq "$runs"); do
  t0=$(date +%s%N)
  out=$(QT_QPA_PLATFORM=offscreen "$work/heatbench" --meter-list "$work/meters.txt" --startup-figures 2>>"$work/stderr")
  t1=$(date +%s%N)
  shown=$(awk '/^shown_after_ms/ {print $2}' <<<"$out")
  rss=$(awk '/^rss_kb/ {print $2}' <<<"$out")
  echo "$r $shown $(((t1 - t0) / 1000000)) $rss"
done
