#!/usr/bin/env bash
# Checks the PDF adapter in the real web engine: the real program's shell and
# main page start on a fresh data directory holding a small two-page PDF in
# $APPDATA/src/; inside the main page the adapter module prepares the PDF
# runtime, loads the layer styles, opens the book file through the asset
# protocol twice, reads the text of page 1 and renders it to a canvas.
# The log and a screenshot are kept when the test fails.
# Needs a display; starts Xvfb when there is none.
#
#   testing/e2e/pdf_runtime_e2e_test.sh BUILD_DIR/app/bq-pdf-runtime-e2e
set -euo pipefail
driver=$1
dir=$(mktemp -d)
source "$(dirname "${BASH_SOURCE[0]}")/../secrets/remove_private_tree.sh"
cleanup() { [[ ${keep:-0} == 1 ]] || remove_private_tree "$dir"; }
trap cleanup EXIT

source "$(dirname "${BASH_SOURCE[0]}")/web_view_env.sh"

# A two-page PDF written by hand: each page shows one line of text in the
# standard font Helvetica, and page 1 a blue bar, so that a rendered page 1
# is certainly not blank. The
# cross-reference table's offsets are counted as the objects are written.
write_pdf() {
  local out=$1 body='' offsets=() n=0
  add() {
    offsets+=("${#body}")
    n=$((n + 1))
    body+="$n 0 obj"$'\n'"$1"$'\n'"endobj"$'\n'
  }
  local page1='BT /F1 24 Tf 72 720 Td (Harbour tide tables) Tj ET
0 0 1 rg 72 600 240 60 re f'
  local page2='BT /F1 24 Tf 72 720 Td (Evening boats) Tj ET'
  body='%PDF-1.4
'
  add '<< /Type /Catalog /Pages 2 0 R >>'
  add '<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>'
  add '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> /Contents 6 0 R >>'
  add '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> /Contents 7 0 R >>'
  add '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>'
  add "<< /Length ${#page1} >>
stream
$page1
endstream"
  add "<< /Length ${#page2} >>
stream
$page2
endstream"
  local xref=${#body} table i
  table=$(printf 'xref\n0 %d\n0000000000 65535 f \n' $((n + 1)))
  for i in "${offsets[@]}"; do table+=$(printf '\n%010d 00000 n ' "$i"); done
  printf '%s%s\ntrailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n' \
    "$body" "$table" $((n + 1)) "$xref" >"$out"
}

# A name with a blank and a non-ASCII letter, so the asset address is
# percent-encoded and decoded on its way.
pdf="$dir/app/src/Tide Tables – Hafen.pdf"
mkdir -p "$dir/app/src"
LC_ALL=C write_pdf "$pdf"

log="$dir/log"
status=0
timeout 60 "$driver" --data-dir "$dir/app" --cache-dir "$dir/cache" --config-dir "$dir/config" \
  --shots "$dir" --pdf "$pdf" >"$log" 2>&1 || status=$?
if [[ $status -ne 0 ]]; then
  keep=1
  cat "$log"
  echo "log and screenshot kept in $dir"
  exit 1
fi
grep -E '^\[e2e\]' "$log"
echo ok
