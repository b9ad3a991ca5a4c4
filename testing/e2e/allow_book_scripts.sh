# Sourced by the window tests and benchmarks of book scripts, after they
# define `invoke` (bq-invoke on the program's data) and WORK: turns on
# "Allow scripts in books" for every book in the stored reader theme.
allow_book_scripts() {
  local theme
  theme=$(invoke get_reader_theme | grep -v '^{"event"') || return 1
  python3 -c 'import json,sys; t=json.loads(json.loads(sys.argv[1])); t["allowJavaScript"]=True; print(json.dumps({"json": json.dumps(t)}))' "$theme" >"$WORK/theme.json" || return 1
  invoke update_reader_theme "$(cat "$WORK/theme.json")" >/dev/null
}
