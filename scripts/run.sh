#!/usr/bin/env bash
# Sets up and starts TessaryControl (TESSARY_PLATFORM: sim | linux | auto).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$root/scripts/setup.sh"
exec "${TESSARY_BUILD_DIR:-$root/build}/bin/TessaryControl" "$@"
