#!/usr/bin/env bash
# Runs one test command in surroundings of its own, so that no test reads or writes the user's
# home or the system's temporary folder and no test reaches the caller's desktop: a fresh home,
# XDG config, cache, data and runtime folders and a temporary folder (TMPDIR), all in one folder
# made for the test under PARENT and removed afterwards; no session bus, display or launcher
# identity of the caller's (a test that needs a bus starts its own). The test fails when it
# leaves anything in its temporary folder.
# Usage: isolated.sh PARENT COMMAND [ARGUMENT...]
set -u
parent=$1
shift
mkdir -p "$parent" || exit 1
root=$(mktemp -d "$parent/test-XXXXXX") || exit 1
trap 'chmod -R u+rwx "$root" 2>/dev/null; rm -rf "$root"' EXIT
mkdir "$root/home" "$root/config" "$root/cache" "$root/data" "$root/tmp"
mkdir -m 700 "$root/runtime"
export HOME=$root/home XDG_CONFIG_HOME=$root/config XDG_CACHE_HOME=$root/cache \
  XDG_DATA_HOME=$root/data XDG_RUNTIME_DIR=$root/runtime TMPDIR=$root/tmp
unset DBUS_SESSION_BUS_ADDRESS DISPLAY WAYLAND_DISPLAY DESKTOP_STARTUP_ID XDG_ACTIVATION_TOKEN
"$@"
status=$?
left=$(find "$root/tmp" -mindepth 1 -maxdepth 1 -printf '%f\n' | head -n 5)
if [ -n "$left" ]; then
  echo "FAIL: the test left files in its temporary folder:" $left >&2
  [ "$status" -ne 0 ] || status=1
fi
exit "$status"
