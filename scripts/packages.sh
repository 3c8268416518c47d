# shellcheck shell=bash
# The Debian packages Brevora needs to build, run and test. Sourced by the other scripts, which read
# the lists below.
BREVORA_PACKAGES=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins qt6-websockets-dev qt6-httpserver-dev qt6-svg-dev libgl-dev libxcb1-dev
  nlohmann-json3-dev libssl-dev zlib1g-dev
  xvfb icewm xdotool x11-utils imagemagick fonts-roboto fonts-dejavu-core
  librsvg2-bin dpkg-dev lintian desktop-file-utils appstream
  qt6-translations-l10n
  dbus-daemon
  at-spi2-core
)

# The Windows build: the cross compiler, the build machine's Qt tools (moc, rcc, uic), the header-only
# libraries, the installer compilers (NSIS; wixl for the MSI), the signing tool, what draws the
# installer's picture, the archive tools for the Qt for mingw and for looking inside the packages
# (7z), and Qt's Portuguese texts.
# shellcheck disable=SC2034 # read by the scripts that source this file
BREVORA_WINDOWS_PACKAGES=(
  cmake ninja-build mingw-w64 nsis wixl msitools osslsigncode librsvg2-bin imagemagick xz-utils openssl p7zip-full
  qt6-base-dev qt6-base-dev-tools nlohmann-json3-dev qt6-translations-l10n
)

# Running and testing the Windows build on this machine: Wine on a private X display, with fonts for
# Qt's offscreen platform, and iproute2 for the loopback of the end-to-end tests' own network.
# shellcheck disable=SC2034 # read by the scripts that source this file
BREVORA_WINE_PACKAGES=(
  wine wine64
  xvfb icewm xdotool x11-utils imagemagick fonts-roboto fonts-dejavu-core iproute2
)

# The fuzz targets (scripts/fuzz.sh): clang with its libFuzzer and sanitizer run times.
# shellcheck disable=SC2034 # read by the scripts that source this file
BREVORA_FUZZ_PACKAGES=(clang libclang-rt-14-dev)

# The formatter that scripts/check-format.sh holds the sources against (.clang-format).
# shellcheck disable=SC2034 # read by the scripts that source this file
BREVORA_FORMAT_PACKAGES=(clang-format git)

# The shell-script checker that scripts/check-scripts.sh runs.
# shellcheck disable=SC2034 # read by the scripts that source this file
BREVORA_SHELLCHECK_PACKAGES=(shellcheck git)

# Installs what is missing when we are root; otherwise says exactly what to install and stops.
# Without arguments it checks BREVORA_PACKAGES; otherwise the packages given.
ensure_packages() {
  local wanted=("$@")
  [ ${#wanted[@]} -eq 0 ] && wanted=("${BREVORA_PACKAGES[@]}")
  local missing=()
  local pkg
  for pkg in "${wanted[@]}"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "Brevora needs these Debian packages. Install them with:" >&2
    echo "  sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
  echo "Installing: ${missing[*]}"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
}
