# Sourced by the end-to-end scripts: one bq-invoke process kept alive for a
# whole scenario and driven line by line through two FIFOs, so that a reply
# (a session id) can be read before the next call is written.
#   start_invoke_session DIR STDERR_FILE BQ_INVOKE ARGS...
# starts it (its standard error goes to STDERR_FILE) and sets invoke_pid;
# `send CALL` writes one "NAME JSON" line; `reply` sets `got` to the next
# reply line, skipping events; `stop_invoke_session` closes its input and
# waits for it to end.
start_invoke_session() {
  local dir=$1 errors=$2
  shift 2
  mkfifo "$dir/pipe_in" "$dir/pipe_out"
  "$@" --batch - <"$dir/pipe_in" >"$dir/pipe_out" 2>>"$errors" &
  invoke_pid=$!
  exec 3>"$dir/pipe_in" 4<"$dir/pipe_out"
}
send() { echo "$1" >&3; }
reply() {
  local line
  while IFS= read -r line <&4; do
    [[ "$line" == '{"event"'* ]] && continue
    got=$line
    return 0
  done
  echo "bq-invoke ended early"; exit 1
}
stop_invoke_session() {
  exec 3>&- 4<&-
  wait "$invoke_pid" || true
  invoke_pid=""
}
