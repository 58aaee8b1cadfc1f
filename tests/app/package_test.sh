#!/usr/bin/env bash
# Makes the Debian package of the build in a temporary folder and checks what it holds: both
# programs, the desktop files, and dependencies found by dpkg-shlibdeps for the libraries the
# programs link.
# Usage: package_test.sh BUILD_DIR
set -euo pipefail
build=$1
out=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-package-XXXXXX")
trap 'rm -rf "$out"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

(cd "$build" && cpack -G DEB -B "$out" >/dev/null)
deb=$(ls "$out"/quorvel_*.deb)
contents=$(dpkg-deb -c "$deb")
for file in usr/bin/quorvel usr/bin/quorvel-cli usr/share/applications/local.varnet.Quorvel.desktop \
    usr/share/mime/packages/local.varnet.Quorvel.xml \
    usr/share/metainfo/local.varnet.Quorvel.metainfo.xml \
    usr/share/icons/hicolor/scalable/apps/local.varnet.Quorvel.svg; do
  grep -q "\./$file\$" <<<"$contents" || fail "$file is not in the package"
done
depends=$(dpkg-deb -f "$deb" Depends)
for library in libqt6widgets6 libqt6network6 libvips42 qt6-qpa-plugins; do
  grep -q "$library" <<<"$depends" || fail "the package does not depend on $library: $depends"
done
echo "package holds both programs; depends: $depends"
