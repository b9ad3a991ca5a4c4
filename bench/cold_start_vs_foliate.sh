#!/usr/bin/env bash
# Cold start to the first painted frame of the library with its books, this
# program against Foliate (the Debian package, run as a black box), on the
# same 1,000 books, under one Xvfb display, both pinned to the same cores,
# in turns (ABAB, the order swapped each round).
#   bench/cold_start_vs_foliate.sh [PROGRAM] [ROUNDS] [BOOKS] [CORES]
# PROGRAM defaults to build/app/brindlequay, ROUNDS to 5, BOOKS to 1000,
# CORES to 0-4.
#
# What is measured, the same way for both: from the launch to the first
# frame on the display in which the first book of the opening view is
# painted (bench/first_paint_probe.py reads that place of the screen until it
# holds the title's anti-aliased text): Foliate's library grid, its first
# cover; this program's opening view (the reading home, whose list of books
# comes from the library query), its first book row. A window that is mapped
# but still blank, or shows only its frame and side bar, does not count.
# Then the PSS and USS of each program's process tree (the web processes
# included), read 3 s and 10 s after that frame, and their private dirty
# pages 3 s after it, in all and by process. PSS shares a library's pages
# among the processes that map them, so it moves with whatever else runs on
# the machine; so does USS, which counts a library's pages that no other
# process maps as the tree's own. The private dirty pages (the heaps, the
# libraries' relocations and globals) are the tree's own writing, and move
# with neither.
#
# The library: the books are made and imported by tools/import_scale.py
# (bq-invoke must be built), and started once by the program so that its
# cover thumbnails are cached as in any later start. They are only ingested,
# so this program indexes them during each measured start, as it does in the
# first minutes after a user's import of 1,000 books; BQ_BENCH_INDEXED=1
# waits for the index first (about 6 minutes more), for the start of a
# library whose import is long done. Foliate is given the
# same books through its own data files: it opens one of them once (its own
# first run writes its library list and the book's record), and the bench
# writes that record again for every other book, with its identifier, title
# and author, and lists them all in its library. Every start is on a fresh
# copy of these prepared data directories.
#
# BQ_BENCH_COVERS=1 measures, for both sides, the first screen of book
# covers instead (bench/cover_screen_probe.py): from the launch to the last
# change of the place where the grid of covers stands, once it holds the
# pictures and has been still for 1.5 s. Foliate opens on its grid; this
# program opens on the reading home, so the probe clicks its Library tab as
# soon as the home's first book row is painted, as a user who goes straight
# to the grid would, and the time still runs from the launch.
#
# BQ_BENCH_SHOTS=DIR keeps a screenshot of each side at its PSS reading
# (DIR/ours.png, DIR/foliate.png) and each side's last memory breakdown by
# mapping (DIR/ours-3s.txt, DIR/ours-10s.txt, ...);
# BQ_BENCH_FAILED_SHOT=FILE the screen when a first frame did not come.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
program=$(realpath "${1:-$root/build/app/brindlequay}")
rounds=${2:-5}
books=${3:-1000}
cores=${4:-0-4}
[[ -x "$program" ]] || { echo "no program at $program" >&2; exit 2; }
for tool in foliate Xvfb dbus-run-session taskset sqlite3; do
  command -v "$tool" >/dev/null || { echo "$tool is missing" >&2; exit 2; }
done
if [[ -z "${BQ_BENCH_IN_SESSION:-}" ]]; then
  source "$root/bench/free_display.sh"
  rerun_in_free_session 240 259 "$0" "$@"
fi
probe=$root/bench/first_paint_probe.py
[[ -z "${BQ_BENCH_COVERS:-}" ]] || probe=$root/bench/cover_screen_probe.py
work=$(mktemp -d)
app_pid=""
cleanup() {
  [[ -z "$app_pid" ]] || { kill -TERM "$app_pid" 2>/dev/null; sleep 1; }
  rm -rf "$work"
}
trap cleanup EXIT
# Both sides run the same way in a container: no bubblewrap sandbox, no GPU.
export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1 LIBGL_ALWAYS_SOFTWARE=1

invoke=${BQ_INVOKE:-$(dirname "$(dirname "$program")")/tools/bq-invoke}
[[ -x "$invoke" ]] || { echo "no bq-invoke at $invoke (BQ_INVOKE)" >&2; exit 2; }
ingest_only=--ingest-only
[[ -z "${BQ_BENCH_INDEXED:-}" ]] || ingest_only=""
python3 "$root/tools/import_scale.py" --books "$books" --bq-invoke "$invoke" \
  --work-dir "$work/import" $ingest_only >"$work/import.log" 2>&1 ||
  { cat "$work/import.log" >&2; exit 1; }
echo "library of $(sqlite3 "$work/import/data/data.db" 'SELECT COUNT(*) FROM books') books" \
  "($(sqlite3 "$work/import/data/data.db" "SELECT COUNT(*) FROM book_index_jobs WHERE status = 'done'") indexed)" \
  "under load $(cut -d' ' -f1-3 /proc/loadavg), pinned to cores $cores"

