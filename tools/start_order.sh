#!/usr/bin/env bash
# Writes src/lib/start_order.txt: the functions of the window application that its start runs,
# which the linker places side by side at the front of its code. Code pages are read in around
# each first call, so a start whose functions are spread over the whole executable keeps most
# of it resident; laid out together they take a fraction of that.
#
#   tools/start_order.sh [SECONDS]    (default 60: each start under valgrind, until it has settled)
#
# Runs the window application twice under callgrind inside scripts/desktop-session, signed in
# against the stand-in service with its main window shown (as bench/window_start.sh starts it),
# and keeps the names of the program's own functions that ran. Uses the optimised builds there
# are of the bench and release presets (their compilers inline differently, so the names differ
# a little) and the stand-in of the debug build, or VESKO_BINS (paths apart by spaces) /
# STANDIN_BIN. Run it again
# when the start changes much: functions missing from the list only go back to their usual
# place.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
if [ -z "${DISPLAY:-}" ]; then
  exec "$here/scripts/desktop-session" bash "$here/tools/start_order.sh" "$@"
fi

seconds=${1:-60}
standin=${STANDIN_BIN:-$here/build/debug/tests/standin/vesko-standin}
if [ -n "${VESKO_BINS:-}" ]; then
  read -r -a binaries <<<"$VESKO_BINS"
else
  binaries=()
  for preset in bench release; do
    b=$here/build/$preset/src/lib/vesko-window
    if [ -x "$b" ]; then binaries+=("$b"); fi
  done
fi
for b in "${binaries[@]}" "$standin"; do
  if [ ! -x "$b" ]; then
    echo "start_order: $b is missing (build the bench or release preset and the debug one)" >&2
    exit 1
  fi
done
if ((${#binaries[@]} == 0)); then
  echo "start_order: no window application built (build the bench or release preset)" >&2
  exit 1
fi
command -v valgrind >/dev/null || {
  echo "start_order: valgrind is missing (scripts/setup installs it)" >&2
  exit 1
}

work=$(mktemp -d "${TMPDIR:-/tmp}/start-order.XXXXXX")
standin_pid=
run_pid=
cleanup() {
  if [ -n "$run_pid" ]; then kill "$run_pid" 2>/dev/null || true; fi
  if [ -n "$standin_pid" ]; then kill "$standin_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# shellcheck source=tools/standin_signed_in.sh
. "$here/tools/standin_signed_in.sh"

# Each twice: the first start makes the store and the settings, the second finds them, as most
# starts do. Every process of a start writes a profile of its own (the media engine's plugin list
# is made in a child, which may end after the program).
n=0
for vesko in "${binaries[@]}"; do
  rm -rf "$XDG_DATA_HOME/com.korvenal.vesko"
  for _ in first second; do
    n=$((n + 1))
    NO_COLOR=1 valgrind --tool=callgrind --demangle=no --compress-strings=no --compress-pos=no \
      --callgrind-out-file="$work/callgrind.$n.%p" "$vesko" >"$work/run.$n" 2>&1 &
    run_pid=$!
    sleep "$seconds"
    kill -TERM "$run_pid"
    wait "$run_pid" || true
    run_pid=
  done
done

out=$here/src/lib/start_order.txt
python3 - vesko-window "$out" "$work"/callgrind.* <<'PY'
import re
import sys

program, out, *profiles = sys.argv[1:]
names = set()
for profile in profiles:
    obj = None
    with open(profile, errors="replace") as f:
        for line in f:
            if line.startswith("ob="):
                obj = line[3:].strip()
            elif line.startswith("fn=") and obj and obj.endswith("/" + program):
                # callgrind marks recursion depths and unnamed code: neither is a symbol
                name = re.sub(r"'\d+$", "", line[3:].strip())
                if not name.startswith("0x") and name != "(below main)":
                    names.add(name)
if len(names) < 100:
    raise SystemExit(f"start_order: only {len(names)} functions ran; did the start fail?")
with open(out, "w") as f:
    f.write("# The window application's functions its start runs, placed side by side by the\n"
            "# linker (written by tools/start_order.sh).\n")
    f.writelines(n + "\n" for n in sorted(names))
print(f"start_order: {len(names)} functions in {out}")
PY
