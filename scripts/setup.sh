#!/usr/bin/env bash
# Installs the build and test dependencies, fetches the pinned assets,
# configures and builds. Safe to run again: quiet when all is in place.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${TESSARY_BUILD_DIR:-$root/build}

# --- Debian packages ---------------------------------------------------------
echo "setup: checking Debian packages"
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
  # sudo resets the environment: the variable goes through env after it.
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# --- Pinned npm assets -------------------------------------------------------
echo "setup: checking fetched assets"
third_party="$root/third_party"
mkdir -p "$third_party/npm"
while read -r name version sha; do
  [[ -z "$name" || "$name" == \#* ]] && continue
  safe=$(echo "$name" | tr -d '@' | tr '/' '-')
  dest="$third_party/$safe-$version"
  [[ -f "$dest/.verified" ]] && continue
  tarball="$third_party/npm/$safe-$version.tgz"
  if [[ ! -f "$tarball" ]]; then
    echo "setup: fetching $name@$version from npm"
    tmp=$(mktemp -d)
    if ! npm_log=$(cd "$tmp" && npm pack --loglevel=error "$name@$version" 2>&1 >/dev/null); then
      echo "setup: npm could not fetch $name@$version:" >&2
      echo "$npm_log" >&2
      rm -rf "$tmp"
      exit 1
    fi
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
bash "$root/scripts/fetch-person-picture.sh"

# --- Configure and build -----------------------------------------------------
# Test seams (environment variables only tests may use) are built in only when
# asked for: scripts/test.sh sets TESSARY_TEST_SEAMS=ON. TESSARY_WERROR=ON|OFF,
# when set, is applied to new and existing build trees.
seams=${TESSARY_TEST_SEAMS:-OFF}
werror=()
[[ -n "${TESSARY_WERROR:-}" ]] && werror=(-DTESSARY_WERROR="$TESSARY_WERROR")
if [[ ! -f "$build_dir/build.ninja" ]]; then
  echo "setup: configuring $build_dir"
  cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSARY_TEST_SEAMS="$seams" "${werror[@]}" >/dev/null
elif ! grep -qx "TESSARY_TEST_SEAMS:BOOL=$seams" "$build_dir/CMakeCache.txt" \
    || { ((${#werror[@]})) && ! grep -qx "TESSARY_WERROR:BOOL=$TESSARY_WERROR" "$build_dir/CMakeCache.txt"; }; then
  echo "setup: reconfiguring $build_dir"
  cmake -S "$root" -B "$build_dir" -DTESSARY_TEST_SEAMS="$seams" "${werror[@]}" >/dev/null
fi
echo "setup: building $build_dir"
if [[ -t 1 ]]; then
  # ninja shows its own one-line progress on a terminal.
  cmake --build "$build_dir" -- -j"${TESSARY_JOBS:-$(nproc)}"
else
  cmake --build "$build_dir" -- -j"${TESSARY_JOBS:-$(nproc)}" | { grep -v -E '^\[[0-9]+/[0-9]+\]' || true; }
  test "${PIPESTATUS[0]}" -eq 0
fi
