#!/usr/bin/env bash
# The release package: builds the Release binaries (the mingw preset) and writes
# dist/Velmora-<version>-win64.zip with Velmora.exe, VelmoraMediaSource.dll, the producer library
# VelmoraFeed.dll, the example producer ColourBars.exe, README.txt, install.cmd and uninstall.cmd,
# and in sdk/ what a program needs to feed the camera: VelmoraFeed.h, VelmoraFeed.hpp,
# VelmoraFeed.def, the MinGW-w64 import library and the example's source ColourBars.c. The
# version is what "git describe" says of the tree.
# Usage: package.sh [--no-build]   (--no-build: package the binaries already built)
# VELMORA_DIST_DIR selects another output folder; prints the path of the zip.
set -euo pipefail
here="$(dirname "${BASH_SOURCE[0]}")"
source "$here/env.sh"

build=yes
for argument in "$@"; do
    case "$argument" in
        --no-build) build=no ;;
        *) echo "usage: package.sh [--no-build]" >&2; exit 2 ;;
    esac
done

if [ "$build" = yes ]; then
    "$here/install-deps.sh"
    cmake --preset mingw -S "$VELMORA_ROOT" -B "$VELMORA_BUILD" >/dev/null
    cmake --build "$VELMORA_BUILD" --target Velmora VelmoraMediaSource VelmoraFeed ColourBars >/dev/null
fi
[ "$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$VELMORA_BUILD/CMakeCache.txt")" = Release ] \
    || { echo "error: $VELMORA_BUILD is not a Release build" >&2; exit 1; }

version="$(git -C "$VELMORA_ROOT" describe --tags --always --dirty 2>/dev/null || true)"
version="${version#v}"
[ -n "$version" ] || { echo "error: no version: $VELMORA_ROOT is not a git checkout" >&2; exit 1; }

name="Velmora-$version-win64"
dist="${VELMORA_DIST_DIR:-$VELMORA_ROOT/dist}"
mkdir -p "$dist"
dist="$(cd "$dist" && pwd)"
stage="$(mktemp -d)"
trap 'rm -rf "$stage"' EXIT

mkdir -p "$stage/$name/sdk"
cp "$VELMORA_BUILD/Velmora/Velmora.exe" "$VELMORA_BUILD/VelmoraMediaSource/VelmoraMediaSource.dll" \
   "$VELMORA_BUILD/VelmoraFeed/VelmoraFeed.dll" "$VELMORA_BUILD/examples/ColourBars.exe" "$stage/$name/"
cp "$VELMORA_BUILD/VelmoraFeed/libVelmoraFeed.dll.a" "$stage/$name/sdk/"
# Sources as text files for Windows (CRLF line ends), like the scripts.
for file in VelmoraFeed/VelmoraFeed.h VelmoraFeed/VelmoraFeed.hpp VelmoraFeed/VelmoraFeed.def examples/ColourBars.c; do
    sed -e 's/\r$//' -e 's/$/\r/' "$VELMORA_ROOT/$file" > "$stage/$name/sdk/$(basename "$file")"
done
# Windows text files: CRLF line ends (cmd.exe reads labels of LF-only scripts unreliably); the
# version and the media source's class identifier filled in.
for file in README.txt install.cmd uninstall.cmd; do
    sed -e 's/\r$//' -e 's/$/\r/' -e "s/@VERSION@/$version/g" -e "s/@CLASS@/$VELMORA_SOURCE_CLASS/g" "$VELMORA_ROOT/package/$file" > "$stage/$name/$file"
done

rm -f "$dist/$name.zip"
(cd "$stage" && cmake -E tar cf "$dist/$name.zip" --format=zip "$name")
echo "$dist/$name.zip"
