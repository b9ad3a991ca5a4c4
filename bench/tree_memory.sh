# Sourced by the benchmarks that read a process tree's memory.
# `read_tree PID NAME` sets tree_pss, tree_uss and tree_dirty (its private
# dirty pages; whole MB) of the tree under PID, from
# bench/memory_breakdown.py, and tree_parts, the private dirty MB of each
# kind of process in it ("NAME=MB ...", in the order they are found, those
# of one name summed: the web processes), and keeps its breakdown as
# $BQ_BENCH_SHOTS/NAME.txt when BQ_BENCH_SHOTS is set.
# `median` prints the median of the numbers on its input, one a line;
# `part_medians` the median of each kind of process over the tree_parts on
# its input, one a line ("NAME MB, ...").
tree_pss="" tree_uss="" tree_dirty="" tree_parts=""
read_tree() {
  local report
  report=$(python3 "$(dirname "${BASH_SOURCE[0]}")/memory_breakdown.py" "$1" --top 12)
  [[ -z "${BQ_BENCH_SHOTS:-}" ]] || printf '%s\n' "$report" >"$BQ_BENCH_SHOTS/$2.txt"
  read -r tree_pss tree_uss tree_dirty < <(awk '/^tree:/ { print int($3 + 0.5), int($6 + 0.5), int($9 + 0.5) }' <<<"$report")
  tree_parts=$(sed -n 's/^\(.*\) \[[0-9]*\]: PSS .*, dirty \([0-9.]*\) MB$/\1\t\2/p' <<<"$report" |
    awk -F'\t' '{ name = $1; gsub(/ /, "_", name); if (!(name in mb)) order[++n] = name; mb[name] += $2 }
      END { for (i = 1; i <= n; i++) printf "%s%s=%.1f", (i > 1 ? " " : ""), order[i], mb[order[i]] }')
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
part_medians() {
  local parts name
  parts=$(tr ' ' '\n' | grep =)
  for name in $(cut -d= -f1 <<<"$parts" | awk '!seen[$0]++'); do
    printf '%s %s MB\n' "$name" "$(grep "^$name=" <<<"$parts" | cut -d= -f2 | median)"
  done | paste -sd, | sed 's/,/, /g'
}
