# Sourced by the project's scripts: apt_install PACKAGE... installs, from
# Debian's archive, those of the packages that are not installed yet (with
# sudo when not root); nothing happens when all of them are there.
apt_install() {
  local missing=() p
  for p in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then missing+=("$p"); fi
  done
  ((${#missing[@]})) || return 0
  local sudo=()
  if [[ $(id -u) -ne 0 ]]; then sudo=(sudo); fi
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# apt_install_commands COMMAND:PACKAGE... installs the package of each command
# the machine does not have (a command installed some other way is used as
# it is).
apt_install_commands() {
  local wanted=() pair
  for pair in "$@"; do
    command -v "${pair%%:*}" >/dev/null 2>&1 || wanted+=("${pair#*:}")
  done
  ((${#wanted[@]})) || return 0
  apt_install "${wanted[@]}"
}
