#!/usr/bin/env bash
# End to end in the real program: two books and an imported font (DejaVu
# Sans Mono) set up with bq-invoke, one book given its own theme (dark, the
# imported font, a larger size). In the window the themed book opens in its
# theme with the imported font, its appearance panel shows "This book only"
# switched on, and the other book opens in the global theme. A batch theme
# saved over both selected books gives the other book the dark theme too.
# Settings → Fonts lists the font with its sample. Screenshots of each step are left in
# ARTIFACTS for a person to look at; nothing here looks at pixels.
#   book_theme_window_e2e_test.sh PROGRAM BQ_INVOKE ARTIFACTS
set -euo pipefail

PROGRAM="$1"
BQ="$2"
ARTIFACTS="$3"
FONT=/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf
for tool in Xvfb xdotool import dbus-run-session pandoc sqlite3 python3; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing"; exit 77; }
done
[[ -f "$FONT" ]] || { echo "SKIP: $FONT is missing"; exit 77; }

WORK="$(mktemp -d)"
source "$(dirname "$0")/window_program.sh"
mkdir -p "$ARTIFACTS"
invoke() {
  "$BQ" --data-dir "$DATA" --cache-dir "$XDG_CACHE_HOME/com.morvai.brindlequay" "$@" 2>>"$WORK/invoke.log"
}

words() { for _ in $(seq 1 "$2"); do printf '%s ' "$1"; done; }
{ echo '# One'; echo; words 'The quick brown fox jumps over the lazy dog.' 60; echo; } > "$WORK/alpha.md"
{ echo '# Two'; echo; words 'Sphinx of black quartz, judge my vow.' 60; echo; } > "$WORK/beta.md"
pandoc "$WORK/alpha.md" --metadata title="Alpha Own Theme" -o "$WORK/alpha.epub"
pandoc "$WORK/beta.md" --metadata title="Beta Global" -o "$WORK/beta.epub"

shot() { import -window root "$ARTIFACTS/book-theme-$1.png"; }
# The library's second cover (the recently read order puts the unread book
# that was added first there), then "Read" in its detail sheet.
open_second_book() { open_book_at 1; }

invoke --wait import_and_process_books "{\"filePaths\":[\"$WORK/alpha.epub\"]}" >/dev/null || fail "import alpha"
invoke --wait import_and_process_books "{\"filePaths\":[\"$WORK/beta.epub\"]}" >/dev/null || fail "import beta"
ALPHA=$(sql "SELECT uuid FROM books WHERE title = 'Alpha Own Theme'")
BETA=$(sql "SELECT uuid FROM books WHERE title = 'Beta Global'")
cp "$FONT" "$WORK/DejaVuSansMono.ttf"
fonts=$(invoke import_user_fonts "{\"paths\":[\"$WORK/DejaVuSansMono.ttf\"]}" | grep -v '^{"event"') || fail "import_user_fonts"
FONT_ID=$(python3 -c 'import json,sys; f=json.loads(sys.argv[1]); assert f[0]["displayName"]=="DejaVu Sans Mono", f; print(f[0]["id"])' "$fonts") \
  || fail "the imported font is listed as $fonts"

set_entry() {
  python3 - "$ALPHA" "$1" "$2" > "$WORK/entry.json" <<'PY'
import json, sys
print(json.dumps({"bookUuid": sys.argv[1], "entryId": sys.argv[2], "valueJson": sys.argv[3]}))
PY
  invoke set_book_reader_theme_override "$(cat "$WORK/entry.json")" >/dev/null || fail "set $1"
}
set_entry theme_mode '"dark"'
set_entry typography.font "{\"kind\":\"custom\",\"localFontId\":\"$FONT_ID\",\"fallbackFontId\":\"builtin:source-han-serif\"}"
set_entry typography.font_scale 140
[[ $(sql "SELECT follows_global FROM book_reader_themes WHERE book_uuid = '$ALPHA'") == 0 ]] || fail "alpha has no theme of its own"

run_program
open_second_book
shot own-theme-title
after_input xdotool key Right || fail "Right showed no other page"
shot own-theme-text
# The top bar shows on hover; its last button opens the appearance panel.
after_input -t 5 xdotool mousemove 450 20 || true
press 861 21
shot appearance-panel
stop_program

run_program
open_second_book
after_input xdotool key Right || fail "Right showed no other page"
shot global-theme
stop_program
[[ $(sql "SELECT count(*) FROM book_reader_themes WHERE book_uuid = '$BETA'") == 0 ]] || fail "beta got a theme of its own"

# Both books selected, "Apply theme to selected books", Dark, Save: the book
# without a theme of its own gets one too.
run_program
xdotool mousemove 31 190 click 1
wait_until_screen_settles
press 790 33
shot selection
press 224 523
shot batch-opened
press 505 327
xdotool mousemove 629 469 click 1
wait_for_sql "SELECT count(*) FROM book_reader_themes WHERE book_uuid = '$BETA' AND overrides_json LIKE '%\"theme_mode\":\"dark\"%'" 1 30 || true
wait_until_screen_settles
shot batch-saved
stop_program
[[ $(sql "SELECT follows_global FROM book_reader_themes WHERE book_uuid = '$BETA' AND overrides_json LIKE '%\"theme_mode\":\"dark\"%'") == 0 ]] \
  || fail "the batch did not give beta the dark theme: $(sql "SELECT * FROM book_reader_themes")"

run_program
press 32 646
press 87 178
shot settings-fonts
stop_program
echo "book theme window: ok (screenshots in $ARTIFACTS)"
