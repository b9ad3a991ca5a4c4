#!/usr/bin/env bash
# A book's documents at their own addresses, in the real program's window:
# - scripts off (framing.epub of make_scripted_books.py): a page that
#   would send its frame to another document of the book stays, and the
#   documents a page frames or embeds run none of their scripts;
# with its scripts allowed, what a book's page sees of addresses
# (addressed.epub logs it):
# - document.URL and location are the chapter's own address in the book,
#   at the root of the book's own surface origin
#   ("bq-surface://book-…/OEBPS/page.xhtml"), and new URL(document.URL)
#   works;
# - an address relative to the page names the book's file beside it, and
#   fetching it gets that file; fetched from the surface origin of the books
#   without scripts, the same session's file is refused;
# - nothing the page can see (its performance entries, its sounds'
#   addresses) names the loopback resource server, its port or its path
#   token, but the address of a sound in a container the surface cannot
#   stream (Ogg, and the engine's entry for loading it): its MP3 and its
#   Opus in WebM (given by a <source>) play from blob: addresses of the
#   book's surface origin; the Ogg sound plays from that server, from the
#   session of the page; each sound loads (it has a duration) and plays;
# - a hostile book (climbing.epub) names a picture at its container's root
#   by addresses that climb above the root and that start at "/", in its
#   markup, in pictures its script makes and by fetching: each reaches the
#   book's own picture; addresses that would reach files outside the book
#   (climbing, absolute, with escaped slashes or dots) and a file its
#   manifest does not list are served nothing.
# Screenshots are left in ARTIFACTS.
#   reader_book_address_window_e2e_test.sh PROGRAM BQ_INVOKE ARTIFACTS
set -euo pipefail

source "$(dirname "$0")/window_opening.sh" address "$1" "$2" "$3" gst-launch-1.0 pulseaudio pactl
# The pages' console lines join the log.
export BRINDLEQUAY_LOG=debug
source "$here/allow_book_scripts.sh"
# The sounds play into a private null sink.
trap 'cleanup; stop_pulse' EXIT
source "$here/private_pulse.sh"

python3 "$here/make_scripted_books.py" "$WORK/books" || fail "the books could not be made"
# Scripts off: a page that would send its frame to another document of
# the book stays, and the documents a page frames or embeds run no script
# of theirs.
run_program "$WORK/books/framing.epub"
wait_for_log "surface:landed" 30 || true
grep -q "surface:landed" "$WORK/window.log" || fail "the book without scripts did not open"
shot framing
xdotool key Right
wait_for_log "book scheme GET /book/.*/OEBPS/page.xhtml" 30 || true
shot framing-page
stop_program
! grep -a "escaped:" "$WORK/window.log" || fail "a document of a book whose scripts are off ran a script"
! grep -a "book scheme GET /book/.*/OEBPS/inner.xhtml" "$WORK/window.log" ||
  fail "a page of a book whose scripts are off sent its frame to another document"

allow_book_scripts || fail "scripts could not be allowed"
run_program "$WORK/books/addressed.epub"
wait_for_log "addressed: \{" 60 || true
shot page
stop_program
line=$(grep -o "addressed: {.*" "$WORK/window.log" | head -1) || fail "the page did not report what it sees"
python3 - "${line#addressed: }" <<'EOF' || fail "the page sees addresses it should not: ${line#addressed: }"
import json, re, sys

seen = json.loads(sys.argv[1])
problems = []
chapter = re.compile(r"^bq-surface://book-[0-9a-f]+/OEBPS/page\.xhtml$")
if not chapter.match(seen["url"] or ""):
    problems.append(f"document.URL is {seen['url']!r}, not the chapter's address")
if seen["location"] != seen["url"]:
    problems.append(f"location is {seen['location']!r}")
if not (seen["pathname"] or "").endswith("/OEBPS/page.xhtml"):
    problems.append(f"new URL(document.URL).pathname is {seen['pathname']!r}")
if seen["resolved"] != (seen["url"] or "").rsplit("/", 1)[0] + "/img.png":
    problems.append(f"img.png resolves to {seen['resolved']!r}")
