#!/usr/bin/env bash
# search_notes as an assistant calls it through `vesko mcp`, on one of the store benchmark's
# libraries, each call beside its floor taken in turn with it in the same run: the raw
# full-text queries of both indexes for the same words on the same file (for a question, its
# content words), and for the first search after a write (a tag added and removed) the same
# search again once nothing has changed. Medians and 95th percentiles; the machine may be busy.
#
# Usage: bench/mcp_search.sh NOTES (500, 5000 or 20000; default 5000). The library is
# $VESKO_BENCH_DIR/history-NOTES.db (default /tmp/vesko-store-bench-$UID), made by store_bench
# when missing. Environment: RUNS (default 30); VESKO, another build's `vesko`.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build="$here/build/bench"
vesko=${VESKO:-$build/src/lib/vesko}
store_bench="$build/bench/store_bench"
notes=${1:-5000}
[ -x "$vesko" ] || { echo "mcp_search: $vesko is missing; build the bench preset first" >&2; exit 1; }

library_dir=${VESKO_BENCH_DIR:-/tmp/vesko-store-bench-$(id -u)}
library="$library_dir/history-$notes.db"
if [ ! -e "$library" ]; then
  [ -x "$store_bench" ] || { echo "mcp_search: $store_bench is missing" >&2; exit 1; }
  mkdir -p "$library_dir"
  VESKO_BENCH_DIR="$library_dir" VESKO_BENCH_NOTES="$notes" "$store_bench" \
    --benchmark_filter=ListNewest_sql --benchmark_min_time=0.01 >/dev/null
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/vesko-mcp-search.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/config/com.korvenal.vesko" "$work/data/com.korvenal.vesko"
echo '{"mcp_enabled":true}' >"$work/config/com.korvenal.vesko/settings.json"
# A symbolic link, not a second name: SQLite names the write-ahead log after the file the link
# leads to, so the server and store_bench, run at the same time, share one log instead of each
# checkpointing its own into the one file.
ln -s "$(realpath "$library")" "$work/data/com.korvenal.vesko/history.db"

python3 - "$vesko" "$work" "${RUNS:-30}" "$notes" <<'EOF'
import json, os, sqlite3, statistics, subprocess, sys, time

vesko, work, runs, notes = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
env = dict(os.environ, HOME=work, XDG_CONFIG_HOME=work + "/config",
           XDG_DATA_HOME=work + "/data", XDG_CACHE_HOME=work + "/cache",
           XDG_STATE_HOME=work + "/state")
p = subprocess.Popen([vesko, "mcp"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)
ids = iter(range(1, 1 << 30))

def ask(method, params=None):
    msg = {"jsonrpc": "2.0", "id": next(ids), "method": method}
    if params is not None:
        msg["params"] = params
    p.stdin.write((json.dumps(msg) + "\n").encode())
    p.stdin.flush()
    line = p.stdout.readline()
    if not line:
        sys.exit("mcp_search: vesko mcp ended early")
    reply = json.loads(line)
    if "error" in reply or reply.get("result", {}).get("isError"):
        sys.exit(f"mcp_search: {method} failed: {line[:300]!r}")
    return reply

def tool(name, **args):
    t0 = time.perf_counter()
    ask("tools/call", {"name": name, "arguments": args})
    return (time.perf_counter() - t0) * 1000

ask("initialize", {"protocolVersion": "2024-11-05", "capabilities": {},
                   "clientInfo": {"name": "bench", "version": "1"}})
p.stdin.write((json.dumps({"jsonrpc": "2.0", "method": "notifications/initialized"}) + "\n").encode())

db = sqlite3.connect("file:" + work + "/data/com.korvenal.vesko/history.db?mode=ro", uri=True)
db.execute("PRAGMA cache_size = -16384")

def raw(match):
    t0 = time.perf_counter()
    db.execute("SELECT rowid FROM notes_fts WHERE notes_fts MATCH ?", (match,)).fetchall()
    db.execute("SELECT rowid FROM entries_fts WHERE entries_fts MATCH ?", (match,)).fetchall()
    return (time.perf_counter() - t0) * 1000

def after_write():
    tool("add_tag", note_id=1, tag="bench-mark")
    tool("remove_tag", note_id=1, tag="bench-mark")
    return tool("search_notes", query="budget")

CASES = [
    ("word search 'budget'", lambda: tool("search_notes", query="budget"),
     "raw queries", lambda: raw('"budget"')),
    ("question mode", lambda: tool("search_notes", mode="question",
                                   query="what did we decide about the budget forecast"),
     "raw queries", lambda: raw('"decide" OR "budget" OR "forecast"')),
    ("rare misspelt word", lambda: tool("search_notes", query="tomatos"),
     "raw queries", lambda: raw('"tomatos"')),
    ("first search after a write", after_write,
     "a later search", lambda: tool("search_notes", query="budget")),
]

def p95(xs):
    xs = sorted(xs)
    return xs[min(len(xs) - 1, len(xs) * 95 // 100)]

print(f"library: {notes} notes; {runs} runs of each, interleaved with its floor")
for name, figure, floor_name, floor in CASES:
    figure(); floor()  # warm-up
    fs, gs = [], []
    for _ in range(runs):
        fs.append(figure())
        gs.append(floor())
    med = statistics.median
    print(f"{name:28} median {med(fs):8.2f} ms  p95 {p95(fs):8.2f} ms   "
          f"{floor_name} median {med(gs):7.2f} ms  p95 {p95(gs):7.2f} ms   "
          f"{med(fs) / med(gs):5.2f}x")
p.stdin.close()
p.wait()
db.close()
# What the server left in its log goes back into the library, so it ends as it began.
folded = sqlite3.connect(work + "/data/com.korvenal.vesko/history.db")
folded.execute("PRAGMA wal_checkpoint(TRUNCATE)")
folded.close()
EOF
