# Shared by the scripts: where the project is, and installing the Debian packages it needs.

ZEL_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
export ZEL_ROOT

# Packages every build needs, and those of the Windows build.
# pkg-config finds libsndfile for the file writer's tests (libsndfile1-dev only recommends it);
# locales holds the sources of the locale with a decimal comma that the native tests make.
ZEL_PACKAGES_BASE=(cmake ninja-build g++ pkg-config libboost-dev googletest libgtest-dev libgmock-dev
                   libbenchmark-dev libcli11-dev clang-format sox libsndfile1-dev locales)
ZEL_PACKAGES_WINDOWS=(g++-mingw-w64-x86-64-posix wine wine64 pulseaudio pulseaudio-utils)

zel_as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# zel_require_packages PKG...: installs those that are missing.
zel_require_packages() {
  local missing=() pkg
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing ${missing[*]}" >&2
  zel_as_root env DEBIAN_FRONTEND=noninteractive apt-get update -q >&2
  zel_as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}" >&2
}

# zel_require_preset PRESET: the packages that building and testing PRESET needs.
zel_require_preset() {
  zel_require_packages "${ZEL_PACKAGES_BASE[@]}"
  if [ "$1" = windows ]; then zel_require_packages "${ZEL_PACKAGES_WINDOWS[@]}"; fi
}

# zel_build PRESET [TARGET...]: configures and builds build/PRESET.
zel_build() {
  local preset=$1; shift
  zel_require_preset "$preset"
  (cd "$ZEL_ROOT" && cmake --preset "$preset" >/dev/null && cmake --build --preset "$preset" ${1:+--target "$@"})
}
