# Sourced by test.sh and demo.sh: installs the Debian packages a build needs, when missing.
#
# TALVERIN_RUN_PACKAGES builds and runs the program (demo.sh); TALVERIN_TEST_PACKAGES adds what the
# tests, benchmarks, fuzz targets and the format check need (test.sh installs both lists); mold links
# the test builds faster (the build falls back to lld or the default linker without it).
TALVERIN_RUN_PACKAGES=(
  g++ cmake ninja-build pkg-config
  zlib1g-dev libpng-dev libjpeg62-turbo-dev libfreetype-dev libvorbis-dev libogg-dev libgsm1-dev
  libsdl2-dev libx11-dev libmpg123-dev
  libegl-dev libopengl-dev libgl-dev libegl-mesa0 libgl1-mesa-dri libmojoshader-dev
  fonts-ipafont-gothic fontconfig libfontconfig-dev
)
TALVERIN_TEST_PACKAGES=(
  libgtest-dev libgmock-dev libbenchmark-dev libenet-dev
  clang-14 libclang-rt-14-dev clang-format
  lame twolame sox xvfb xauth openbox gdb python3-fonttools
  mold
)

# talverin_install_packages [run|test]: the running list, or (test, the default) both lists.
talverin_install_packages() {
  local wanted=("${TALVERIN_RUN_PACKAGES[@]}")
  if [ "${1:-test}" = test ]; then wanted+=("${TALVERIN_TEST_PACKAGES[@]}"); fi
  local missing=() pkg
  for pkg in "${wanted[@]}"; do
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
