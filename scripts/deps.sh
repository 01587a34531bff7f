#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the program need, when any is missing
# (xdg-utils: the program opens its documents and the manual with the desktop's default program;
# mupdf: a small PDF viewer, so that the manual opens on a machine that has none;
# libqt6opengl6-dev: the CMake files of Qt OpenGL, which Qt Charts needs to be found).
set -euo pipefail
PKGS=(build-essential cmake ninja-build pkg-config clang
      qt6-base-dev qt6-charts-dev libqt6opengl6-dev libgl-dev qt6-translations-l10n
      libsqlite3-dev sqlite3 libpq-dev postgresql
      libboost-dev libboost-system-dev
      libzip-dev libpugixml-dev libgsf-1-dev libxlsxwriter-dev
      libssl-dev libsodium-dev nlohmann-json3-dev
      libgtest-dev libgmock-dev
      xvfb xauth x11-utils fonts-noto-cjk adwaita-icon-theme
      openbox xdotool desktop-file-utils
      poppler-utils xdg-utils mupdf)
missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
