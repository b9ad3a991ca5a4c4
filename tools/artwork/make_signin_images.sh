#!/bin/sh
# Makes the two images of the sign-in result page from the program icon
# (assets/src/assets/icon.png, drawn by make_artwork.py): an ICO with the
# usual icon sizes and a 512x512 lossless WebP with alpha.
# Needs ImageMagick (Debian package imagemagick).
# Run:  sh tools/artwork/make_signin_images.sh
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
src="$root/assets/src/assets/icon.png"
out="$root/app/oauth_loopback"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
/usr/bin/convert "$src" -strip -define icon:auto-resize=64,48,32,24,16 "$tmp/icon.ico"
/usr/bin/convert "$src" -strip -resize 512x512 -define webp:lossless=true "$tmp/mark.webp"
mv "$tmp/icon.ico" "$out/signin_icon.ico"
mv "$tmp/mark.webp" "$out/signin_mark.webp"
