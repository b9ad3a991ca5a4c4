#!/usr/bin/env bash
# Runs a command under a gnome-keyring of its own in a D-Bus session of its
# own, with a temporary HOME and XDG_RUNTIME_DIR, so the user's keyring is
# never touched; BQ_PRIVATE_KEYRING=1 tells the command it is there.
#   with_private_keyring.sh COMMAND [ARGUMENT...]
set -euo pipefail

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
  remove_private_tree "$work"
}
trap cleanup EXIT
source "$(dirname "$0")/remove_private_tree.sh"
source "$(dirname "$0")/private_keyring.sh"
start_private_keyring "$work"
BQ_PRIVATE_KEYRING=1 "$@"
