#!/usr/bin/env bash
# The dedicated server's whole-process CPU per tick beside the benchmark's hot loop. The hot
# loop (flink-bench BM_ServerTick) times only the tick itself, back to back with warm caches;
# the whole process is the real build/flink-server paced to 60 Hz, all its threads, sleeping
# between ticks, read from /proc/PID/task/*/schedstat over SECONDS. Yards: empty; 16 bots;
# 8 bots and 8 players (flink-dev load peers on loopback, sending every tick).
#   bash bench/server_cpu.sh [SECONDS]      (default 20)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
for b in flink-server flink-dev flink-bench; do
  [ -x "build/$b" ] || { echo "build/$b is missing: ninja -C build first" >&2; exit 1; }
done
work=$(mktemp -d)
export FLINK_APP_DIR="$PWD/data"
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT

cpu_ns() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{s += $1} END {print s + 0}'; }

# $1 bots, $2 players; prints µs per tick.
whole_process() {
  local bots=$1 players=$2 port srv
  FLINK_USER_DIR="$work/s" build/flink-server --no-match --bots "$bots" --port 0 >"$work/server.log" 2>&1 &
  srv=$!
  for _ in $(seq 100); do
    port=$(grep -o 'listening on udp/[0-9]*' "$work/server.log" | grep -o '[0-9]*$' || true)
    [ -n "$port" ] && break
    sleep 0.1
  done
  if [ "$players" -gt 0 ]; then
    build/flink-dev load "127.0.0.1:$port" --clients "$players" --seconds $((seconds + 6)) >"$work/load.log" 2>&1 &
  fi
  sleep 3
  local a b
  a=$(cpu_ns "$srv")
  sleep "$seconds"
  b=$(cpu_ns "$srv")
  kill -INT "$srv" 2>/dev/null || true
  wait "$srv" 2>/dev/null || true
  [ "$players" -gt 0 ] && { kill %2 2>/dev/null || true; wait 2>/dev/null || true; }
  awk -v a="$a" -v b="$b" -v s="$seconds" 'BEGIN { printf "%.1f", (b - a) / 1000 / (s * 60) }'
}

hot_loop() {
  build/flink-bench --benchmark_filter="BM_ServerTick/$1/$2/" --benchmark_min_time=2 --benchmark_format=csv 2>/dev/null |
    awk -F, '/BM_ServerTick/ { print $3; exit }'
}

printf '%-22s %14s %18s %7s\n' yard hot_loop_us/tk whole_process_us/tk ratio
# bots, players, the benchmark's arguments (birds, players; -1: half of them), label
for yard in "0 0 0 0 empty" "16 0 16 0 16_bots" "8 8 16 -1 8_bots+8_players"; do
  read -r bots players birds humans label <<<"$yard"
  hot=$(hot_loop "$birds" "$humans")
  whole=$(whole_process "$bots" "$players")
  ratio=$(awk -v h="$hot" -v w="$whole" 'BEGIN { if (h > 0) printf "%.1fx", w / h; else print "-" }')
  printf '%-22s %14.1f %18s %7s\n' "$label" "$hot" "$whole" "$ratio"
done
