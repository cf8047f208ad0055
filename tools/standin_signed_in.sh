# Sourced by the scripts that start the window application signed in against the stand-in
# service, inside scripts/desktop-session: starts the stand-in ($standin) in the background
# with its output in $work, and leaves a token in the session's keyring and the settings that
# point Vesko at it; when the caller sets $library, that file is the library Vesko starts with
# (copied into the data folder). Sets standin_pid, for the caller's cleanup, server, and data
# (the data folder).
# shellcheck shell=bash disable=SC2154,SC2034 # the caller sets standin, work and library, and reads standin_pid and data
data=$XDG_DATA_HOME/com.korvenal.vesko
if [ -n "${library:-}" ]; then
  mkdir -p "$data"
  cp --reflink=auto "$library" "$data/history.db"
fi

"$standin" --port 0 >"$work/standin.out" 2>&1 &
standin_pid=$!
for _ in $(seq 100); do
  grep -q 'http://' "$work/standin.out" 2>/dev/null && break
  sleep 0.05
done
server=$(grep -o 'http://[0-9.:]*' "$work/standin.out" | head -1)
if [ -z "$server" ]; then
  echo "$(basename "$0"): the stand-in service did not start" >&2
  exit 1
fi

printf 'token-of-the-bench' |
  secret-tool store --label "Vesko bench" service com.korvenal.vesko account ana
mkdir -p "$XDG_CONFIG_HOME/com.korvenal.vesko"
cat >"$XDG_CONFIG_HOME/com.korvenal.vesko/settings.json" <<SETTINGS
{"username":"ana","setup_done":true,"server_url":"$server"}
SETTINGS
