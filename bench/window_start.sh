#!/usr/bin/env bash
# The window application's start and idle memory beside a bare GTK + WebKitGTK window
# (window_floor) in the same run, the two started in turn.
#
# For each start: the wall time from the start of the process to the first script of its page
# (for Vesko, the main page's first call, a debug line of vesko_lib::pages; for the floor, the
# line it prints), the processor time of the whole process tree at that moment (user + system,
# the web processes included), and a few seconds after the start has settled the private
# memory (smaps_rollup Private_Clean + Private_Dirty) of the own process and of each web
# process, their total (as a user's system monitor adds them, the goal compares it with the floor
# drawn the same way), the pages the own process has written (its dirty and anonymous pages, as the long-note
# benchmarks count: clean pages of libraries are private only while no other process maps
# them), and the own process's peak resident size. Beside them, how many other processes map the
# TLS library and the web engine meanwhile: the private figures are larger on a machine where
# none does. A third start, of the floor drawing without accelerated compositing as the
# program's main view does, gives the memory that drawing keeps in the own process.
#
#   bench/window_start.sh [RUNS]      (default 7; a warm-up start of each comes first)
#
# With MAPPINGS=1 it also lists, for each process, the mappings where the last start's private
# memory differs most from the floor drawn the same way. SETTLE_S (default 4) is how long after
# the start has settled the idle memory is read: the web process of the program gives back some
# of its start's memory on its own over the next seconds, so a later reading is lower.
#
# Runs itself inside scripts/desktop-session when there is no display. Vesko starts signed in
# (a token in the session's keyring) against the stand-in service and shows its main window.
# Uses the Release build of the bench preset (scripts/bench builds it) and the stand-in of the
# debug build, or VESKO_BIN / FLOOR_BIN / STANDIN_BIN. With BEFORE_BIN, the `vesko` of another
# build (a copy of the command with its vesko-window beside it) starts in turn with the others,
# so a change is measured against what it changes, under the same load.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
if [ -z "${DISPLAY:-}" ]; then
  exec "$here/scripts/desktop-session" bash "$here/bench/window_start.sh" "$@"
fi

runs=${1:-7}
build=${BUILD_DIR:-$here/build/bench}
vesko=${VESKO_BIN:-$build/src/lib/vesko}
floor=${FLOOR_BIN:-$build/bench/window_floor}
standin=${STANDIN_BIN:-$here/build/debug/tests/standin/vesko-standin}
for b in "$vesko" "$floor" "$standin"; do
  if [ ! -x "$b" ]; then
    echo "window_start: $b is missing (build the bench and debug presets first)" >&2
    exit 1
  fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/window-start.XXXXXX")
