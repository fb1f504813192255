#!/usr/bin/env bash
# Installs what the build needs, builds everything into build/, runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
# CI treats warnings as errors; a developer's build only shows them.
preset=dev
if [ "${CI:-}" = true ]; then preset=ci; fi
cmake --preset "$preset"
cmake --build --preset "$preset"
ctest --preset "$preset"
