#!/usr/bin/env bash
# Sets up and runs every test, headless, in a private environment; then the
# sanitizer builds run the tests labelled "sanitize" and "tsan", the audio
# tests run again on PipeWire, the "vm" tests in a VM against real drivers,
# and last the fuzz targets. Non-zero on any failure.
#   scripts/test.sh [ctest arguments]   e.g. -L audio, -R tst_VMic
# The arguments go to every ctest run (the sanitizer runs keep their label).
# TESSARY_JOBS: parallel jobs of builds and ctest (default: nproc);
# TESSARY_SKIP_SANITIZERS=1: no sanitizer builds (and no fuzzing);
# TESSARY_SKIP_VM=1: no VM; TESSARY_SKIP_FUZZ=1: no fuzzing;
# TESSARY_DISCARD_TREES=1: each sanitizer and fuzzing tree is deleted once its
# tests have run (CI: a one-off clone on a disk of unknown size).
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${TESSARY_BUILD_DIR:-$root/build}
jobs=${TESSARY_JOBS:-$(nproc)}
if [[ ! $jobs =~ ^[1-9][0-9]*$ ]]; then
  echo "test: TESSARY_JOBS must be a positive number, not '$jobs'" >&2
  exit 2
fi
export TESSARY_JOBS=$jobs
# Warnings fail the build here as in CI, the sanitizer and fuzz builds
# included; TESSARY_WERROR=OFF builds anyway.
export TESSARY_WERROR=${TESSARY_WERROR:-ON}

# A header per stage with the time since the start, and a summary at the end.
started=$SECONDS
summary=()
stage_name=
stage_start=0
elapsed() { printf '%d:%02d' $(($1 / 60)) $(($1 % 60)); }
stage() {
  end_stage
  stage_name=$1
  stage_start=$SECONDS
  echo "===== test: $stage_name (at $(elapsed $((SECONDS - started))))"
}
stage_failed=0
discard_tree() {
  [[ "${TESSARY_DISCARD_TREES:-0}" == 1 ]] && rm -rf "$1"
  return 0
}
end_stage() {
  [[ -n "$stage_name" ]] || return 0
  local verdict=passed
  ((stage_failed)) && verdict=FAILED
  summary+=("$(printf '%-26s %-7s %s' "$stage_name" "$verdict" "$(elapsed $((SECONDS - stage_start)))")")
  stage_name=
  stage_failed=0
}
status=0
fail() { stage_failed=1; status=1; }

stage "set-up and release build"
TESSARY_BUILD_DIR=$build_dir bash "$root/scripts/setup.sh" --tests || { fail; end_stage; printf '%s\n' "${summary[@]}"; exit 1; }
# shellcheck source=scripts/build-common.sh
source "$root/scripts/build-common.sh"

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

stage "tests"
ctest --test-dir "$build_dir" --output-on-failure -j"$jobs" "$@" || fail

# AddressSanitizer + UBSan for every test labelled "sanitize"; ThreadSanitizer
# only for tests labelled "tsan": Qt's own locking is not instrumented, so TSan
# is reliable only where a test's synchronisation is visible to it.
if [[ "${TESSARY_SKIP_SANITIZERS:-0}" != 1 ]]; then
  for san in "address,undefined:sanitize:ASan and UBSan" "thread:tsan:TSan"; do
    IFS=: read -r flags label title <<<"$san"
    dir="$root/build-san-${flags%%,*}"
    target=tessary_sanitize_tests
    [[ $label == tsan ]] && target=tessary_tsan_tests
    stage "$title build"
    if ! configure_tree "$dir" -DCMAKE_BUILD_TYPE=Debug -DTESSARY_SANITIZE="$flags" -DTESSARY_WERROR="$TESSARY_WERROR" \
        || ! build_tree "$dir" "$target"; then
      fail
      continue
    fi
    stage "$title tests"
    ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$root/tests/tsan.supp" \
      ctest --test-dir "$dir" --output-on-failure -j"$jobs" -L "$label" "$@" || fail
    discard_tree "$dir"
  done
fi

# Unless TESSARY_SOUND_SERVER chose one server, the audio tests run again on
# PipeWire, in a runtime folder of its own (both serve pulse/native there).
if [[ -z "${TESSARY_SOUND_SERVER:-}" ]]; then
  stage "audio tests on PipeWire"
  export XDG_RUNTIME_DIR="$scratch/runtime-pipewire"
  mkdir -m 700 "$XDG_RUNTIME_DIR"
  if sound_server_start pipewire; then
    ctest --test-dir "$build_dir" --output-on-failure -j"$jobs" -L audio "$@" || fail
  else
    fail
  fi
fi

# The tests labelled "vm" against the real vivid and v4l2loopback drivers, in
# a small VM (scripts/vm-test.sh).
if [[ "${TESSARY_SKIP_VM:-0}" != 1 ]]; then
  stage "VM tests (real drivers)"
  TESSARY_BUILD_DIR="$build_dir" bash "$root/scripts/vm-test.sh" || fail
fi

# Last, the libFuzzer targets (clang build): every committed seed and
# reproducer, then a fixed-seed run of each; the same commit gives the same
# answer.
if [[ "${TESSARY_SKIP_SANITIZERS:-0}" != 1 && "${TESSARY_SKIP_FUZZ:-0}" != 1 ]]; then
  stage "fuzz targets"
  bash "$root/scripts/fuzz.sh" || fail
  discard_tree "${TESSARY_FUZZ_BUILD_DIR:-$root/build-fuzz}"
fi

end_stage
echo "===== test: summary ($(elapsed $((SECONDS - started))) in all)"
printf '%s\n' "${summary[@]}"
exit $status
