#!/usr/bin/env bash
# The window's start with 1,000 stored servers: process start to the first frame of the
# dashboard (median of RUNS), resident memory after start, and the main-thread cost of a status
# update. Usage: bench/window_startup.sh <build dir> [runs] [xcb]
# Default: offscreen platform with the software renderer; "xcb" runs under Xvfb with OpenGL.
set -eu
build=${1:?build directory}
runs=${2:-7}
mode=${3:-offscreen}
probe=$build/bench/zevi_window_probe
[ -x "$probe" ] || { echo "build the zevi_window_probe target first (-DZEVI_BUILD_BENCH=ON)"; exit 1; }

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME=$home XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data XDG_RUNTIME_DIR=$home/run
mkdir -p -m 700 "$XDG_RUNTIME_DIR"
if [ "$mode" = xcb ]; then
  export QT_QPA_PLATFORM=xcb
  unset QT_QUICK_BACKEND
  run() { xvfb-run -a -s "-screen 0 1280x800x24" "$@"; }
else
  export QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software
  run() { "$@"; }
fi

QT_QPA_PLATFORM=offscreen "$probe" --seed 1000

starts=() rss=() costs=() bindings=()
for _ in $(seq "$runs"); do
  begin=$(date +%s%3N)
  out=$(run "$probe")
  frame=$(awk '/^first_frame_ms/ {print $2}' <<<"$out")
  [ "$(awk '/^servers/ {print $2}' <<<"$out")" = 1000 ] || { echo "the dashboard did not show 1000 servers"; exit 1; }
  starts+=($((frame - begin)))
  rss+=($(awk '/^rss_kib/ {print $2}' <<<"$out"))
  costs+=($(awk '/^status_update_us/ {print $2}' <<<"$out"))
  bindings+=($(awk '/^status_bindings_us/ {print $2}' <<<"$out"))
done
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
echo "mode $mode, $runs runs"
echo "start to first dashboard frame: median $(median "${starts[@]}") ms (all: ${starts[*]})"
echo "resident memory after start:    median $(( $(median "${rss[@]}") / 1024 )) MiB"
echo "status update on the main thread, to the frame drawn: median $(median "${costs[@]}") µs"
echo "  of which the bridge and the bindings: median $(median "${bindings[@]}") µs"
