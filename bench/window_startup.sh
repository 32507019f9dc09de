#!/usr/bin/env bash
# The window's start with SERVERS stored servers (default 1,000): process start to the first
# frame of the dashboard (median of RUNS), resident memory after start, the main-thread cost of a
# status update, and, from one more run, the resident memory after scrolling the whole list once
# and twice. Usage: bench/window_startup.sh <build dir> [runs] [offscreen|xcb] [servers]
# Default: offscreen platform with the software renderer; "xcb" runs under Xvfb with OpenGL.
set -eu
build=${1:?build directory}
runs=${2:-7}
mode=${3:-offscreen}
servers=${4:-1000}
probe=$build/bench/zevi_window_probe
[ -x "$probe" ] || { echo "build the zevi_window_probe target first (-DZEVI_BUILD_BENCH=ON)"; exit 1; }

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME=$home XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data XDG_RUNTIME_DIR=$home/run
export XDG_CACHE_HOME=$home/cache
mkdir -p -m 700 "$XDG_RUNTIME_DIR"
if [ "$mode" = xcb ]; then
  export QT_QPA_PLATFORM=xcb
  unset QT_QUICK_BACKEND
  run() { xvfb-run -a -s "-screen 0 1280x800x24" "$@"; }
else
  export QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software
  run() { "$@"; }
fi

QT_QPA_PLATFORM=offscreen "$probe" --seed "$servers"

value() { awk -v key="$1" '$1 == key {print $2}' <<<"$2"; }
starts=() rss=() costs=() bindings=()
for _ in $(seq "$runs"); do
  begin=$(date +%s%3N)
  out=$(run "$probe")
  [ "$(value servers "$out")" = "$servers" ] || { echo "the dashboard did not show $servers servers"; exit 1; }
  starts+=($(($(value first_frame_ms "$out") - begin)))
  rss+=($(value rss_kib "$out"))
  costs+=($(value status_update_us "$out"))
  bindings+=($(value status_bindings_us "$out"))
done
out=$(run "$probe" --scroll)
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
mib() { awk -v k="$1" 'BEGIN {printf "%.1f", k / 1024}'; }
echo "mode $mode, $servers servers, $runs runs"
echo "start to first dashboard frame: median $(median "${starts[@]}") ms (all: ${starts[*]})"
echo "resident memory after start:    median $(mib "$(median "${rss[@]}")") MiB"
echo "after scrolling the list once:  $(mib "$(value rss_after_scroll1_kib "$out")") MiB"
echo "after scrolling it again:       $(mib "$(value rss_after_scroll2_kib "$out")") MiB"
echo "status update on the main thread, to the frame drawn: median $(median "${costs[@]}") µs"
echo "  of which the controller's signals and the bindings: median $(median "${bindings[@]}") µs"
