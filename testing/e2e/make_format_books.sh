#!/usr/bin/env bash
# Makes one book of each format the reader opens, with the tools at hand
# (pandoc, ImageMagick, zip) and bq-test-books for what they cannot write:
#   make_format_books.sh OUT_DIR BQ_TEST_BOOKS
# OUT_DIR gets epub3.epub, epub2.epub (with a cover named by <meta
# name="cover">), mobi.mobi (with a cover record), fb2.fb2, cbz.cbz, pdf.pdf,
# txt.txt, vertical.epub (Japanese, vertical, right to left) and rtl.epub
# (Hebrew, right to left).
set -euo pipefail
OUT="$1"
TEST_BOOKS="$2"
mkdir -p "$OUT"
T="$(mktemp -d)"
trap 'rm -rf "$T"' EXIT

sentence='The tide came in over the quay while the lamps were lit one by one along the harbour wall.'
# Four chapters of text, each heading led by $1 (pandoc's "# ", or nothing).
text() {
  for c in 1 2 3 4; do
    printf '%sChapter %s\n\n' "$1" "$c"
    for _ in $(seq 1 14); do
      for _ in 1 2 3 4 5; do printf '%s ' "$sentence"; done
      printf '\n\n'
    done
  done
}
chapters() {
  printf -- '---\ntitle: %s\nauthor: Quay Writer\n---\n\n' "$1"
  text '# '
}
cover() { convert -size 600x900 "gradient:$2" -gravity center -pointsize 64 -fill white -annotate 0 "$3" "$1"; }

chapters "Harbour Lights" > "$T/epub3.md"
pandoc "$T/epub3.md" -t epub3 -o "$OUT/epub3.epub"

chapters "Old Quay" > "$T/epub2.md"
cover "$T/epub2-cover.jpg" 'navy-teal' 'Old Quay'
pandoc "$T/epub2.md" -t epub2 --epub-cover-image="$T/epub2-cover.jpg" -o "$OUT/epub2.epub"

cover "$T/mobi-cover.jpg" 'darkred-orange' 'Kindle Quay'
"$TEST_BOOKS" mobi "$OUT/mobi.mobi" "Kindle Quay" "Quay Writer" "$T/mobi-cover.jpg" 4

chapters "Fiction Quay" > "$T/fb2.md"
pandoc "$T/fb2.md" -t fb2 -o "$OUT/fb2.fb2"

mkdir -p "$T/cbz"
for p in 1 2 3 4 5 6; do
  convert -size 800x1200 "gradient:white-lightblue" -gravity center -pointsize 96 -fill black \
    -annotate 0 "Panel $p" "$T/cbz/page-0$p.jpg"
done
(cd "$T/cbz" && zip -q -0 "$OUT/cbz.cbz" page-0*.jpg)

"$TEST_BOOKS" pdf "$OUT/pdf.pdf" "Printed Quay" 24

text '' > "$OUT/txt.txt"

cat > "$T/vertical.css" <<'CSS'
html { writing-mode: vertical-rl; -epub-writing-mode: vertical-rl; }
CSS
{
  printf -- '---\ntitle: 縦書きの港\nlang: ja\npage-progression-direction: rtl\n---\n\n'
  for c in 一 二 三; do
    printf '# 第%s章\n\n' "$c"
    for _ in $(seq 1 12); do
      printf '港の灯りがひとつずつともり、潮が静かに岸壁へ満ちてきた。%.0s' 1 2 3 4
      printf '\n\n'
    done
  done
} > "$T/vertical.md"
pandoc "$T/vertical.md" -t epub3 --css "$T/vertical.css" -o "$OUT/vertical.epub"

{
  printf -- '---\ntitle: נמל האורות\nlang: he\ndir: rtl\npage-progression-direction: rtl\n---\n\n'
  for c in 1 2 3; do
    printf '# פרק %s\n\n' "$c"
    for _ in $(seq 1 12); do
      printf 'הגאות עלתה על הרציף בזמן שהפנסים נדלקו אחד אחד לאורך חומת הנמל. %.0s' 1 2 3 4
      printf '\n\n'
    done
  done
} > "$T/rtl.md"
pandoc "$T/rtl.md" -t epub3 -o "$OUT/rtl.epub"
