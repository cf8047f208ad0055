#!/usr/bin/env bash
# The library page's drawing times in the real window: for a library of 500, 5,000 and 20,000
# notes (about 600 turns each, the second newest a three-hour meeting of 1,800 turns) the real
# `vesko` starts signed in to the stand-in service inside scripts/desktop-session, and the page's
# own timings are read off its console (VESKO_PAGE_CONSOLE=1):
#   launch      from starting the process to the first note drawn
#   page        the part of it from the page's start
#   list        from the page's start to the list's first screenful drawn
#   next note   a click on a row until the note is on screen (median of the rounds)
#   long note   a click on the three-hour meeting until it is on screen, on the Notes tab and
#               on the Transcript tab
# Each library is made once (build/bench/bench/library_page_fill) and kept in $VESKO_BENCH_DIR
# (default: vesko-page-bench-{uid} in the temporary folder).
#
#   bench/library_page.sh [NOTES...]     (default: 500 5000 20000)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${VESKO_BENCH_BUILD:-$here/build/bench}
rounds=${VESKO_PAGE_ROUNDS:-5}

if [ "${1:-}" = "--inside" ]; then
  db=$2
  out=$3
  standin=$build/bench/vesko-standin work=$(dirname "$out") library=$db
  # shellcheck source=tools/standin_signed_in.sh
  . "$here/tools/standin_signed_in.sh"
  trap 'kill $standin_pid 2>/dev/null || true; [ -n "${app_pid:-}" ] && kill $app_pid 2>/dev/null || true' EXIT

  # Waits for the COUNT-th console line holding WHAT; prints it.
  timing() {
    local what=$1 count=${2:-1} line
    for _ in $(seq 1200); do
      line=$(grep -a "vesko-timing $what" "$out" | sed -n "${count}p")
      if [ -n "$line" ]; then
        echo "$line"
        return 0
      fi
      sleep 0.05
    done
    echo "no '$what' timing after 60 s" >&2
    return 1
  }
  field() { sed -n "s/.* $1=\([0-9.]*\).*/\1/p"; }

  start_ms=$(date +%s%3N)
  VESKO_PAGE_CONSOLE=1 "${VESKO_PAGE_APP:-$build/src/lib/vesko}" >"$out" 2>&1 &
  app_pid=$!
  first=$(timing first-note)
  list=$(timing "list rows=")
  echo "launch_ms $(($(echo "$first" | field at) - start_ms))"
  echo "page_ms $(echo "$first" | field ms)"
  echo "list_ms $(echo "$list" | field ms) $(echo "$list" | grep -o 'rows=[0-9]*')"

  # shellcheck source=bench/main_window.sh
  . "$here/bench/main_window.sh"
  main_window "$app_pid"
  xdotool windowactivate --sync "$WINDOW" >/dev/null 2>&1 || true
  # The rows by their place in the window: the first at the top of the list, then one row
  # further down each (the row height the list draws).

  row_x=$((X + ${VESKO_ROW_X:-348}))
  row_y() { echo $((Y + ${VESKO_ROW_TOP:-115} + $1 * ${VESKO_ROW_STEP:-124})); }
  opened=1
  click_row() {
    local before
    before=$(grep -ac "vesko-timing open-note" "$out" || true)
    xdotool mousemove "$row_x" "$(row_y "$1")" click 1
    opened=$((before + 1))
    timing "open-note" "$opened"
  }

  # Next notes: the third row, the fourth, back and forth.
  for r in $(seq "$rounds"); do
    click_row $((2 + r % 2)) | field ms
  done | sort -n | awk '{a[NR]=$1} END {print "next_note_ms", a[int((NR+1)/2)]}'
  echo "long_note_ms $(click_row 1 | field ms) tab=notes"
  click_row 0 >/dev/null
  xdotool key t
  sleep 0.3
  echo "long_note_ms $(click_row 1 | field ms) tab=transcript"
  # VESKO_PAGE_SHOT=FILE.png: how the window looks at the end, to check the drawing by eye.
  if [ -n "${VESKO_PAGE_SHOT:-}" ]; then
    sleep 1
    import -window root "$VESKO_PAGE_SHOT"
  fi
  exit 0
fi

dir=${VESKO_BENCH_DIR:-${TMPDIR:-/tmp}/vesko-page-bench-$(id -u)}
mkdir -p "$dir"
status=0
for notes in "${@:-500 5000 20000}"; do
  for n in $notes; do
    db=$dir/library-$n.db
    if [ ! -s "$db" ]; then
      echo "making a library of $n notes in $db ..." >&2
      "$build/bench/library_page_fill" "$db.new" "$n"
      mv "$db.new" "$db"
    else
      "$build/bench/library_page_fill" "$db"
    fi
    echo "-- $n notes"
    if ! "$here/scripts/desktop-session" bash "$here/bench/library_page.sh" --inside "$db" "$dir/run-$n.log"; then
      echo "the run with $n notes failed; its console: $dir/run-$n.log" >&2
      status=1
    fi
  done
done
exit $status
