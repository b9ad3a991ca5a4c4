# Sourced by the tests that meet the feedback and update services as a
# user's installation would: the test runs again inside a private mount and
# network namespace (root only), where /etc/hosts maps the service hosts to
# 127.0.0.1, the loopback service listens there on 443, and the system CA
# bundle (bind-mounted) holds the test CA.
#
#   enter_service_namespace "$@"        at the top, before anything else runs
#   start_service MOCK HOST [HOST...]   then: the service, answering for the hosts
#
# Gives WORK (removed on exit), fail, and control PATH BODY, which scripts
# the service for the first host.
enter_service_namespace() {
  if [[ "${BQ_SERVICE_NAMESPACE:-}" != 1 ]]; then
    if [[ $(id -u) != 0 ]]; then
      echo "needs root for the private namespaces" >&2
      exit 1
    fi
    BQ_SERVICE_NAMESPACE=1 exec unshare --mount --net --fork bash "$0" "$@"
  fi
  WORK=$(mktemp -d "${TMPDIR:-/tmp}/bq-service-ns.XXXXXX")
  trap cleanup EXIT
}

MOCK_PID=
cleanup() {
  if [[ -n "$MOCK_PID" ]]; then
    kill "$MOCK_PID" 2>/dev/null || true
    wait "$MOCK_PID" 2>/dev/null || true
  fi
  rm -rf "$WORK"
}
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

start_service() {
  local mock=$1
  shift
  SERVICE_HOST=$1
  local host_args=()
  for host in "$@"; do host_args+=(--host "$host"); done
  ip link set lo up
  printf '127.0.0.1 localhost %s\n' "$*" >"$WORK/hosts"
  mount --bind "$WORK/hosts" /etc/hosts
  python3 "$mock" --dir "$WORK/service" --port 443 "${host_args[@]}" >"$WORK/mock.out" 2>"$WORK/mock.err" &
  MOCK_PID=$!
  for _ in $(seq 100); do
    grep -q '^listening' "$WORK/mock.out" 2>/dev/null && break
    sleep 0.1
  done
  grep -q '^listening 443' "$WORK/mock.out" || fail "service did not start: $(cat "$WORK/mock.err")"
  mount --bind "$WORK/service/bundle.crt" /etc/ssl/certs/ca-certificates.crt
}

control() { curl -sf -X POST --data-binary "$2" "https://$SERVICE_HOST/_mock/$1"; }
