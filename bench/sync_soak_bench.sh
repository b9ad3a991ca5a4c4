#!/usr/bin/env bash
# The three-device sync soak at length: ACTIONS random user actions (2000 by
# default) spread over three devices on one account, with the soak's events
# between them (EVENTS, default every kind: runs killed at random moments
# and at chosen requests, the server gone for a run, storage faults and a
# full server through the fault proxy, the server's folder emptied and
# rolled back, device clocks 10 minutes ahead and behind), then runs until
# every device holds the same rows and files; once on lighttpd WebDAV and
# once on the loopback S3 server (when node is installed), with the same
# seed. Prints the seed (drawn when none is given), the actions of each
# kind, the runs, kills, outages and faults met, and the rounds and time
# from the last action until the devices converged. Needs root (each
# device runs in a mount namespace of its own, as in the sync tests).
# With BQ_SOAK_DRIVES set to the folder that holds bq_invoke_drive_mocks,
# bq_google_mock and bq_microsoft_mock (the build's testing/sync), it runs
# on Google Drive and OneDrive too, with the same seed and the events a
# drive has: the folder emptied and rolled back left out, an access token
# refused mid-run added. EVENTS may also name "disk" (a device's disk full
# for a stretch) and the other events of testing/sync/sync_soak.py.
#   bench/sync_soak_bench.sh BQ_INVOKE FAULT_SERVER [ACTIONS] [SEED] [EVENTS]
set -euo pipefail
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
SOAK="$HERE/../testing/sync/sync_soak_e2e_test.sh"
seed="${4:-$(python3 -c 'import random; print(random.randrange(1 << 31))')}"
events="${5:-kill,outage,fault,full,empty,rollback,skew}"
options=(--fault-server "$2" --events "$events")
status=0
bash "$SOAK" "${options[@]}" "$1" "${3:-2000}" "$seed" || status=1
if command -v node >/dev/null; then
  # Run whatever the first soak gave, so that both servers' figures print.
  bash "$SOAK" --s3 "$(command -v node)" "${options[@]}" "$1" "${3:-2000}" "$seed" || status=1
else
  echo "skipped the S3 soak: node is not installed"
fi
if [[ -n "${BQ_SOAK_DRIVES:-}" ]]; then
  drive_events="token"
  IFS=, read -ra listed <<<"$events"
  for event in "${listed[@]}"; do
    [[ "$event" == empty || "$event" == rollback ]] ||
      drive_events="$drive_events,$event"
  done
  for drive in google onedrive; do
    mock="$BQ_SOAK_DRIVES/bq_google_mock"
    [[ "$drive" == google ]] || mock="$BQ_SOAK_DRIVES/bq_microsoft_mock"
    bash "$SOAK" "--$drive" "$mock" --fault-server "$2" --events "$drive_events" \
      "$BQ_SOAK_DRIVES/bq_invoke_drive_mocks" "${3:-2000}" "$seed" || status=1
  done
fi
exit "$status"
