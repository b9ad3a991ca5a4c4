#!/usr/bin/env bash
# End to end in the real program: files handed to the running program (a
# later start, as the desktop's "Open with" does) that its import refuses.
# - Four hostile files made here (damaged, incomplete, with an unsafe entry
#   name, too large to unpack) handed over while the library is in front:
#   once the queue has refused them the library's notice counts them by
#   reason and offers to show them; its Show button, reached and pressed
#   from the keyboard, opens the activity list.
# - A missing file handed over while a book is open: the reader stays in
#   front and says it at once, over the book, where the notice showed only
#   once the reader was left.
# Read over AT-SPI and from the screen; screenshots are left in ARTIFACTS.
#   refused_files_window_e2e_test.sh PROGRAM BQ_INVOKE ARTIFACTS
set -euo pipefail

source "$(dirname "$0")/atspi_session.sh" "$1" "$2" "$3" Xvfb xdotool import convert dbus-run-session pandoc sqlite3
SHOT_PREFIX=refused-files
# The later starts share the test's bus, where they find the program.
PROGRAM_SESSION=""
source "$here/window_session.sh"
unset NO_AT_BRIDGE
source "$here/atspi_keys.sh"

books="$WORK/books"
mkdir -p "$books"
printf -- '---\ntitle: Good Harbour\n---\n\n# One\n\nSome words of the harbour.\n' >"$books/good.md"
pandoc "$books/good.md" -o "$books/good.epub"
python3 - "$books" <<'PY'
import sys, zipfile
from pathlib import Path
out = Path(sys.argv[1])
good = (out / "good.epub").read_bytes()
(out / "damaged.epub").write_bytes(b"These bytes are no book.\n" * 10)
(out / "incomplete.epub").write_bytes(good[: len(good) // 2])
def copy_with(name, extra_name, extra, **kw):
    with zipfile.ZipFile(out / "good.epub") as z, zipfile.ZipFile(out / name, "w", zipfile.ZIP_DEFLATED) as o:
        for info in z.infolist():
            o.writestr(info, z.read(info.filename))
        o.writestr(zipfile.ZipInfo(extra_name), extra, compress_type=zipfile.ZIP_DEFLATED, **kw)
copy_with("unsafe.epub", "../../escape.xhtml", b"<html/>")
# 300 MiB of zeros deflate past the ratio any book's entry may have.
copy_with("large.epub", "EPUB/big.bin", bytes(300 << 20), compresslevel=9)
PY
import_book "$books/good.epub"

await_registry
run_program
hand_over() { "$PROGRAM" "$@" >>"$WORK/window.log" 2>&1 </dev/null; }
hand_over "$books/damaged.epub" "$books/incomplete.epub" "$books/unsafe.epub" "$books/large.epub"
wait_for_sql "SELECT group_concat(failure_code, ' ') FROM (SELECT failure_code FROM book_import_jobs WHERE status = 'failed' ORDER BY failure_code)" \
  "file_too_large invalid_archive truncated_archive unsafe_archive" 120 ||
  fail "the queue did not refuse the four files: $(sql 'SELECT status, failure_code FROM book_import_jobs')"
wait_until_screen_settles
shot "refused"
key_until_focused Tab "Show"
xdotool key Return
probe wait "len(t['focused']) == 1 and t['focused'][0]['dialog_name'] == 'Activity'" 20 >/dev/null ||
  { shot "no-activity"; fail "Show did not open the activity list: $(probe tree)"; }
wait_until_screen_settles
shot "activity"
xdotool key Escape

open_book_at 0
[[ "$(reading)" == "$(sql "SELECT uuid FROM books WHERE title = 'Good Harbour'")" ]] || fail "Good Harbour did not open"
xdotool mousemove 600 600
wait_until_screen_settles
shot "reading"
# The band over the bottom bar where the reader's notices stand: the page's
# paper before, the notice's dark line after.
band_mean() { convert "$ARTIFACTS/$SHOT_PREFIX-$1.png" -crop 450x70+225+550 -colorspace Gray -format "%[fx:mean]" info:; }
dark() { python3 -c "import sys; sys.exit(0 if float(sys.argv[1]) < float(sys.argv[2]) else 1)" "$1" "$2"; }
before=$(band_mean reading)
since=$(log_lines)
hand_over "$books/missing.epub"
wait_for_log "later start handed over 1 book path" 30 "$since" || fail "the later start handed nothing over"
said() { shot "missing"; dark "$(band_mean missing)" 0.6; }
wait_until 20 said || fail "the reader said nothing of the missing file (band $before, then $(band_mean missing))"
[[ "$(reading)" == "$(sql "SELECT uuid FROM books WHERE title = 'Good Harbour'")" ]] ||
  fail "the reader did not stay in front"
echo "PASS"
