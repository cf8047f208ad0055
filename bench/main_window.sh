# shellcheck shell=bash
# main_window PID: waits up to 30 s for the program's main window to be mapped and to stay (a
# window of the start can come and go first, and `xdotool search --sync` then fails on it with
# BadWindow), and sets WINDOW to its id and X, Y, WIDTH, HEIGHT to its geometry. Sourced by the
# benches that drive the real window.
main_window() {
  local pid=$1 geometry
  WINDOW=
  X=
  for _ in $(seq 300); do
    WINDOW=$(xdotool search --onlyvisible --pid "$pid" --name '^Vesko$' 2>/dev/null | head -1 || true)
    if [ -n "$WINDOW" ] && geometry=$(xdotool getwindowgeometry --shell "$WINDOW" 2>/dev/null); then
      eval "$geometry"
      return 0
    fi
    sleep 0.1
  done
  echo "no main window of process $pid after 30 s" >&2
  return 1
}
