#!/usr/bin/env bash
# Builds and runs the benchmarks (bench/effects, bench/audio) and prints their
# own reports. With --peers it also runs the standard ffmpeg filters for the
# same work on the same frames and the same audio, interleaved with ours round
# by round, and prints a table of medians: ours, the peer, the memcpy floor of
# the frame measured in the same run, and the ratios (of the medians, and the
# median and range of each round's own ratio).
#
#   scripts/bench.sh [--peers] [--rounds N] [--sizes "640x360 1280x720 ..."] [--frames N]
#                    [--blur "100 50 ..."] [--only REGEX] [--cpus LIST]
#
# --cpus runs every measured program (ours and ffmpeg alike) on those CPUs
# only (taskset's list, e.g. 2,3: the chain's two threads want two). On a
# virtual machine whose CPUs share their cores with other guests, figures
# otherwise move with wherever the scheduler puts each run.
#
# Times are CPU time (ours: the process's, per frame, median over the frames;
# ffmpeg: user + system time of a run less that of the same run with a
# pass-through filter, per frame), so a loaded machine inflates them less than
# wall time. ffmpeg runs single-threaded; every effect on counts all the
# chain's threads (the segmentation has its own), with the split beside it.
# The blur is also swept over every value 2..100 at each size, values
# interleaved round by round: the most any value costs over a higher one.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${TESSARY_BUILD_DIR:-$root/build-run}

peers=0
rounds=5
frames=60
only=.
cpus=
sizes="640x360 1280x720 1920x1080"
blur_values="100 50 25 16 10 5 2"
while (($#)); do
  case "$1" in
    --peers) peers=1 ;;
    --rounds) rounds=$2; shift ;;
    --sizes) sizes=$2; shift ;;
    --frames) frames=$2; shift ;;
    --blur) blur_values=$2; shift ;;
    --only) only=$2; shift ;;
    --cpus) cpus=$2; shift ;;
    *) echo "usage: $0 [--peers] [--rounds N] [--sizes \"WxH ...\"] [--frames N] [--blur \"V ...\"] [--only REGEX] [--cpus LIST]" >&2; exit 2 ;;
  esac
  shift
done

if [[ ! -f "$build_dir/build.ninja" ]]; then
  TESSARY_BUILD_DIR=$build_dir bash "$root/scripts/setup.sh"
fi
cmake --build "$build_dir" --target bench_effects bench_audio -- -j"${TESSARY_JOBS:-3}" | grep -v -E '^\[[0-9]+/[0-9]+\]' || true
test "${PIPESTATUS[0]}" -eq 0
effects=$build_dir/bench/effects
audio=$build_dir/bench/audio

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME=$tmp/config XDG_RUNTIME_DIR=$tmp/runtime TESSARY_PLATFORM=sim
mkdir -p "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

# The blur at every value 2..100 at each size (--only matching "blur over
# every value"), values interleaved round by round, and its summary lines.
sweeps=
run_sweeps() {
  [[ "blur over every value" =~ $only ]] || return 0
  local size
  for size in $sizes; do
    "$effects" --case blur-sweep --size "$size" --frames 3 --rounds $((2 * rounds)) >"$tmp/sweep-$size"
    sweeps+="$(tail -n 1 "$tmp/sweep-$size")"$'\n'
  done
}
print_sweeps() {
  [[ -n $sweeps ]] || return 0
  echo
  echo "== blur over every value 2..100, CPU ms per frame, median of $((2 * rounds)) rounds of 3 frames;"
  echo "== the most any value costs over a higher one (target <= 1.1)"
  printf '%s' "$sweeps"
}

# After the build, which wants every core: from here on the script and all
# it starts keep to the CPUs asked for.
if [[ -n $cpus ]]; then
  taskset -pc "$cpus" $$ >/dev/null
fi
echo "== load: $(uptime)"
echo "== CPUs: ${cpus:-any} of $(nproc --all)"
if [[ $only == . ]]; then
  "$effects"
  "$audio"
fi
if ((!peers)); then
  # Without the peers, of the rounds only the sweep is left.
  run_sweeps
  print_sweeps
  exit 0
fi

