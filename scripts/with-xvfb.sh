#!/usr/bin/env bash
# Runs a command on a private X server of its own, on a random high display
# number (never :0, which programs without DISPLAY fall back to); a number
# another server holds makes Xvfb refuse, and the next is tried, so several test
# runs on one machine never share or race for a display. Xvfb writes the number
# to -displayfd once it accepts clients. The server goes away with the command.
# It never resets: by default an X server starts itself over when its last client
# leaves, and a client connecting in that moment is refused (a check that opens
# and closes a connection, then opens the one it keeps, saw one in nine fail).
#   with-xvfb.sh COMMAND [ARG ...]
set -euo pipefail
work=$(mktemp -d)
server=
# Whether the process runs (an ended child that is not yet waited for does not).
running() { [ -e "/proc/$1" ] && ! grep -q '^State:[[:space:]]*Z' "/proc/$1/status" 2>/dev/null; }
cleanup() {
  if [ -n "$server" ]; then
    # A terminate signal that comes just before the server goes to sleep with no client left is lost, and the
    # server then sleeps for ever: ask again until it has gone, and end it after five seconds.
    for _ in $(seq 1 50); do
      kill "$server" 2>/dev/null || break
      sleep 0.1
      running "$server" || break
    done
    running "$server" && kill -KILL "$server" 2>/dev/null
    wait "$server" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

number=
for _ in $(seq 1 20); do
  candidate=$((200 + RANDOM % 30000))
  : >"$work/display"
  Xvfb ":$candidate" -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$work/display" 2>"$work/log" &
  server=$!
  for _ in $(seq 1 200); do
    [ -s "$work/display" ] && break
    kill -0 "$server" 2>/dev/null || break
    sleep 0.05
  done
  if [ -s "$work/display" ]; then
    number=$(head -n 1 "$work/display")
    break
  fi
  wait "$server" 2>/dev/null || true
  server=
done
[ -n "$number" ] || { echo "with-xvfb: no X server would start:" >&2; cat "$work/log" >&2; exit 1; }
DISPLAY=":$number" "$@"
