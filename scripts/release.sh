#!/usr/bin/env bash
# Makes what the windowed program's updater downloads, into OUT (default
# release/):
#   quenvar-<version>.tar   the two programs, quenvar-app and quenvar, at its top
#   latest.json             the feed: the version, the package's address and
#                           its minisign signature in base64
# The trusted comment of the signature names the version; the updater refuses
# a package whose signed version is not the one the feed offers, so an older
# signed package cannot be passed off as a newer one.
#
# Usage: scripts/release.sh --key SECRET_KEY --url BASE_URL [--out DIR]
#                           [--binaries DIR] [--notes TEXT]
#   --key       the minisign secret key (minisign asks for its password, if it has one)
#   --url       where the package will be published; the feed names BASE_URL/quenvar-<version>.tar
#   --binaries  a folder holding quenvar-app and quenvar already built; without it a
#               release build is made here, in build-release
# The version is the one the console program reports (`quenvar --version`).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

key= url= out=release binaries= notes=
while (($#)); do
  case $1 in
    --key) key=$2; shift 2 ;;
    --url) url=${2%/}; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --binaries) binaries=$2; shift 2 ;;
    --notes) notes=$2; shift 2 ;;
    *) echo "release.sh: unknown argument: $1" >&2; exit 2 ;;
  esac
done
if [[ -z $key || -z $url ]]; then
  echo "usage: scripts/release.sh --key SECRET_KEY --url BASE_URL [--out DIR] [--binaries DIR] [--notes TEXT]" >&2
  exit 2
fi
[[ -r $key ]] || { echo "release.sh: cannot read the key $key" >&2; exit 1; }
case $url in
  https://* | http://127.0.0.1:* | http://127.0.0.1/*) ;;  # plain http only on this machine, for tests
  *) echo "release.sh: the package must be published over https: $url" >&2; exit 1 ;;
esac

source "$root/scripts/apt_install.sh"
apt_install_commands minisign:minisign jq:jq

if [[ -z $binaries ]]; then
  (cd "$root" && BUILD_DIR=build-release ./scripts/build.sh)
  binaries=$root/build-release
fi
for program in quenvar-app quenvar; do
  [[ -f $binaries/$program && -x $binaries/$program ]] || {
    echo "release.sh: $binaries/$program is missing or not executable" >&2
    exit 1
  }
done

# "Quenvar 1.4.0" -> "1.4.0"
version=$("$binaries/quenvar" --version)
version=${version##* }
[[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+([-+][0-9A-Za-z.+-]*)?$ ]] || {
  echo "release.sh: the console program reports no usable version: $version" >&2
  exit 1
}

mkdir -p "$out"
package=quenvar-$version.tar
staging=$(mktemp -d)
trap 'rm -rf "$staging"' EXIT
install -m 0755 "$binaries/quenvar-app" "$binaries/quenvar" "$staging/"
tar --format=ustar --owner=0 --group=0 --numeric-owner --mtime=@"${SOURCE_DATE_EPOCH:-$(date +%s)}" \
  -C "$staging" -cf "$out/$package" quenvar-app quenvar

minisign -S -s "$key" -m "$out/$package" -x "$staging/$package.minisig" \
  -t "$(printf 'timestamp:%s\tfile:%s\tversion:%s' "$(date +%s)" "$package" "$version")" >/dev/null

jq -n --arg version "$version" --arg notes "$notes" --arg date "$(date -u +%Y-%m-%dT%H:%M:%SZ)" \
  --arg url "$url/$package" --arg signature "$(base64 -w0 "$staging/$package.minisig")" \
  '{version: $version, notes: $notes, pub_date: $date,
    platforms: {"linux-x86_64": {url: $url, signature: $signature}}}' >"$out/latest.json"

echo "$out/$package"
echo "$out/latest.json"