# Where each side's first book is painted: Foliate's first cover (its grid
# starts at the top left of the window), this program's first book row of
# the reading home.
foliate_rect=(23 69 120 180)
ours_rect=(89 545 300 22)
# The screen of covers: Foliate's grid below its header bar, this program's
# grid of the Library tab below its toolbar (the tab at 31,190), both to
# the foot of the window.
colours=8 what="first frame"
if [[ -n "${BQ_BENCH_COVERS:-}" ]]; then
  colours=200 what="first screen of covers"
  foliate_rect=(0 50 800 500)
  ours_rect=(89 191 785 480 --click 31 190 --ready "${ours_rect[@]}")
fi

source "$root/bench/tree_memory.sh"

# Starts one side on the data prepared in $1; sets `ms`, `pss`, `uss`,
# `dirty` and `parts` (3 s after the frame) and `pss_later` and `uss_later`
# (10 s after it, when this program's deferred start-up work has begun too).
ms="" pss="" uss="" dirty="" parts="" pss_later="" uss_later=""
start_side() {
  local side=$1 home=$2 out pid
  local -a rect cmd
  if [[ $side == ours ]]; then
    rect=("${ours_rect[@]}")
    cmd=("$program" --data-dir "$home/data" --cache-dir "$home/cache" --config-dir "$home/config")
  else
    rect=("${foliate_rect[@]}")
    cmd=(foliate)
  fi
  out=$(XDG_DATA_HOME="$home/share" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" \
    python3 "$probe" "${rect[@]}" --colours "$colours" -- taskset -c "$cores" "${cmd[@]}" \
    2>>"$work/$side.log") || true
  read -r ms pid <<<"$out"
  app_pid=$pid
  if [[ -z "$ms" || "$ms" == - ]]; then
    echo "$side: no first frame" >&2
    [[ -z "${BQ_BENCH_FAILED_SHOT:-}" ]] || import -window root "$BQ_BENCH_FAILED_SHOT"
    tail -20 "$work/$side.log" >&2
    exit 1
  fi
  sleep 3
  [[ -z "${BQ_BENCH_SHOTS:-}" ]] || import -window root "$BQ_BENCH_SHOTS/$side.png"
  read_tree "$pid" "$side-3s"
  pss=$tree_pss uss=$tree_uss dirty=$tree_dirty parts=$tree_parts
  sleep 7
  read_tree "$pid" "$side-10s"
  pss_later=$tree_pss uss_later=$tree_uss
  kill -TERM "$pid" 2>/dev/null || true
  for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
  kill -KILL "$pid" 2>/dev/null || true
  app_pid=""
  # Foliate's web processes and anything else of a side end before the next.
  sleep 0.5
}

# This program: one start on the imported library caches its thumbnails.
mkdir -p "$work/ours/config"
cp -a "$work/import/data" "$work/ours/data"
start_side ours "$work/ours"
echo "prepared this program's data (first start ${ms} ms)"

# Foliate: its own first run on one book, then its record of that book
# written for every book.
mkdir -p "$work/foliate/share" "$work/foliate/config" "$work/foliate/cache"
all_books=("$work/import/books"/*.epub)
first_book=${all_books[0]}
XDG_DATA_HOME="$work/foliate/share" XDG_CONFIG_HOME="$work/foliate/config" \
  XDG_CACHE_HOME="$work/foliate/cache" foliate "$first_book" >>"$work/foliate.log" 2>&1 &
fpid=$!
for _ in $(seq 1 100); do
  ls "$work/foliate/share/com.github.johnfactotum.Foliate/library/uri-store.json" >/dev/null 2>&1 &&
    ls "$work/foliate/cache/com.github.johnfactotum.Foliate/"*.json >/dev/null 2>&1 && break
  sleep 0.1
done
sleep 2
kill -TERM "$fpid" 2>/dev/null || true
wait "$fpid" 2>/dev/null || true
python3 - "$work/foliate" "$work/import/books" <<'EOF'
import glob, json, os, re, sys
home, books = sys.argv[1], sys.argv[2]
data = os.path.join(home, 'share', 'com.github.johnfactotum.Foliate')
cache = os.path.join(home, 'cache', 'com.github.johnfactotum.Foliate')
record = open(os.path.join(data, 'scale-0.json')).read()
located = open(os.path.join(cache, 'scale-0.json')).read()
uris = []
for path in sorted(glob.glob(os.path.join(books, '*.epub'))):
    n = int(re.search(r'(\d+)\.epub$', path).group(1))
    key = f'scale-{n}'
    text = (record.replace('"scale-0"', f'"{key}"').replace('Scale Book 0', f'Scale Book {n}')
            .replace('Author 0', f'Author {n % 97}'))
    open(os.path.join(data, key + '.json'), 'w').write(text)
    open(os.path.join(cache, key + '.json'), 'w').write(located)
    uris.append([key, 'file://' + path])
json.dump({'uris': uris}, open(os.path.join(data, 'library', 'uri-store.json'), 'w'))
print(f"Foliate's library: {len(uris)} books")
EOF
# Foliate writes under the XDG homes: the prepared copy is those homes.

declare -A times=() mems=() mems_later=() uniques=() uniques_later=() dirties=() dirty_parts=()
ratios_ms=() ratios_pss=() ratios_uss=() ratios_dirty=()
for side in ours foliate; do
  times[$side]="" mems[$side]="" mems_later[$side]="" uniques[$side]="" uniques_later[$side]=""
  dirties[$side]="" dirty_parts[$side]=""
done
# One start of each, not counted: the page cache holds both programs' files.
for side in ours foliate; do
  rm -rf "$work/run" && cp -a "$work/$side" "$work/run"
  start_side "$side" "$work/run"
done
for round in $(seq 1 "$rounds"); do
  order=(ours foliate)
  ((round % 2)) || order=(foliate ours)
  declare -A r_ms=() r_pss=() r_later=() r_uss=() r_uss_later=() r_dirty=() r_parts=()
  for side in "${order[@]}"; do
    rm -rf "$work/run" && cp -a "$work/$side" "$work/run"
    start_side "$side" "$work/run"
    r_ms[$side]=$ms r_pss[$side]=$pss r_later[$side]=$pss_later
    r_uss[$side]=$uss r_uss_later[$side]=$uss_later r_dirty[$side]=$dirty r_parts[$side]=$parts
    times[$side]+="$ms " mems[$side]+="$pss " mems_later[$side]+="$pss_later "
    uniques[$side]+="$uss " uniques_later[$side]+="$uss_later " dirties[$side]+="$dirty "
    dirty_parts[$side]+="$parts"$'\n'
  done
  ratios_ms+=("$(awk -v a="${r_ms[ours]}" -v b="${r_ms[foliate]}" 'BEGIN { printf "%.2f", a / b }')")
  ratios_pss+=("$(awk -v a="${r_pss[ours]}" -v b="${r_pss[foliate]}" 'BEGIN { printf "%.2f", a / b }')")
  ratios_uss+=("$(awk -v a="${r_uss[ours]}" -v b="${r_uss[foliate]}" 'BEGIN { printf "%.2f", a / b }')")
  ratios_dirty+=("$(awk -v a="${r_dirty[ours]}" -v b="${r_dirty[foliate]}" 'BEGIN { printf "%.2f", a / b }')")
  echo "round $round (${order[*]}): $what ours ${r_ms[ours]} ms, Foliate ${r_ms[foliate]} ms;" \
    "PSS ours ${r_pss[ours]} MB, Foliate ${r_pss[foliate]} MB" \
    "(10 s after: ${r_later[ours]} MB, ${r_later[foliate]} MB);" \
    "USS ours ${r_uss[ours]} MB, Foliate ${r_uss[foliate]} MB" \
    "(10 s after: ${r_uss_later[ours]} MB, ${r_uss_later[foliate]} MB);" \
    "private dirty ours ${r_dirty[ours]} MB, Foliate ${r_dirty[foliate]} MB" \
    "(by process: ours ${r_parts[ours]}; Foliate ${r_parts[foliate]})"
done
m() { tr ' ' '\n' <<<"$1" | grep . | median; }
echo "median $what with books: ours $(m "${times[ours]}") ms, Foliate $(m "${times[foliate]}") ms," \
  "ratio $(printf '%s\n' "${ratios_ms[@]}" | median)"
echo "median PSS of the tree 3 s later: ours $(m "${mems[ours]}") MB, Foliate $(m "${mems[foliate]}") MB," \
  "ratio $(printf '%s\n' "${ratios_pss[@]}" | median)"
echo "median PSS 10 s after the frame: ours $(m "${mems_later[ours]}") MB, Foliate $(m "${mems_later[foliate]}") MB"
echo "median USS of the tree 3 s later: ours $(m "${uniques[ours]}") MB, Foliate $(m "${uniques[foliate]}") MB," \
  "ratio $(printf '%s\n' "${ratios_uss[@]}" | median)"
echo "median USS 10 s after the frame: ours $(m "${uniques_later[ours]}") MB, Foliate $(m "${uniques_later[foliate]}") MB"
echo "median private dirty of the tree 3 s later: ours $(m "${dirties[ours]}") MB," \
  "Foliate $(m "${dirties[foliate]}") MB, ratio $(printf '%s\n' "${ratios_dirty[@]}" | median)"
# The tree's private dirty moves with the phase of this program's indexing
# at the reading (its window process's share); each process's own median
# shows what a change did to the others.
echo "median private dirty by process 3 s later: ours $(part_medians <<<"${dirty_parts[ours]}");" \
  "Foliate $(part_medians <<<"${dirty_parts[foliate]}")"
echo "load at the end $(cut -d' ' -f1-3 /proc/loadavg)"
