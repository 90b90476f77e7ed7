#!/usr/bin/env bash
# Installs the build into a scratch prefix and checks what an operator gets: the programs run
# from bin/ and find their data under share/flink, and the systemd units name the installed
# programs and pass `systemd-analyze verify` without a single complaint.
# Usage: install_check.sh BUILD_DIR
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
unset FLINK_APP_DIR
export FLINK_USER_DIR=$prefix/user

cmake --install "$build" --prefix "$prefix" >"$prefix/install.log"
for f in bin/flink bin/flink-server bin/flink-backend share/flink/data lib/systemd/system/flink-backend.service \
         "lib/systemd/system/flink-server@.service" share/doc/flink/backend.env.example share/doc/flink/server.env.example; do
  [[ -e $prefix/$f ]] || { echo "[install] missing $f"; exit 1; }
done
"$prefix/bin/flink-server" --version | grep -q '^flink-server .* (protocol [0-9]*)$'
"$prefix/bin/flink-backend" --version | grep -q '^flink-backend '

# The installed server builds the whole yard from share/flink/data (it exits 1 when short of it).
out=$("$prefix/bin/flink-server" --port 0 --fast --quit-after 0.2 2>&1) || { echo "$out"; echo "[install] the installed server failed"; exit 1; }
grep -q '\[server\] listening on udp/' <<<"$out" || { echo "$out"; exit 1; }

grep -q "^ExecStart=$prefix/bin/flink-server " "$prefix/lib/systemd/system/flink-server@.service" \
  || { echo "[install] flink-server@.service does not start the installed program"; exit 1; }
if ! command -v systemd-analyze >/dev/null; then
  echo "[install] systemd-analyze is not installed: units not verified"
  exit 0
fi
units=$prefix/units
mkdir -p "$units"
cp "$prefix/lib/systemd/system/flink-backend.service" "$units/"
cp "$prefix/lib/systemd/system/flink-server@.service" "$units/flink-server@31000.service"
complaints=$(cd "$units" && SYSTEMD_LOG_LEVEL=notice systemd-analyze verify --man=no ./flink-backend.service \
  ./flink-server@31000.service 2>&1) || { echo "$complaints"; exit 1; }
if [[ -n $complaints ]]; then
  echo "$complaints"
  exit 1
fi
echo "[install] programs, data and units in place; units verified"
