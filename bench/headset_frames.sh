#!/usr/bin/env bash
# Headset frame timing: the game in headset mode (offline, three bots) on the test runtime,
# paced in real time at 90 Hz, for SECONDS of run time (default 10), once per eye size
# (default 320 1024). Prints, per eye size, the frames submitted per display period (1.00:
# every display period got its frame), the frames submitted and the display periods they
# spanned, how far ahead of the wake-up the frames' display times lay, and the program's CPU
# per frame: all of its threads (a software GL's rasterizer threads included) and its main
# thread alone, with the start-up taken out by subtracting a one-second run. Without a display
# it runs itself under xvfb-run.
#   bash bench/headset_frames.sh [SECONDS] [EYE_SIZE...]
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -z "${DISPLAY:-}" ]; then
  command -v xvfb-run >/dev/null || { echo "no display and no xvfb-run" >&2; exit 1; }
  exec xvfb-run -a -s "-screen 0 1280x800x24" bash "$0" "$@"
fi
seconds=${1:-10}
shift || true
eyes=("$@")
[ ${#eyes[@]} -gt 0 ] || eyes=(320 1024)
flink=build/flink
runtime_json=build/flink-xr-test-runtime.json
[ -x "$flink" ] && [ -f "$runtime_json" ] || { echo "build/flink or the test runtime is missing: ninja -C build first" >&2; exit 1; }
command -v jq >/dev/null || { echo "jq is needed to read the runtime's log" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The finished children's CPU seconds so far (user + system) into `cpu`, from the shell's own
# accounting: `times` runs in this shell itself, since a forked one starts its count again.
children_cpu() {
  times >"$work/times"
  cpu=$(tail -n 1 "$work/times" | awk '{
    t = 0
    for (i = 1; i <= 2; ++i) { split($i, p, "m"); sub("s", "", p[2]); t += p[1] * 60 + p[2] }
    printf "%.3f", t }')
}

# One run of `run_s` seconds with `eye`-pixel eyes; prints "<cpu seconds> <main thread cpu
# seconds> <log path>".
run() {
  local eye=$1 run_s=$2 dir="$work/$1-$2"
  mkdir -p "$dir"
  printf '{"pace": "realtime", "refresh_rates": [90], "eye_size": [%d, %d], "log": "%s/log.json"}\n' \
    "$eye" "$eye" "$dir" >"$dir/script.json"
  local before cpu
  children_cpu
  before=$cpu
  XR_RUNTIME_JSON="$runtime_json" FLINK_XR_TEST_SCRIPT="$dir/script.json" FLINK_USER_DIR="$dir/user" \
    FLINK_APP_DIR=data SDL_VIDEODRIVER=x11 XR_LOADER_DEBUG=none \
    "$flink" --offline --bots 3 --quit-after "$run_s" >"$dir/out.txt" 2>&1 &
  local pid=$! main=0 ticks
  # The main thread's own CPU (the game and the GL driver's front end, not the rasterizer's
  # threads), sampled until the program ends.
  while ticks=$(awk '{ sub(/^.*\) /, ""); print ($1 == "Z" ? -1 : $12 + $13) }' "/proc/$pid/task/$pid/stat" 2>/dev/null) &&
    [ "$ticks" -ge 0 ]; do
    main=$ticks
    sleep 0.1
  done
  wait "$pid" || { echo "the game failed with ${eye}px eyes:" >&2; tail -n 5 "$dir/out.txt" >&2; exit 1; }
  grep -q 'XR mode' "$dir/out.txt" || { echo "the game did not start headset play:" >&2; tail -n 5 "$dir/out.txt" >&2; exit 1; }
  children_cpu
  echo "$(awk -v a="$cpu" -v b="$before" 'BEGIN { printf "%.3f", a - b }') $(awk -v t="$main" -v hz="$(getconf CLK_TCK)" \
    'BEGIN { printf "%.3f", t / hz }') $dir/log.json"
}

printf '%-8s %14s %8s %8s %10s %14s %15s\n' eye frames/period frames periods lead_ms cpu_ms/frame main_ms/frame
for eye in "${eyes[@]}"; do
  read -r cpu_short main_short log_short < <(run "$eye" 1)
  read -r cpu_long main_long log_long < <(run "$eye" "$seconds")
  frames_short=$(jq '.frames | length' "$log_short")
  # Display periods from the first frame's display time to the last one's, both included.
  read -r frames periods lead < <(jq -r '.frames as $f | ($f | length) as $n | .refresh_rate as $hz |
    [$n, (if $n > 0 then (($f[-1].time - $f[0].time) * $hz + 0.5 | floor) + 1 else 0 end),
     (if $n > 0 then ([$f[].lead] | add / $n * 1000) else 0 end)] | @tsv' "$log_long")
  awk -v eye="$eye" -v n="$frames" -v p="$periods" -v lead="$lead" -v cl="$cpu_long" -v cs="$cpu_short" \
    -v ml="$main_long" -v ms="$main_short" -v ns="$frames_short" 'BEGIN {
      per = n > ns ? (cl - cs) / (n - ns) * 1000 : 0
      main = n > ns ? (ml - ms) / (n - ns) * 1000 : 0
      printf "%-8s %14.2f %8d %8d %10.2f %14.1f %15.1f\n", eye "px", (p > 0 ? n / p : 0), n, p, lead, per, main }'
done
