#!/usr/bin/env bash
# Runs the drive sign-in tests against the mocks inside a D-Bus session of
# their own with a private gnome-keyring, so the tokens land in a real
# Secret Service and never in the user's keyring.
set -euo pipefail
tests=$1

if [[ -z "${BQ_PRIVATE_KEYRING_SESSION:-}" ]]; then
  for tool in dbus-run-session dbus-send gnome-keyring-daemon curl; do
    command -v "$tool" >/dev/null || { echo "missing $tool"; exit 77; }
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
source "$(dirname "$0")/../secrets/private_keyring.sh"
start_private_keyring "$work"
"$tests"
