#!/usr/bin/env bash
# The web process's resident memory while a bare WebKitGTK window shows bench/webkit_churn.html,
# sampled every 20 s: which of the changes a playing tile makes the engine keeps memory for.
#   bench/webkit-churn.sh PARTS SECONDS      e.g. bench/webkit-churn.sh fill,text,meter,slow 300
# Run several at once to compare parts under the same load.
set -euo pipefail
cd "$(dirname "$0")"
parts=${1:?parts, e.g. fill,text,meter}
seconds=${2:-240}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# shellcheck disable=SC2046
cc -O1 webkit_churn_view.c -o "$work/view" $(pkg-config --cflags --libs gtk+-3.0 webkit2gtk-4.1)
cat > "$work/run" <<RUN
#!/usr/bin/env bash
"$work/view" "file://$PWD/webkit_churn.html#$parts" >/dev/null 2>&1 &
view=\$!
trap 'kill \$view 2>/dev/null' EXIT
web=
for _ in \$(seq 120); do
  for p in \$(pgrep WebKitWebProc || true); do
    [[ \$(awk '{print \$4}' /proc/\$p/stat) == "\$view" ]] && web=\$p
  done
  [[ -n \$web ]] && break
  sleep 0.5
done
[[ -n \$web ]] || { echo "no web process" >&2; exit 1; }
sleep 5
for ((t = 0; t <= $seconds; t += 20)); do
  echo "$parts \${t} s: web process \$(awk '/VmRSS/{print \$2}' /proc/\$web/status) KiB, load \$(cut -d' ' -f1 /proc/loadavg)"
  sleep 20
done
RUN
chmod +x "$work/run"
NO_AT_BRIDGE=1 xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- "$work/run" \
  2> >(grep -v -e '^dbus-daemon' -e 'Failed to set fd limit' -e 'SpiRegistry' >&2)
