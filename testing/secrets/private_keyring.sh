# Sourced by the tests that need a real Secret Service: a gnome-keyring of
# its own in the test's D-Bus session, with a temporary HOME and
# XDG_RUNTIME_DIR under $1, so the user's keyring is never touched. The
# caller runs inside dbus-run-session and stops $keyring_pid at the end.
source "$(dirname "${BASH_SOURCE[0]}")/../wait_until.sh"
start_private_keyring() {
  export HOME="$1/home" XDG_RUNTIME_DIR="$1/run"
  unset XDG_DATA_HOME XDG_CONFIG_HOME
  mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
  # What the bus starts from now on (the desktop portal and its document
  # store, pulled in by the web view) runs with these folders too, not the
  # user's: its FUSE mount lands under $1 and its processes are found there.
  dbus-update-activation-environment HOME XDG_RUNTIME_DIR 2>/dev/null || true
  printf 'keyring-test-password' |
    gnome-keyring-daemon --foreground --unlock --components=secrets >"$1/keyring.log" 2>&1 &
  keyring_pid=$!
  wait_until 10 secrets_on_bus && return 0
  echo "the private keyring did not start"
  return 1
}
# Whether the session bus has a Secret Service.
secrets_on_bus() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
    grep -q "boolean true"
}
