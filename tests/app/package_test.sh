#!/usr/bin/env bash
# Makes the Debian package of the build in a temporary folder and checks it as Debian does:
# lintian reports no error and no warning; it holds both programs, their manual pages, the
# desktop files, the D-Bus service, a machine-readable copyright and a changelog; its
# dependencies were found by dpkg-shlibdeps; and it installs into an empty root (dpkg --root),
# where the programs answer --version, and uninstalls leaving nothing behind.
# Usage: package_test.sh BUILD_DIR
set -euo pipefail
build=$1
out=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-package-XXXXXX")
trap 'rm -rf "$out"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

(cd "$build" && cpack -G DEB -B "$out" >/dev/null)
deb=$(ls "$out"/quorvel_*.deb)

command -v lintian >/dev/null || fail "lintian is not installed (scripts/setup installs it)"
# lintian leaves files of its own in its temporary folder, which goes with $out.
mkdir "$out/lintian"
report=$(TMPDIR=$out/lintian lintian --tag-display-limit 0 "$deb" 2>&1 | grep -E '^(E|W): ' || true)
[ -z "$report" ] || fail "lintian reports:
$report"

contents=$(dpkg-deb -c "$deb")
for file in usr/bin/quorvel usr/bin/quorvel-cli usr/share/applications/local.varnet.Quorvel.desktop \
    usr/share/mime/packages/local.varnet.Quorvel.xml \
    usr/share/metainfo/local.varnet.Quorvel.metainfo.xml \
    usr/share/icons/hicolor/scalable/apps/local.varnet.Quorvel.svg \
    usr/share/dbus-1/services/local.varnet.Quorvel.service \
    usr/share/man/man1/quorvel.1.gz usr/share/man/man1/quorvel-cli.1.gz \
    usr/share/doc/quorvel/copyright usr/share/doc/quorvel/changelog.Debian.gz; do
  grep -q "\./$file\$" <<<"$contents" || fail "$file is not in the package"
done
depends=$(dpkg-deb -f "$deb" Depends)
for library in libqt6widgets6 libqt6network6 libvips42 qt6-qpa-plugins; do
  grep -q "$library" <<<"$depends" || fail "the package does not depend on $library: $depends"
done

# Into an empty root and out again.
root=$out/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status"
dpkg_root() {
  dpkg --root="$root" --log=/dev/null --force-not-root --force-script-chrootless "$@"
}
dpkg_root --force-depends -i "$deb" >/dev/null 2>&1 || fail "dpkg could not install the package"
for program in quorvel quorvel-cli; do
  version=$("$root/usr/bin/$program" --version) || fail "the installed $program --version failed"
  [[ "$version" == "$program "* ]] || fail "$program --version says '$version'"
  zcat "$root/usr/share/man/man1/$program.1.gz" | grep -q 'show the version and build number' ||
    fail "the manual page of $program does not hold its --help"
done
grep -qx 'Exec=/usr/bin/quorvel --dbus-service' \
  "$root/usr/share/dbus-1/services/local.varnet.Quorvel.service" ||
  fail "the D-Bus service does not start /usr/bin/quorvel"
zcat "$root/usr/share/doc/quorvel/changelog.Debian.gz" |
  grep -q "^quorvel ($(dpkg-deb -f "$deb" Version)) " || fail "the changelog names another version"
dpkg_root -r quorvel >/dev/null 2>&1 || fail "dpkg could not remove the package"
left=$(cd "$root" && find . -mindepth 1 -not -path './var/lib/dpkg*' -not -type d)
[ -z "$left" ] || fail "left behind after removal: $left"
echo "lintian finds nothing; installed, ran and removed; depends: $depends"
