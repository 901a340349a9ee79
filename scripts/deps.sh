#!/usr/bin/env bash
# The one list of what Quenvar needs from Debian (and npm, for page tests only).
# Idempotent: installs only what is missing. Runs apt as root, or through sudo.
set -euo pipefail

PACKAGES=(
  # build
  build-essential cmake ninja-build pkg-config git
  # libraries
  libsqlite3-dev libcurl4-openssl-dev nlohmann-json3-dev libyaml-cpp-dev
  libsodium-dev libsecret-1-dev libfmt-dev libicu-dev
  # tests
  libgtest-dev libgmock-dev libcpp-httplib-dev
  dbus gnome-keyring libsecret-tools minisign jq
  # a busy machine beside the tests, to check that they hold on one
  stress-ng
  # windowed program
  libgtk-3-dev libwebkit2gtk-4.1-dev libnotify-dev
  # windowed program tests: a virtual display, a notification daemon, screenshots, the web view driver
  xvfb xauth webkit2gtk-driver dbus-x11 dunst imagemagick xdotool
  # the symbols that runner logs start their lines with (✅, ⭐): no other font here has them
  fonts-noto-color-emoji
  # page tests (tests/web)
  chromium
)

source "$(dirname "${BASH_SOURCE[0]}")/apt_install.sh"
apt_install "${PACKAGES[@]}"

# Page tests: node and npm when the machine has none (a node installed some
# other way is used as it is), then playwright-core at the version pinned in
# tests/web/package-lock.json, into tests/web/node_modules.
apt_install_commands node:nodejs npm:npm
web_tests="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/tests/web"
if [[ -f "$web_tests/package-lock.json" && ! -d "$web_tests/node_modules/playwright-core" ]]; then
  (cd "$web_tests" && npm ci --no-audit --no-fund --loglevel=error)
fi
