#!/usr/bin/env bash
# Books reach no host, in the real program's window. A listener on
# 127.0.0.1 (loopback_listener.py) stands for the user's local services and
# any outside page; the books of make_network_books.py aim every way they
# have at it, and the listener must get no request:
# - scripts off: markup and style only (images, style sheets, @import,
#   fonts, media, frames, objects, a refresh);
# - scripts allowed: each way a script sends data (fetch, XHR, a beacon,
#   WebSocket, EventSource, a worker's fetch, frames of data: and blob:
#   documents, a form...), waited for until the page says every try has
#   settled;
# - scripts allowed: a page that sends the frame it holds and then its own
#   frame to the listener's page stays where it is, and the log shows the
#   navigation refused.
# Each request that reached the listener is printed by its way ("GET /img").
# Screenshots are left in ARTIFACTS.
#   reader_network_window_e2e_test.sh PROGRAM BQ_INVOKE ARTIFACTS
set -euo pipefail

source "$(dirname "$0")/window_opening.sh" network "$@"
# The pages' console lines (the engine's refusals among them) join the log.
export BRINDLEQUAY_LOG=debug
source "$here/allow_book_scripts.sh"
count() { python3 "$here/page_ink.py" colour "$ARTIFACTS/network-$1.png" 0 0 1280 800 "$2" | python3 -c 'import json,sys; print(json.load(sys.stdin)["count"])'; }

listener_pid=""
stop_listener() { [[ -n "$listener_pid" ]] && kill "$listener_pid" 2>/dev/null && wait "$listener_pid" 2>/dev/null || true; }
trap 'stop_listener; cleanup' EXIT
python3 "$here/loopback_listener.py" "$WORK/port" "$WORK/requests.log" 900 &
listener_pid=$!
wait_for_file "$WORK/port" 5 || true
PORT=$(cat "$WORK/port") || fail "the listener did not start"
# The listener answers: a request that reaches it is seen.
python3 -c "import urllib.request,sys; urllib.request.urlopen('http://127.0.0.1:$PORT/probe', timeout=5).read()" ||
  fail "the listener does not answer"
grep -qx "GET /probe" "$WORK/requests.log" || fail "the listener did not record the probe"
: >"$WORK/requests.log"

python3 "$here/make_network_books.py" "$PORT" "$WORK/books" || fail "the books could not be made"

# The ways of WAYS (paths) either refused in the log or seen at the listener.
accounted() {
  local way n=0
  for way in "$@"; do
    if grep -q "127.0.0.1:$PORT/$way\b" "$WORK/window.log" 2>/dev/null || grep -q " /$way\b" "$WORK/requests.log"; then
      n=$((n + 1))
    fi
  done
  echo "$n"
}
# Whether the screenshot NAME, taken again, shows at least 20000 pixels of
# COLOUR; wait_for_colour waits up to 30 s for it.
shows_colour() { shot "$1" && (($(count "$1" "$2") > 20000)); }
wait_for_colour() { wait_until 30 shows_colour "$1" "$2"; }
no_requests() {
  if [[ -s "$WORK/requests.log" ]]; then
    echo "requests that reached the listener ($1):" >&2
    sort "$WORK/requests.log" | uniq -c >&2
    fail "$1: $(wc -l <"$WORK/requests.log") request(s) reached the listener"
  fi
}

# Scripts off: the page's markup and style (its refresh is dropped before
# the page is shown, so that none is waited for).
markup_ways=(stylesheet preload prefetch import font background img audio video poster source srcset object embed frame svg-image input)
run_program "$WORK/books/markup.epub"
wait_for_colour markup 0000e0 || fail "the markup book's page was not shown"
all_accounted() { (($(accounted "$@") >= $#)); }
wait_until 20 all_accounted "${markup_ways[@]}" || true
stop_program
no_requests "scripts off"

# Scripts allowed: every way a script has.
allow_book_scripts || fail "scripts could not be allowed"
run_program "$WORK/books/requests.epub"
wait_for_colour requests 00c000 || fail "the page's tries did not all settle (no green)"
stop_program
no_requests "scripts allowed"

# Scripts allowed: the page sends its frames away.
run_program "$WORK/books/wanderer.epub"
wait_for_colour wanderer 00c000 || fail "the wandering page was not shown"
wait_until 20 all_accounted inner away || true
shot wanderer-after
(($(count wanderer-after 00c000) > 20000)) || fail "the book did not stay: its page is gone from the reader"
(($(count wanderer-after c00000) < 100)) || fail "the listener's page is shown in the reader"
grep -Eq "(Refused to load|refused a navigation).*127.0.0.1:$PORT/away" "$WORK/window.log" ||
  fail "the reader did not refuse the page's navigation of its own frame"
stop_program
no_requests "navigation"
echo "PASS: books reach no host, with or without scripts, and stay where they are"
