#!/usr/bin/env bash
# Installs what building and running the program needs (not the test and
# benchmark packages), builds the program, and starts it on its default
# data directory. Extra arguments are passed to the program.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh --run
BQ_BUILD_TESTS=OFF ./scripts/build.sh brindlequay
exec ./build/app/brindlequay "$@"
