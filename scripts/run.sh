#!/usr/bin/env bash
# Installs what is missing, builds, and starts the program on its default
# data directory. Extra arguments are passed to the program.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
./scripts/build.sh brindlequay
exec ./build/app/brindlequay "$@"
