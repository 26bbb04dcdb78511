#!/usr/bin/env bash
# Fetches zstd's sources from Debian's own source package, at a pinned
# version, for the cross builds (Windows, WebAssembly) that cannot use the
# system's libzstd.  apt verifies the package against the signed archive;
# nothing comes from anywhere else.
#
# Usage: scripts/zstd-source.sh CACHE_DIR [DEBIAN_VERSION]
# Prints the unpacked source tree (CACHE_DIR/zstd-DEBIAN_VERSION) on its
# last line.  A tree already there is used as it is.
set -euo pipefail

if [ $# -lt 1 ] || [ $# -gt 2 ] || [ "$1" = --help ] || [ "$1" = -h ]; then
  echo "usage: $0 CACHE_DIR [DEBIAN_VERSION]   (default version 1.5.4+dfsg2-5)" >&2
  [ $# -ge 1 ] && { [ "$1" = --help ] || [ "$1" = -h ]; } && exit 0
  exit 2
fi

cache=$1
# The release version: bookworm's security updates replace their source
# packages, the release's stays served.
version=${2:-1.5.4+dfsg2-5}
case "$version" in
  *[!0-9A-Za-z.+~:-]*|'') echo "zstd-source: not a Debian version: $version" >&2; exit 2 ;;
esac
tree=$cache/zstd-$version

if [ -f "$tree/lib/zstd.h" ]; then
  echo "$tree"
  exit 0
fi

for tool in apt-get apt-cache dpkg-source; do
  if ! command -v "$tool" >/dev/null; then
    echo "zstd-source: $tool is missing (apt, dpkg-dev)" >&2
    exit 1
  fi
done

sudo_cmd=()
if [ "$(id -u)" != 0 ]; then sudo_cmd=(sudo); fi

has_source() {
  # Read whole: grep -q stopping early would fail the pipe.
  apt-cache showsrc libzstd 2>/dev/null | grep -Fx "Version: $version" >/dev/null
}

mkdir -p "$cache"
# Two builds may want the sources at once: one of them fetches.
exec 9>"$cache/.zstd-source.lock"
flock 9
if [ -f "$tree/lib/zstd.h" ]; then
  echo "$tree"
  exit 0
fi
if [ -e "$tree" ] || [ -L "$tree" ]; then
  echo "zstd-source: $tree is there but holds no zstd tree; remove it to fetch again" >&2
  exit 1
fi

if ! has_source; then
  # Source entries matching the binary ones, in a file of our own.
  list=/etc/apt/sources.list.d/wqmd-deb-src.sources
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    if ! grep -qE '^Types:.*deb-src' /etc/apt/sources.list.d/debian.sources && [ ! -e "$list" ]; then
      sed -n -e 's/^Types:.*/Types: deb-src/p' -e '/^\(URIs\|Suites\|Components\|Signed-By\):/p' -e '/^$/p' \
        /etc/apt/sources.list.d/debian.sources | "${sudo_cmd[@]}" tee "$list" >/dev/null
    fi
  elif [ -f /etc/apt/sources.list ]; then
    list=/etc/apt/sources.list.d/wqmd-deb-src.list
    if ! grep -qE '^deb-src ' /etc/apt/sources.list && [ ! -e "$list" ]; then
      sed -n 's/^deb /deb-src /p' /etc/apt/sources.list | "${sudo_cmd[@]}" tee "$list" >/dev/null
    fi
  fi
  "${sudo_cmd[@]}" apt-get update -q >&2
  if ! has_source; then
    echo "zstd-source: Debian serves no libzstd source $version" >&2
    exit 1
  fi
fi

# Unpacked aside and moved into place whole, so a broken fetch never looks
# like a tree.
work=$(mktemp -d "$cache/.fetch.XXXXXX")
# apt fetches as its own user, which must be able to write here.
chmod 755 "$work"
trap 'rm -rf "$work"' EXIT
(cd "$work" && apt-get source -q "libzstd=$version" >&2)
unpacked=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'libzstd-*' -o -mindepth 1 -maxdepth 1 -type d -name 'zstd-*' | head -n 1)
if [ -z "$unpacked" ] || [ ! -f "$unpacked/lib/zstd.h" ]; then
  echo "zstd-source: apt-get source left no zstd tree" >&2
  exit 1
fi
mv "$unpacked" "$tree"
echo "$tree"