if ! command -v ffmpeg >/dev/null 2>&1; then
  echo "bench: installing ffmpeg"
  sudo_cmd=()
  [[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends ffmpeg >/dev/null
fi

# ffmpeg's CPU seconds (user + system) for a filter graph over an input.
ffmpeg_cpu() { # input-args... -- graph-option graph
  local args=() graph_opt graph
  while [[ $1 != -- ]]; do args+=("$1"); shift; done
  shift; graph_opt=$1 graph=$2
  ffmpeg -hide_banner -nostdin -benchmark -threads 1 -filter_threads 1 "${args[@]}" "$graph_opt" "$graph" \
    -f null - 2>&1 | sed -n 's/^bench: utime=\([0-9.]*\)s stime=\([0-9.]*\)s.*/\1 \2/p' | awk '{ print $1 + $2 }'
}

# Peer time per frame in ms: the filter graph less the pass-through graph.
peer_video() { # size frame-file base-graph graph
  local size=$1 file=$2 base=$3 graph=$4 n=$((frames * 2))
  local input=(-stream_loop -1 -f rawvideo -pix_fmt bgra -s "$size" -i "$file" -frames:v "$n")
  local with without
  with=$(ffmpeg_cpu "${input[@]}" -- -vf "$graph")
  without=$(ffmpeg_cpu "${input[@]}" -- -vf "$base")
  awk -v a="$with" -v b="$without" -v n="$n" 'BEGIN { printf "%.4f\n", (a - b) * 1000 / n }'
}

# Peer real-time factor on the test audio: the 10 s played 30 times less
# once, over the 290 s between. A run's fixed costs (start-up, decoding
# set-up, the filters' own set-up, which a pass-through run does not have)
# cancel out, as ours times only the blocks, with the filters already made:
# on 10 s alone they made the five-filter chain seem about half again as
# costly. The difference has to be long because those costs are large and
# vary: speechnorm zeroes 14 MB per channel as it is set up, and alone took
# 0.09 to 0.16 s of CPU on 10 s from run to run here, against about 0.06 s
# for the whole chain's work on 10 s; with 50 s between the two runs the
# chain's figure moved by ±25 % from round to round.
peer_audio() { # graph
  local long short
  long=$(ffmpeg_cpu -stream_loop 29 -f s16le -ar 48000 -ac 1 -i "$tmp/speech.raw" -- -af "$1")
  short=$(ffmpeg_cpu -f s16le -ar 48000 -ac 1 -i "$tmp/speech.raw" -- -af "$1")
  awk -v a="$long" -v b="$short" 'BEGIN { printf "%.5f\n", (a - b) / 290 }'
}

ours_video() { "$effects" --case "$1" --size "$2" --frames "$frames" | awk '{ print $NF }'; }
# The factor: the line ends "FACTOR per-10ms MICROSECONDS".
ours_audio() { "$audio" --case "$1" | awk '{ print $(NF - 2) }'; }

# σ of blur at VALUE for a frame, as the effect computes it: max(w, h) · 1.25 % · VALUE / 100.
sigma() { awk -v s="$1" -v v="$2" 'BEGIN { split(s, d, "x"); m = d[1] > d[2] ? d[1] : d[2]; printf "%.3f", m * 0.0125 * v / 100 }'; }

# The work compared: size|label|our case|peer label|pass-through graph|peer graph (no peer: empty;
# case:NAME for a peer our effects bench times itself).
cases=()
for size in $sizes; do
  cases+=("$size|memcpy of the frame (floor)|memcpy||||")
  for v in $blur_values; do
    cases+=("$size|blur at $v|blur:$v|gblur σ$(sigma "$size" "$v")|format=gbrap|format=gbrap,gblur=sigma=$(sigma "$size" "$v")")
  done
  cases+=("$size|rotation 0 + 3.5°|rotate-fine|rotate, bilinear|null|rotate=3.5*PI/180:bilinear=1")
  cases+=("$size|rotation 90 + 0°|rotate-quarter|transpose|null|transpose=clock")
  cases+=("$size|exact quarter turn|quarter-exact|cv::rotate||case:cv-rotate")
  cases+=("$size|exact quarter turn (2)|quarter-exact|cv::transpose||case:cv-transpose")
  cases+=("$size|skin tone|tone||||")
  cases+=("$size|logo overlay|logo||||")
  cases+=("$size|text overlay|text||||")
  if [[ $size == 1280x720 ]]; then
    cases+=("$size|every effect on (all threads)|chain||||")
    cases+=("$size|every effect on: chain's thread|-||||")
    cases+=("$size|every effect on: other threads|-||||")
  fi
done
audio_cases=(
  "compressor|compressor|acompressor, same settings|acompressor=threshold=0.031623:ratio=3.6:attack=3:release=400:makeup=1.258925:knee=8"
  "noise suppression|noise suppression|afftdn (another algorithm)|afftdn"
  "bass|bass|bass|bass=g=8"
  "treble|treble|treble|treble=g=3"
  "automatic gain|automatic gain|speechnorm|speechnorm"
  "all five audio filters|chain|afftdn, bass, treble, speechnorm, acompressor|afftdn,bass=g=8,treble=g=3,speechnorm,acompressor=threshold=0.031623:ratio=3.6:attack=3:release=400:makeup=1.258925:knee=8"
)

# --only keeps the work whose label matches (the floor always stays).
filtered=()
for c in "${cases[@]}"; do
  IFS='|' read -r _ label _ <<<"$c"
  [[ $label == memcpy* || $label =~ $only ]] && filtered+=("$c")
done
cases=("${filtered[@]}")
filtered=()
for c in "${audio_cases[@]}"; do
  IFS='|' read -r label _ <<<"$c"
  [[ $label =~ $only ]] && filtered+=("$c")
done
audio_cases=("${filtered[@]}")

for size in $sizes; do "$effects" --case memcpy --size "$size" --frames 10 --dump-frame "$tmp/frame-$size.raw" >/dev/null; done
"$audio" --case bass --dump-input "$tmp/speech.raw" >/dev/null

results=$tmp/results
: >"$results"
for ((r = 1; r <= rounds; r++)); do
  load=$(cut -d' ' -f1 /proc/loadavg)
  echo "== round $r/$rounds, load $load" >&2
  for c in "${cases[@]}"; do
    IFS='|' read -r size label ours peer base graph _ <<<"$c"
    if [[ $ours == chain ]]; then
      # case chain WxH ALL chain-thread MS other-threads MS
      read -r _ _ _ all _ caller _ others < <("$effects" --case chain --size "$size" --frames "$frames")
      echo "$size|$label|ours|$all|$load||$r" >>"$results"
      echo "$size|every effect on: chain's thread|ours|$caller|$load||$r" >>"$results"
      echo "$size|every effect on: other threads|ours|$others|$load||$r" >>"$results"
      continue
    fi
    [[ $ours == - ]] && continue
    echo "$size|$label|ours|$(ours_video "$ours" "$size")|$load||$r" >>"$results"
    if [[ $graph == case:* ]]; then
      # A peer that our bench runs itself (OpenCV's own functions).
      echo "$size|$label|peer|$(ours_video "${graph#case:}" "$size")|$load|$peer|$r" >>"$results"
    elif [[ -n $graph ]]; then
      echo "$size|$label|peer|$(peer_video "$size" "$tmp/frame-$size.raw" "$base" "$graph")|$load|$peer|$r" >>"$results"
    fi
  done
  for c in ${audio_cases[@]+"${audio_cases[@]}"}; do
    IFS='|' read -r label ours peer graph <<<"$c"
    echo "audio|$label|ours|$(ours_audio "$ours")|$load||$r" >>"$results"
    echo "audio|$label|peer|$(peer_audio "$graph")|$load|$peer|$r" >>"$results"
  done
done

# Every blur value, after the rounds, on the same CPUs.
run_sweeps

echo
echo "== medians of $rounds interleaved rounds (ms per frame; audio: real-time factor), one core, CPU time"
echo "== load average over the rounds: $(awk -F'|' '{ s += $5; n++ } END { printf "%.1f", s / n }' "$results") on $(nproc --all) cores${cpus:+, runs on CPUs $cpus}; now: $(uptime)"
awk -F'|' -v cases="$(printf '%s\n' "${cases[@]}" | cut -d'|' -f1,2; printf 'audio|%s\n' ${audio_cases[@]+"${audio_cases[@]}"} | cut -d'|' -f1,2)" '
  function median(key,   n, i, j, t, v) {
    n = split(values[key], v, " ")
    for (i = 2; i <= n; i++) for (j = i; j > 1 && v[j - 1] + 0 > v[j] + 0; j--) { t = v[j]; v[j] = v[j - 1]; v[j - 1] = t }
    return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
  }
  {
    key = $1 "|" $2 "|" $3; values[key] = values[key] " " $4; if ($6 != "") peer[$1 "|" $2] = $6
    round[key "|" $7] = $4
  }
  END {
    # Each round also gives its own ratio, ours over the peer measured right
    # after it: a change in the machine'"'"'s load between rounds moves both.
    for (k in round) {
      split(k, f, "|")
      if (f[3] != "ours" || !((f[1] "|" f[2] "|peer|" f[4]) in round) || round[f[1] "|" f[2] "|peer|" f[4]] <= 0) continue
      r = round[k] / round[f[1] "|" f[2] "|peer|" f[4]]
      values[f[1] "|" f[2] "|ratio"] = values[f[1] "|" f[2] "|ratio"] " " r
      if (!((f[1] "|" f[2]) in lo) || r < lo[f[1] "|" f[2]]) lo[f[1] "|" f[2]] = r
      if (!((f[1] "|" f[2]) in hi) || r > hi[f[1] "|" f[2]]) hi[f[1] "|" f[2]] = r
    }
    printf "%-10s %-30s %10s  %-44s %10s %9s %16s %9s %10s\n", "size", "work", "ours", "standard filter", "peer", "ours/peer",
      "rounds: median", "floor", "ours/floor"
    n = split(cases, order, "\n")
    for (i = 1; i <= n; i++) {
      split(order[i], f, "|"); size = f[1]; label = f[2]
      if (label == "") continue
      o = median(size "|" label "|ours")
      p = ((size "|" label) in peer) ? median(size "|" label "|peer") : ""
      rr = ((size "|" label) in lo) ? sprintf("%.2f (%.2f-%.2f)", median(size "|" label "|ratio"), lo[size "|" label], hi[size "|" label]) : "-"
      fl = size == "audio" ? "" : median(size "|memcpy of the frame (floor)|ours")
      printf "%-10s %-30s %10.5f  %-44s %10s %9s %16s %9s %10s\n", size, label, o, (p == "" ? "-" : peer[size "|" label]),
        (p == "" ? "-" : sprintf("%.5f", p)), (p == "" || p <= 0 ? "-" : sprintf("%.2f", o / p)), rr,
        (fl == "" ? "-" : sprintf("%.4f", fl)), (fl == "" || fl <= 0 ? "-" : sprintf("%.1f", o / fl))
    }
  }' "$results"
print_sweeps
