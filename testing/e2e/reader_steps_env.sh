# Sourced by the end-to-end tests that drive the reader through steps
# (bq-reader-steps-e2e): with DRIVER and BQ_INVOKE as $1 and $2, it checks
# the tools named in `tools`, makes the scratch folder $dir (kept when a
# check fails), and defines fail, invoke (bq-invoke on the library in
# $dir/app), uuid_of TITLE, spine_step_of EPUB TEXT (the spine step, 2n + 2,
# of the first section whose document holds TEXT) and run_steps STEPS
# BOOK..., which runs the steps on the books (LABEL=UUID) and sets `line` to
# the positions they recorded.
driver=$1
bq=$2
for tool in "${tools[@]}"; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing"; exit 77; }
done
dir=$(mktemp -d)
source "$(dirname "${BASH_SOURCE[0]}")/../secrets/remove_private_tree.sh"
cleanup() { [[ ${keep:-0} == 1 ]] || remove_private_tree "$dir"; }
trap cleanup EXIT
source "$(dirname "${BASH_SOURCE[0]}")/web_view_env.sh"
fail() {
  keep=1
  echo "FAIL: $*"
  echo "log kept in $dir"
  exit 1
}
data="$dir/app"
invoke() { "$bq" --data-dir "$data" --cache-dir "$dir/cache" "$@" 2>>"$dir/invoke.log"; }
uuid_of() { python3 -c 'import sqlite3, sys; print(sqlite3.connect(sys.argv[1]).execute("SELECT uuid FROM books WHERE title = ?", (sys.argv[2],)).fetchone()[0])' "$data/data.db" "$1"; }
spine_step_of() {
  python3 - "$1" "$2" <<'PY'
import re, sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
opf_name = next(n for n in z.namelist() if n.endswith('.opf'))
opf = z.read(opf_name).decode()
hrefs = {}
for item in re.findall(r'<item\s[^>]*>', opf):
    hrefs[re.search(r'id="([^"]+)"', item).group(1)] = re.search(r'href="([^"]+)"', item).group(1)
base = opf_name.rsplit('/', 1)[0] + '/' if '/' in opf_name else ''
for i, idref in enumerate(re.findall(r'<itemref\s[^>]*idref="([^"]+)"', opf)):
    if sys.argv[2] in z.read(base + hrefs[idref]).decode():
        print(2 * i + 2)
        break
PY
}
run_steps() {
  local steps=$1 book status=0
  shift
  local books=()
  for book in "$@"; do books+=(--book "$book"); done
  timeout 280 "$driver" --data-dir "$data" --cache-dir "$dir/cache" --config-dir "$dir/config" --shots "$dir/shots" \
    "${books[@]}" --steps "$steps" >"$dir/log" 2>&1 || status=$?
  line=$(grep -E '^\[bench\] \{' "$dir/log" | tail -1 || true)
  if [[ $status -ne 0 || -z "$line" ]]; then
    cat "$dir/log"
    fail "the reader steps did not complete"
  fi
  line=${line#\[bench\] }
}
