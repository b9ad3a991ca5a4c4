#!/usr/bin/env bash
# End to end in the real program, the font and layout books of
# make_layout_books.py: each opens from the library grid, shows its page,
# turns (the saved position moves on), holds its text in a bookmark of the
# page, and after a restart opens where it was left. What each page shows is
# measured in its screenshot (page_ink.py):
# - the book's embedded face, plain and obfuscated the IDPF and the Adobe
#   way, sets its lines (a monospaced face: twenty "i" as wide as twenty
#   "M"; any fallback face is proportional);
# - a book without fonts whose document has no head is set in the program's
#   serif (the feet of its "M"s), not the web view's default sans;
# - a fixed-layout book's item overridden to reflow shows lines of text at a
#   reading size, and a turn inside it turns its page instead of leaving it;
# - a right-to-left fixed-layout book's first page sits on the right half.
# Screenshots are left in ARTIFACTS.
#   reader_layout_books_e2e_test.sh PROGRAM BQ_INVOKE ARTIFACTS
set -euo pipefail

PROGRAM="$1"
BQ="$2"
ARTIFACTS="$3"
for tool in Xvfb xdotool import convert dbus-run-session sqlite3 python3 fc-list fc-query; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing"; exit 77; }
done
# The monospaced TrueType face to embed: DejaVu Sans Mono (fonts-dejavu-core,
# which scripts/install-deps.sh installs), else any upright regular TrueType
# face with a fixed advance. Not the face "monospace" matches: the one the
# system prefers may report no spacing (Noto Sans Mono does not).
mono=""
while IFS= read -r file; do
  if [[ "$file" == *.ttf && "$(fc-query -f '%{spacing}' "$file" 2>/dev/null)" == 100 ]]; then
    mono=$file
    break
  fi
done < <(fc-list -f '%{file}\n' 'DejaVu Sans Mono:style=Book' 2>/dev/null
         fc-list -f '%{file}\n' ':spacing=100:fontformat=TrueType:weight=80:slant=0' 2>/dev/null | sort)
[[ -n "$mono" ]] || { echo "SKIP: no monospaced TrueType font to embed (install fonts-dejavu-core)"; exit 77; }
WORK="$(mktemp -d)"
SHOT_PREFIX=layout
source "$(dirname "$0")/window_session.sh"
here="$(dirname "$0")"

python3 "$here/make_layout_books.py" "$WORK/books" "$mono"
# Name, file, the key that turns to the next page.
BOOKS=(
  "fonts fonts.epub Right"
  "obfuscated obfuscated.epub Right"
  "mixed mixed.epub Right"
  "plain plain.epub Right"
  "rtl rtl-spreads.epub Left"
)
declare -A ENTRY_OF
import_entries "$WORK/books" "${BOOKS[@]}"

# What a screenshot must show: KIND of the page in ARTIFACTS/layout-SHOT.png.
# The text column of a reflowable page is the window's left half below its
# top margin.
page_shows() {
  local kind="$1" shot="$ARTIFACTS/$SHOT_PREFIX-$2.png" measured
  case "$kind" in
    face-1 | face-2 | serif) measured=$(python3 "$here/page_ink.py" lines "$shot" 0 60 450 560) ;;
    reflowed) measured=$(python3 "$here/page_ink.py" lines "$shot" 0 0 900 680) ;;
  esac
  python3 - "$kind" "$measured" <<'CHECK'
import json, sys
kind, m = sys.argv[1], json.loads(sys.argv[2])
def widths_match(i, j):
    wi, wj = (m[k]["right"] - m[k]["left"] for k in (i, j))
    return wi >= 0.85 * wj
if kind.startswith("face-"):
    # The heading, then an "i" line and an "M" line for each face.
    pairs = int(kind[5:])
    ok = len(m) >= 1 + 2 * pairs and all(widths_match(1 + 2 * p, 2 + 2 * p) for p in range(pairs))
elif kind == "serif":
    # The first "M" line: a serif face's feet fill its bottom row.
    ok = len(m) >= 3 and m[2]["foot"] >= 2 * m[2]["stem"]
elif kind == "reflowed":
    heights = sorted(l["bottom"] - l["top"] + 1 for l in m)
    ok = len(m) >= 12 and 10 <= heights[len(heights) // 2] <= 30
if not ok:
    print(f"{kind}: {json.dumps(m)[:600]}")
sys.exit(0 if ok else 1)
CHECK
}

run_program
xdotool mousemove 31 190 click 1
wait_until_screen_settles
shot grid
declare -A LEFT_AT
count=${#BOOKS[@]}
for i in $(seq 0 $((count - 1))); do
  open_book_at "$i"
  book=$(reading)
  [[ -n "$book" && -z "${LEFT_AT[$book]:-}" ]] || { shot "failed-at-$i"; fail "no book opened from grid position $i"; }
  read -r name _ key <<<"${ENTRY_OF[$book]}"
  shot "$name-opened"
  case "$name" in
    fonts) page_shows face-1 "$name-opened" || fail "fonts: the embedded face does not set the page" ;;
    obfuscated) page_shows face-2 "$name-opened" || fail "obfuscated: an obfuscated face does not set the page" ;;
    plain) page_shows serif "$name-opened" || fail "plain: the page without a head is not set in the program's serif" ;;
    rtl) ink_on_right_half_only "$name-opened" || fail "rtl: the first page is not on the right half of the spread" ;;
  esac
  opened=$(position_of "$book")
  turned=$(turn_until_moved "$book" "$key" "$opened" 1)
  shot "$name-turned"
  [[ -n "${turned%% *}" && "$turned" != "$opened" ]] ||
    fail "$name: the position did not move on with a page turn ('$opened' then '$turned')"
  if [[ "$name" == mixed ]]; then
    page_shows reflowed "$name-turned" || fail "mixed: the item overridden to reflow is drawn as a fixed page"
    # A turn inside the reflowing item turns its page: the place stays in
    # it (its spine step, before the place in its text).
    after_input xdotool key "$key" || true
    wait_until 10 moved_from "$book" "$turned" || true
    shot "$name-scrolled"
    within=$(position_of "$book")
    [[ "${within%%!*}" == "${turned%%!*}" ]] || fail "mixed: a turn left the reflowing item ('$turned' then '$within')"
    page_shows reflowed "$name-scrolled" || fail "mixed: the reflowing item scrolled to no text"
    turned="$within"
  fi
  LEFT_AT[$book]="$turned"
  bookmark_page "$book"
  back_to_library
done
stop_program

for book in "${!LEFT_AT[@]}"; do
  read -r name _ _ <<<"${ENTRY_OF[$book]}"
  bookmark_holds "$book" tide || fail "$name: the page shown holds no text of the book"
done
reopen_each_in_place "$count"
echo "reader layout books: ok (screenshots in $ARTIFACTS)"
