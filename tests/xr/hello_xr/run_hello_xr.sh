#!/usr/bin/env bash
# A stock OpenXR application (Debian's hello_xr) on the test runtime under the core validation
# layer, for a few seconds: it must exit 0 with no validation message, and the runtime must
# have composited its frames without refusing a call.
# Usage: run_hello_xr.sh <runtime json> <libraries to preload, the shim among them> <scratch dir>
set -u
runtime_json=$1 preload=$2 dir=$3
if ! command -v hello_xr > /dev/null; then
  echo "skipped: hello_xr is not installed (Debian package libopenxr-utils)"
  exit 77
fi
rm -rf "$dir" && mkdir -p "$dir"
echo "{\"log\": \"$dir/log.json\", \"pace\": \"realtime\"}" > "$dir/script.json"
# hello_xr quits on a key press on standard input (and at once on end of input): hold it open
# for three seconds, then press.
(sleep 3; echo) | XR_RUNTIME_JSON="$runtime_json" FLINK_XR_TEST_SCRIPT="$dir/script.json" \
  XR_ENABLE_API_LAYERS=XR_APILAYER_LUNARG_core_validation LD_PRELOAD="$preload" ASAN_OPTIONS=detect_leaks=0 \
  timeout 30 hello_xr -g OpenGL > "$dir/out.txt" 2>&1
status=$?
fail=0
if [ "$status" -ne 0 ]; then
  echo "hello_xr exited with $status"
  fail=1
fi
if grep -E "VUID-|VALID_" "$dir/out.txt"; then
  echo "the validation layer reported the lines above"
  fail=1
fi
if grep "\[xr-test-runtime\]" "$dir/out.txt"; then
  echo "the runtime refused the calls above"
  fail=1
fi
frames=$(python3 -c "import json,sys; print(json.load(open(sys.argv[1]))['frames_submitted'])" "$dir/log.json" 2>/dev/null || echo 0)
if [ "$frames" -lt 30 ]; then
  echo "only $frames frames submitted"
  fail=1
fi
[ "$fail" -eq 0 ] || { tail -40 "$dir/out.txt"; exit 1; }
echo "hello_xr: exit 0, $frames frames, no validation message"
