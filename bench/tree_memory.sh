# Sourced by the benchmarks that read a process tree's memory.
# `read_tree PID NAME` sets tree_pss, tree_uss and tree_dirty (its private
# dirty pages; whole MB) of the tree under PID, from
# bench/memory_breakdown.py, and keeps its breakdown as
# $BQ_BENCH_SHOTS/NAME.txt when BQ_BENCH_SHOTS is set.
# `median` prints the median of the numbers on its input, one a line.
tree_pss="" tree_uss="" tree_dirty=""
read_tree() {
  local report
  report=$(python3 "$(dirname "${BASH_SOURCE[0]}")/memory_breakdown.py" "$1" --top 12)
  [[ -z "${BQ_BENCH_SHOTS:-}" ]] || printf '%s\n' "$report" >"$BQ_BENCH_SHOTS/$2.txt"
  read -r tree_pss tree_uss tree_dirty < <(awk '/^tree:/ { print int($3 + 0.5), int($6 + 0.5), int($9 + 0.5) }' <<<"$report")
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
