#!/usr/bin/env bash
# Installs what the build needs, fetches the pinned assets, configures and
# builds. Safe to run again: quiet when all is in place.
#
#   scripts/setup.sh          for running: apt-packages.txt, build tree build-run/
#   scripts/setup.sh --tests  for testing: apt-packages.txt and apt-packages-test.txt,
#                             build tree build/ with the test seams on
#
# TESSARY_BUILD_DIR chooses another build tree; TESSARY_WERROR=ON|OFF, when
# set, is applied to new and existing trees.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
started=$SECONDS

for_tests=0
case "${1:-}" in
  --tests) for_tests=1 ;;
  "") ;;
  *) echo "usage: scripts/setup.sh [--tests]" >&2; exit 2 ;;
esac
lists=("$root/scripts/apt-packages.txt")
if ((for_tests)); then
  lists+=("$root/scripts/apt-packages-test.txt")
  build_dir=${TESSARY_BUILD_DIR:-$root/build}
  # Test seams (environment variables only tests may use) are built into the
  # test tree only, never into the tree a user runs.
  seams=ON
else
  build_dir=${TESSARY_BUILD_DIR:-$root/build-run}
  seams=OFF
fi

# --- Debian packages ---------------------------------------------------------
mapfile -t packages < <(cat "${lists[@]}" | grep -v -e '^#' -e '^[[:space:]]*$')
missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    # nodejs/npm may come from elsewhere; a working npm is enough.
    if [[ "$p" == npm || "$p" == nodejs ]] && command -v npm >/dev/null 2>&1; then continue; fi
    missing+=("$p")
  fi
done
if ((${#missing[@]})); then
  sudo_cmd=()
  [[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
  apt=("${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get)
  echo "setup: ${#missing[@]} of ${#packages[@]} listed packages missing: ${missing[*]}"
  echo "setup: updating the package lists"
  "${apt[@]}" update -qq
  total=$("${apt[@]}" install -s --no-install-recommends "${missing[@]}" 2>/dev/null | grep -c '^Inst ' || true)
  echo "setup: installing them with their dependencies: $total packages"
  # apt's status lines on fd 3 become a line at each tenth of the download
  # and of the installation; its own chatter goes to a log shown on failure.
  apt_log=$(mktemp)
  if ! "${apt[@]}" install -y -q --no-install-recommends -o APT::Status-Fd=3 "${missing[@]}" \
      3> >(awk -F: '
        BEGIN { dl = -1; pm = -1 }
        $1 == "dlstatus" && int($3 / 10) > dl { dl = int($3 / 10); printf "setup: downloading %d%%\n", $3; fflush() }
        $1 == "pmstatus" && int($3 / 10) > pm { pm = int($3 / 10); printf "setup: installing %d%% (%s)\n", $3, $4; fflush() }') \
      >"$apt_log" 2>&1; then
    tail -n 40 "$apt_log" >&2
    rm -f "$apt_log"
    echo "setup: apt-get install failed" >&2
    exit 1
  fi
  rm -f "$apt_log"
  echo "setup: packages installed in $((SECONDS - started)) s"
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

# --- Configure and build -----------------------------------------------------
# After the packages: a first run on a new machine finds ccache here.
# shellcheck source=scripts/build-common.sh
source "$root/scripts/build-common.sh"
options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSARY_TEST_SEAMS="$seams")
[[ -n "${TESSARY_WERROR:-}" ]] && options+=(-DTESSARY_WERROR="$TESSARY_WERROR")
if [[ ! -f "$build_dir/build.ninja" ]] \
    || ! grep -qx "TESSARY_TEST_SEAMS:BOOL=$seams" "$build_dir/CMakeCache.txt" \
    || { [[ -n "${TESSARY_WERROR:-}" ]] && ! grep -qx "TESSARY_WERROR:BOOL=$TESSARY_WERROR" "$build_dir/CMakeCache.txt"; }; then
  configure_tree "$build_dir" "${options[@]}" | sed 's/^/setup: /'
  test "${PIPESTATUS[0]}" -eq 0
fi
echo "setup: building $build_dir"
build_tree "$build_dir"
