#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang into build-fuzz and runs them.
#
#   scripts/fuzz.sh                 the check CI runs: the same answer for the same commit
#   scripts/fuzz.sh --explore [S]   random exploration, S seconds a target (default 600)
#
# The check replays every committed seed (fuzz/corpus/<target>) and reproducer
# (fuzz/reproducers/<target>), then fuzzes each target for a fixed number of
# inputs from a fixed seed: no clock and no chance decide what it tries.
# Exploration starts from a random seed and keeps going for S seconds; what it
# finds is kept under build-fuzz/artifacts, and becomes a committed
# reproducer (fuzz/reproducers/<target>/<what-it-shows>) with its fix.
# Several targets run at once (TESSARY_FUZZ_JOBS, default TESSARY_JOBS or
# nproc). Non-zero when a target crashes, leaks memory without bound or hangs;
# the reproducer is printed (base64).
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
dir=${TESSARY_FUZZ_BUILD_DIR:-$root/build-fuzz}
jobs=${TESSARY_FUZZ_JOBS:-${TESSARY_JOBS:-$(nproc)}}
model=${TESSARY_FUZZ_MODEL:-$root/third_party/mediapipe-selfie_segmentation-0.1.1675465747/selfie_segmentation_landscape.tflite}

explore=0
explore_seconds=600
if [[ "${1:-}" == --explore ]]; then
  explore=1
  [[ -n "${2:-}" ]] && explore_seconds=$2
  if [[ ! $explore_seconds =~ ^[1-9][0-9]*$ ]]; then
    echo "fuzz: --explore takes a number of seconds, not '$explore_seconds'" >&2
    exit 2
  fi
elif [[ $# -gt 0 ]]; then
  echo "usage: scripts/fuzz.sh [--explore [SECONDS]]" >&2
  exit 2
fi

# Inputs each target tries in the check, after its seeds: about ten seconds
# each on one core of a small machine. The seed is fixed so that a commit
# always gets the same inputs.
declare -A check_runs=(
  [fuzz_audio_conversion]=30000
  [fuzz_effect_settings]=10000
  [fuzz_model]=3000
  [fuzz_package_archive]=30000
  [fuzz_signed_package]=3000
  [fuzz_update_manifest]=60000
  [fuzz_uvc_bus]=10000
  [fuzz_uvc_descriptors]=3000
  [fuzz_uvc_text]=120000
)
check_seed=1
# A guard, not a bound: a check that needs this long hangs somewhere.
check_guard_seconds=600

# Warnings fail this build too, as they fail the gcc builds (TESSARY_WERROR).
# shellcheck source=scripts/build-common.sh
source "$root/scripts/build-common.sh"
if [[ ! -f "$dir/build.ninja" ]] || ! grep -qx "TESSARY_WERROR:BOOL=${TESSARY_WERROR:-ON}" "$dir/CMakeCache.txt"; then
  CC=clang CXX=clang++ configure_tree "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSARY_FUZZ=ON \
    -DTESSARY_WERROR="${TESSARY_WERROR:-ON}" || exit 1
fi
build_tree "$dir" tessary_fuzz_targets || exit 1

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
artifacts="$dir/artifacts"
mkdir -p "$artifacts"
common=(-timeout=10 -rss_limit_mb=2048 -print_final_stats=1)
# A target runs in its own folder with a fixed environment and arguments that
# name nothing outside it. Otherwise two runs of one seed could differ by
# where the clone is: the environment and arguments sit at the top of the
# stack, which moves every stack address, and libFuzzer guides its mutations
# by the values the code compares (addresses among them) and by stack depth.
# Heap addresses are fixed by turning address-space randomisation off, Qt's
# hashes by a fixed seed, and libFuzzer's corpus reloads, timed by the clock,
# are off.
fixed=(env -i PATH=/usr/bin:/bin QT_HASH_SEED=0
  ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:symbolize=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1)
setarch "$(uname -m)" -R true 2>/dev/null && fixed+=(setarch "$(uname -m)" -R)

# Runs one target in $work/<target>/, where its log and exit status go.
run_target() {
  local name=$1 out=$work/$1
  mkdir -p "$out/corpus" "$out/known"
  cp -r "$root/fuzz/corpus/$name" "$out/known/seeds"
  local known=(known/seeds)
  [[ -d "$root/fuzz/reproducers/$name" ]] && { cp -r "$root/fuzz/reproducers/$name" "$out/known/reproducers"; known+=(known/reproducers); }
  [[ $name == fuzz_model && -f "$model" ]] && { mkdir -p "$out/known/model"; cp "$model" "$out/known/model/"; known+=(known/model); }
  ln -s "$dir/bin/$name" "$out/fuzzer"
  cd "$out" || return
  if ((explore)); then
    "${fixed[@]}" ./fuzzer "${common[@]}" -max_total_time="$explore_seconds" -artifact_prefix=./ \
      corpus "${known[@]}" >log 2>&1
    echo $? >rc
    return
  fi
  # Every known input once, then the fixed-seed run; new inputs go to the
  # scratch corpus only.
  if ! "${fixed[@]}" ./fuzzer "${common[@]}" -runs=0 -artifact_prefix=./ "${known[@]}" >replay.log 2>&1; then
    cp replay.log log
    echo 1 >rc
    return
  fi
  "${fixed[@]}" ./fuzzer "${common[@]}" -seed="$check_seed" -runs="${check_runs[$name]:-10000}" -reload=0 \
    -max_total_time="$check_guard_seconds" -artifact_prefix=./ corpus "${known[@]}" >log 2>&1
  echo $? >rc
}

targets=()
for seeds in "$root"/fuzz/corpus/*/; do
  name=$(basename "$seeds")
  targets+=("$name")
  while (($(jobs -rp | wc -l) >= jobs)); do wait -n; done
  run_target "$name" &
done
wait

status=0
for name in "${targets[@]}"; do
  log=$work/$name/log
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  seconds=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log" | tail -1)
  rc=$(cat "$work/$name/rc" 2>/dev/null || echo 1)
  if ((explore)); then
    echo "fuzz: $name: ${runs:-?} inputs in ${explore_seconds} s, exit $rc"
  else
    known=$(sed -n 's/^INFO: seed corpus: files: \([0-9]*\).*/\1/p' "$work/$name/replay.log" 2>/dev/null | head -1)
    wanted=${check_runs[$name]:-10000}
    if [[ $rc == 0 && -n "$runs" && $runs -lt $wanted ]]; then
      echo "fuzz: $name stopped after $runs of $wanted inputs (${check_guard_seconds} s): it hangs somewhere"
      rc=1
    fi
    # What the run reached: the same for the same commit on any machine.
    reached=$(sed -n 's/^#[0-9]*[[:space:]]*DONE[[:space:]]*\(cov: [0-9]* ft: [0-9]* corp: [0-9]*\).*/\1/p' "$log" | tail -1)
    echo "fuzz: $name: ${known:-?} known inputs replayed, ${runs:-?} inputs from seed $check_seed in ${seconds:-?} s ($reached), exit $rc"
  fi
  if [[ $rc != 0 ]]; then
    status=1
    tail -n 60 "$log"
    for f in "$work/$name"/crash-* "$work/$name"/leak-* "$work/$name"/timeout-* "$work/$name"/oom-*; do
      [[ -f "$f" ]] || continue
      cp "$f" "$artifacts/$name-$(basename "$f")"
      echo "fuzz: reproducer $artifacts/$name-$(basename "$f") (base64):"
      base64 "$f"
    done
  fi
done
exit $status
