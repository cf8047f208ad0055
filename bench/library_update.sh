#!/usr/bin/env bash
# The window's first page while a library of the previous layout is updated: for libraries of
# 5,000 and 20,000 notes (those of bench/library_page.sh, about 600 turns each) the notes table is
# put back in the layout before the list snippet, and the real `vesko` starts signed in to the
# stand-in service inside scripts/desktop-session. Read off the page's console
# (VESKO_PAGE_CONSOLE=1), each beside its floor from the same run:
#   first_page_ms   from starting the process to "Updating your library…" drawn with its count
#   floor_ms        from starting the process to the first note drawn, on the same library once
#                   updated (the start with nothing to update)
#   update_ms       from starting the process to the end of the update (copy and compaction)
# and the file's sizes: before the update, after it, and the same notes written fresh by the
# program (after must stay within fresh + 5%).
#
#   bench/library_update.sh [NOTES...]     (default: 5000 20000)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${VESKO_BENCH_BUILD:-$here/build/bench}

if [ "${1:-}" = "--inside" ]; then
  db=$2
  out=$3
  standin=$build/bench/vesko-standin work=$(dirname "$out") library=$db
  # shellcheck source=tools/standin_signed_in.sh
  . "$here/tools/standin_signed_in.sh"
  trap 'kill $standin_pid 2>/dev/null || true; [ -n "${app_pid:-}" ] && kill $app_pid 2>/dev/null || true' EXIT

  # Waits for the first console line of the run holding WHAT; prints it.
  timing() {
    local what=$1 run=$2 line
    for _ in $(seq 6000); do
      line=$(grep -a -m1 "vesko-timing $what" "$run" || true)
      if [ -n "$line" ]; then
        echo "$line"
        return 0
      fi
      sleep 0.05
    done
    echo "no '$what' timing after 300 s" >&2
    return 1
  }
  at() { sed -n 's/.* at=\([0-9]*\).*/\1/p'; }
  launch() {
    start_ms=$(date +%s%3N)
    VESKO_PAGE_CONSOLE=1 "$build/src/lib/vesko" >"$1" 2>&1 &
    app_pid=$!
  }
  stop() {
    kill "$app_pid"
    wait "$app_pid" || true
    app_pid=
  }

  launch "$out"
  shown=$(timing library-updating "$out")
  ended=$(timing library-updated "$out")
  echo "first_page_ms $(($(echo "$shown" | at) - start_ms)) $(echo "$shown" | grep -o '[0-9]* of [0-9]* notes')"
  echo "update_ms $(($(echo "$ended" | at) - start_ms))"
  timing first-note "$out" >/dev/null
  stop
  echo "size_after $(stat -c %s "$data/history.db")"

  launch "$out.floor"
  first=$(timing first-note "$out.floor")
  echo "floor_ms $(($(echo "$first" | at) - start_ms))"
  stop
  exit 0
fi

dir=${VESKO_BENCH_DIR:-${TMPDIR:-/tmp}/vesko-page-bench-$(id -u)}
mkdir -p "$dir"
status=0
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(5000 20000)
for n in "${sizes[@]}"; do
  fresh=$dir/library-$n.db
  if [ ! -s "$fresh" ]; then
    echo "making a library of $n notes in $fresh ..." >&2
    "$build/bench/library_page_fill" "$fresh.new" "$n"
    mv "$fresh.new" "$fresh"
  fi
  previous=$dir/previous-$n.db
  if [ ! -s "$previous" ]; then
    # The layout before the list snippet: the same table without its last-but-one column.
    cp "$fresh" "$previous.new"
    sqlite3 "$previous.new" "ALTER TABLE notes DROP COLUMN snippet; VACUUM;"
    mv "$previous.new" "$previous"
  fi
  echo "-- $n notes"
  echo "size_before $(stat -c %s "$previous")"
  echo "size_fresh $(stat -c %s "$fresh")"
  if ! "$here/scripts/desktop-session" bash "$here/bench/library_update.sh" --inside "$previous" "$dir/update-$n.log"; then
    echo "the run with $n notes failed; its console: $dir/update-$n.log" >&2
    status=1
  fi
done
exit $status
