#!/usr/bin/env bash
# The window starts, stays up, and quits with status 0 when the session asks it to.
set -u
zevi=$1
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME=$home XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data XDG_RUNTIME_DIR=$home/run
mkdir -p -m 700 "$XDG_RUNTIME_DIR"
export QT_QPA_PLATFORM=offscreen

"$zevi" &
pid=$!
sleep 2
if ! kill -0 "$pid" 2>/dev/null; then
  wait "$pid"; echo "zevi exited early with status $?"; exit 1
fi
kill -TERM "$pid"
for _ in $(seq 50); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.2
done
if kill -0 "$pid" 2>/dev/null; then
  kill -KILL "$pid"; echo "zevi did not quit within 10 s"; exit 1
fi
wait "$pid"
status=$?
[ "$status" -eq 0 ] || { echo "zevi quit with status $status"; exit 1; }
