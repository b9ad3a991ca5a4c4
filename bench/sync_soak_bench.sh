#!/usr/bin/env bash
# The three-device sync soak at length: ACTIONS random user actions (2000 by
# default) spread over three devices on one account, with runs killed
# (kill -9) at random moments and the server gone for a few runs, then runs
# until every device holds the same rows and files; once on lighttpd WebDAV
# and once on the loopback S3 server (when node is installed), with the same
# seed. Prints the seed (drawn when none is given), the actions of each
# kind, the runs, kills and server faults, and the time from the last
# action until the devices converged. Needs root (each device runs in a
# mount namespace of its own, as in the sync tests).
#   bench/sync_soak_bench.sh BQ_INVOKE [ACTIONS] [SEED]
set -euo pipefail
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
SOAK="$HERE/../testing/sync/sync_soak_e2e_test.sh"
seed="${3:-$(python3 -c 'import random; print(random.randrange(1 << 31))')}"
status=0
bash "$SOAK" "$1" "${2:-2000}" "$seed" || status=1
if command -v node >/dev/null; then
  # Run whatever the first soak gave, so that both servers' figures print.
  bash "$SOAK" --s3 "$(command -v node)" "$1" "${2:-2000}" "$seed" || status=1
else
  echo "skipped the S3 soak: node is not installed"
fi
exit "$status"
