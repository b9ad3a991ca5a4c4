# Sourced by the window tests that keep a secret in a private keyring and
# talk to a loopback server, once they run inside their own session bus:
# WORK, the keyring, the window program helpers, the clean-up that also
# stops the server (its pid in server_pid), the program started in this
# session so that it shares the keyring, and bq-invoke on its data
# directory (BQ).
# Sourced with no arguments of its own, it first runs the test again, with
# the test's arguments, inside a session bus of its own (the keyring's).
if [[ -z "${BQ_PRIVATE_KEYRING_SESSION:-}" ]]; then
  export BQ_PRIVATE_KEYRING_SESSION=1
  exec dbus-run-session -- bash "$0" "$@"
fi
WORK="$(mktemp -d)"
source "$(dirname "${BASH_SOURCE[0]}")/../secrets/private_keyring.sh"
start_private_keyring "$WORK"
source "$(dirname "${BASH_SOURCE[0]}")/window_program.sh"
server_pid=""
# What the session's bus started for the program (the portals) goes with
# it: left running, it would hold the test's output open past its end.
trap 'cleanup; stop_private_tree_processes "$WORK"; [[ -n "$server_pid" ]] && kill "$server_pid" 2>/dev/null; kill "$keyring_pid" 2>/dev/null || true' EXIT
# The program shares this session, whose keyring holds the key.
PROGRAM_SESSION=""
mkdir -p "$ARTIFACTS"
invoke() {
  "$BQ" --data-dir "$DATA" --cache-dir "$XDG_CACHE_HOME/com.morvai.brindlequay" "$@" 2>>"$WORK/invoke.log"
}
