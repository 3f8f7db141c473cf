#!/usr/bin/env bash
# Sets up and starts TessaryControl (TESSARY_PLATFORM: sim | linux | auto).
# Builds into build-run/ (TESSARY_BUILD_DIR chooses another tree), apart from
# the tests' build/, so neither rebuilds the other's.
# Without TESSARY_PLATFORM and without a Tessary Camera attached it runs the
# simulated product, so a checkout can be tried on any machine.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export TESSARY_BUILD_DIR=${TESSARY_BUILD_DIR:-$root/build-run}
bash "$root/scripts/setup.sh"
if [[ -z "${TESSARY_PLATFORM+set}" ]]; then
  if ! grep -qis 'Tessary Camera' /sys/class/video4linux/*/name 2>/dev/null; then
    export TESSARY_PLATFORM=sim
    echo "run: no Tessary Camera attached, using the simulated product (set TESSARY_PLATFORM=linux or sim to choose)"
  fi
fi
exec "$TESSARY_BUILD_DIR/bin/TessaryControl" "$@"
