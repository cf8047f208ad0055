#!/usr/bin/env bash
# The tools server as an assistant meets it: from starting `vesko mcp` to the answer to
# tools/list, and from closing its input to its exit, on an empty library and on one of 5,000
# notes; each beside the same two figures of bench/mcp_floor.c, a minimal stdio JSON-RPC
# program, run in turn with it so that the ratio holds on a busy machine.
#
# The 5,000-note library is the store benchmark's, made by it when missing, in
# $VESKO_BENCH_DIR (default /tmp/vesko-store-bench-$UID) and linked into a folder of this
# script's own. The session on it adds a tag and removes it again, so its exit has a log to
# deal with. Environment: RUNS (default 15); VESKO, another build's `vesko` to measure.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build="$here/build/bench"
vesko=${VESKO:-$build/src/lib/vesko}
floor="$build/bench/mcp_floor"
store_bench="$build/bench/store_bench"
for f in "$vesko" "$floor"; do
  [ -x "$f" ] || { echo "mcp_start: $f is missing; build the bench preset first" >&2; exit 1; }
done

library_dir=${VESKO_BENCH_DIR:-/tmp/vesko-store-bench-$(id -u)}
library="$library_dir/history-5000.db"
if [ ! -e "$library" ]; then
  [ -x "$store_bench" ] || { echo "mcp_start: $store_bench is missing" >&2; exit 1; }
  mkdir -p "$library_dir"
  VESKO_BENCH_DIR="$library_dir" VESKO_BENCH_NOTES=5000 "$store_bench" \
    --benchmark_filter=ListNewest_sql --benchmark_min_time=0.01 >/dev/null
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/vesko-mcp-start.XXXXXX")
trap 'rm -rf "$work"' EXIT
make_home() {  # $1 folder; settings that let the tools read the library
  mkdir -p "$1/config/com.korvenal.vesko" "$1/data/com.korvenal.vesko"
  echo '{"mcp_enabled":true}' >"$1/config/com.korvenal.vesko/settings.json"
}
make_home "$work/empty"
make_home "$work/large"
# A symbolic link, never a second hard name: the store follows the link, so its log and lock
# files are the ones every other user of the library meets; under a hard link each name gets a
# log of its own and two writers at once corrupt what the other reads.
ln -s "$(realpath "$library")" "$work/large/data/com.korvenal.vesko/history.db"

python3 - "$vesko" "$floor" "$work" "${RUNS:-15}" <<'EOF'
import json, os, statistics, subprocess, sys, time

vesko, floor, work, runs = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])

def line(obj):
    return (json.dumps(obj) + "\n").encode()

INIT = line({"jsonrpc": "2.0", "id": 0, "method": "initialize",
             "params": {"protocolVersion": "2024-11-05", "capabilities": {},
                        "clientInfo": {"name": "bench", "version": "1"}}})
READY = line({"jsonrpc": "2.0", "method": "notifications/initialized"})
LIST = line({"jsonrpc": "2.0", "id": 1, "method": "tools/list"})

def call(n, name, **args):
    return line({"jsonrpc": "2.0", "id": 10 + n, "method": "tools/call",
                 "params": {"name": name, "arguments": args}})

SESSIONS = {
    "empty": [call(0, "list_notes")],
    "large": [call(0, "search_notes", query="budget"),
              call(1, "add_tag", note_id=1, tag="bench-mark"),
              call(2, "remove_tag", note_id=1, tag="bench-mark")],
}

def session(program, library):
    home = os.path.join(work, library)
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=home + "/config",
               XDG_DATA_HOME=home + "/data", XDG_CACHE_HOME=home + "/cache",
               XDG_STATE_HOME=home + "/state")
    t0 = time.perf_counter()
    p = subprocess.Popen([program, "mcp"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                         env=env)
    def ask(data):
        p.stdin.write(data)
        p.stdin.flush()
        answer = p.stdout.readline()
        if not answer:
            sys.exit(f"mcp_start: {program} ended early")
        return answer
    ask(INIT)
    p.stdin.write(READY)
    ask(LIST)
    start = time.perf_counter() - t0
    for request in SESSIONS[library]:
        ask(request)
    t1 = time.perf_counter()
    p.stdin.close()
    p.stdout.read()
    code = p.wait()
    leave = time.perf_counter() - t1
    if code != 0:
        sys.exit(f"mcp_start: {program} ended with {code}")
    return start * 1000, leave * 1000

for library in ("empty", "large"):
    session(vesko, library)  # a warm-up of each, the page cache filled
    session(floor, library)
    figures = {"vesko": ([], []), "floor": ([], [])}
    ratios = ([], [])
    for _ in range(runs):
        v = session(vesko, library)
        f = session(floor, library)
        for i in range(2):
            figures["vesko"][i].append(v[i])
            figures["floor"][i].append(f[i])
            ratios[i].append(v[i] / f[i] if f[i] > 0 else float("inf"))
    med = statistics.median
    for i, what in enumerate(("start to the tools/list answer", "exit after input closes")):
        print(f"{library:5} library, {what:31}: vesko mcp {med(figures['vesko'][i]):7.2f} ms"
              f" (max {max(figures['vesko'][i]):7.2f}), floor {med(figures['floor'][i]):6.2f} ms,"
              f" ratio {med(ratios[i]):5.2f}x  ({runs} runs)")

# The server may leave its write-ahead log behind; it is folded into the library before this
# folder goes, so the store benchmark's library ends as it began.
import sqlite3
folded = sqlite3.connect(os.path.join(work, "large/data/com.korvenal.vesko/history.db"))
folded.execute("PRAGMA wal_checkpoint(TRUNCATE)")
folded.close()
EOF
