#!/usr/bin/env bash
# The program's single instance between real processes, on a session bus of the test's own
# (dbus-run-session): while one Quorvel runs, `quorvel PROJECT` hands the project over and ends
# with status 0, and the running one opens it in its empty window; `quorvel --new-instance`
# runs a window of its own meanwhile; SIGTERM ends the running one with status 143 and its names
# on the bus are free at once; without a session bus every launch runs on its own.
# Usage: program_instance_test.sh QUORVEL PROJECT
set -euo pipefail
if [ -z "${QUORVEL_ON_TEST_BUS:-}" ]; then
  command -v dbus-run-session >/dev/null || { echo "FAIL: dbus-run-session is not installed" >&2; exit 1; }
  QUORVEL_ON_TEST_BUS=1 exec dbus-run-session -- bash "$0" "$@"
fi
quorvel=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-instance-XXXXXX")
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

mkdir -p "$work/home" && mkdir -m 700 "$work/runtime"
cp "$2" "$work/handed.qvrz"
# A command, not a function, so that "$!" of a launch in the background is the program itself.
run=(env -u QT_QPA_PLATFORMTHEME HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config"
  XDG_DATA_HOME="$work/home/.local/share" XDG_RUNTIME_DIR="$work/runtime" QT_QPA_PLATFORM=offscreen)
owned() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:local.varnet.Quorvel | grep -q 'boolean true'
}
wait_owned() {
  for _ in $(seq 200); do owned && return 0; sleep 0.05; done
  return 1
}

# The running instance looks at its window's status line once the others have come and gone.
cat > "$work/first" <<STEPS
timeout 60
sleep 4000
expect Opened handed.qvrz
quit
STEPS
"${run[@]}" QUORVEL_STEPS="$work/first" "$quorvel" &
first=$!
pids+=("$first")
wait_owned || fail "the first instance is not on the session bus"

start=$(date +%s%N)
"${run[@]}" "$quorvel" "$work/handed.qvrz" || fail "the hand-over ended with status $?"
elapsed=$((($(date +%s%N) - start) / 1000000))
[ "$elapsed" -lt 3000 ] || fail "the hand-over took $elapsed ms"

printf 'timeout 30\nsleep 300\ngrab %s\nquit\n' "$work/apart.png" > "$work/apart"
"${run[@]}" QUORVEL_STEPS="$work/apart" "$quorvel" --new-instance "$work/handed.qvrz" ||
  fail "--new-instance ended with status $?"
[ -s "$work/apart.png" ] || fail "--new-instance showed no window of its own"

status=0
wait "$first" || status=$?
[ "$status" = 0 ] || fail "the running instance did not open the handed-over project ($status)"

# SIGTERM ends the program as Quit does; the bus frees its names, and nothing stays behind.
"${run[@]}" "$quorvel" &
term=$!
pids+=("$term")
wait_owned || fail "the instance to be stopped is not on the session bus"
kill -TERM "$term"
status=0
wait "$term" || status=$?
[ "$status" = 143 ] || fail "SIGTERM ended the program with status $status"
for _ in $(seq 40); do owned || break; sleep 0.05; done
! owned || fail "the name is still taken after SIGTERM"
[ -z "$(ls -A "$work/runtime")" ] || fail "left in the runtime folder: $(ls -A "$work/runtime")"

# Without a session bus each launch runs on its own and is not held up.
printf 'timeout 30\nsleep 100\nquit\n' > "$work/alone"
start=$(date +%s%N)
"${run[@]}" QUORVEL_STEPS="$work/alone" DBUS_SESSION_BUS_ADDRESS=disabled: "$quorvel" "$work/handed.qvrz" ||
  fail "a launch without a session bus ended with status $?"
elapsed_alone=$((($(date +%s%N) - start) / 1000000))
[ "$elapsed_alone" -lt 5000 ] || fail "a launch without a session bus took $elapsed_alone ms"
echo "handed over in $elapsed ms; --new-instance ran apart; SIGTERM gave 143; alone in $elapsed_alone ms"
