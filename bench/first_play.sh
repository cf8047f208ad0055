#!/usr/bin/env bash
# From a click on Play to the first sound of a note's recording, read off the audio itself, in
# the real window: inside scripts/desktop-session the real `vesko` starts signed in to the
# stand-in service with a library of twelve notes, each with a recording of a tone in the
# program's own format (16 kHz mono), and bench/first_play.py records the null sink's monitor
# while it clicks Play on one note after another (see there). Each run starts the program afresh,
# so its first round is the first play of a freshly started window. The runs alternate between
# the lengths of recording, five minutes and an hour unless VESKO_PLAY_SECONDS lists others: the
# engine reads a whole recording once it plays, so a long one is the harder case. The media
# framework's plugin cache is kept from run to run as a user's cache folder keeps it; only the
# first run builds it, as a fresh account's first start does, and its first play is reported on
# its own.
#
#   bench/first_play.sh [RUNS [ROUNDS]]     (default: 3 runs of 4 rounds for each length)
#
# VESKO_PLAY_X / VESKO_PLAY_Y: where Play is in the window (the bench notes' layout);
# VESKO_PLAY_SHOT=FILE.png: how the window looked at the end of the last run.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${VESKO_BENCH_BUILD:-$here/build/bench}

if [ "${1:-}" = "--inside" ]; then
  work=$2
  rounds=$3
  seconds=$4
  media_cache=$5
  notes=$HOME/Vesko\ Notes
  data=$XDG_DATA_HOME/com.korvenal.vesko
  mkdir -p "$notes" "$data"
  files=()
  sox -n -r 16000 -c 1 -b 16 "$work/tone.wav" synth "$seconds" sine 440 vol 0.5
  for i in $(seq 12); do
    # Links, not copies: an hour's recording is 115 MB.
    ln "$work/tone.wav" "$notes/meeting $i.wav" 2>/dev/null || cp "$work/tone.wav" "$notes/meeting $i.wav"
    files+=("$notes/meeting $i.wav")
  done
  "$build/bench/library_page_fill" --recordings "$data/history.db" "$seconds" "${files[@]}"
  standin=$build/bench/vesko-standin
  # shellcheck source=tools/standin_signed_in.sh
  . "$here/tools/standin_signed_in.sh"
  trap 'kill $standin_pid 2>/dev/null || true; [ -n "${app_pid:-}" ] && kill $app_pid 2>/dev/null || true' EXIT
  if [ -d "$media_cache" ]; then
    mkdir -p "$XDG_CACHE_HOME"
    cp -r "$media_cache" "$XDG_CACHE_HOME/gstreamer-1.0"
  else
    echo "fresh media cache"
  fi
  VESKO_PAGE_CONSOLE=1 "${VESKO_PAGE_APP:-$build/src/lib/vesko}" >"$work/console.log" 2>&1 &
  app_pid=$!
  # shellcheck source=bench/main_window.sh
  . "$here/bench/main_window.sh"
  main_window "$app_pid"
  python3 "$here/bench/first_play.py" "$work/console.log" $((X + ${VESKO_PLAY_X:-567})) \
    $((Y + ${VESKO_PLAY_Y:-374})) "$rounds"
  if [ ! -d "$media_cache" ] && [ -d "$XDG_CACHE_HOME/gstreamer-1.0" ]; then
    cp -r "$XDG_CACHE_HOME/gstreamer-1.0" "$media_cache"
  fi
  [ -z "${VESKO_PLAY_SHOT:-}" ] || import -window root "$VESKO_PLAY_SHOT"
  exit 0
fi

runs=${1:-3}
rounds=${2:-4}
read -r -a lengths <<<"${VESKO_PLAY_SECONDS:-300 3600}"
work=$(mktemp -d "${TMPDIR:-/tmp}/vesko-play-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
declare -A all
fresh="none (the media framework left no cache)"
for run in $(seq "$runs"); do
  for seconds in "${lengths[@]}"; do
    echo "-- run $run, recordings of $seconds s"
    rm -rf "$work/session"
    mkdir -p "$work/session"
    if ! "$here/scripts/desktop-session" bash "$here/bench/first_play.sh" --inside "$work/session" \
      "$rounds" "$seconds" "$work/media-cache" >"$work/run.out" 2>&1; then
      cat "$work/run.out"
      echo "run $run failed; its console:" >&2
      tail -n 30 "$work/session/console.log" >&2
      exit 1
    fi
    grep '^round' "$work/run.out"
    figures=$(sed -n 's/^round [0-9]*: \([0-9]*\) ms$/\1/p' "$work/run.out")
    if grep -q '^fresh media cache$' "$work/run.out"; then
      fresh="$(echo "$figures" | head -1) ms, recordings of $seconds s"
      figures=$(echo "$figures" | tail -n +2)
    fi
    all[$seconds]+=" $figures"
  done
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "first play of a fresh account's first start (media cache built): $fresh"
for seconds in "${lengths[@]}"; do
  # shellcheck disable=SC2086
  printf '%s\n' ${all[$seconds]} | sort -n | awk -v s="$seconds" '{a[NR]=$1} END {
    printf "first play of %d s recordings, %d tries, ms:", s, NR; for (i = 1; i <= NR; i++) printf " %d", a[i]
    printf "\nmedian %d, worst %d, over 300 ms: %d\n", a[int((NR+1)/2)], a[NR], over + 0
  } $1 > 300 {over++}'
done
