#!/usr/bin/env bash
# Sets up and runs every test, headless, in a private environment; then the
# sanitizer builds run the tests labelled "sanitize". Non-zero on any failure.
#   scripts/test.sh [ctest arguments]   e.g. -L audio, -R tst_VMic
# The arguments go to every ctest run (the sanitizer runs keep their label).
# TESSARY_JOBS: parallel jobs of builds and ctest (default: nproc);
# TESSARY_SKIP_SANITIZERS=1: no sanitizer builds.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${TESSARY_BUILD_DIR:-$root/build}
jobs=${TESSARY_JOBS:-$(nproc)}
if [[ ! $jobs =~ ^[1-9][0-9]*$ ]]; then
  echo "test: TESSARY_JOBS must be a positive number, not '$jobs'" >&2
  exit 2
fi
export TESSARY_JOBS=$jobs
# Warnings fail the build here as in CI, the sanitizer builds included;
# TESSARY_WERROR=OFF builds anyway.
export TESSARY_WERROR=${TESSARY_WERROR:-ON}

# Four build trees (plain, ASan, TSan, fuzz) cost most of a run on a small
# machine. With ccache installed they share one compiler cache per machine,
# at /var/cache/tessary-ccache when writable: CI clones into a new folder each
# time, and paths relative to the clone let one clone's objects serve the
# next. A launcher already chosen by the caller is kept. Applies to build
# trees configured from here on.
if command -v ccache >/dev/null 2>&1 && [[ -z "${CMAKE_CXX_COMPILER_LAUNCHER:-}" ]]; then
  export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
  export CCACHE_BASEDIR=$root CCACHE_NOHASHDIR=1
  if [[ -z "${CCACHE_DIR:-}" ]]; then
    if mkdir -p /var/cache/tessary-ccache 2>/dev/null && [[ -w /var/cache/tessary-ccache ]]; then
      export CCACHE_DIR=/var/cache/tessary-ccache
    else
      export CCACHE_DIR=${XDG_CACHE_HOME:-$HOME/.cache}/tessary-ccache
    fi
  fi
  export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-8G}
fi

TESSARY_TEST_SEAMS=ON bash "$root/scripts/setup.sh" || exit 1

scratch=$(mktemp -d)
export QT_QPA_PLATFORM=offscreen
export XDG_CONFIG_HOME="$scratch/config"
export XDG_RUNTIME_DIR="$scratch/runtime"
export TMPDIR="$scratch/tmp"
export TESSARY_PLATFORM=sim
mkdir -p "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR" "$TMPDIR"
chmod 700 "$XDG_RUNTIME_DIR"

services_pid_files=()
cleanup() {
  for f in "${services_pid_files[@]}"; do
    [[ -f "$f" ]] && kill "$(cat "$f")" 2>/dev/null
  done
  rm -rf "$scratch"
}
trap cleanup EXIT

for hook in "$root"/scripts/test-services/*.sh; do
  [[ -f "$hook" ]] || continue
  # shellcheck source=/dev/null
  source "$hook" || { echo "test: service $hook did not start" >&2; exit 1; }
done

status=0
ctest --test-dir "$build_dir" --output-on-failure -j"$jobs" "$@" || status=1

# AddressSanitizer + UBSan for every test labelled "sanitize"; ThreadSanitizer
# only for tests labelled "tsan": Qt's own locking is not instrumented, so TSan
# is reliable only where a test's synchronisation is visible to it.
if [[ "${TESSARY_SKIP_SANITIZERS:-0}" != 1 ]]; then
  for san in "address,undefined:sanitize" "thread:tsan"; do
    flags=${san%%:*}
    label=${san##*:}
    dir="$root/build-san-${flags%%,*}"
    cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTESSARY_SANITIZE="$flags" \
      -DTESSARY_WERROR="$TESSARY_WERROR" >/dev/null || { status=1; continue; }
    target=tessary_sanitize_tests
    [[ $label == tsan ]] && target=tessary_tsan_tests
    cmake --build "$dir" --target "$target" -- -j"$jobs" | grep -v -E '^\[[0-9]+/[0-9]+\]'
    [[ "${PIPESTATUS[0]}" -eq 0 ]] || { status=1; continue; }
    ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$root/tests/tsan.supp" \
      ctest --test-dir "$dir" --output-on-failure -j"$jobs" -L "$label" "$@" || status=1
  done
fi

# Unless TESSARY_SOUND_SERVER chose one server, the audio tests run again on
# PipeWire, in a runtime folder of its own (both serve pulse/native there).
if [[ -z "${TESSARY_SOUND_SERVER:-}" ]]; then
  export XDG_RUNTIME_DIR="$scratch/runtime-pipewire"
  mkdir -m 700 "$XDG_RUNTIME_DIR"
  if sound_server_start pipewire; then
    ctest --test-dir "$build_dir" --output-on-failure -j"$jobs" -L audio "$@" || status=1
  else
    status=1
  fi
fi

# The tests labelled "vm" against the real vivid and v4l2loopback drivers, in
# a small VM (scripts/vm-test.sh); TESSARY_SKIP_VM=1 leaves them out.
if [[ "${TESSARY_SKIP_VM:-0}" != 1 ]]; then
  TESSARY_BUILD_DIR="$build_dir" bash "$root/scripts/vm-test.sh" || status=1
fi

# The libFuzzer targets, a short run each on their seeds (clang build).
if [[ "${TESSARY_SKIP_SANITIZERS:-0}" != 1 && "${TESSARY_SKIP_FUZZ:-0}" != 1 ]]; then
  bash "$root/scripts/fuzz.sh" || status=1
fi

exit $status
