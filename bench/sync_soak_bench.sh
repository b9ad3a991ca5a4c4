#!/usr/bin/env bash
# The three-device sync soak at length: ACTIONS random user actions (2000 by
# default) spread over three devices on one lighttpd WebDAV account, with
# runs killed (kill -9) at random moments and the server gone for a few
# runs, then runs until every device holds the same rows and files. Prints
# the seed (drawn when none is given), the actions of each kind, the runs,
# kills and server faults, and the time from the last action until the
# devices converged. Needs root (each device runs in a mount namespace of
# its own, as in the sync tests).
#   bench/sync_soak_bench.sh BQ_INVOKE [ACTIONS] [SEED]
set -euo pipefail
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
exec bash "$HERE/../testing/sync/sync_soak_e2e_test.sh" "$1" "${2:-2000}" "${3:-random}"
