#!/usr/bin/env bash
# End to end in the real program, started with a PDF on its command line:
# from the first screenshot that shows the PDF's page, every later one
# shows it in the same place with the same ink, while the back end's
# native drawing, the reader page's image of the page and the reader's own
# page hand over to each other and the reader's bars come and go: the page
# is drawn once, in its final place and weight, on margins of one colour.
# Screenshots are taken as fast as the display gives them for the first
# seconds, and the ones that differ are left in ARTIFACTS.
#   pdf_first_page_window_e2e_test.sh PROGRAM BQ_INVOKE ARTIFACTS
set -euo pipefail

PROGRAM="$1"
BQ="$2"
ARTIFACTS="$3"
for tool in Xvfb xdotool import convert dbus-run-session sqlite3 python3 groff ps2pdf; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing"; exit 77; }
done
WORK="$(mktemp -d)"
SHOT_PREFIX=pdf-first-page
source "$(dirname "$0")/window_session.sh"
shots="$WORK/shots"
mkdir -p "$shots"

bash "$(dirname "$0")/make_printed_pdf.sh" "$WORK/printed.pdf" "Harbour Printed" 11 12

# The window, at its default size: the page and where the reader's bars
# would stand over it.
box=(0 0 900 680)

BRINDLEQUAY_LOG=debug setsid dbus-run-session -- "$PROGRAM" "$WORK/printed.pdf" >>"$WORK/window.log" 2>&1 </dev/null &
app_pid=$!
# Screenshots of the window for the first 12 s, past the reader's first
# page and the moment its bars would hide.
started=$SECONDS
n=0
while ((SECONDS - started < 12)); do
  import -window root -crop 900x680+0+0 +repage "$shots/$(printf '%04d' "$n").ppm" 2>/dev/null || true
  n=$((n + 1))
done
verdict=$(python3 "$(dirname "$0")/page_shots.py" steady "${box[@]}" "$shots"/*.ppm)
echo "shots: $n, verdict: $verdict"
read -r first changed <<<"$(python3 -c 'import json, sys; v = json.loads(sys.argv[1]); print(v["first"], ",".join(map(str, v["changed"])) or "-")' "$verdict")"
keep() { convert "$1" "$ARTIFACTS/$SHOT_PREFIX-$2.png"; }
keep "$(ls "$shots"/*.ppm | tail -1)" last
[[ "$first" != None ]] || fail "no screenshot shows the PDF's page"
keep "$shots/$(printf '%04d' "$first").ppm" first
if [[ "$changed" != - ]]; then
  # The first shots that differ, for a person to look at.
  for i in $(tr , ' ' <<<"$changed" | cut -d' ' -f1-3); do keep "$shots/$(printf '%04d' "$i").ppm" "changed-$i"; done
  fail "the page changed after shot $first was the first to show it, in shots $changed"
fi
# The page shown is the reader's own: its first page was painted.
grep -q '\[timing\] reader:first-page' "$WORK/window.log" || fail "the reader never showed its own page"
stop_program

echo "pdf first page e2e: ok"
