#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test. Tests that need a
# display or a session bus get them here: an Xvfb server and a private
# dbus session for the whole run.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
./scripts/build.sh

run_tests() {
  ctest --test-dir build --output-on-failure --parallel "$(nproc)" "$@"
}

if [[ -z "${BQ_TEST_SESSION:-}" ]]; then
  export BQ_TEST_SESSION=1
  exec dbus-run-session -- xvfb-run -a -s "-screen 0 1280x800x24" "$0" "$@"
fi
run_tests "$@"
