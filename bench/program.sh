#!/usr/bin/env bash
# Runs bench/program.js against a built program: a virtual display, a private D-Bus session, a
# private home folder and the test sound server, as the whole-program tests have them.
#   bench/program.sh [click|startup|outputs|page|soak|api|edit|all]   (soak: PLENKO_BENCH_SOAK_MINUTES, default 30;
#   forced page losses: PLENKO_BENCH_SOAK_CRASH_EVERY minutes, PLENKO_BENCH_SOAK_CRASH_BURST kills each)
# PLENKO_AUDIO_SERVER=pipewire runs it on PipeWire instead of the PulseAudio daemon.
# PLENKO_BUILD names the build folder (default build/bench, configured with
# -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPLENKO_BUILD_BENCH=ON).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${PLENKO_BUILD:-build/bench}
program=$PWD/$build/desktop/velunda_plenko
probe=$PWD/$build/bench/plenko_bench_window_probe
[[ $build == /* ]] && program=$build/desktop/velunda_plenko probe=$build/bench/plenko_bench_window_probe
# The api and outputs runs read the program's own log and need no probe.
needed=("$program")
[[ ${1:-all} == api || ${1:-all} == outputs ]] || needed+=("$probe")
for f in "${needed[@]}"; do
  [[ -x $f ]] || { echo "program.sh: $f is missing (build with -DPLENKO_BUILD_BENCH=ON)" >&2; exit 1; }
done

work=$(mktemp -d)
holder=
cleanup() {
  [[ -n $holder ]] && kill "$holder" 2>/dev/null
  scripts/test-audio-server stop "$work/pulse" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
server=$(scripts/test-audio-server start "$work/pulse")
# One client keeps the idle sound server from ending during the start-up runs.
PULSE_SERVER=$server pactl subscribe >/dev/null 2>&1 &
holder=$!
mkdir -p "$work/home"

echo "load before the run: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
HOME=$work/home XDG_RUNTIME_DIR=$work PULSE_SERVER=$server PLENKO_PROGRAM=$program PLENKO_PROBE=$probe \
  NO_AT_BRIDGE=1 xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- node bench/program.js "$@" \
  2> >(grep -v -e '^dbus-daemon' -e 'Failed to set fd limit' >&2)
echo "load after the run: $(cut -d' ' -f1-3 /proc/loadavg)"
