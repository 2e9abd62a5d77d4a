# Sourced by test.sh and demo.sh: installs the Debian packages the build needs, when missing.
TALVERIN_PACKAGES=(
  g++ cmake ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  clang-14 libclang-rt-14-dev clang-format
  zlib1g-dev libpng-dev libjpeg62-turbo-dev libfreetype-dev libvorbis-dev libogg-dev libgsm1-dev
  libsdl2-dev libmpg123-dev lame twolame sox
  libegl-dev libopengl-dev libgl-dev libegl-mesa0 libgl1-mesa-dri xvfb xauth libmojoshader-dev
  fonts-ipafont-gothic fontconfig libfontconfig-dev
  python3-fonttools
)

talverin_install_packages() {
  local missing=() pkg
  for pkg in "${TALVERIN_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
  fi
}
