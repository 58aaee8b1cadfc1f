#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks what the desktop sees there: the entry
# and the AppStream description validate, the icon sizes and the manual pages are in place, the
# installation itself brought the prefix's MIME and desktop databases up to date, so that
# project files are recognised as application/x-quorvel-project and opened with Quorvel; and
# the session bus starts the installed program through its D-Bus service when a launcher asks
# it to open a project (the entry is DBusActivatable).
# Usage: packaging_test.sh BUILD_DIR PROJECT
set -euo pipefail
build=$1
prefix=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-install-XXXXXX")
trap 'rm -rf "$prefix"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null
share=$prefix/share
id=local.varnet.Quorvel
for file in bin/quorvel-cli share/applications/$id.desktop share/mime/packages/$id.xml \
    share/metainfo/$id.metainfo.xml share/icons/hicolor/scalable/apps/$id.svg \
    share/man/man1/quorvel-cli.1.gz share/doc/quorvel/copyright; do
  [ -e "$prefix/$file" ] || fail "$file is not installed"
done
# The desktop program, whenever this build has it.
if [ -e "$build/app/quorvel" ]; then
  [ -x "$prefix/bin/quorvel" ] || fail "bin/quorvel is not installed"
  grep -qx "Exec=$prefix/bin/quorvel --dbus-service" "$share/dbus-1/services/$id.service" ||
    fail "the D-Bus service does not start $prefix/bin/quorvel"
fi
for size in 16 24 32 48 64 128 256 512; do
  png=$share/icons/hicolor/${size}x${size}/apps/$id.png
  [ -e "$png" ] || fail "the ${size}px icon is not installed"
  # The PNG header's width and height, big-endian at bytes 16 to 23.
  read -r width height < <(od -An -tu1 -j16 -N8 "$png" |
    awk '{ print $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8 }')
  [ "$width" = "$size" ] && [ "$height" = "$size" ] || fail "$png is ${width}x${height}"
done

desktop-file-validate "$share/applications/$id.desktop"
appstreamcli validate --no-net "$share/metainfo/$id.metainfo.xml" >/dev/null ||
  appstreamcli validate --no-net "$share/metainfo/$id.metainfo.xml"

# The installation built the prefix's databases.
[ -s "$share/mime/mime.cache" ] || fail "the installation did not update the MIME database"
grep -q "application/x-quorvel-project=$id.desktop" "$share/applications/mimeinfo.cache" ||
  fail "the installation did not update the desktop database"
# gio (what xdg-mime asks on GNOME) lists only applications whose program can be found.
if [ ! -x "$prefix/bin/quorvel" ]; then
  printf '#!/bin/sh\n' > "$prefix/bin/quorvel"
  chmod +x "$prefix/bin/quorvel"
fi

files=$prefix/files
mkdir -p "$files" "$prefix/home" "$prefix/config"
printf 'bplist00\xd1\x01\x02' > "$files/mosaic.qvrz"
cp "$files/mosaic.qvrz" "$files/older.mos"
cp "$files/mosaic.qvrz" "$files/older.quorvel"
cp "$files/mosaic.qvrz" "$files/renamed-project"  # no known extension: found by its magic
printf 'just some text\n' > "$files/notes.txt"

query() {
  env -i PATH="$prefix/bin:/usr/bin:/bin" HOME="$prefix/home" XDG_DATA_HOME="$prefix/home" \
    XDG_CONFIG_HOME="$prefix/config" XDG_CONFIG_DIRS="$prefix/config" XDG_DATA_DIRS="$share" \
    XDG_CURRENT_DESKTOP=GNOME GIO_USE_VFS=local xdg-mime query "$@"
}
for name in mosaic.qvrz older.mos older.quorvel renamed-project; do
  type=$(query filetype "$files/$name")
  [ "$type" = application/x-quorvel-project ] || fail "$name is '$type'"
done
type=$(query filetype "$files/notes.txt")
[ "$type" != application/x-quorvel-project ] || fail "a text file is taken for a project"
handler=$(query default application/x-quorvel-project)
[ "$handler" = "$id.desktop" ] || fail "projects open with '$handler'"

# D-Bus activation: on a session bus that knows the prefix's services, a launcher's Open starts
# the installed program, which opens the project (and so adds it to the desktop's recent files).
if [ -e "$build/app/quorvel" ]; then
  cp "$2" "$files/real.qvrz"
  mkdir -m 700 "$prefix/runtime"
  cat > "$prefix/activate" <<'SCRIPT'
set -eu
uri=$1 recent=$2
gdbus call --session --dest local.varnet.Quorvel --object-path /local/varnet/Quorvel \
  --method org.freedesktop.Application.Open "['$uri']" "{}" >/dev/null
# "(uint32 1234,)": the started program, which ends with SIGTERM as it would with the session,
# and never outlives this script.
pid=$(gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
  --method org.freedesktop.DBus.GetConnectionUnixProcessID local.varnet.Quorvel |
  sed -E 's/.*uint32 ([0-9]+).*/\1/')
trap 'kill -KILL "$pid" 2>/dev/null || true' EXIT
for _ in $(seq 200); do
  grep -qF "$uri" "$recent" 2>/dev/null && break
  sleep 0.1
done
kill -TERM "$pid"
for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$pid" 2>/dev/null; then exit 1; fi
grep -qF "$uri" "$recent"
SCRIPT
  env -i PATH="/usr/bin:/bin" HOME="$prefix/home" XDG_DATA_HOME="$prefix/home/data" \
    XDG_CONFIG_HOME="$prefix/config" XDG_RUNTIME_DIR="$prefix/runtime" \
    XDG_DATA_DIRS="$share:/usr/share" QT_QPA_PLATFORM=offscreen \
    dbus-run-session -- bash "$prefix/activate" "file://$files/real.qvrz" \
    "$prefix/home/data/recently-used.xbel" || fail "the session bus did not start Quorvel to open a project"
fi
echo "installed and recognised; started by the session bus"
