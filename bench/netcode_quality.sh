#!/usr/bin/env bash
# Netcode quality on a real network: the dedicated server with BOTS bots and CLIENTS headless
# --bot clients, each in its own network namespace of scripts/netlab (delay and jitter both
# ways through vde_switch + wirefilter, loss both ways through nftables), for SECONDS at each
# profile: 0; 100 ms / ±20 / 5 %; 200 ms / ±40 / 10 % (round trip / jitter of each way / loss of
# each way). Then the same two lossy profiles on loopback with the clients' own --lag/--jitter
# /--loss, to compare the simulation with the lab. One row per run, the clients' figures
# averaged (jump_max: the largest): snapshots/s, corrections and glitches (corrections over
# 5 cm) per client-minute, jump_mean, jump_max, the rtt the clients measured, bytes/s per
# client each way, and the server's whole-process CPU per tick (all its threads, from
# /proc/PID/task/*/schedstat, while every client is joined).
#   bash bench/netcode_quality.sh [SECONDS [CLIENTS [BOTS]]]     (needs root; default 120 8 8)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-120}
clients=${2:-8}
bots=${3:-8}
flink=build/flink
server_bin=build/flink-server
[ -x "$server_bin" ] || server_bin="$flink --server"
[ -x "$flink" ] || { echo "build/flink is missing: ninja -C build first" >&2; exit 1; }
lab=scripts/netlab
if ! why=$(bash "$lab" check 2>&1); then
  echo "netcode_quality: the network lab cannot be built here: $why" >&2
  exit 1
fi
name="q$(( $$ % 10000 ))"
work=$(mktemp -d)
export FLINK_APP_DIR="$PWD/data"
cleanup() {
  kill $(jobs -p) 2>/dev/null || true
  bash "$lab" down "$name" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

cpu_ns() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{s += $1} END {print s + 0}'; }

# Runs one profile. $1: lab or sim; $2..$4: rtt, jitter, loss.
run_profile() {
  local where=$1 rtt=$2 jitter=$3 loss=$4 host port srv i
  rm -rf "$work/run" && mkdir -p "$work/run"
  if [ "$where" = lab ]; then
    bash "$lab" up "$name" "$clients" "$rtt" "$jitter" "$loss" >/dev/null
    host=10.77.0.1
    port=31000
    FLINK_USER_DIR="$work/run/server" bash "$lab" run "$name" s $server_bin --no-match --bots "$bots" \
      --port "$port" >"$work/run/server.log" 2>&1 &
  else
    host=127.0.0.1
    port=0
    FLINK_USER_DIR="$work/run/server" $server_bin --no-match --bots "$bots" --port 0 >"$work/run/server.log" 2>&1 &
  fi
  srv=$!
  for _ in $(seq 100); do
    grep -q 'listening on udp/' "$work/run/server.log" && break
    sleep 0.1
  done
  port=$(grep -o 'listening on udp/[0-9]*' "$work/run/server.log" | grep -o '[0-9]*$')
  local pids=()
  for i in $(seq "$clients"); do
    local sim=(--lag "$rtt" --jitter "$jitter" --loss "$loss")
    if [ "$where" = lab ]; then
      FLINK_USER_DIR="$work/run/c$i" bash "$lab" run "$name" "c$i" "$flink" --headless --bot --name "q$i" \
        --connect "$host:$port" --quit-after "$seconds" >"$work/run/c$i.log" 2>&1 &
    else
      FLINK_USER_DIR="$work/run/c$i" "$flink" --headless --bot --name "q$i" --connect "$host:$port" \
        "${sim[@]}" --quit-after "$seconds" >"$work/run/c$i.log" 2>&1 &
    fi
    pids+=($!)
  done
  # The server's CPU while everyone is in: from a few seconds after the start to a few before
  # the end.
  local settle=5 window=$(( seconds - 8 ))
  [ "$window" -lt 2 ] && window=2
  sleep "$settle"
  local a b
  a=$(cpu_ns "$srv")
  sleep "$window"
  b=$(cpu_ns "$srv")
  for p in "${pids[@]}"; do wait "$p" || true; done
  kill -INT "$srv" 2>/dev/null || true
  wait "$srv" || true
  [ "$where" = lab ] && bash "$lab" down "$name" >/dev/null 2>&1
  local us_tick
  us_tick=$(awk -v a="$a" -v b="$b" -v w="$window" 'BEGIN { printf "%.1f", (b - a) / 1000 / (w * 60) }')
  # The clients' whole-run lines, averaged.
  for i in $(seq "$clients"); do grep '\[netstat\] total:' "$work/run/c$i.log" | tail -n 1; done |
    awk -v label="$where $rtt/$jitter/$loss" -v cpu="$us_tick" -v want="$clients" '
      function val(key,   m) { if (match($0, key "=[0-9.]+")) return substr($0, RSTART + length(key) + 1, RLENGTH - length(key) - 1) + 0; return 0 }
      {
        n++
        match($0, /total: [0-9.]+ s/); joined = substr($0, RSTART + 7, RLENGTH - 9) + 0
        mins = joined / 60
        snaps += val("snapshots") / (joined > 0 ? joined : 1)
        corr += val("corrections") / (mins > 0 ? mins : 1)
        glit += val("glitches") / (mins > 0 ? mins : 1)
        jm += val("jump_mean"); jx = (val("jump_max") > jx ? val("jump_max") : jx)
        rtt += val("rtt"); bin += val("in"); bout += val("out")
      }
      END {
        if (n == 0) { printf "%-18s no client reported\n", label; exit }
        printf "%-18s %3d/%-3d %7.1f %8.2f %8.2f %8.4fm %8.4fm %5.0fms %8.0f %8.0f %9s\n", label, n, want, snaps / n,
          corr / n, glit / n, jm / n, jx, rtt / n, bin / n, bout / n, cpu
      }'
}

echo "# $clients clients + $bots bots, $seconds s per row"
printf '%-18s %7s %7s %8s %8s %9s %9s %7s %8s %8s %9s\n' "where RTT/jit/loss" clients snaps/s corr/min glit/min \
  jump_mean jump_max rtt in_B/s out_B/s srv_us/tk
for profile in "0 0 0" "100 20 5" "200 40 10"; do
  read -r rtt jitter loss <<<"$profile"
  run_profile lab "$rtt" "$jitter" "$loss"
done
for profile in "100 20 5" "200 40 10"; do
  read -r rtt jitter loss <<<"$profile"
  run_profile sim "$rtt" "$jitter" "$loss"
done
