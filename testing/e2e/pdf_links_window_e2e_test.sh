#!/usr/bin/env bash
# End to end in the real program: a PDF's links and contents are followed
# as a document viewer follows them. The first page's link to the third
# page goes there; Alt+Left returns to the first page and Alt+Right goes
# again; the Back button in the bottom bar returns too; a jump from the
# contents keeps the place left for Alt+Left as well. A link to a script's
# address on the same page is not followed. The screenshots are kept in
# ARTIFACTS.
#   pdf_links_window_e2e_test.sh PROGRAM BQ_INVOKE ARTIFACTS
set -euo pipefail

PROGRAM="$1"
BQ="$2"
ARTIFACTS="$3"
for tool in Xvfb xdotool import dbus-run-session sqlite3 python3 ps2pdf; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing"; exit 77; }
done
WORK="$(mktemp -d)"
SHOT_PREFIX=pdf-links
source "$(dirname "$0")/window_session.sh"

# Four letter pages. The first page's upper part is one link to the third
# page; below it, a link to a script's address; the outline's one entry
# goes to the fourth page.
cat >"$WORK/links.ps" <<'PS'
%!PS
<< /PageSize [612 792] >> setpagedevice
[ /Title (Linked Harbour) /DOCINFO pdfmark
[ /Title (Chapter four) /Page 4 /View [/XYZ null null null] /OUT pdfmark
/Helvetica findfont 28 scalefont setfont
[ /Rect [0 480 612 792] /Border [0 0 0] /Page 3 /View [/XYZ null null null] /Subtype /Link /ANN pdfmark
[ /Rect [0 80 612 300] /Border [0 0 0] /Action << /Subtype /URI /URI (javascript:alert\(1\)) >> /Subtype /Link /ANN pdfmark
72 700 moveto (Contents: to chapter three) show
72 200 moveto (A script) show
showpage
72 700 moveto (Page two) show showpage
72 700 moveto (Chapter three) show showpage
72 700 moveto (Chapter four) show showpage
PS
ps2pdf -sPAPERSIZE=letter "$WORK/links.ps" "$WORK/links.pdf"
import_book "$WORK/links.pdf"
book=$(sql "SELECT uuid FROM books LIMIT 1")
[[ -n "$book" ]] || fail "the import added no book"

run_program
open_book_at 0
on_page() { [[ "$(position_of "$book")" =~ ^epubcfi\(/6/$((($1 + 1) * 2))[\!\)] ]]; }
# Waits for the place stored on page PAGE (from 0) after STEP.
lands_on() {
  local page="$1" step="$2"
  wait_until 30 on_page "$page" || { shot "not-at-$page"; fail "$step did not go to page $((page + 1)): $(position_of "$book")"; }
}
lands_on 0 "opening the book"
xdotool mousemove 450 600
wait_until_screen_settles
shot first

# The link to the third page, in the page's upper part.
xdotool mousemove 450 120 click 1
lands_on 2 "the link"
wait_until_screen_settles
shot third
xdotool key alt+Left
lands_on 0 "Alt+Left"
xdotool key alt+Right
lands_on 2 "Alt+Right"

# The Back button at the start of the bottom bar, shown with the pointer
# over the bar.
after_input -t 5 xdotool mousemove 450 660 || true
after_input -t 5 xdotool mousemove 50 658 || true
wait_until_screen_settles
shot back-button
xdotool click 1
lands_on 0 "the Back button"

# A link to a script's address is not followed: the page stays.
xdotool mousemove 450 540 click 1
after_input -t 3 xdotool mousemove 450 600 || true
on_page 0 || fail "the script's link moved the book to $(position_of "$book")"

# A jump from the contents keeps the place left as well.
xdotool key F9
wait_until_screen_settles
xdotool key Down Return
lands_on 3 "the contents"
wait_until_screen_settles
xdotool key alt+Left
lands_on 0 "Alt+Left after the contents' jump"
wait_until_screen_settles
shot back-from-contents
stop_program
echo "pdf links e2e: ok"
