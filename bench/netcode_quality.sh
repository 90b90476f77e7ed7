#!/usr/bin/env bash
# Netcode quality: a real server with three bots and one headless --bot client on loopback,
# under the client's network simulation (its datagrams both ways delayed by half the RTT,
# jittered and dropped), for SECONDS each (default 60). Prints the client's whole-run figures
# for each profile: prediction error, replays per second and bytes per second each way.
#   bash bench/netcode_quality.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
flink=build/flink
[ -x "$flink" ] || { echo "build/flink is missing: run scripts/play or ninja -C build first" >&2; exit 1; }
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT

printf '%-16s %10s %10s %10s %10s %10s\n' "RTT/jitter/loss" err_mean err_max replays/s in_B/s out_B/s
for profile in "0 0 0" "50 10 1" "100 20 5" "200 40 10"; do
  read -r lag jitter loss <<<"$profile"
  FLINK_USER_DIR="$work/server" "$flink" --server --bots 3 --port 0 >"$work/server.log" 2>&1 &
  server=$!
  port=""
  for _ in $(seq 100); do
    port=$(grep -o 'listening on udp/[0-9]*' "$work/server.log" | grep -o '[0-9]*$' || true)
    [ -n "$port" ] && break
    sleep 0.1
  done
  FLINK_USER_DIR="$work/client" "$flink" --headless --bot --connect "127.0.0.1:$port" \
    --lag "$lag" --jitter "$jitter" --loss "$loss" --quit-after "$seconds" >"$work/client.log" 2>&1
  kill -INT "$server"; wait "$server" || true
  line=$(grep '\[netstat\] total:' "$work/client.log" | tail -n 1)
  val() { sed -n "s/.*$1=\([0-9.]*\).*/\1/p" <<<"$line"; }
  rps=$(sed -n 's/.*replays=[0-9]* (\([0-9.]*\)\/s).*/\1/p' <<<"$line")
  printf '%-16s %9sm %9sm %10s %10s %10s\n' "$lag/$jitter/$loss" "$(val err_mean)" "$(val err_max)" "$rps" \
    "$(val in)" "$(val out)"
done
