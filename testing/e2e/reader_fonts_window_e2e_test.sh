#!/usr/bin/env bash
# End to end in the real program: an English book with curly quotes and
# apostrophes opened in the reader window of the light program, then the
# appearance panel's "Dark" chosen. The whole window around the page takes
# the dark page colour (no light frame: the window's edges are sampled),
# and the page is left in a screenshot in ARTIFACTS for a person to see that
# "don’t" and “quoted” words are set without full-width gaps.
#   reader_fonts_window_e2e_test.sh PROGRAM BQ_INVOKE ARTIFACTS
set -euo pipefail

PROGRAM="$1"
BQ="$2"
ARTIFACTS="$3"
for tool in Xvfb xdotool import convert dbus-run-session pandoc sqlite3 python3; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing"; exit 77; }
done

WORK="$(mktemp -d)"
source "$(dirname "$0")/window_program.sh"
mkdir -p "$ARTIFACTS"
invoke() {
  "$BQ" --data-dir "$DATA" --cache-dir "$XDG_CACHE_HOME/com.morvai.brindlequay" "$@" 2>>"$WORK/invoke.log"
}
shot() { import -window root "$ARTIFACTS/reader-fonts-$1.png"; }

words() { for _ in $(seq 1 "$2"); do printf '%s ' "$1"; done; }
{ echo '# Quotes'; echo; words 'It’s the craft’s “own” word, don’t you ‘think’?' 40; echo; } > "$WORK/quotes.md"
pandoc "$WORK/quotes.md" --metadata title="Curly Quotes" --metadata lang=en -o "$WORK/quotes.epub"
invoke --wait import_and_process_books "{\"filePaths\":[\"$WORK/quotes.epub\"]}" >/dev/null || fail "import"
BOOK=$(sql "SELECT uuid FROM books")
run_program
open_book_at 0
after_input xdotool key Right || fail "Right showed no other page"
# The top bar shows on hover; its last button opens the appearance panel,
# whose "Dark" is chosen; the panel is closed and the pointer moved away
# so that only the page shows.
after_input -t 5 xdotool mousemove 450 20 || true
press 861 21
press 846 190
press 876 68
after_input -t 5 xdotool mousemove 640 420 || true
shot dark-page
stop_program

# The brightest of the window's edges and corners (the window is 900x680 at
# the display's corner): the dark page colour (#1d1d1d), nothing near the
# light program's greys.
brightest=$(python3 - "$ARTIFACTS/reader-fonts-dark-page.png" <<'PY'
import subprocess, sys
points = [(3, 340), (896, 340), (450, 676), (3, 676), (896, 676), (14, 60), (886, 60), (450, 650)]
top = 0
for x, y in points:
    out = subprocess.run(["convert", sys.argv[1], "-format", f"%[fx:int(255*max(p{{{x},{y}}}.r,max(p{{{x},{y}}}.g,p{{{x},{y}}}.b)))]", "info:"],
                         capture_output=True, text=True, check=True).stdout.strip()
    top = max(top, int(out))
print(top)
PY
) || fail "the screenshot could not be read"
((brightest < 80)) || fail "a light frame shows around the dark page (brightest edge value $brightest of 255)"
echo "PASS"
