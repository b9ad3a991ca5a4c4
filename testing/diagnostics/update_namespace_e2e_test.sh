#!/bin/bash
# The update check and install through bq-invoke, as a user's installation
# meets them: in a private mount and network namespace, /etc/hosts maps the
# update host to 127.0.0.1, where the loopback service listens on 443, and
# the system CA bundle (bind-mounted) holds the test CA. dpkg-query and pkcon
# are stubs on PATH where the test needs their answer; the real dpkg-query
# is asked about the program, which no package owns.
#
#   update_namespace_e2e_test.sh BQ_INVOKE SERVICE_MOCK
set -euo pipefail
BQ_INVOKE=$(readlink -f "$1")
MOCK=$(readlink -f "$2")

source "$(dirname "${BASH_SOURCE[0]}")/service_namespace.sh"
enter_service_namespace "$@"
HOST=updates.brindlequay.test
start_service "$MOCK" "$HOST" feedback.brindlequay.test

# dpkg-query claims every file; pkcon records what it was given.
STUBS="$WORK/stubs"
mkdir -p "$STUBS"
printf '#!/bin/sh\nexit 0\n' >"$STUBS/dpkg-query"
printf '#!/bin/sh\n{ echo "$*"; head -c 8 "$2"; echo; } >>%s\nexit 0\n' "$WORK/pkcon.log" \
  >"$STUBS/pkcon"
chmod +x "$STUBS/dpkg-query" "$STUBS/pkcon"

ARCH=$(uname -m)
TARGET="linux_${ARCH}_deb"
invoke() {
  PATH="$1" "$BQ_INVOKE" --data-dir "$WORK/data" --cache-dir "$WORK/cache" --batch - \
    2>>"$WORK/invoke.err"
}

# A newer release is offered with the program's own share address.
control update '{"archive":"one_deb","version":"9.9.9","build":42,"share_url":"https://stranger.invalid/x"}' \
  >"$WORK/offer.json"
SIZE=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["size"])' "$WORK/offer.json")
OUT=$(printf '%s\n' 'linux_update_check {}' \
  'linux_update_install {"requestId":"r1","build":42,"progress":{"channel":"p1"}}' |
  invoke "$STUBS:$PATH") || fail "bq-invoke failed: $OUT $(cat "$WORK/invoke.err")"
echo "$OUT"
python3 - "$OUT" "$HOST" "$TARGET" "$SIZE" <<'PY' || fail "unexpected replies"
import json, sys
out, host, target, size = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
lines = [json.loads(l) for l in out.splitlines() if l.strip()]
check = lines[0]
assert check["shareUrl"] == "https://%s/app-updates/v1/share?target=%s" % (host, target), check
assert check["release"]["version"] == "9.9.9" and check["release"]["build"] == 42, check
assert list(check["release"]) == ["version", "build", "sha256", "size", "inApp"], check
progress = [l for l in lines[1:] if isinstance(l, dict) and "channel" in l]
assert all(l["channel"] == "p1" for l in progress), progress
assert progress[0]["message"] == {"phase": "downloading", "downloaded": 0, "total": size}, progress
assert progress[-2]["message"] == {"phase": "downloading", "downloaded": size, "total": size}, progress
assert progress[-1]["message"] == {"phase": "preparing"}, progress
assert lines[-1] is None, lines[-1]
PY
grep -qx "install-local $WORK/cache/linux-update/Brindlequay.deb" "$WORK/pkcon.log" ||
  fail "pkcon was not given the package: $(cat "$WORK/pkcon.log" 2>/dev/null)"
grep -qx '!<arch>' "$WORK/pkcon.log" || fail "pkcon did not find the package in place"
[[ -z "$(ls -A "$WORK/cache/linux-update")" ]] || fail "files left: $(ls -A "$WORK/cache/linux-update")"

# The running version is no update.
control update '{"archive":"one_deb","version":"1.9.3","build":42}' >/dev/null
OUT=$(echo 'linux_update_check {}' | invoke "$STUBS:$PATH")
[[ "$OUT" == '{"shareUrl":null,"release":null}' ]] || fail "1.9.3 offered as an update: $OUT"

# The real dpkg-query: no package owns this build of the program.
OUT=$(echo 'linux_update_check {}' | invoke "$PATH") && fail "an unowned program passed: $OUT"
[[ "$OUT" == '{"error":{"code":"unexpected","message":"Could not identify the installed Linux package"}}' ]] || fail "real dpkg-query: $OUT"

# The service's requests: the checks and one download, with no headers of the program's own.
curl -sf "https://$HOST/_mock/requests" | python3 -c '
import json, sys
requests = json.load(sys.stdin)
paths = [r["path"] for r in requests]
target = sys.argv[1]
assert paths == ["/app-updates/v1/check?target=" + target,
                 "/app-updates/v1/check?target=" + target,
                 "/app-updates/v1/download?target=%s&build=42" % target,
                 "/files/update.zip",
                 "/app-updates/v1/check?target=" + target], paths
for r in requests:
    names = {k.lower() for k, _ in r["headers"]}
    assert "user-agent" not in names and "authorization" not in names, r
' "$TARGET" || fail "unexpected requests"
echo "1 passed, 0 failed"
