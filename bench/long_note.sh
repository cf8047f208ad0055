#!/usr/bin/env bash
# The memory of the real program and of its web processes over a long note: `vesko` signed in to
# the stand-in service, a note started with the notes hotkey, a tone played to the virtual
# microphone, and every 15 s the private memory of the program and of each web process read
# from /proc (the pages it has written; see private_kib). The capture follows the sound
# server's clock, so the note runs in real time: LONG_NOTE_MINUTES (default 10) minutes after a
# minute to settle, and the growth per minute is also given as the growth over 3 hours at that
# rate (goal: at most 10 MiB for each web process, 5 MiB for the program).
# bench/long_note_bench.cpp feeds the program's own side 3 hours of audio faster than real time.
#
#   bench/long_note.sh            (starts its own scripts/desktop-session)
#   VESKO=path/to/vesko VESKO_STANDIN=path/to/vesko-standin LONG_NOTE_MINUTES=30 bench/long_note.sh
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"

if [ -z "${LONG_NOTE_IN_SESSION:-}" ]; then
  export LONG_NOTE_IN_SESSION=1
  exec scripts/desktop-session bash "$0" "$@"
fi

minutes=${LONG_NOTE_MINUTES:-10}
vesko=${VESKO:-}
if [ -z "$vesko" ]; then
  for b in build/release/src/lib/vesko build/bench/src/lib/vesko build/debug/src/lib/vesko; do
    if [ -x "$b" ]; then
      vesko=$b
      break
    fi
  done
fi
standin=${VESKO_STANDIN:-build/debug/tests/standin/vesko-standin}
for f in "$vesko" "$standin"; do
  if [ ! -x "$f" ]; then
    echo "long_note: no executable at '$f' (build the debug preset, or set VESKO and VESKO_STANDIN)" >&2
    exit 1
  fi
done

work=$(mktemp -d)
pids=()
finish() {
  local p
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    p=${pids[i]}
    kill "$p" 2>/dev/null || true
    wait "$p" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap finish EXIT

wait_for() { # wait_for SECONDS CMD...
  local limit=$1
  shift
  local end=$((SECONDS + limit))
  until "$@" >/dev/null 2>&1; do
    if ((SECONDS >= end)); then return 1; fi
    sleep 0.2
  done
}

# The stand-in, its address and a signed-in token.
"$standin" --port 0 >"$work/standin.out" 2>"$work/standin.err" &
pids+=($!)
wait_for 20 grep -q 'http://' "$work/standin.out"
url=$(grep -o 'http://[^ ]*' "$work/standin.out" | head -n 1)
token=$(curl -sf -X POST "$url/auth/login" -H 'content-type: application/json' \
  -d '{"username":"ana","password":"open sesame","device":"bench"}' | jq -r .token)
printf '%s' "$token" | secret-tool store --label=vesko service com.korvenal.vesko account ana

config=$XDG_CONFIG_HOME/com.korvenal.vesko
mkdir -p "$config"
printf '{"username":"ana","setup_done":true,"server_url":"%s","notes_keep_audio":false}' "$url" \
  >"$config/settings.json"
log=$XDG_STATE_HOME/com.korvenal.vesko/vesko.log

"$vesko" >"$work/vesko.out" 2>&1 &
vesko_pid=$!
pids+=("$vesko_pid")
if ! wait_for 90 grep -q ' ready on linux' "$log"; then
  echo "long_note: the program didn't get ready" >&2
  tail -n 20 "$log" "$work/vesko.out" >&2 || true
  exit 1
fi

# Something to hear for the whole note: a tone with a slow beat, in real time.
sox -q -n -r 48000 -c 1 -b 16 -t wav - synth $(((minutes + 3) * 60)) sine 300 tremolo 0.5 60 |
  pacat --device=vmic_sink >/dev/null 2>&1 &
pids+=($!)

xdotool key alt+F10
if ! wait_for 60 grep -q 'notes: started' "$log"; then
  echo "long_note: the note didn't start" >&2
  tail -n 20 "$log" >&2
  exit 1
fi

# The private memory a process has written to, in KiB: the dirty pages of its private mappings
# and the clean ones of its anonymous memory. Clean pages of the libraries count as private or
# shared as other processes map the same libraries, and the kernel drops them under load; the
# shared memory a page draws into is mapped by the program too (bench/long_note_pages.cpp).
private_kib() {
  awk '/^[0-9a-f]+-[0-9a-f]+ / { own = substr($2, 4, 1) == "p"; anon = $5 == 0 && ($6 == "" || $6 ~ /^\[/); next }
       own && /^Private_Dirty:/ { s += $2 }
       own && anon && /^Private_Clean:/ { s += $2 }
       END { print s + 0 }' "/proc/$1/smaps" 2>/dev/null || echo 0
}
web_processes() { # the program's web processes
  pgrep -P "$vesko_pid" -f WebKitWebProcess || true
}

sleep 60 # past the start: the pages have loaded and the first piece is on its way
procs="$vesko_pid $(web_processes)"
samples=$work/samples # lines of: seconds pid KiB
echo "long note in the real program, $minutes min of recording after the first minute"
for ((t = 0; t <= minutes * 60; t += 15)); do
  for p in $procs; do echo "$t $p $(private_kib "$p")" >>"$samples"; done
  if ((t % 60 == 0)); then
    line="  $((t / 60 + 1)) min:"
    for p in $procs; do
      if [ "$p" = "$vesko_pid" ]; then line+=" program"; else line+=" web $p"; fi
      line+=" $(($(private_kib "$p") / 1024)) MiB;"
    done
    echo "$line"
  fi
  ((t < minutes * 60)) && sleep 15
done
# The web processes' collector frees in bursts, so the growth is the slope of a line fitted to
# the samples, not the difference of two of them: over the whole run, and over its second half,
# past the first minutes in which a page's engine fills its caches.
awk -v prog="$vesko_pid" -v half=$((minutes * 30)) '
  function slope(n, sx, sy, sxx, sxy,   d) {
    d = n * sxx - sx * sx
    return d > 0 ? (n * sxy - sx * sy) / d * 60 / 1024 : 0
  }
  { n[$2]++; sx[$2] += $1; sy[$2] += $3; sxx[$2] += $1 * $1; sxy[$2] += $1 * $3
    if ($1 >= half) { m[$2]++; tx[$2] += $1; ty[$2] += $3; txx[$2] += $1 * $1; txy[$2] += $1 * $3 }
    if (!($2 in a)) a[$2] = $3; b[$2] = $3 }
  END {
    for (p in n) {
      all = slope(n[p], sx[p], sy[p], sxx[p], sxy[p])
      late = slope(m[p], tx[p], ty[p], txx[p], txy[p])
      name = p == prog ? "program" : "web"
      printf "%-7s %6d: %7.1f -> %7.1f MiB private; fitted %+.3f MiB/min (second half %+.3f), over 3 h at the second half'"'"'s rate %+.1f MiB (goal <= %d)\n",
        name, p, a[p] / 1024, b[p] / 1024, all, late, late * 180, name == "program" ? 5 : 10
    }
  }' "$samples"
# LONG_NOTE_SHOT=file.png keeps a picture of the screen as the recording ends.
if [ -n "${LONG_NOTE_SHOT:-}" ]; then import -window root "$LONG_NOTE_SHOT"; fi
xdotool key alt+F10
wait_for 120 grep -q 'notes: saved' "$log" || echo "long_note: the note wasn't saved in 2 minutes" >&2
