#!/usr/bin/env bash
# Installs the build into a scratch prefix and checks what a desktop needs from it; then builds
# the Debian package and checks that apt can install it here.
set -euo pipefail
build_dir=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

cmake --install "$build_dir" --prefix "$scratch/usr" >/dev/null
for file in bin/zevi bin/zevi-cli lib/zevi/zevi-core-helper lib/zevi/core/README share/applications/zevi.desktop \
            share/polkit-1/actions/org.zevi.core-helper.policy \
            share/icons/hicolor/scalable/apps/zevi.svg share/metainfo/app.zevi.Zevi.metainfo.xml; do
  [ -e "$scratch/usr/$file" ] || { echo "missing after install: $file"; exit 1; }
done
desktop=$scratch/usr/share/applications/zevi.desktop
grep -qx 'Exec=zevi %u' "$desktop" || { echo "Exec must hand the link over as %u"; exit 1; }
for scheme in zevi happ incy; do
  grep -q "^MimeType=.*x-scheme-handler/$scheme;" "$desktop" || { echo "no handler for $scheme:"; exit 1; }
done
desktop-file-validate "$desktop"
policy=$scratch/usr/share/polkit-1/actions/org.zevi.core-helper.policy
grep -q "<annotate key=\"org.freedesktop.policykit.exec.path\">$scratch/usr/lib/zevi/zevi-core-helper</annotate>" "$policy" \
  || { echo "the polkit action must name the installed helper"; exit 1; }
grep -q '<allow_active>auth_admin_keep</allow_active>' "$policy" || { echo "the polkit action must keep the authorisation"; exit 1; }
appstreamcli validate --no-net --pedantic "$scratch/usr/share/metainfo/app.zevi.Zevi.metainfo.xml" >/dev/null \
  || appstreamcli validate --no-net "$scratch/usr/share/metainfo/app.zevi.Zevi.metainfo.xml"

(cd "$build_dir" && cpack -G DEB -B "$scratch/deb" >/dev/null)
deb=$(ls "$scratch"/deb/zevi_*.deb)
depends=$(dpkg-deb -f "$deb" Depends)
for needed in libqt6core6 qml6-module-qtquick-controls xdg-utils; do
  [[ $depends == *"$needed"* ]] || { echo "package does not depend on $needed: $depends"; exit 1; }
done
contents=$(dpkg-deb -c "$deb")
grep -q ' \./usr/bin/zevi$' <<<"$contents" || { echo "package lacks /usr/bin/zevi"; exit 1; }
grep -q ' \./usr/lib/zevi/zevi-core-helper$' <<<"$contents" || { echo "package lacks the helper"; exit 1; }
grep -q ' \./usr/share/polkit-1/actions/org.zevi.core-helper.policy$' <<<"$contents" || { echo "package lacks the polkit action"; exit 1; }
dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/polkit-1/actions/org.zevi.core-helper.policy \
  | grep -q '>/usr/lib/zevi/zevi-core-helper</annotate>' || { echo "the packaged polkit action must name /usr/lib/zevi"; exit 1; }
# Every dependency resolves on this Debian release.
apt-get install --simulate --no-install-recommends "$deb" >/dev/null
echo "install layout and package ok"
