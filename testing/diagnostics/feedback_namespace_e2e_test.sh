#!/bin/bash
# The two feedback uploads through bq-invoke, as a user's installation
# meets them: in a private mount and network namespace, /etc/hosts maps the
# feedback host to 127.0.0.1, where the loopback service listens on 443, and
# the system CA bundle (bind-mounted) holds the test CA. A crash report
# written by the crash hook is posted byte for byte with the four headers
# and stays listed; the diagnostics bundle is posted and leaves no file in
# the temporary directory, on success and on a 503.
#
#   feedback_namespace_e2e_test.sh BQ_INVOKE CRASH_CHILD SERVICE_MOCK
set -euo pipefail
BQ_INVOKE=$(readlink -f "$1")
CRASH_CHILD=$(readlink -f "$2")
MOCK=$(readlink -f "$3")

source "$(dirname "${BASH_SOURCE[0]}")/service_namespace.sh"
enter_service_namespace "$@"
HOST=feedback.brindlequay.test
start_service "$MOCK" "$HOST"

mkdir -p "$WORK/tmp"
invoke() {
  TMPDIR="$WORK/tmp" "$BQ_INVOKE" --data-dir "$WORK/data" --cache-dir "$WORK/cache" --batch - \
    2>>"$WORK/invoke.err"
}
(HOME="$WORK" "$CRASH_CHILD" "$WORK/data/crash_reports" throw 2>/dev/null) || true
REPORT=$(ls "$WORK/data/crash_reports")
ID=${REPORT%.json}
ENV='{"app_version":"7.7.7","core_version":"x","platform":"linux","os_version":"o","webview_version":"w","abi":"x86_64","device_model":"x86_64","locale":"en"}'

OUT=$(printf '%s\n' "send_crash_report {\"reportId\":\"$ID\"}" 'list_crash_reports {}' \
  "send_diagnostic_report {\"environment\":$ENV}" | invoke) || fail "bq-invoke failed: $OUT"
[[ "$(sed -n 1p <<<"$OUT")" == '"ok"' ]] || fail "crash report: $OUT"
sed -n 2p <<<"$OUT" | grep -q "\"id\":\"$ID\"" || fail "the sent report is no longer listed: $OUT"
[[ "$(sed -n 3p <<<"$OUT")" == '"ok"' ]] || fail "diagnostics: $OUT"
[[ -z "$(ls -A "$WORK/tmp")" ]] || fail "left in the temporary directory: $(ls -A "$WORK/tmp")"

control reply '{"path":"/api/v1/feedback/diagnostics","status":503,"body":"busy"}' >/dev/null
OUT=$(echo "send_diagnostic_report {\"environment\":$ENV}" | invoke) && fail "a 503 passed: $OUT"
[[ "$OUT" == '{"error":{"code":"service_http_status","message":"HTTP 503","http_status":"503"}}' ]] || fail "503: $OUT"
[[ -z "$(ls -A "$WORK/tmp")" ]] || fail "left after the 503: $(ls -A "$WORK/tmp")"

curl -sf "https://$HOST/_mock/requests" >"$WORK/requests.json"
python3 - "$WORK/requests.json" "$WORK/data/crash_reports/$REPORT" "$WORK/bundle.zip" <<'PY' ||
import base64, json, sys
requests = json.load(open(sys.argv[1]))
assert [r["path"] for r in requests] == ["/api/v1/feedback/crashes", "/api/v1/feedback/diagnostics",
                                         "/api/v1/feedback/diagnostics"], requests
crash, bundle = requests[0], requests[1]
assert base64.b64decode(crash["body"]) == open(sys.argv[2], "rb").read(), "crash body differs"
headers = [(k.lower(), v) for k, v in crash["headers"]]
ours = [h for h in headers if h[0].startswith("x-brindlequay-") or h[0] == "content-type"]
names = [k for k, _ in ours]
assert names == ["content-type", "x-brindlequay-platform", "x-brindlequay-app-version",
                 "x-brindlequay-os-version", "x-brindlequay-device"], names
assert dict(ours)["content-type"] == "application/json; charset=utf-8"
assert dict(ours)["x-brindlequay-platform"] == "linux"
assert dict(ours)["x-brindlequay-app-version"] == "1.9.3"
assert dict(ours)["x-brindlequay-device"] in ("x86_64", "aarch64")
bh = {k.lower(): v for k, v in bundle["headers"]}
assert bh["content-type"] == "application/zip" and bh["x-brindlequay-app-version"] == "7.7.7", bh
open(sys.argv[3], "wb").write(base64.b64decode(bundle["body"]))
PY
  fail "unexpected requests"
[[ "$(unzip -Z1 "$WORK/bundle.zip")" == $'summary.json\ncloud-sync.json' ]] || fail "bundle entries"
echo "1 passed, 0 failed"
