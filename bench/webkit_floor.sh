#!/usr/bin/env bash
# What the web engine costs any program built on it, beside this program:
# bench/webkit_floor_probe.c (one window, one web view, one line of text)
# and this program on the same library, each started ROUNDS times under one
# Xvfb display, pinned to the same cores, in turns: the first frame with
# the text (bench/first_paint_probe.py, as the cold start bench reads it)
# and the PSS and USS of each process tree 3 s and 10 s after it, with each
# side's breakdown by process and mapping.
#   bench/webkit_floor.sh [PROGRAM] [ROUNDS] [BOOKS] [CORES]
# PROGRAM defaults to build/app/brindlequay, ROUNDS to 3, BOOKS to 1000
# (imported and indexed first by tools/import_scale.py, as a library whose
# import is long done), CORES to 0-4. BQ_BENCH_SHOTS=DIR keeps the last
# breakdowns (DIR/floor-3s.txt, DIR/ours-10s.txt, ...).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
program=$(realpath "${1:-$root/build/app/brindlequay}")
rounds=${2:-3}
books=${3:-1000}
cores=${4:-0-4}
[[ -x "$program" ]] || { echo "no program at $program" >&2; exit 2; }
if [[ -z "${BQ_BENCH_IN_SESSION:-}" ]]; then
  source "$root/bench/free_display.sh"
  rerun_in_free_session 260 279 "$0" "$@"
fi
work=$(mktemp -d)
app_pid=""
cleanup() {
  [[ -z "$app_pid" ]] || kill -TERM "$app_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1 LIBGL_ALWAYS_SOFTWARE=1

cc -O2 -o "$work/floor" "$root/bench/webkit_floor_probe.c" \
  $(pkg-config --cflags --libs webkit2gtk-4.1 gtk+-3.0)
invoke=${BQ_INVOKE:-$(dirname "$(dirname "$program")")/tools/bq-invoke}
python3 "$root/tools/import_scale.py" --books "$books" --bq-invoke "$invoke" \
  --work-dir "$work/import" >"$work/import.log" 2>&1 ||
  { cat "$work/import.log" >&2; exit 1; }
mkdir -p "$work/ours/config"
cp -a "$work/import/data" "$work/ours/data"

source "$root/bench/tree_memory.sh"

# One start of $1; prints "ms pss3 uss3 pss10 uss10".
start_side() {
  local side=$1 out ms pid p3 u3
  local -a rect cmd
  if [[ $side == ours ]]; then
    rm -rf "$work/run" && cp -a "$work/ours" "$work/run"
    rect=(89 545 300 22)
    cmd=("$program" --data-dir "$work/run/data" --cache-dir "$work/run/cache"
      --config-dir "$work/run/config")
  else
    rect=(0 0 300 40)
    cmd=("$work/floor")
  fi
  out=$(python3 "$root/bench/first_paint_probe.py" "${rect[@]}" --colours 8 -- \
    taskset -c "$cores" "${cmd[@]}" 2>>"$work/$side.log") || true
  read -r ms pid <<<"$out"
  [[ -n "$ms" && "$ms" != - ]] || { echo "$side: no first frame" >&2; exit 1; }
  app_pid=$pid
  sleep 3
  read_tree "$pid" "$side-3s"
  p3=$tree_pss u3=$tree_uss
  sleep 7
  read_tree "$pid" "$side-10s"
  echo "$ms $p3 $u3 $tree_pss $tree_uss"
  kill -TERM "$pid" 2>/dev/null || true
  for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
  kill -KILL "$pid" 2>/dev/null || true
  app_pid=""
  sleep 0.5
}

echo "library of $books books, indexed; pinned to cores $cores; load $(cut -d' ' -f1-3 /proc/loadavg)"
start_side ours >/dev/null
start_side floor >/dev/null
declare -A all=()
for round in $(seq 1 "$rounds"); do
  order=(ours floor)
  ((round % 2)) || order=(floor ours)
  for side in "${order[@]}"; do
    read -r ms p3 u3 p10 u10 < <(start_side "$side")
    echo "round $round $side: first frame $ms ms; PSS $p3 MB, USS $u3 MB (10 s after: $p10 MB, $u10 MB)"
    all[$side]+="$ms $p3 $u3 $p10 $u10"$'\n'
  done
done
for side in floor ours; do
  m=()
  for column in 1 2 3 4 5; do
    m+=("$(printf '%s' "${all[$side]}" | awk -v c="$column" 'NF { print $c }' | median)")
  done
  echo "median $side: first frame ${m[0]} ms; PSS ${m[1]} MB, USS ${m[2]} MB" \
    "(10 s after: ${m[3]} MB, ${m[4]} MB)"
done
echo "load at the end $(cut -d' ' -f1-3 /proc/loadavg)"
