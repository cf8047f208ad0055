#!/usr/bin/env bash
# The web processes' memory over a 3-hour note, with the real pages in the real engine fed the
# recording's events faster than real time (bench/long_note_pages.cpp), beside a bare page that
# takes the same events: the floor. Goal: each web process grows at most 10 MiB over the note
# beyond the floor's own growth (the transcript it holds). bench/long_note.sh confirms it in the
# real program in real time.
#
#   bench/long_note_pages.sh [--hours H] [--speed S] [--events level,clock,chunk,state]
#     (starts its own scripts/desktop-session; default 3 h at 60 times real time)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
driver=${VESKO_LONG_NOTE_PAGES:-build/bench/bench/long_note_pages}
if [ ! -x "$driver" ]; then
  echo "long_note_pages: no driver at '$driver' (build the bench preset)" >&2
  exit 1
fi
exec scripts/desktop-session "$driver" "$@"
