#!/usr/bin/env bash
# The uncertainty budget of a meter's error against JCGM 101's Monte Carlo of the same model,
# 10^6 draws a case (tests/test_uncertainty.cpp draws 10^4 to 10^5): u(e) of each within 5 %,
# and the draws' 95 % coverage interval beside e +- U(e).
#   bash bench/uncertainty_monte_carlo.sh [BUILD_DIR] [DRAWS]
set -euo pipefail
build=${1:-build}
draws=${2:-1000000}
start=$(date +%s.%N)
"$build/bin/monte_carlo_budget" "$draws"
end=$(date +%s.%N)
printf 'time: %.1f s\n' "$(echo "$end - $start" | bc)"
