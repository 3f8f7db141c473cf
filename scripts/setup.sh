#!/usr/bin/env bash
# Installs the build and test dependencies, fetches the pinned assets,
# configures and builds. Safe to run again: quiet when all is in place.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${TESSARY_BUILD_DIR:-$root/build}

# --- Debian packages ---------------------------------------------------------
mapfile -t packages < <(grep -v -e '^#' -e '^[[:space:]]*$' "$root/scripts/apt-packages.txt")
missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    # nodejs/npm may come from elsewhere; a working npm is enough.
    if [[ "$p" == npm || "$p" == nodejs ]] && command -v npm >/dev/null 2>&1; then continue; fi
    missing+=("$p")
  fi
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  [[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# --- Pinned npm assets -------------------------------------------------------
third_party="$root/third_party"
mkdir -p "$third_party/npm"
while read -r name version sha; do
  [[ -z "$name" || "$name" == \#* ]] && continue
  safe=$(echo "$name" | tr -d '@' | tr '/' '-')
  dest="$third_party/$safe-$version"
  [[ -f "$dest/.verified" ]] && continue
  tarball="$third_party/npm/$safe-$version.tgz"
  if [[ ! -f "$tarball" ]]; then
    tmp=$(mktemp -d)
    (cd "$tmp" && npm pack --silent "$name@$version" >/dev/null)
    mv "$tmp"/*.tgz "$tarball"
    rm -rf "$tmp"
  fi
  actual=$(sha256sum "$tarball" | cut -d' ' -f1)
  if [[ "$actual" != "$sha" ]]; then
    echo "setup: checksum mismatch for $name@$version: expected $sha, got $actual" >&2
    rm -f "$tarball"
    exit 1
  fi
  rm -rf "$dest" && mkdir -p "$dest"
  tar -xzf "$tarball" -C "$dest" --strip-components=1
  touch "$dest/.verified"
done < "$root/scripts/assets.txt"

# --- Configure and build -----------------------------------------------------
if [[ ! -f "$build_dir/build.ninja" ]]; then
  cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
# Progress lines left out; a failed build fails the script (pipefail).
cmake --build "$build_dir" -- -j"${TESSARY_JOBS:-$(nproc)}" | { grep -v -E '^\[[0-9]+/[0-9]+\]' || true; }
