#!/usr/bin/env bash
# End to end in the real program: the sample Moby-Dick as published, whose
# sheet sets the body in its embedded STIX faces (CFF-based OpenType files,
# `font-family: 'Stix', serif`) and the paragraphs in the generic serif on a
# portrait screen, in sans-serif on a landscape one. With the book's own
# fonts kept (the default) and two pages side by side, each page portrait,
# chapter 1 opens as its sheet asks for a portrait page: the page is drawn
# exactly as in a copy whose sheet sets the paragraphs in serif without
# conditions, and not as in one that sets them in sans-serif. The STIX faces
# are in use (a copy without them is drawn otherwise), and a copy whose
# font files cannot be read falls back to the declared serif: it is drawn
# exactly as the copy without the faces.
#   reader_book_fonts_e2e_test.sh DRIVER BQ_INVOKE BOOK
set -euo pipefail
tools=(python3 compare)
book=$3
[[ -f $book ]] || { echo "SKIP: $book is missing"; exit 77; }
source "$(dirname "${BASH_SOURCE[0]}")/reader_steps_env.sh" "$@"

# The copies: the book's sheet and font files changed, each under a title
# of its own.
spine_step=$(python3 - "$book" "$dir" <<'PY'
import re, sys, zipfile
src, out = sys.argv[1], sys.argv[2]
z = zipfile.ZipFile(src)
css_name = next(n for n in z.namelist() if n.endswith('stylesheet.css'))
opf_name = next(n for n in z.namelist() if n.endswith('.opf'))
css = z.read(css_name).decode()
orientation = re.compile(r'@media all and \(orientation:(portrait|landscape)\)\s*\{\s*p \{ font-family: (serif|sans-serif); \}\s*\}')
assert len(orientation.findall(css)) == 2, 'the sheet has changed'
faces = re.compile(r'@font-face\s*\{[^}]*\}')
assert len(faces.findall(css)) == 4, 'the sheet has changed'
copies = {
    'serif': {'css': orientation.sub('', css) + '\np { font-family: serif; }\n'},
    'sans': {'css': orientation.sub('', css) + '\np { font-family: sans-serif; }\n'},
    'no-faces': {'css': faces.sub('', css)},
    'broken-faces': {'fonts': b'not a font at all'},
}
for name, change in copies.items():
    with zipfile.ZipFile(f'{out}/{name}.epub', 'w') as w:
        for info in z.infolist():
            data = z.read(info)
            if info.filename == css_name and 'css' in change:
                data = change['css'].encode()
            elif info.filename.endswith('.otf') and 'fonts' in change:
                data = change['fonts']
            elif info.filename == opf_name:
                data = re.sub(rb'(<dc:title[^>]*>)([^<]*)', lambda m: m.group(1) + m.group(2) + f' ({name})'.encode(), data, count=1)
            w.writestr(zipfile.ZipInfo(info.filename, info.date_time), data, zipfile.ZIP_STORED if info.filename == 'mimetype' else zipfile.ZIP_DEFLATED)
opf = z.read(opf_name).decode()
items = {m.group(1): m.group(2) for m in re.finditer(r'<item\s[^>]*?id="([^"]+)"[^>]*?href="([^"]+)"', opf, re.S)}
spine = re.findall(r'<itemref\s[^>]*?idref="([^"]+)"', opf)
print(next(2 * i + 2 for i, idref in enumerate(spine) if items.get(idref, '').endswith('chapter_001.xhtml')))
PY
) || fail "the copies could not be made"

labels=(published serif sans no-faces broken-faces)
files=("$book" "$dir/serif.epub" "$dir/sans.epub" "$dir/no-faces.epub" "$dir/broken-faces.epub")
args=()
steps='['
for i in "${!labels[@]}"; do
  invoke --wait import_and_process_books "{\"filePaths\":[\"${files[$i]}\"]}" >/dev/null || fail "the import of ${labels[$i]}"
  uuid=$(python3 -c 'import sqlite3, sys; print(sqlite3.connect(sys.argv[1]).execute("SELECT uuid FROM books ORDER BY rowid DESC").fetchone()[0])' "$data/data.db")
  args+=("${labels[$i]}=$uuid")
  steps+='{"open": "'${labels[$i]}'", "at": "epubcfi(/6/'$spine_step'!/4/2)"}, {"record": "'${labels[$i]}'"}, {"shot": "'${labels[$i]}'", "reader": true},'
done
steps="${steps%,}]"
run_steps "$steps" "${args[@]}"

# The pages without the reader's bars at the top and bottom.
differing() {
  local a="$dir/shots/$1.png" b="$dir/shots/$2.png"
  convert "$a" -crop 100%x80%+0+60 +repage "$dir/a.png"
  convert "$b" -crop 100%x80%+0+60 +repage "$dir/b.png"
  compare -metric AE "$dir/a.png" "$dir/b.png" null: 2>&1 | cut -d' ' -f1 || true
}
same() {
  local n
  n=$(differing "$1" "$2")
  [[ $n == 0 ]] || fail "$1 is drawn otherwise than $2 ($n pixels differ; shots in $dir/shots)"
}
other() {
  local n
  n=$(differing "$1" "$2")
  [[ $n =~ ^[0-9]+$ && $n -gt 1000 ]] || fail "$1 is drawn as $2 ($n pixels differ; shots in $dir/shots)"
}
same published serif
other published sans
other published no-faces
same broken-faces no-faces
echo "reader book fonts: ok"
