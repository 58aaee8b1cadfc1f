#!/usr/bin/env bash
# The program's single instance between real processes: while one Quorvel runs, `quorvel
# PROJECT` hands the project over and ends with status 0, and the running one opens it in its
# empty window; `quorvel --new-instance` runs a window of its own meanwhile; `--help` needs no
# display.
# Usage: program_instance_test.sh QUORVEL PROJECT
set -euo pipefail
quorvel=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-instance-XXXXXX")
first=
cleanup() {
  if [ -n "$first" ]; then kill "$first" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

mkdir -p "$work/home" && mkdir -m 700 "$work/runtime"
# The usage needs no display.
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$quorvel" --help | grep -q -- --new-instance ||
  fail "--help does not answer without a display"
cp "$2" "$work/handed.qvrz"
run() {
  env -u QT_QPA_PLATFORMTHEME HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" \
    XDG_RUNTIME_DIR="$work/runtime" QT_QPA_PLATFORM=offscreen "$@"
}

# The running instance looks at its window's status line once the others have come and gone.
cat > "$work/first" <<STEPS
timeout 60
sleep 4000
expect Opened handed.qvrz
quit
STEPS
QUORVEL_STEPS="$work/first" run "$quorvel" &
first=$!
for _ in $(seq 200); do
  [ -S "$work/runtime/quorvel.socket" ] && break
  sleep 0.05
done
[ -S "$work/runtime/quorvel.socket" ] || fail "the first instance does not listen"

start=$(date +%s%N)
run "$quorvel" "$work/handed.qvrz" || fail "the hand-over ended with status $?"
elapsed=$((($(date +%s%N) - start) / 1000000))
[ "$elapsed" -lt 3000 ] || fail "the hand-over took $elapsed ms"

printf 'timeout 30\nsleep 300\ngrab %s\nquit\n' "$work/apart.png" > "$work/apart"
QUORVEL_STEPS="$work/apart" run "$quorvel" --new-instance "$work/handed.qvrz" ||
  fail "--new-instance ended with status $?"
[ -s "$work/apart.png" ] || fail "--new-instance showed no window of its own"

status=0
wait "$first" || status=$?
first=
[ "$status" = 0 ] || fail "the running instance did not open the handed-over project ($status)"
echo "handed over in $elapsed ms; --new-instance ran apart"
