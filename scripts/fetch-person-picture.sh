#!/usr/bin/env bash
# Fetches the photograph the simulated camera shows: NASA's public-domain
# astronaut portrait as Debian's python3-skimage ships it. Only the package
# file is downloaded (apt-get download: nothing is installed, no dependency
# is fetched), the one picture is unpacked from it and checked against its
# sha256. It lands in third_party/, which is never committed.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
dest_dir=$root/third_party/person
dest=$dest_dir/astronaut.png
package=python3-skimage
member=./usr/lib/python3/dist-packages/skimage/data/astronaut.png
sha=88431cd9653ccd539741b555fb0a46b61558b301d4110412b5bc28b5e3ea6cb5

if [[ -f "$dest" ]] && [[ $(sha256sum "$dest" | cut -d' ' -f1) == "$sha" ]]; then
  exit 0
fi
echo "setup: fetching the simulated camera's photograph from Debian's $package"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# As root apt would hand the download to its sandbox user, who cannot write here.
download() { (cd "$tmp" && apt-get download -q -o APT::Sandbox::User=root "$package" >"$tmp/apt.log" 2>&1); }
if ! download; then
  # A fresh machine (a CI image) may have no package lists, or stale ones
  # naming a version the mirror no longer holds: update them once and retry.
  sudo_cmd=()
  [[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
  echo "setup: updating the package lists to find $package"
  if ! "${sudo_cmd[@]}" apt-get update -qq >"$tmp/update.log" 2>&1 || ! download; then
    echo "setup: apt-get download $package failed:" >&2
    cat "$tmp/update.log" "$tmp/apt.log" >&2
    exit 1
  fi
fi
deb=$(ls "$tmp"/"$package"_*.deb)
if ! dpkg-deb --fsys-tarfile "$deb" | tar -xf - -C "$tmp" "$member"; then
  echo "setup: $deb holds no $member" >&2
  exit 1
fi
actual=$(sha256sum "$tmp/$member" | cut -d' ' -f1)
if [[ "$actual" != "$sha" ]]; then
  echo "setup: checksum mismatch for $member of $(basename "$deb"): expected $sha, got $actual" >&2
  exit 1
fi
mkdir -p "$dest_dir"
mv "$tmp/$member" "$dest"
