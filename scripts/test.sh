#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test. Tests that need a
# display or a session bus get them here: an Xvfb server and a private
# dbus session for the whole run.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
BQ_BUILD_TESTS=ON ./scripts/build.sh

run_tests() {
  ctest --test-dir build --output-on-failure --parallel "$(nproc)" "$@"
}

if [[ -z "${BQ_TEST_SESSION:-}" ]]; then
  export BQ_TEST_SESSION=1
  # Test data directories live in memory when the machine has a tmpfs: the
  # tests create hundreds of fresh databases, and each bootstrap waits for
  # many fsyncs on a disk.
  scratch=""
  if [[ -d /dev/shm && -w /dev/shm ]]; then
    scratch=$(mktemp -d /dev/shm/bq-test.XXXXXX)
    # Open to all and sticky, as /tmp is: the servers some tests start run
    # as another user, and so do the children of the tests of file rights.
    chmod 1777 "$scratch"
    export TMPDIR="$scratch"
  fi
  # The run's session bus, and what it starts, get a runtime folder of
  # their own: on a desktop the login's folder holds its keyring, which
  # answers on the login's bus and not on this one.
  runtime=$(mktemp -d "${TMPDIR:-/tmp}/bq-test-run.XXXXXX")
  chmod 700 "$runtime"
  export XDG_RUNTIME_DIR="$runtime"
  rc=0
  dbus-run-session -- xvfb-run -a -s "-screen 0 1280x800x24" "$0" "$@" || rc=$?
  source testing/secrets/remove_private_tree.sh
  stop_private_tree_processes "$runtime"
  remove_private_tree "$runtime"
  [[ -n "$scratch" ]] && rm -rf "$scratch"
  exit "$rc"
fi
run_tests "$@"
