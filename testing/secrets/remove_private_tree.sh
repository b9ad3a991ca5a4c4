# Sourced by the tests that give a session a HOME or XDG_RUNTIME_DIR of its
# own. What that session's bus started may outlive it: the desktop portal,
# pulled in by other desktop programs installed beside this one, mounts its
# document store (a FUSE file system) at run/doc (or cache/doc without a
# runtime folder), and a plain rm -rf then
# fails on it. `remove_private_tree DIR` unmounts what is mounted under DIR
# and removes DIR; when something is left, it stops the processes whose
# folders lie under DIR (not the caller's own children, which the caller
# stops itself) and tries once more. The web view's own processes flush
# their storage into the data directory a moment after the program exits,
# so a removal that raced them is retried for a few seconds first. It never
# fails: a clean-up must not
# fail a test that passed; what it could not remove is named on stderr.

# This shell and the processes it runs under (a test that runs itself again
# inside a session bus of its own, with its folders under the tree, is
# below that bus's dbus-run-session).
own_lineage() {
  local pid=$BASHPID
  echo "$$"
  while [[ -n "$pid" && "$pid" != 0 && "$pid" != 1 ]]; do
    echo "$pid"
    pid=$(ps -o ppid= -p "$pid" 2>/dev/null | tr -d ' ')
  done
}

# The processes (other than this shell and those it runs under) whose HOME,
# XDG_RUNTIME_DIR or XDG_CACHE_HOME lies under $1 (the portal keeps its
# store in the cache folder when there is no runtime folder).
private_tree_pids() {
  local dir=$1 p line lineage
  lineage=" $(own_lineage | tr '\n' ' ') "
  for p in /proc/[0-9]*; do
    [[ "$lineage" == *" ${p#/proc/} "* ]] && continue
    while IFS= read -r -d '' line; do
      case "$line" in
        XDG_RUNTIME_DIR=* | HOME=* | XDG_CACHE_HOME=*)
          line=${line#*=}
          if [[ "$line" == "$dir" || "$line" == "$dir"/* ]]; then
            echo "${p#/proc/}"
            break
          fi
          ;;
      esac
    done 2>/dev/null <"$p/environ" || true
  done
  return 0
}

# Mount points under $1, deepest first.
private_tree_mounts() {
  local dir=$1
  awk -v dir="$dir" '{
      # Octal escapes of the mount point (a space is \040).
      path = $5; gsub(/\\040/, " ", path)
      if (path == dir || index(path, dir "/") == 1) print path
    }' /proc/self/mountinfo | awk '{ print length($0) "\t" $0 }' | sort -rn | cut -f2-
}

# Unmounts whatever is mounted under $1.
unmount_private_tree() {
  local mount
  while IFS= read -r mount; do
    [[ -n "$mount" ]] || continue
    fusermount3 -u "$mount" 2>/dev/null || fusermount -u "$mount" 2>/dev/null ||
      umount "$mount" 2>/dev/null || umount -l "$mount" 2>/dev/null ||
      fusermount -uz "$mount" 2>/dev/null || true
  done < <(private_tree_mounts "$1")
}

# Stops the processes whose folders lie under $1 (the caller's own
# children excepted, which the caller stops itself): TERM, then KILL a
# second later. Needs no folder left under $1.
stop_private_tree_processes() {
  local dir=$1 pid signal sent
  for signal in TERM KILL; do
    sent=""
    for pid in $(private_tree_pids "$dir"); do
      [[ "$(ps -o ppid= -p "$pid" 2>/dev/null | tr -d ' ')" == "$$" ]] && continue
      kill "-$signal" "$pid" 2>/dev/null && sent=1
    done
    [[ -n "$sent" ]] || break
    [[ $signal == TERM ]] && sleep 1
  done
  return 0
}

remove_private_tree() {
  local dir=$1
  [[ -n "$dir" && -d "$dir" ]] || return 0
  dir=$(cd "$dir" && pwd -P) || return 0
  unmount_private_tree "$dir"
  local try
  for try in 1 2 3 4 5 6 7 8 9 10; do
    rm -rf "$dir" 2>/dev/null || true
    [[ -e "$dir" ]] || return 0
    sleep 0.3
  done
  # Something still writes there or mounted its store again: stop what the
  # session started and retry.
  stop_private_tree_processes "$dir"
  unmount_private_tree "$dir"
  rm -rf "$dir" 2>/dev/null || true
  if [[ -e "$dir" ]]; then
    echo "clean-up: could not remove all of $dir" >&2
  fi
  return 0
}
