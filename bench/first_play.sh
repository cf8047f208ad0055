#!/usr/bin/env bash
# From a click on Play to the first sound of a note's recording, read off the audio itself, in
# the real window: inside scripts/desktop-session the real `vesko` starts signed in to the
# stand-in service with a library of twelve notes, each with a recording of a tone in the
# program's own format (16 kHz mono, five minutes unless VESKO_PLAY_SECONDS says otherwise), and
# bench/first_play.py records the null sink's monitor while it clicks Play on one note after
# another (see there). Each run starts the program afresh, so its first round is the first play
# of a freshly started window.
#
#   bench/first_play.sh [RUNS [ROUNDS]]     (default: 3 runs of 4 rounds)
#
# VESKO_PLAY_X / VESKO_PLAY_Y: where Play is in the window (the bench notes' layout);
# VESKO_PLAY_SHOT=FILE.png: how the window looked at the end of the last run.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${VESKO_BENCH_BUILD:-$here/build/bench}

if [ "${1:-}" = "--inside" ]; then
  work=$2
  rounds=$3
  notes=$HOME/Vesko\ Notes
  data=$XDG_DATA_HOME/com.korvenal.vesko
  mkdir -p "$notes" "$data"
  files=()
  seconds=${VESKO_PLAY_SECONDS:-300}
  sox -n -r 16000 -c 1 -b 16 "$work/tone.wav" synth "$seconds" sine 440 vol 0.5
  for i in $(seq 12); do
    cp "$work/tone.wav" "$notes/meeting $i.wav"
    files+=("$notes/meeting $i.wav")
  done
  "$build/bench/library_page_fill" --recordings "$data/history.db" "$seconds" "${files[@]}"
  standin=$build/bench/vesko-standin
  # shellcheck source=tools/standin_signed_in.sh
  . "$here/tools/standin_signed_in.sh"
  trap 'kill $standin_pid 2>/dev/null || true; [ -n "${app_pid:-}" ] && kill $app_pid 2>/dev/null || true' EXIT
  VESKO_PAGE_CONSOLE=1 "${VESKO_PAGE_APP:-$build/src/lib/vesko}" >"$work/console.log" 2>&1 &
  app_pid=$!
  # The main window, once it is mapped and stays (a window of the start can come and go first).
  X=
  for _ in $(seq 300); do
    win=$(xdotool search --onlyvisible --pid "$app_pid" --name '^Vesko$' 2>/dev/null | head -1 || true)
    if [ -n "$win" ] && geometry=$(xdotool getwindowgeometry --shell "$win" 2>/dev/null); then
      eval "$geometry"
      break
    fi
    sleep 0.1
  done
  [ -n "$X" ] || { echo "first_play: no main window" >&2; exit 1; }
  python3 "$here/bench/first_play.py" "$work/console.log" $((X + ${VESKO_PLAY_X:-567})) \
    $((Y + ${VESKO_PLAY_Y:-374})) "$rounds"
  [ -z "${VESKO_PLAY_SHOT:-}" ] || import -window root "$VESKO_PLAY_SHOT"
  exit 0
fi

runs=${1:-3}
rounds=${2:-4}
work=$(mktemp -d "${TMPDIR:-/tmp}/vesko-play-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
all=()
for run in $(seq "$runs"); do
  echo "-- run $run"
  if ! "$here/scripts/desktop-session" bash "$here/bench/first_play.sh" --inside "$work" "$rounds" \
    >"$work/run.out" 2>&1; then
    cat "$work/run.out"
    echo "run $run failed; its console:" >&2
    tail -n 30 "$work/console.log" >&2
    exit 1
  fi
  grep '^round' "$work/run.out"
  read -r -a got <<<"$(sed -n 's/^first_play_ms \([0-9 ]*\)$/\1/p' "$work/run.out")"
  all+=("${got[@]}")
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%s\n' "${all[@]}" | sort -n | awk '{a[NR]=$1} END {
  printf "first play, %d tries, ms:", NR; for (i = 1; i <= NR; i++) printf " %d", a[i]
  printf "\nmedian %d, worst %d, over 300 ms: %d\n", a[int((NR+1)/2)], a[NR], over + 0
} $1 > 300 {over++}'