standin_pid=
cleanup() {
  if [ -n "$standin_pid" ]; then kill "$standin_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# shellcheck source=tools/standin_signed_in.sh
. "$here/tools/standin_signed_in.sh"

BEFORE="${BEFORE_BIN:-}" VESKO="$vesko" FLOOR="$floor" RUNS="$runs" WORK="$work" \
  VESKO_LOG_FILE="$XDG_STATE_HOME/com.korvenal.vesko/vesko.log" python3 - <<'PY'
import os, re, signal, statistics, subprocess, time

TICK = os.sysconf("SC_CLK_TCK")
ENV = dict(os.environ, NO_COLOR="1", VESKO_LOG="vesko_lib=info,vesko_lib::pages=debug")
MAPPINGS = os.environ.get("MAPPINGS") == "1"
# After the start's last step, before the idle memory is read.
SETTLE_S = float(os.environ.get("SETTLE_S", "4"))


def stat_fields(pid):
    """The fields of /proc/PID/stat after the command's name, or None when it has gone."""
    try:
        with open(f"/proc/{pid}/stat", errors="replace") as f:
            stat = f.read()
    except OSError:
        return None
    return stat[stat.rindex(")") + 2:].split()


def children_of():
    kids = {}
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        fields = stat_fields(pid)
        if fields is not None:
            kids.setdefault(int(fields[1]), []).append(int(pid))
    return kids


def tree(root):
    kids, out, todo = children_of(), [], [root]
    while todo:
        pid = todo.pop()
        out.append(pid)
        todo.extend(kids.get(pid, []))
    return out


def name(pid):
    try:
        with open(f"/proc/{pid}/comm", errors="replace") as f:
            return f.read().strip()
    except OSError:
        return ""


def cpu_seconds(pids):
    total = 0
    for pid in pids:
        fields = stat_fields(pid)
        if fields is None:
            continue
        # utime, stime, and what finished children of it used
        total += sum(int(fields[i]) for i in (11, 12, 13, 14))
    return total / TICK


def private_mib(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup", errors="replace") as f:
            text = f.read()
    except OSError:
        return None
    kib = sum(int(m) for m in re.findall(r"^Private_(?:Clean|Dirty):\s+(\d+) kB", text, re.M))
    return kib / 1024


def by_mapping(pid):
    """The private memory (KiB) of a process by what it maps: a file by its name (a library
    without its version), the heap, and anonymous memory split into writable and executable (the
    script engine's compiled code)."""
    groups = {}
    try:
        with open(f"/proc/{pid}/smaps", errors="replace") as f:
            lines = f.read().splitlines()
    except OSError:
        return groups
    key = None
    for line in lines:
        head = re.match(r"^[0-9a-f]+-[0-9a-f]+ (\S+) \S+ \S+ (\d+)\s*(.*)$", line)
        if head:
            path = head.group(3)
            if head.group(2) == "0" and (not path or path.startswith("[anon")):
                key = "[anon, executable]" if "x" in head.group(1) else "[anon]"
            elif path.startswith("/memfd:") or path.startswith("memfd:"):
                key = "[memfd]"
            else:
                key = re.sub(r"\.so[.\d]*$", ".so", path.rsplit("/", 1)[-1]) or "[anon]"
            continue
        m = re.match(r"^Private_(Clean|Dirty):\s+(\d+) kB", line)
        if m and key:
            clean, dirty = groups.get(key, (0, 0))
            groups[key] = (clean + int(m.group(2)), dirty) if m.group(1) == "Clean" else \
                (clean, dirty + int(m.group(2)))
    return groups


def written_mib(pid):
    """The pages the process has written: dirty pages of its private mappings and its anonymous
    memory, as the long-note benchmarks count. Clean pages of libraries are left out: they count
    as private only while no other process maps them."""
    try:
        with open(f"/proc/{pid}/smaps", errors="replace") as f:
            lines = f.read().splitlines()
    except OSError:
        return None
    kib, own, anon = 0, False, False
    for line in lines:
        head = re.match(r"^[0-9a-f]+-[0-9a-f]+ (\S+) \S+ \S+ (\d+)\s*(.*)$", line)
        if head:
            own = head.group(1)[3] == "p"
            anon = head.group(2) == "0" and (not head.group(3) or head.group(3).startswith("["))
            continue
        m = re.match(r"^Private_(Clean|Dirty):\s+(\d+) kB", line)
        if m and own and (m.group(1) == "Dirty" or anon):
            kib += int(m.group(2))
    return kib / 1024


def peak_mib(pid):
    try:
        with open(f"/proc/{pid}/status", errors="replace") as f:
            m = re.search(r"^VmHWM:\s+(\d+) kB", f.read(), re.M)
    except OSError:
        return None
    return int(m.group(1)) / 1024 if m else None


def one_start(argv, marker, settled, log, prints):
    """Starts argv and follows `log`: its own log file, or where its output goes if it prints."""
    if os.path.exists(log):
        os.remove(log)
    out = open(log, "ab") if prints else subprocess.DEVNULL
    start = time.monotonic()
    p = subprocess.Popen(argv, stdout=out, stderr=subprocess.DEVNULL, env=ENV)
    wall = cpu = None
    ready = settled is None
    seen = b""
    try:
        while wall is None or not ready:
            if p.poll() is not None:
                break
            try:
                with open(log, "rb") as f:
                    f.seek(len(seen))
                    chunk = f.read()
            except OSError:
                chunk = b""
            seen += chunk
            if wall is None and marker.encode() in seen:
                wall = time.monotonic() - start
                cpu = cpu_seconds(tree(p.pid))
            ready = ready or settled.encode() in seen
            if not chunk:
                time.sleep(0.002)
        settled_at = time.monotonic()
        if wall is None:
            raise SystemExit(f"window_start: {argv[0]} ended before its first page script")
        time.sleep(max(0.0, settled_at + SETTLE_S - time.monotonic()))
        pids = tree(p.pid)
        own = private_mib(p.pid)
        written = written_mib(p.pid)
        web = sorted(m for m in (private_mib(q) for q in pids if name(q).startswith("WebKitWebProces"))
                     if m is not None)
        net = [private_mib(q) for q in pids if name(q).startswith("WebKitNetworkPr")]
        # The pages every process of the tree has written: unlike the private figure, the same
        # whatever else on the machine maps the libraries.
        written_total = sum(m or 0 for m in (written_mib(q) for q in pids
                                             if q == p.pid or process_kind(q, p.pid)))
        others = (mapping("/libcrypto.so.3", set(pids)),
                  mapping("/libwebkit2gtk-4.1.so", set(pids)))
        return {"others": others, "wall": wall, "cpu": cpu, "own": own, "written": written,
                "written_total": written_total, "peak": peak_mib(p.pid), "web": web,
                "net": sum(m for m in net if m is not None),
                "maps": {kind: by_mapping(q) for q in pids for kind in [process_kind(q, p.pid)]
                         if kind} if MAPPINGS else {}}
    finally:
        if prints:
            out.close()
        pids = tree(p.pid)
        p.send_signal(signal.SIGTERM)
        try:
            p.wait(timeout=10)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()
        for q in pids[1:]:
            try:
                os.kill(q, signal.SIGKILL)
            except OSError:
                pass


def process_kind(pid, root):
    if pid == root:
        return "own process"
    n = name(pid)
    return "web process" if n.startswith("WebKitWebProces") else \
        "network process" if n.startswith("WebKitNetworkPr") else None


def mapping(library, exclude):
    """How many processes besides `exclude` map `library`: the pages of it they touch too count
    as shared, so the own process's private memory is smaller while they run."""
    n = 0
    for pid in os.listdir("/proc"):
        if not pid.isdigit() or int(pid) in exclude:
            continue
        try:
            with open(f"/proc/{pid}/maps", errors="replace") as f:
                n += library in f.read()
        except OSError:
            pass
    return n


vesko = ([os.environ["VESKO"]], "main page: first call", " ready on linux",
         os.environ["VESKO_LOG_FILE"], False)
floor = ([os.environ["FLOOR"]], "first script", None, os.environ["WORK"] + "/floor.out", True)
# The floor drawing as the program's main view does, without accelerated compositing: that
# drawing keeps the view's painted pixels in the own process instead of the web process.
drawn = ([os.environ["FLOOR"], "--without-compositing"], "first script", None,
         os.environ["WORK"] + "/floor-drawn.out", True)
before = ([os.environ["BEFORE"]],) + vesko[1:] if os.environ["BEFORE"] else None
runs = int(os.environ["RUNS"])

one_start(*vesko)  # warm-up: the library and caches exist after it
one_start(*floor)
if before:
    one_start(*before)
a, b, c, d = [], [], [], []
for _ in range(runs):
    if before:
        d.append(one_start(*before))
    a.append(one_start(*vesko))
    b.append(one_start(*floor))
    c.append(one_start(*drawn))


def med(rows, key):
    return statistics.median(r[key] for r in rows)


def ratio(key, floor_rows=None, rows=None):
    pairs = zip(rows or a, floor_rows if floor_rows is not None else b)
    return statistics.median(x[key] / y[key] for x, y in pairs if y[key])


# What a user's system monitor adds up: the own process and every process of its web engine.
for r in a + b + c + d:
    r["total"] = (r["own"] or 0) + sum(r["web"]) + r["net"]


print(f"window start, {runs} starts each, medians (ratio: median of the pairs' ratios); idle "
      f"memory read {SETTLE_S:g} s after the start has settled")
tls = sorted({r["others"][0] for r in a})
web = sorted({r["others"][1] for r in a})
print(f"  other processes mapping the TLS library (the stand-in service one of them): "
      f"{'/'.join(map(str, tls))}, the web engine: {'/'.join(map(str, web))} (the pages of a "
      f"library that they touch too are not private)")
print(f"  to the first page script, wall: vesko {med(a, 'wall') * 1000:7.1f} ms   "
      f"floor {med(b, 'wall') * 1000:7.1f} ms   ratio {ratio('wall'):.2f} (goal <= 1.10)")
print(f"  to the first page script, cpu:  vesko {med(a, 'cpu') * 1000:7.1f} ms   "
      f"floor {med(b, 'cpu') * 1000:7.1f} ms   ratio {ratio('cpu'):.2f} (goal <= 1.10)")
print(f"  in total, idle (own, web and network processes' private memory): vesko "
      f"{med(a, 'total'):7.1f} MiB  floor drawn the same way {med(c, 'total'):7.1f} MiB  ratio "
      f"{ratio('total', c):.2f} (goal <= 1.10); floor with compositing {med(b, 'total'):.1f} MiB")
print(f"  in total, written (the processes' dirty and anonymous pages): vesko "
      f"{med(a, 'written_total'):7.1f} MiB  floor drawn the same way {med(c, 'written_total'):7.1f}"
      f" MiB  ratio {ratio('written_total', c):.2f}")
print(f"  own process private, idle:      vesko {med(a, 'own'):7.1f} MiB  "
      f"floor {med(b, 'own'):7.1f} MiB")
print(f"  own process written, idle:      vesko {med(a, 'written'):7.1f} MiB  "
      f"floor {med(b, 'written'):7.1f} MiB  (its dirty and anonymous pages)")
print(f"  floor drawn without accelerated compositing, as the main view is: own process private "
      f"{med(c, 'own'):.1f} MiB, written {med(c, 'written'):.1f} MiB")
print(f"  own process peak resident:      vesko {med(a, 'peak'):7.1f} MiB  "
      f"floor {med(b, 'peak'):7.1f} MiB")
for label, rows in (("vesko", a), ("floor", b), ("floor drawn without compositing", c)):
    counts = sorted({len(r["web"]) for r in rows})
    n = counts[-1]
    each = [statistics.median(r["web"][i] for r in rows if len(r["web"]) == n) for i in range(n)]
    print(f"  web processes, {label}: {'/'.join(map(str, counts))}, private "
          + ", ".join(f"{m:.1f}" for m in each) + f" MiB; network process "
          f"{med(rows, 'net'):.1f} MiB")
if d:
    print(f"  the build before ({os.environ['BEFORE']}), the same starts: wall "
          f"{med(d, 'wall') * 1000:.1f} ms ratio {ratio('wall', rows=d):.2f}, cpu "
          f"{med(d, 'cpu') * 1000:.1f} ms ratio {ratio('cpu', rows=d):.2f}, total idle "
          f"{med(d, 'total'):.1f} MiB ratio {ratio('total', c, rows=d):.2f}, written in total "
          f"{med(d, 'written_total'):.1f} MiB ratio {ratio('written_total', c, rows=d):.2f}, own "
          f"{med(d, 'own'):.1f} MiB, written {med(d, 'written'):.1f} MiB, web processes "
          + ", ".join(f"{statistics.median(r['web'][i] for r in d if len(r['web']) > i):.1f}"
                      for i in range(max(len(r["web"]) for r in d))) + " MiB")
if MAPPINGS:
    # Where vesko's private memory differs most from the floor drawn the same way, in the last
    # start of each.
    for kind in ("own process", "web process", "network process"):
        mine, bare = a[-1]["maps"].get(kind, {}), c[-1]["maps"].get(kind, {})
        rows = sorted(((sum(mine.get(k, (0, 0))) - sum(bare.get(k, (0, 0))), k)
                       for k in set(mine) | set(bare)), key=lambda r: -abs(r[0]))
        print(f"  {kind}, where vesko's private memory differs from the floor drawn the same way "
              f"(clean/dirty KiB, vesko against the floor):")
        for diff, k in rows[:12]:
            m, f = mine.get(k, (0, 0)), bare.get(k, (0, 0))
            print(f"    {diff / 1024:+6.2f} MiB  {k[:36]:36s} {m[0]:6d}/{m[1]:6d} against "
                  f"{f[0]:6d}/{f[1]:6d}")
PY
