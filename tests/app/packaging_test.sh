#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks what the desktop sees there: the entry
# and the AppStream description validate, the icon sizes are in place, and project files are
# recognised as application/x-quorvel-project and opened with Quorvel.
# Usage: packaging_test.sh BUILD_DIR
set -euo pipefail
build=$1
prefix=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-install-XXXXXX")
trap 'rm -rf "$prefix"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null
share=$prefix/share
id=local.varnet.Quorvel
for file in bin/quorvel-cli share/applications/$id.desktop share/mime/packages/$id.xml \
    share/metainfo/$id.metainfo.xml share/icons/hicolor/scalable/apps/$id.svg; do
  [ -e "$prefix/$file" ] || fail "$file is not installed"
done
# The desktop program, whenever this build has it.
if [ -e "$build/app/quorvel" ]; then
  [ -x "$prefix/bin/quorvel" ] || fail "bin/quorvel is not installed"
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

# The desktop's databases, built inside the prefix only.
XDG_DATA_DIRS="$share" update-mime-database "$share/mime"
update-desktop-database "$share/applications"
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
echo "installed and recognised"
