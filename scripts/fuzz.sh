#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang into build-fuzz and runs
# each on a copy of its committed seeds (the fetched segmentation model joins
# the model reader's), several at once, for TESSARY_FUZZ_SECONDS each.
# Non-zero when a target crashes, leaks memory without bound or hangs; the
# reproducer is printed (base64) and kept under build-fuzz/artifacts.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
dir=${TESSARY_FUZZ_BUILD_DIR:-$root/build-fuzz}
jobs=${TESSARY_FUZZ_JOBS:-${TESSARY_JOBS:-$(nproc)}}
# Shorter runs when only one or two go at once: the stage takes about a
# minute either way.
default_seconds=25
((jobs <= 2)) && default_seconds=12
seconds=${TESSARY_FUZZ_SECONDS:-$default_seconds}
model=${TESSARY_FUZZ_MODEL:-$root/third_party/mediapipe-selfie_segmentation-0.1.1675465747/selfie_segmentation_landscape.tflite}

if [[ ! -f "$dir/build.ninja" ]]; then
  CC=clang CXX=clang++ cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSARY_FUZZ=ON \
    >/dev/null || exit 1
fi
cmake --build "$dir" --target tessary_fuzz_targets -- -j"${TESSARY_JOBS:-$(nproc)}" | grep -v -E '^\[[0-9]+/[0-9]+\]'
[[ "${PIPESTATUS[0]}" -eq 0 ]] || exit 1

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
artifacts="$dir/artifacts"
mkdir -p "$artifacts"
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:symbolize=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

targets=()
for seeds in "$root"/fuzz/corpus/*/; do
  name=$(basename "$seeds")
  targets+=("$name")
  mkdir -p "$work/$name/corpus"
  cp "$seeds"* "$work/$name/corpus/" 2>/dev/null
  [[ $name == fuzz_model && -f "$model" ]] && cp "$model" "$work/$name/corpus/"
  # At most $jobs at a time.
  while (($(jobs -rp | wc -l) >= jobs)); do wait -n; done
  (
    "$dir/bin/$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$work/$name/" "$work/$name/corpus" >"$work/$name/log" 2>&1
    echo $? >"$work/$name/rc"
  ) &
done
wait

status=0
for name in "${targets[@]}"; do
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$name/log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$work/$name/log" | tail -1)
  rc=$(cat "$work/$name/rc" 2>/dev/null || echo 1)
  echo "fuzz: $name: ${runs:-?} executions in ${seconds} s (${rate:-?}/s), exit $rc"
  if [[ $rc != 0 ]]; then
    status=1
    tail -n 60 "$work/$name/log"
    for f in "$work/$name"/crash-* "$work/$name"/leak-* "$work/$name"/timeout-* "$work/$name"/oom-*; do
      [[ -f "$f" ]] || continue
      cp "$f" "$artifacts/$name-$(basename "$f")"
      echo "fuzz: reproducer $artifacts/$name-$(basename "$f") (base64):"
      base64 "$f"
    done
  fi
done
exit $status
