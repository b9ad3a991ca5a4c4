#!/usr/bin/env bash
# End to end in the real program, against the loopback model server: the
# reader two pages into a chapter, on a page that begins in the middle of a
# paragraph, translates the whole section batch by batch, and once the
# translations are in under their paragraphs the page still begins with the
# line it began with, at the same height; Left and Right come back to it.
# Screenshots of each step are left in ARTIFACTS.
#   translation_place_window_e2e_test.sh PROGRAM BQ_INVOKE NODE MODEL_SERVER ARTIFACTS
set -euo pipefail

source "$(dirname "$0")/model_window_session.sh" "$1" "$2" "$3" "$4" "$5" Xvfb xdotool import dbus-run-session dbus-send gnome-keyring-daemon pandoc curl python3 sqlite3
shot() { import -window root "$ARTIFACTS/translation-place-$1.png"; }

key=sk-translate-place-3310
start_model_server

# A chapter of a heading and 60 paragraphs of differing length: several
# pages, sent to the model in batches.
paragraphs=60
{
  echo '# The Quay'
  echo
  for p in $(seq 1 $paragraphs); do
    line="P$p. The tide came in over the stones, and the lamps along the quay came on one by one."
    for _ in $(seq $((p % 3))); do line+=" Gulls settled on the rails while the last boats came home."; done
    echo "$line"
    echo
  done
} >"$WORK/quay.md"
pandoc "$WORK/quay.md" --metadata title="Quay" -o "$WORK/quay.epub"
invoke --wait import_and_process_books "{\"filePaths\":[\"$WORK/quay.epub\"]}" >/dev/null || fail "import"
BOOK=$(sql "SELECT uuid FROM books LIMIT 1")
use_model_server "$key"
set_setting ai.max_request_concurrency 1
# Each batch answered after a moment, so that the translations come in
# batch by batch.
curl -sf -X PUT --data '{"api_key":"'$key'","rules":[{"marker":"reader_translate_batch_request","reply":{"translate_blocks":"潮水漫过石阶，码头上的灯一盏接一盏亮了起来——第"},"fault":{"head_delay_ms":700}}]}' \
  "http://127.0.0.1:$PORT/__control/script" >/dev/null || fail "script"

place() { sql "SELECT coalesce(last_cfi, '') FROM book_stats WHERE book_uuid = '$BOOK'"; }
done_blocks() { sql "SELECT count(*) FROM book_translation_blocks WHERE status = 'done' AND target_locale = 'zh-Hans'"; }

# Whether two screenshots begin the left column with the same line at the
# same height: its rows of ink and their pixels.
cat >"$WORK/same_line.py" <<'PY'
import sys
sys.path.insert(0, sys.argv[1])
from page_ink import lines, region
x, y, w, h = 30, 30, 420, 120
def first_line(image):
    found = lines(image, x, y, w, h)
    assert found, f"no text at the top of {image}"
    return found[0]
a, b = first_line(sys.argv[2]), first_line(sys.argv[3])
assert a["top"] == b["top"] and a["bottom"] == b["bottom"], f"first line at {a} before, at {b} after"
rows = a["bottom"] - a["top"] + 1
pa = region(sys.argv[2], x, y + a["top"], w, rows)
pb = region(sys.argv[3], x, y + b["top"], w, rows)
differ = sum(1 for p, q in zip(pa, pb) if abs(p - q) > 40)
assert differ * 50 < len(pa), f"the first line differs in {differ} of {len(pa)} pixels"
PY

place_is_not() { [[ "$(place)" == epubcfi* && "$(place)" != "$1" ]]; }
run_program
# The unfinished book, then Right past pandoc's title page and two pages
# into the chapter, each page's place stored before the next turn.
open_by xdotool mousemove 115 556 click 1
for _ in 1 2 3; do
  turned_from=$(place)
  xdotool key Right
  wait_until 30 place_is_not "$turned_from" || true
done
xdotool mousemove 300 320
wait_until_screen_settles
shot before
before=$(place)
[[ "$before" == epubcfi* ]] || fail "no saved place before translating: '$before'"
# Translate, Simplified Chinese from the list of targets (the interface's
# English is chosen at first), then Translate this section.
press 334 21
press 766 81
press 713 107
xdotool mousemove 724 127 click 1
xdotool mousemove 300 320
all_done() { (($(done_blocks) == paragraphs + 1)); }
wait_until 30 all_done || true
all_done || fail "the section was not translated: $(done_blocks) blocks stored"
wait_until_screen_settles
shot after
# The first line of the left column is the same line, at the same height.
python3 - "$(dirname "$0")" "$ARTIFACTS/translation-place-before.png" "$ARTIFACTS/translation-place-after.png" <"$WORK/same_line.py" || fail "the page moved: it no longer begins with the line it began with (saved place $before, then $(place))"
# The page before ends short of the held line, and Right comes back to it.
after_input xdotool key Left || fail "Left showed no other page"
shot back
after_input xdotool key Right || fail "Right showed no other page"
shot again
python3 - "$(dirname "$0")" "$ARTIFACTS/translation-place-before.png" "$ARTIFACTS/translation-place-again.png" <"$WORK/same_line.py" || fail "Left and Right did not come back to the page"
stop_program
echo "translation place window: ok (screenshots in $ARTIFACTS)"
