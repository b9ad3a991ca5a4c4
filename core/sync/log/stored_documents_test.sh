#!/bin/sh
# Checks a stored writer head with jq, sha256sum and stat alone: its digest
# is the SHA-256 of its own compact text with "content_sha256" emptied, and
# the path, hash and size of every reference match the stored file.
set -eu
sample=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
"$sample" "$dir"
head="$dir/Brindlequay/v3/heads/w.json"

# jq writes the head back byte for byte: keys in their order, no white space.
jq -cj . "$head" | cmp - "$head"

want=$(jq -r .content_sha256 "$head")
got=$(jq -cj '.content_sha256 = ""' "$head" | sha256sum | cut -d' ' -f1)
if [ "$want" != "$got" ]; then
  echo "head digest $want, recomputed $got" >&2
  exit 1
fi

jq -r '.scopes[] | ((.checkpoint // empty), .tail[]) | "\(.path) \(.sha256) \(.size_bytes)"' \
  "$head" >"$dir/refs"
count=0
while read -r path sha size; do
  file="$dir/$path"
  [ -f "$file" ] || { echo "no stored file for $path" >&2; exit 1; }
  [ "$(sha256sum "$file" | cut -d' ' -f1)" = "$sha" ] || { echo "hash of $path" >&2; exit 1; }
  [ "$(stat -c %s "$file")" = "$size" ] || { echo "size of $path" >&2; exit 1; }
  count=$((count + 1))
done <"$dir/refs"
# The checkpoint of "notes", one transaction in each scope's tail.
[ "$count" -eq 3 ] || { echo "checked $count references, expected 3" >&2; exit 1; }
