#!/usr/bin/env bash
# Opening books from the desktop with the installed program, under Xvfb on a
# private session bus and data home: the time from `xdg-open` of a new EPUB
# to its reading location being recorded, for a cold start and into the
# running program. The reader records the location 800 ms after the first
# page is laid out, so the page shows that much earlier than the figures.
#   bench/desktop_open_bench.sh [BUILD_DIR] [RUNS]
# BUILD_DIR defaults to build; RUNS to 5. Prints each run and the medians in
# milliseconds.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build}
runs=${2:-5}
for tool in xdg-open xdg-mime Xvfb dbus-launch pandoc sqlite3; do
  command -v "$tool" >/dev/null || { echo "$tool is missing" >&2; exit 2; }
done
work=$(mktemp -d)
app_id=com.morvai.brindlequay
program="$work/root/usr/bin/brindlequay"
xvfb_pid="" bus_pid=""
pids() { local p; for p in /proc/[0-9]*; do [[ "$(readlink "$p/exe" 2>/dev/null)" == "$program" ]] && echo "${p#/proc/}"; done; return 0; }
stop() {
  local p
  for p in $(pids); do kill -TERM "$p" 2>/dev/null || true; done
  for _ in $(seq 1 50); do [[ -z "$(pids)" ]] && break; sleep 0.2; done
}
trap 'stop; [[ -n "$bus_pid" ]] && kill "$bus_pid"; [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid"; rm -rf "$work"' EXIT

DESTDIR="$work/root" cmake --install "$build" --prefix /usr --strip >/dev/null
source "$root/bench/free_display.sh"
start_free_display 260 299
eval "$(dbus-launch --sh-syntax)"
bus_pid="$DBUS_SESSION_BUS_PID"
export XDG_DATA_DIRS="$work/root/usr/share:/usr/share" XDG_CURRENT_DESKTOP=GNOME PATH="$work/root/usr/bin:$PATH"
export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1 LIBGL_ALWAYS_SOFTWARE=1
update-mime-database "$work/root/usr/share/mime"

now_ms() { echo $(($(date +%s%N) / 1000000)); }
printf '# One\n\nThe tide came in over the quay at dusk.\n' >"$work/one.md"
# Opens a new book titled $1 in the data home $2; prints the milliseconds.
open_ms() {
  local title=$1 home=$2 begin
  pandoc "$work/one.md" --metadata title="$title" -o "$work/$title.epub"
  begin=$(now_ms)
  XDG_DATA_HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" \
    xdg-open "$work/$title.epub" >>"$work/log" 2>&1
  for _ in $(seq 1 3000); do
    [[ -n "$(sqlite3 "$home/$app_id/data.db" "SELECT s.last_cfi FROM books b JOIN book_stats s
        ON s.book_uuid = b.uuid WHERE b.title = '$title' AND s.last_cfi IS NOT NULL" 2>/dev/null)" ]] &&
      { echo $(($(now_ms) - begin)); return; }
    sleep 0.01
  done
  echo "the book $title was not opened" >&2; tail -20 "$work/log" >&2; exit 1
}
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
cold=() warm=()
for i in $(seq 1 "$runs"); do
  home="$work/home$i"
  mkdir -p "$home/config"
  XDG_DATA_HOME="$home" XDG_CONFIG_HOME="$home/config" xdg-mime default "$app_id.desktop" application/epub+zip
  cold+=("$(open_ms "Cold $i" "$home")")
  sleep 1
  warm+=("$(open_ms "Warm $i" "$home")")
  stop
  echo "run $i: cold ${cold[-1]} ms, into the running program ${warm[-1]} ms"
done
echo "median: cold $(printf '%s\n' "${cold[@]}" | median) ms, into the running program $(printf '%s\n' "${warm[@]}" | median) ms"
