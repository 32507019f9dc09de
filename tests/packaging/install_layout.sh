#!/usr/bin/env bash
# Installs the build into a scratch prefix and checks what a desktop needs from it; then builds
# the Debian package and checks its contents, lintian's verdict, and that apt can install it here.
set -euo pipefail
build_dir=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "$*"; exit 1; }

cmake --install "$build_dir" --prefix "$scratch/usr" --strip >/dev/null
for file in bin/zevi bin/zevi-cli lib/zevi/zevi-core-helper lib/zevi/core/README share/applications/zevi.desktop \
            share/polkit-1/actions/org.zevi.core-helper.policy \
            share/icons/hicolor/scalable/apps/zevi.svg share/metainfo/app.zevi.Zevi.metainfo.xml \
            share/man/man1/zevi.1.gz share/man/man1/zevi-cli.1.gz \
            share/bash-completion/completions/zevi-cli \
            lib/systemd/user/zevi-background.service lib/systemd/user/zevi-background.timer; do
  [ -e "$scratch/usr/$file" ] || fail "missing after install: $file"
done
desktop=$scratch/usr/share/applications/zevi.desktop
grep -qx 'Exec=zevi %u' "$desktop" || fail "Exec must hand the link over as %u"
for scheme in zevi happ incy; do
  grep -q "^MimeType=.*x-scheme-handler/$scheme;" "$desktop" || fail "no handler for $scheme:"
done
desktop-file-validate "$desktop"
policy=$scratch/usr/share/polkit-1/actions/org.zevi.core-helper.policy
grep -q "<annotate key=\"org.freedesktop.policykit.exec.path\">$scratch/usr/lib/zevi/zevi-core-helper</annotate>" "$policy" \
  || fail "the polkit action must name the installed helper"
grep -q '<allow_active>auth_admin_keep</allow_active>' "$policy" || fail "the polkit action must keep the authorisation"
appstreamcli validate --no-net --pedantic "$scratch/usr/share/metainfo/app.zevi.Zevi.metainfo.xml" >/dev/null \
  || appstreamcli validate --no-net "$scratch/usr/share/metainfo/app.zevi.Zevi.metainfo.xml"
# The manual pages are troff that man can render.
for page in zevi zevi-cli; do
  zcat "$scratch/usr/share/man/man1/$page.1.gz" | grep -q '^\.TH' || fail "$page.1 is not a manual page"
done
timer=$scratch/usr/lib/systemd/user/zevi-background.timer
grep -qx 'OnCalendar=hourly' "$timer" && grep -qx 'Persistent=true' "$timer" || fail "timer is not hourly and persistent"
grep -qx 'ExecStart=zevi-cli background' "$scratch/usr/lib/systemd/user/zevi-background.service" \
  || fail "service does not run the background work"

(cd "$build_dir" && cpack -G DEB -B "$scratch/deb" >/dev/null)
deb=$(ls "$scratch"/deb/zevi_*.deb)
depends=$(dpkg-deb -f "$deb" Depends)
for needed in libqt6core6 libarchive13 qml6-module-qtquick-controls fonts-noto-color-emoji xdg-utils; do
  [[ $depends == *"$needed"* ]] || fail "package does not depend on $needed: $depends"
done
contents=$(dpkg-deb -c "$deb")
for file in usr/bin/zevi usr/bin/zevi-cli usr/lib/zevi/zevi-core-helper usr/share/man/man1/zevi.1.gz usr/share/man/man1/zevi-cli.1.gz \
            usr/share/bash-completion/completions/zevi-cli usr/lib/systemd/user/zevi-background.service \
            usr/lib/systemd/user/zevi-background.timer usr/share/doc/zevi/copyright usr/share/doc/zevi/changelog.gz; do
  grep -q " \./$file\$" <<<"$contents" || fail "package lacks /$file"
done
grep -q ' \./usr/share/polkit-1/actions/org.zevi.core-helper.policy$' <<<"$contents" || fail "package lacks the polkit action"
dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/polkit-1/actions/org.zevi.core-helper.policy \
  | grep -q '>/usr/lib/zevi/zevi-core-helper</annotate>' || fail "the packaged polkit action must name /usr/lib/zevi"

# The executables carry no debug information, and the package stays small.
dpkg-deb -x "$deb" "$scratch/root"
for program in bin/zevi bin/zevi-cli lib/zevi/zevi-core-helper; do
  if readelf -S "$scratch/root/usr/$program" | grep -qE '\.debug_|\.symtab'; then
    fail "/usr/$program is not stripped"
  fi
done
installed_kb=$(dpkg-deb -f "$deb" Installed-Size)
[ "$installed_kb" -lt 25600 ] || fail "installed size ${installed_kb} KB is over 25 MB"

# lintian: no errors; warnings are printed for the record.
lintian --tag-display-limit 0 --fail-on error "$deb"

# Every dependency resolves on this Debian release.
apt-get install --simulate --no-install-recommends "$deb" >/dev/null
echo "install layout and package ok (${installed_kb} KB installed)"
