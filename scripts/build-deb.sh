#!/usr/bin/env bash
# Builds the Debian package of Brevora (optimised, with Debian's hardening flags, installed under /usr)
# in build-deb/ and checks it: its file list, the desktop entries and AppStream metadata, lintian, an
# installation into a throw-away root, and whether apt can resolve its dependencies on a machine that
# has nothing installed yet. Usage: scripts/build-deb.sh [BUILD_DIR] [extra cmake options, such as the
# deployment's addresses...]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/scripts/packages.sh"
ensure_packages "${BREVORA_PACKAGES[@]}"
build="${1:-$root/build-deb}"
shift || true

export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBREVORA_BUILD_TESTS=OFF \
  -DCMAKE_INSTALL_PREFIX=/usr -DBREVORA_BUILD_STANDIN=OFF -DBREVORA_WERROR="${BREVORA_WERROR:-OFF}" \
  -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" "$@" >/dev/null
cmake --build "$build"
rm -f "$build"/brevora_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
debs=("$build"/brevora_*_amd64.deb)
deb="${debs[0]}"
[ -f "$deb" ] || { echo "no package was made" >&2; exit 1; }
echo "Package: $deb"

fail() { echo "build-deb: $*" >&2; exit 1; }

# What it holds: the program and its desktop files, and nothing of the stand-in or the tests.
listing="$(dpkg-deb -c "$deb")"
echo "$listing"
id=br.com.brevora.Brevora
expected=(./usr/bin/Brevora "./usr/share/applications/$id.desktop" "./etc/xdg/autostart/$id.desktop"
  "./usr/share/metainfo/$id.metainfo.xml" "./usr/share/icons/hicolor/scalable/apps/$id.svg"
  ./usr/share/doc/brevora/copyright ./usr/share/doc/brevora/changelog.gz ./usr/share/man/man1/Brevora.1.gz)
for size in 16 22 24 32 48 64 128 256 512; do
  expected+=("./usr/share/icons/hicolor/${size}x${size}/apps/$id.png")
done
for file in "${expected[@]}"; do
  grep -qF " $file" <<<"$listing" || fail "missing from the package: $file"
done
if grep -qiE "standin|/tst_|/tests?/" <<<"$listing"; then
  fail "the stand-in or tests went into the package"
fi
dpkg-deb -f "$deb" Package Version Architecture Depends Recommends Suggests

# The entries and the metadata as the desktop's own tools read them.
desktop-file-validate "$root/packaging/linux/$id.desktop"
desktop-file-validate "$root/packaging/linux/autostart.desktop"
appstreamcli validate --no-net --explain "$root/packaging/linux/$id.metainfo.xml"

# Debian's own checks: no errors allowed (warnings are printed).
lintian --fail-on error --info --display-info "$deb"

# Installed into a throw-away root: what lands where.
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/var/lib/dpkg/info" "$scratch/var/lib/dpkg/updates"
touch "$scratch/var/lib/dpkg/status"
# The root has no libraries: dpkg is told to install without them (it names each one it misses).
dpkg --root="$scratch" --force-depends --force-not-root -i "$deb" >"$scratch/dpkg.txt" 2>&1 ||
  { cat "$scratch/dpkg.txt" >&2; fail "dpkg could not install it"; }
echo "Installed into a throw-away root:"
dpkg --root="$scratch" -L brevora
dpkg --root="$scratch" -s brevora | grep -q "^Status: install ok installed" || fail "dpkg did not install it"
[ -x "$scratch/usr/bin/Brevora" ] || fail "the program is not in the throw-away root"
dpkg --root="$scratch" --force-not-root --purge brevora >/dev/null
[ ! -e "$scratch/usr/bin/Brevora" ] || fail "the purge left the program behind"

# Can apt resolve its dependencies from Debian 12 on a machine with nothing installed?
if apt-cache show libqt6core6 >/dev/null 2>&1; then
  : >"$scratch/empty-status"
  apt-get install --simulate -o Dir::State::status="$scratch/empty-status" "$deb" >"$scratch/apt.txt" 2>&1 ||
    { cat "$scratch/apt.txt" >&2; fail "apt cannot resolve the package's dependencies"; }
  echo "apt resolves it on an empty system: $(grep -c '^Inst ' "$scratch/apt.txt") packages to install"
else
  echo "apt has no package lists (run apt-get update): dependency resolution not checked"
fi
