#!/usr/bin/env bash
# Builds the bench's command-line tool and decodes a captured heat-meter answer with it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset dev >/dev/null
cmake --build --preset dev --target heatbench-cli
sample=tests/fixtures/telegrams/good/libmbus_kamstrup_multical_601.hex
echo
echo "Answer of a heat meter, as received on the M-Bus line:"
cat "$sample"
echo
echo "build/bin/heatbench-cli decode < $sample"
build/bin/heatbench-cli decode < "$sample"
