#!/usr/bin/env bash
# The real server and three real --bot clients through the network lab at 100 ms round trip,
# ±20 ms jitter and 5 % loss each way: everyone joins, snapshots keep coming, the round trip the
# clients measure shows the lab's delay in both directions, and everything is torn down.
# Skips (exit 77) with one line where the lab cannot be built.
#   bash tests/net/netlab_smoke.sh BUILD/flink
set -uo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
flink=${1:?usage: netlab_smoke.sh path/to/flink}
lab="$here/scripts/netlab"
if ! why=$(bash "$lab" check 2>&1); then
  echo "[netlab] skipped: $why"
  exit 77
fi
name="s$(( $$ % 100000 ))"
work=$(mktemp -d)
trap 'bash "$lab" down "$name"; rm -rf "$work"' EXIT
seconds=8
clients=3
bash "$lab" up "$name" "$clients" 100 20 5 || { echo "[netlab] the lab did not come up"; exit 1; }

FLINK_USER_DIR="$work/server" bash "$lab" run "$name" s "$flink" --server --bots 2 --port 31000 >"$work/server.log" 2>&1 &
for _ in $(seq 100); do grep -q 'listening on udp/' "$work/server.log" && break; sleep 0.1; done
pids=()
for i in $(seq "$clients"); do
  FLINK_USER_DIR="$work/c$i" bash "$lab" run "$name" "c$i" "$flink" --headless --bot --connect 10.77.0.1:31000 \
    --name "lab$i" --quit-after "$seconds" >"$work/c$i.log" 2>&1 &
  pids+=($!)
done
fail=0
for i in $(seq "$clients"); do
  wait "${pids[$((i - 1))]}"
  log="$work/c$i.log"
  line=$(grep '\[netstat\] total:' "$log" | tail -n 1)
  snaps=$(sed -n 's/.* snapshots=\([0-9]*\).*/\1/p' <<<"$line")
  rtt=$(sed -n 's/.* rtt=\([0-9]*\)ms.*/\1/p' <<<"$line")
  echo "[netlab] client $i: $line"
  if ! grep -q 'joined as bird' "$log"; then echo "[netlab] client $i never joined"; fail=1; fi
  # 30 a second less loss and the time to join: well over a hundred in eight seconds.
  if [ "${snaps:-0}" -lt 100 ]; then echo "[netlab] client $i got ${snaps:-no} snapshots"; fail=1; fi
  # 50 ms each way cannot measure below ~100 ms; a one-way lab would show ~50.
  if [ "${rtt:-0}" -lt 80 ]; then echo "[netlab] client $i measured rtt ${rtt:-none} ms"; fail=1; fi
done
kill -INT %1 2>/dev/null
wait
grep -c 'joined as bird' "$work/server.log" >/dev/null || fail=1
[ "$fail" = 0 ] || { echo "--- server"; cat "$work/server.log"; for i in $(seq "$clients"); do echo "--- client $i"; tail -n 20 "$work/c$i.log"; done; }
exit "$fail"
