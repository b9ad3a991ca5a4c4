# Sourced by the tests that use the real program in its window, after WORK
# (a fresh temporary directory) and PROGRAM are set: a display of its own,
# so that no other window lies under the clicks, a private data home under
# WORK, starting and stopping the program, and the clean-up on exit.
xvfb_pid=""
app_pid=""
source "$(dirname "${BASH_SOURCE[0]}")/../secrets/remove_private_tree.sh"
cleanup() {
  [[ -n "$app_pid" ]] && stop_program
  [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null || true
  [[ -n "${KEEP:-}" ]] || remove_private_tree "$WORK"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; tail -30 "$WORK/window.log" >&2 2>/dev/null || true; exit 1; }

source "$(dirname "${BASH_SOURCE[0]}")/private_display.sh"
start_private_display || fail "no display could be started"
xvfb_pid=$display_pid
export DISPLAY=$display_name
export XDG_DATA_HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/home/config" XDG_CACHE_HOME="$WORK/cache"
export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1 LIBGL_ALWAYS_SOFTWARE=1
DATA="$XDG_DATA_HOME/com.morvai.brindlequay"
# The program may hold a write lock for a moment: wait for it.
sql() { sqlite3 -cmd ".timeout 5000" "$DATA/data.db" "$1"; }

# The program runs in a process group of its own, with its session bus and
# what that bus starts, so that stopping it leaves nothing behind. A test
# that keeps its secrets in a private keyring sets PROGRAM_SESSION empty:
# the program then shares the test's bus, where that keyring answers.
# It waits at least 8 s, and on a loaded machine until the front end has
# shown the window (up to 60 s) and 2 s more for its first paint. Its
# arguments (book paths) go to the program, whose reader then shows the
# window without the library page: it waits for the window shown however.
run_program() {
  local shown_before started=$SECONDS shown="main window shown reason=frontend-ready"
  (($# > 0)) && shown="main window shown reason="
  shown_before=$(grep -c "$shown" "$WORK/window.log" 2>/dev/null || true)
  setsid ${PROGRAM_SESSION-dbus-run-session --} "$PROGRAM" "$@" >>"$WORK/window.log" 2>&1 </dev/null &
  app_pid=$!
  for _ in $(seq 120); do
    (($(grep -c "$shown" "$WORK/window.log" 2>/dev/null || true) > ${shown_before:-0})) && break
    kill -0 "$app_pid" 2>/dev/null || break
    sleep 0.5
  done
  sleep 2
  local waited=$((SECONDS - started))
  ((waited >= 8)) || sleep $((8 - waited))
}
stop_program() {
  kill -TERM -- "-$app_pid" 2>/dev/null || true
  for _ in $(seq 1 50); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.2; done
  kill -KILL -- "-$app_pid" 2>/dev/null || true
  wait "$app_pid" 2>/dev/null || true
  app_pid=""
}
