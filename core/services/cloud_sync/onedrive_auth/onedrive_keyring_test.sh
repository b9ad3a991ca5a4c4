#!/usr/bin/env bash
# Runs the OneDrive keyring test under a gnome-keyring of its own in a D-Bus
# session of its own, with a temporary HOME and XDG_RUNTIME_DIR, so the
# user's keyring is never touched.
set -euo pipefail
test_binary=$1

if [[ -z "${BQ_PRIVATE_KEYRING_SESSION:-}" ]]; then
  for tool in dbus-run-session dbus-send gnome-keyring-daemon; do
    command -v "$tool" >/dev/null || { echo "missing $tool"; exit 1; }
  done
  export BQ_PRIVATE_KEYRING_SESSION=1
  exec dbus-run-session -- bash "$0" "$@"
fi

work=$(mktemp -d)
keyring_pid=
cleanup() {
  [[ -n "$keyring_pid" ]] && kill "$keyring_pid" 2>/dev/null && wait "$keyring_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
source "$(dirname "$0")/../../../../testing/secrets/private_keyring.sh"
start_private_keyring "$work"
BQ_PRIVATE_KEYRING=1 "$test_binary"
