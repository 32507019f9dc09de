#!/usr/bin/env bash
# Runs every benchmark program of a build directory and ends with one table of medians, each
# naming its program. `make bench` calls it after building them. Usage: bench/run_all.sh <build dir>
set -eu
build=${1:?build directory}
here=$(dirname "$0")
results=$(mktemp -d)
trap 'rm -rf "$results"' EXIT
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$results/run}
mkdir -p -m 700 "$XDG_RUNTIME_DIR"

summary=()
row() { summary+=("| \`$1\` | $2 | $3 |"); }
figure() { awk -v v="$1" 'BEGIN { if (v >= 100) printf "%.0f", v; else printf "%.3g", v }'; }

# Google Benchmark programs: five repetitions each, medians from their CSV output.
for program in zevi_bench zevi_controller_bench zevi_readiness_bench zevi_server_list_bench; do
  [ -x "$build/bench/$program" ] || continue
  echo "== $program"
  "$build/bench/$program" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
    --benchmark_out="$results/$program.csv" --benchmark_out_format=csv
  while IFS=, read -r name _ real _ unit _; do
    name=${name//\"/}
    [[ $name == *_median ]] || continue
    name=${name%_median}
    name=$(sed -E 's#/iterations:[0-9]+##; s#/repeats:[0-9]+##; s#/manual_time##' <<<"$name")
    row "$program" "\`$name\`" "$(figure "$real") $unit"
  done < <(grep '^"' "$results/$program.csv")
done

if [ -x "$build/bench/zevi_frame_bench" ]; then
  echo "== zevi_frame_bench"
  out=$(QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software "$build/bench/zevi_frame_bench")
  echo "$out"
  while read -r scenario _ frames _ median _ _ p95 _ _ max _ _ over; do
    row zevi_frame_bench "$scenario: median frame ($frames frames, p95 $p95 ms, max $max ms, $over ≥ 16 ms)" "$median ms"
  done < <(grep ' median ' <<<"$out")
fi

if [ -x "$build/bench/zevi_window_probe" ]; then
  for servers in 100 1000 10000; do
    echo "== zevi_window_probe, $servers servers (bench/window_startup.sh)"
    out=$("$here/window_startup.sh" "$build" 5 offscreen "$servers")
    echo "$out"
    pick() { grep "^$1" <<<"$out" | sed 's/^[^:]*: *//; s/^median //; s/ (all.*//'; }
    row zevi_window_probe "start to first dashboard frame, $servers servers" "$(pick 'start to first')"
    row zevi_window_probe "resident memory after start, $servers servers" "$(pick 'resident memory')"
    row zevi_window_probe "resident memory after one full scroll, $servers servers" "$(pick 'after scrolling the list once')"
    row zevi_window_probe "resident memory after a second full scroll, $servers servers" "$(pick 'after scrolling it again')"
    row zevi_window_probe "status update to the frame drawn, $servers servers" "$(pick 'status update')"
  done
fi

echo
echo "| Program | Benchmark | Median |"
echo "|---|---|---|"
printf '%s\n' "${summary[@]}"
