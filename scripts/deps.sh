#!/usr/bin/env bash
# The one list of what Quenvar needs from Debian (and npm, for page tests only).
# Idempotent: installs only what is missing. Runs apt as root, or through sudo.
set -euo pipefail

PACKAGES=(
  # build
  build-essential cmake ninja-build pkg-config git
  # libraries
  libsqlite3-dev libcurl4-openssl-dev nlohmann-json3-dev libyaml-cpp-dev libasio-dev
  libsodium-dev libsecret-1-dev libfmt-dev libicu-dev
  # tests
  libgtest-dev libgmock-dev libcpp-httplib-dev
  dbus gnome-keyring libsecret-tools
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  SUDO=()
  if [[ $(id -u) -ne 0 ]]; then SUDO=(sudo); fi
  export DEBIAN_FRONTEND=noninteractive
  "${SUDO[@]}" apt-get update -qq
  "${SUDO[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
