#!/usr/bin/env bash
# Sign-ins and quick-plays per second, with p50/p99 latency, for one backend on SQLite, one on
# PostgreSQL and two on one PostgreSQL database (requests alternate between them, as behind a
# load balancer). PostgreSQL is a throwaway cluster with its durable defaults (fsync and
# synchronous commit on); SQLite is the service's WAL file with synchronous=NORMAL.
#
#   bash bench/backend_storage.sh [SECONDS] [CLIENTS]      (defaults 5 and 16)
#
# Needs build/flink-backend and build/flink-dev, and Debian's PostgreSQL server binaries.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-5}
clients=${2:-16}
for b in build/flink-backend build/flink-dev; do
  [ -x "$b" ] || { echo "missing $b: build first" >&2; exit 1; }
done

export FLINK_BACKEND_SERVER_KEY="bench-server-$RANDOM$RANDOM"
export FLINK_BACKEND_HTTP_KEY="bench-http-key-$RANDOM$RANDOM"
work=$(mktemp -d)
pg_dir=$(mktemp -d /tmp/flink-pg-XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  bash scripts/pg-cluster stop "$pg_dir"
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Starts a backend with these options and adds its base URL to `urls` (not in a subshell, so
# that its process id stays in `pids` for the cleanup).
start_backend() {
  local log="$work/backend-${#pids[@]}.log"
  build/flink-backend --listen 127.0.0.1:0 --signin-rate 1000000 --threads "$clients" --database-pool "$clients" "$@" \
    >"$log" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do
    local port
    port=$(sed -n 's/^[^ ]* [A-Z]* \[backend\] listening on http:\/\/127\.0\.0\.1:\([0-9]*\).*/\1/p' "$log")
    if [ -n "$port" ]; then urls+=("http://127.0.0.1:$port"); return 0; fi
    sleep 0.1
  done
  cat "$log" >&2
  return 1
}

stop_backends() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  pids=()
  urls=()
}

measure() {
  local label=$1
  shift
  for what in signin quick; do
    line=$(build/flink-dev backend-load "$@" --what "$what" --clients "$clients" --seconds "$seconds") || true
    echo "$label: $line"
  done
}

url=$(bash scripts/pg-cluster start "$pg_dir" --durable)
psql_bin="$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -1)/psql"
for db in bench_one bench_two; do "$psql_bin" -q "$url" -c "CREATE DATABASE $db"; done

urls=()
mkdir -p "$work/sqlite"
start_backend --data "$work/sqlite"
measure "SQLite, 1 backend" "${urls[@]}"
stop_backends

start_backend --database "${url/\/flink\?//bench_one?}"
measure "PostgreSQL, 1 backend" "${urls[@]}"
stop_backends

start_backend --database "${url/\/flink\?//bench_two?}"
start_backend --database "${url/\/flink\?//bench_two?}"
measure "PostgreSQL, 2 backends" "${urls[@]}"
stop_backends
