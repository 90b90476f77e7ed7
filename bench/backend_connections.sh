#!/usr/bin/env bash
# The yard-list mix (quick-play, lobby_list, fleet_heartbeat in turn) per second with p50/p99
# latency while the service holds 1,000 and then 10,000 idle keep-alive connections, and the
# same mix beside 16 threads that keep password hashes coming; on SQLite and on PostgreSQL (a
# throwaway durable cluster). After each run: the service's resident memory now and at its peak.
#
#   bash bench/backend_connections.sh [SECONDS] [CLIENTS]      (defaults 5 and 4)
#
# Needs build/flink-backend and build/flink-dev, and Debian's PostgreSQL server binaries.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-5}
clients=${2:-4}
for b in build/flink-backend build/flink-dev; do
  [ -x "$b" ] || { echo "missing $b: build first" >&2; exit 1; }
done
# 10,000 connections are 10,000 files on each side; both programs raise their soft limit to
# the hard one, which must allow it.
if [ "$(ulimit -Hn)" != unlimited ] && [ "$(ulimit -Hn)" -lt 10500 ]; then
  ulimit -Hn 10500 2>/dev/null || { echo "the file limit ($(ulimit -Hn)) is below 10,500; raise it first" >&2; exit 1; }
fi

export FLINK_BACKEND_SERVER_KEY="bench-server-$RANDOM$RANDOM"
export FLINK_BACKEND_HTTP_KEY="bench-http-key-$RANDOM$RANDOM"
work=$(mktemp -d)
pg_dir=$(mktemp -d /tmp/flink-pg-XXXXXX)
pid=""
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  wait 2>/dev/null || true
  bash scripts/pg-cluster stop "$pg_dir"
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# One service with the default 8 workers; the limits meant for players are lifted (every
# connection comes from 127.0.0.1).
start_backend() {
  local log="$work/backend.log"
  build/flink-backend --listen 127.0.0.1:0 --signin-rate 1000000 --user-rate 1000000 --max-per-address 20000 "$@" \
    >"$log" 2>&1 &
  pid=$!
  for _ in $(seq 100); do
    port=$(sed -n 's/^[^ ]* [A-Z]* \[backend\] listening on http:\/\/127\.0\.0\.1:\([0-9]*\).*/\1/p' "$log")
    if [ -n "$port" ]; then url="http://127.0.0.1:$port"; return 0; fi
    sleep 0.1
  done
  cat "$log" >&2
  return 1
}

stop_backend() {
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  pid=""
}

memory() {
  awk '/^VmRSS/ {rss=$2} /^VmHWM/ {hwm=$2} END {printf "memory %.0f MB (peak %.0f MB)", rss/1024, hwm/1024}' \
    "/proc/$pid/status"
}

measure() {
  local label=$1 line
  for extra in "--idle 1000" "--idle 10000" "--hashing 16"; do
    # shellcheck disable=SC2086
    line=$(build/flink-dev backend-load "$url" --what mix --clients "$clients" --seconds "$seconds" $extra) || true
    echo "$label: $line; $(memory)"
  done
}

mkdir -p "$work/sqlite"
start_backend --data "$work/sqlite"
measure "SQLite"
stop_backend

pg_url=$(bash scripts/pg-cluster start "$pg_dir" --durable)
start_backend --database "$pg_url"
measure "PostgreSQL"
stop_backend
