#!/usr/bin/env bash
# The Kubernetes manifests on this machine through scripts/deploy-local: the images are built
# from BUILD_DIR, everything comes up (the script itself waits for /readyz and /healthz of both
# backends and the fleet servers' registration), a headless bot quick-plays into a yard and joins
# it, and its account is still there after the whole service went down and up again on the same
# database volume. Everything is torn down at the end, also on failure. Skips (exit 77) with one
# line where podman cannot run containers. Its names, image tag and ports are its own run's, so
# that a developer's deploy-local, or this test run from another build at the same time, is left
# alone.
#   bash tests/deploy/deploy_local_test.sh BUILD_DIR
set -uo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:?usage: deploy_local_test.sh BUILD_DIR}" && pwd)
deploy="$here/scripts/deploy-local"
if ! why=$(bash "$deploy" check 2>&1); then
  echo "[deploy] skipped: $why"
  exit 77
fi
work=$(mktemp -d /tmp/flink-deploy-test-XXXXXX)
run=t$$
export FLINK_DEPLOY_DIR=$work/state FLINK_BUILD_DIR=$build FLINK_LOCAL_PREFIX=$run- FLINK_LOCAL_TAG=$run
# Eight ports in a row from 20000 up that nothing listens on (TCP or UDP): two backends, two
# servers and their metrics, PostgreSQL.
base=$((20000 + ($$ % 1000) * 8))
for _ in $(seq 50); do
  in_use=$(ss -Htuln | awk '{n = split($5, a, ":"); print a[n]}' | awk -v b="$base" '$1 >= b && $1 < b + 8' | head -n 1)
  [ -z "$in_use" ] && break
  base=$((20000 + (base - 20000 + 8) % 8000))
done
export FLINK_LOCAL_BACKEND_PORT=$base FLINK_LOCAL_GAME_PORT=$((base + 2)) FLINK_LOCAL_METRICS_PORT=$((base + 4)) \
  FLINK_LOCAL_POSTGRES_PORT=$((base + 6))
cleanup() {
  bash "$deploy" down --purge >/dev/null 2>&1
  podman rmi "localhost/flink-backend:$run" "localhost/flink-server:$run" "localhost/flink-postgres:$run" >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "[deploy] FAIL: $*"; exit 1; }
pod_logs() { CONTAINERS_CONF=$work/state/containers.conf podman logs "$1" 2>&1; }

# Quick-plays one headless bot with the player folder $work/player until it has joined a yard;
# prints the name it signed in as.
quick_play() {
  mkdir -p "$work/player"
  printf 'NAKAMA_URL=http://127.0.0.1:%s\nNAKAMA_SERVER_KEY=%s\n' "$FLINK_LOCAL_BACKEND_PORT" \
    "$(sed -n 's/^server_key=//p' "$work/state/keys.env")" >"$work/player/server.cfg"
  local log=$work/player-$1.log
  FLINK_USER_DIR=$work/player FLINK_APP_DIR=$here/data SDL_VIDEODRIVER=offscreen \
    "$build/flink" --headless --bot --quick --mute --quit-after 30 >"$log" 2>&1 &
  local pid=$! joined=0
  for _ in $(seq 150); do
    grep -q '\[client\] joined as bird ' "$log" && { joined=1; break; }
    kill -0 $pid 2>/dev/null || break
    sleep 0.2
  done
  kill -TERM $pid 2>/dev/null
  wait $pid 2>/dev/null
  [ $joined = 1 ] || { tail -n 8 "$log" >&2; return 1; }
  sed -n 's/.*\[lobby\] signed in as \([^ ]*\).*/\1/p' "$log" | head -n 1
}

start=$SECONDS
bash "$deploy" up >"$work/up.log" 2>&1 || { cat "$work/up.log"; fail "deploy-local up"; }
grep -F 'image localhost/' "$work/up.log"
grep -F 'up in' "$work/up.log"
name=$(quick_play 1) || fail "the bot did not join a yard"
echo "[deploy] $name quick-played into a yard and joined"
# The yard is one of the fleet's, claimed through the first backend while the fleet talks to
# the second: the two replicas share the database.
claimed=$(pod_logs "$run-flink-fleet-0-pod-0-server"; pod_logs "$run-flink-fleet-1-pod-0-server")
grep -q "claimed by lobby .*($name's yard)" <<<"$claimed" || fail "no fleet server took $name's yard"
grep -q "peer [0-9]* joined as bird [0-9]* ($name)" <<<"$claimed" || fail "no fleet server admitted $name"

# Down and up again without --purge: the database's volume, and so the account, outlive it.
bash "$deploy" down >/dev/null 2>&1 || fail "deploy-local down"
bash "$deploy" up --no-build >"$work/up2.log" 2>&1 || { cat "$work/up2.log"; fail "deploy-local up again"; }
again=$(quick_play 2) || fail "the bot did not join a yard after the restart"
[ "$again" = "$name" ] || fail "signed in as $again after the restart, not $name: the database was not kept"
echo "[deploy] after down and up: signed in as $name again and joined"

down_start=$SECONDS
bash "$deploy" down --purge >/dev/null 2>&1 || fail "deploy-local down --purge"
left=$(podman pod ps --filter "name=$run-flink-" --format '{{.Name}}' 2>&1; podman volume ls --format '{{.Name}}' | grep "^$run-")
[ -z "$left" ] || fail "still there after down: $left"
echo "[deploy] down in $((SECONDS - down_start)) s; $((SECONDS - start)) s in all"
echo "[deploy] PASS"