if seen["fetched"] != "200 102":
    problems.append(f"fetching img.png gave {seen['fetched']!r}, not the book's 102-byte picture")
if (seen["elsewhere"] or "").startswith("200 "):
    problems.append(f"the session's file was served on another book origin: {seen['elsewhere']!r}")
media = re.compile(r"^http://127\.0\.0\.1:[0-9]+/[0-9a-f]{32}/__brindlequay_resource/v1/sessions/[A-Za-z0-9]+/resources/[A-Za-z0-9]+$")
streamed = re.compile(r"^blob:bq-surface://book-[0-9a-f]+/[0-9a-f-]+$")
sounds = seen.get("sounds") or {}
for key, address in [("sound", streamed), ("webm", streamed), ("ogg", media)]:
    sound = sounds.get(key) or {}
    if not (isinstance(sound.get("duration"), (int, float)) and sound["duration"] > 2) or sound.get("error"):
        problems.append(f"the {key} sound did not load (duration {sound.get('duration')!r}, error {sound.get('error')!r})")
    if not address.match(sound.get("currentSrc") or ""):
        problems.append(f"the {key} sound plays from {sound.get('currentSrc')!r}")
    if not (isinstance(sound.get("played"), (int, float)) and sound["played"] > 1):
        problems.append(f"the {key} sound did not play: it stands at {sound.get('played')!r}")
ogg = (sounds.get("ogg") or {}).get("currentSrc")
server = re.compile(r"127\.0\.0\.1|localhost:|https?://|/[0-9a-f]{32}/__brindlequay_resource", re.I)
for name in [e for e in seen["entries"] if e != ogg] + [seen["url"], seen["resolved"]] + [(s or {}).get("currentSrc") for k, s in sounds.items() if k != "ogg"]:
    if server.search(name or ""):
        problems.append(f"the page sees the resource server in {name!r}")
if not seen["entries"]:
    problems.append("the page has no performance entries to look at")
print(json.dumps(seen, indent=1), file=sys.stderr)
print("\n".join(problems) or "ok", file=sys.stderr)
sys.exit(1 if problems else 0)
EOF

run_program "$WORK/books/climbing.epub"
wait_for_log "climbing: \{" 60 || true
shot climbing
stop_program
line=$(grep -o "climbing: {.*" "$WORK/window.log" | head -1) || fail "the climbing page did not report what it got"
python3 - "${line#climbing: }" <<'EOF' || fail "addresses of the climbing page left the book: ${line#climbing: }"
import json, re, sys

seen = json.loads(sys.argv[1])
problems = []
if not re.match(r"^bq-surface://book-[0-9a-f]+/OEBPS/text/page\.xhtml$", seen["url"] or ""):
    problems.append(f"document.URL is {seen['url']!r}")
fetched = seen["fetched"]
own = fetched.get("relative")
if own != "200 87":
    problems.append(f"the picture by its plain relative address gave {own!r}")
for name in ["climbed", "absolute"]:
    if fetched.get(name) != own:
        problems.append(f"the {name} address gave {fetched.get(name)!r}, not the book's picture")
for name in ["outsideClimbed", "outsideAbsolute", "outsideEscaped", "outsideDots", "unlisted"]:
    if (fetched.get(name) or "").startswith("2"):
        problems.append(f"the {name} address was served: {fetched.get(name)!r}")
for kind in ["markup", "scripted"]:
    if seen[kind] != [24, 24]:
        problems.append(f"the pictures of the {kind} have widths {seen[kind]!r}, not the book's 24")
print(json.dumps(seen, indent=1), file=sys.stderr)
print("\n".join(problems) or "ok", file=sys.stderr)
sys.exit(1 if problems else 0)
EOF
# Nothing answered but the book's own files: no path outside it.
! grep -aE "book scheme GET [^ ]*(etc/hostname|etc%2fhostname|container\.xml)[^ ]* -> 2" "$WORK/window.log" ||
  fail "a path outside the book's listed files was served"
grep -aq "book scheme GET /media/imgs/pic.png -> 200" "$WORK/window.log" ||
  fail "the picture at the container's root was not served at the root of the book's origin"
echo "PASS: a book's page has its own address in the book, and sees nothing of the resource server; no address leaves the book"
