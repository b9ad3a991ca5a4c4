#!/usr/bin/env bash
# The installed program on a desktop of its own. A DESTDIR install (and the
# Debian package) holds the program, its PDF library, its SVG cover helper,
# the desktop entry, the MIME package, the AppStream metainfo and the icons,
# and the three pass their validators. In a private XDG tree over that install the book types
# are known, `xdg-open book.epub` starts the installed program, which
# imports and opens the book; `xdg-open other.fb2` hands the second book to
# the same process; a later start with a missing file leaves it running; the
# window's class is the desktop entry's. Screenshots and the 48 and 256 px
# icons are left in ARTIFACTS for a person to look at.
#   desktop_install_e2e_test.sh BUILD_DIR ARTIFACTS
set -euo pipefail

BUILD="$1"
ARTIFACTS="$2"
for tool in cmake cpack dpkg-deb dpkg-shlibdeps desktop-file-validate appstreamcli xmllint \
  update-mime-database xdg-mime xdg-open gio gdbus xprop xdotool Xvfb dbus-launch import pandoc zip sqlite3; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing"; exit 77; }
done

WORK="$(mktemp -d)"
ROOT="$WORK/root"
PROGRAM="$ROOT/usr/bin/brindlequay"
APP_ID=com.morvai.brindlequay
# A display of its own, the private data home under WORK, fail and the
# clean-up; the program here is started by the desktop, not by the helper.
source "$(dirname "$0")/window_program.sh"
mkdir -p "$ARTIFACTS"
bus_pid=""

# The processes of the installed program, found by their executable.
program_pids() {
  local p
  for p in /proc/[0-9]*; do
    [[ "$(readlink "$p/exe" 2>/dev/null)" == "$PROGRAM" ]] && echo "${p#/proc/}"
  done
  return 0
}
programs_gone() { [[ -z "$(program_pids)" ]]; }
stop_installed() {
  local pid
  for pid in $(program_pids); do kill -TERM "$pid" 2>/dev/null || true; done
  wait_until 10 programs_gone || true
  for pid in $(program_pids); do kill -KILL "$pid" 2>/dev/null || true; done
}
trap 'stop_installed; [[ -n "$bus_pid" ]] && kill "$bus_pid" 2>/dev/null; cleanup' EXIT

# --- The install and the package -------------------------------------------
DESTDIR="$ROOT" cmake --install "$BUILD" --prefix /usr --strip >"$WORK/install.log" 2>&1 ||
  { cat "$WORK/install.log" >&2; fail "cmake --install"; }
installed=(
  usr/bin/brindlequay
  usr/lib/brindlequay/libpdfium.so
  usr/lib/brindlequay/bq-svg-helper
  "usr/share/applications/$APP_ID.desktop"
  "usr/share/mime/packages/$APP_ID.xml"
  "usr/share/metainfo/$APP_ID.metainfo.xml"
  "usr/share/man/man1/brindlequay.1.gz"
  usr/share/doc/brindlequay/copyright
  "usr/share/icons/hicolor/scalable/apps/$APP_ID.svg"
)
for size in 16 24 32 48 64 128 256 512; do
  installed+=("usr/share/icons/hicolor/${size}x${size}/apps/$APP_ID.png")
done
for f in "${installed[@]}"; do [[ -f "$ROOT/$f" ]] || fail "the install lacks $f"; done
[[ ! -e "$ROOT/usr/bin/bq-invoke" ]] || fail "bq-invoke is installed"
for size in 48 256; do
  cp "$ROOT/usr/share/icons/hicolor/${size}x${size}/apps/$APP_ID.png" "$ARTIFACTS/desktop-icon-$size.png"
  [[ "$(identify -format '%wx%h' "$ARTIFACTS/desktop-icon-$size.png")" == "${size}x${size}" ]] ||
    fail "the ${size} px icon has another size"
done

desktop-file-validate "$ROOT/usr/share/applications/$APP_ID.desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net "$ROOT/usr/share/metainfo/$APP_ID.metainfo.xml" >"$WORK/appstream.log" 2>&1 ||
  { cat "$WORK/appstream.log" >&2; fail "appstreamcli validate"; }
xmllint --noout "$ROOT/usr/share/mime/packages/$APP_ID.xml" || fail "xmllint of the MIME package"
# The manual page renders without a warning from groff.
zcat "$ROOT/usr/share/man/man1/brindlequay.1.gz" | groff -man -Tutf8 -ww -z >"$WORK/man.log" 2>&1 &&
  [[ ! -s "$WORK/man.log" ]] || { cat "$WORK/man.log" >&2; fail "groff of the manual page"; }
# The copyright file reads in Debian's machine-readable format, and names
# every package the front end compiles into the program.
/usr/bin/python3 - "$ROOT/usr/share/doc/brindlequay/copyright" "$(dirname "$0")/../../web/package.json" <<'PY' ||
import json, sys
from debian.copyright import Copyright
with open(sys.argv[1]) as f:
    rights = Copyright(f, strict=True)
named = {p.files[0] for p in rights.all_files_paragraphs()}
with open(sys.argv[2]) as f:
    bundled = json.load(f).get("dependencies", {})
missing = [n for n in bundled if f"web/node_modules/{n}/*" not in named]
if missing:
    sys.exit(f"the copyright file does not name {', '.join(missing)}")
PY
  fail "the copyright file"
entry="$ROOT/usr/share/applications/$APP_ID.desktop"
for line in "Name=Brindle Quay" "Exec=brindlequay %F" "Icon=$APP_ID" "Categories=Office;Viewer;" \
  "StartupWMClass=$APP_ID"; do
  grep -qxF "$line" "$entry" || fail "the desktop entry lacks '$line'"
done
mime_types=$(sed -n 's/^MimeType=//p' "$entry")
for type in application/epub+zip application/x-mobipocket-ebook application/vnd.amazon.ebook \
  application/vnd.amazon.mobi8-ebook application/x-mobi8-ebook application/x-fictionbook+xml \
  application/x-zip-compressed-fb2 application/vnd.comicbook+zip application/pdf; do
  [[ ";$mime_types" == *";$type;"* ]] || fail "the desktop entry does not claim $type"
done
[[ "$mime_types" != *text/* ]] || fail "the desktop entry claims text types: $mime_types"

# The package, with the same files under /usr and dependencies from the
# libraries the program links.
cpack -G DEB --config "$BUILD/CPackConfig.cmake" -B "$WORK/pkg" >"$WORK/cpack.log" 2>&1 ||
  { tail -30 "$WORK/cpack.log" >&2; fail "cpack -G DEB"; }
deb=$(ls "$WORK"/pkg/brindlequay_*.deb 2>/dev/null | head -1)
[[ -n "$deb" ]] || fail "cpack made no .deb: $(ls "$WORK/pkg")"
dpkg-deb --contents "$deb" | awk '{print $6}' | sed 's|^\./||' >"$WORK/deb-contents"
for f in "${installed[@]}"; do grep -qxF "$f" "$WORK/deb-contents" || fail "the .deb lacks $f"; done
! grep -q "bq-invoke" "$WORK/deb-contents" || fail "the .deb holds bq-invoke"
depends=$(dpkg-deb --field "$deb" Depends)
# libcurl is loaded at run time and the SVG loader is a gdk-pixbuf module, so
# the package must name them itself.
for lib in libgtk-3-0 libwebkit2gtk-4.1-0 libpoppler-glib8 libcurl4 librsvg2-common; do
  [[ "$depends" == *"$lib"* ]] || fail "the package does not depend on $lib: $depends"
done
[[ "$(dpkg-deb --field "$deb" Package)" == brindlequay ]] || fail "package name"
# The package carries the version the program reports (the VERSION file).
version=$(head -1 "$(dirname "$0")/../../VERSION")
[[ "$(dpkg-deb --field "$deb" Version)" == "$version" ]] ||
  fail "package version $(dpkg-deb --field "$deb" Version), the program's is $version"
rm -rf "$WORK/pkg"
echo "install and package hold the files; validators pass"

# --- A private desktop over the install ---------------------------------------
# A private session bus for the desktop's launches and the program.
eval "$(dbus-launch --sh-syntax)"
bus_pid="$DBUS_SESSION_BUS_PID"
export XDG_DATA_DIRS="$ROOT/usr/share:/usr/share" XDG_CURRENT_DESKTOP=GNOME PATH="$ROOT/usr/bin:$PATH"
mkdir -p "$XDG_CONFIG_HOME"
quiet_sql() { sqlite3 "$DATA/data.db" "$1" 2>/dev/null || true; }

update-mime-database "$ROOT/usr/share/mime" || fail "update-mime-database"
BOOKS="$WORK/books"
mkdir -p "$BOOKS"
printf '# One\n\nThe tide came in over the quay at dusk.\n' >"$WORK/one.md"
printf '# Two\n\nA second book, opened into the running program.\n' >"$WORK/two.md"
pandoc "$WORK/one.md" --metadata title="Quay One" -o "$BOOKS/book.epub"
pandoc "$WORK/two.md" --metadata title="Quay Two" -o "$BOOKS/other.fb2"
(cd "$BOOKS" && zip -q other.fbz other.fb2 && zip -q comic.cbz ../one.md && zip -q kindle.azw3 ../one.md)
# Other programs' MIME packages may name a type their own way (calibre's
# calls .azw3 application/x-mobi8-ebook, which the shared database knows as
# an alias): whichever name the system resolves must be one of the format's
# names, and the desktop entry must claim it, so that the desktop offers the
# program for the book whatever else is installed.
while read -r name types; do
  got=$(xdg-mime query filetype "$BOOKS/$name")
  [[ " $types " == *" $got "* ]] || fail "xdg-mime gives $got for $name, one of $types expected"
  [[ ";$mime_types" == *";$got;"* ]] || fail "the desktop entry does not claim $got, the type of $name"
done <<'TYPES'
book.epub application/epub+zip
other.fb2 application/x-fictionbook+xml
other.fbz application/x-zip-compressed-fb2
kindle.azw3 application/vnd.amazon.mobi8-ebook application/x-mobi8-ebook
comic.cbz application/vnd.comicbook+zip
TYPES
xdg-mime default "$APP_ID.desktop" application/epub+zip application/x-fictionbook+xml

# Waits until the book titled $1 has a reading location; prints the seconds.
wait_opened() {
  local started=$SECONDS
  for _ in $(seq 1 240); do
    [[ -n "$(quiet_sql "SELECT s.last_cfi FROM books b JOIN book_stats s ON s.book_uuid = b.uuid
                  WHERE b.title = '$1' AND s.last_cfi IS NOT NULL")" ]] && { echo $((SECONDS - started)); return 0; }
    sleep 0.25
  done
  return 1
}

t0=$(date +%s%N)
xdg-open "$BOOKS/book.epub" >>"$WORK/window.log" 2>&1 || fail "xdg-open book.epub"
wait_opened "Quay One" >/dev/null || fail "book.epub was not imported and opened"
echo "book.epub imported and opened in $((($(date +%s%N) - t0) / 1000000)) ms"
wait_until_screen_settles
import -window root "$ARTIFACTS/desktop-xdg-open-epub.png"
pids=($(program_pids))
((${#pids[@]} == 1)) || fail "${#pids[@]} processes of the program after the first xdg-open"
grep -q "PDFium configuration unavailable" "$WORK/window.log" && fail "the installed program lacks its PDF library"

# Every shown window of the program carries the desktop entry's class.
windows=$(xdotool search --onlyvisible --pid "${pids[0]}" 2>/dev/null || true)
[[ -n "$windows" ]] || fail "the program shows no window"
for w in $windows; do
  class=$(xprop -id "$w" WM_CLASS)
  [[ "$class" == "WM_CLASS(STRING) = \"$APP_ID\", \"$APP_ID\"" ]] || fail "window $w: $class"
done

t0=$(date +%s%N)
xdg-open "$BOOKS/other.fb2" >>"$WORK/window.log" 2>&1 || fail "xdg-open other.fb2"
wait_opened "Quay Two" >/dev/null || fail "other.fb2 was not opened by the running program"
echo "other.fb2 opened in the running program in $((($(date +%s%N) - t0) / 1000000)) ms"
wait_until_screen_settles
import -window root "$ARTIFACTS/desktop-xdg-open-fb2.png"
[[ "$(program_pids)" == "${pids[0]}" ]] || fail "processes after the second xdg-open: $(program_pids | tr '\n' ' ')"

# A later start with a missing book exits at once with 0; the running
# program reports the import's failure and goes on.
since=$(log_lines)
brindlequay "$BOOKS/gone.epub" >>"$WORK/window.log" 2>&1 || fail "a later start with a missing book failed"
wait_for_log "import refused" 30 "$since" || fail "the running program did not report the missing book"
[[ "$(program_pids)" == "${pids[0]}" ]] || fail "processes after a missing book: $(program_pids | tr '\n' ' ')"
[[ "$(quiet_sql "SELECT count(*) FROM books")" == 2 ]] || fail "books after a missing one: $(quiet_sql "SELECT title FROM books")"
import -window root "$ARTIFACTS/desktop-missing-book.png"
echo "one process; both books opened; a missing book left the program running"

# A later start while the first is still setting up waits for it, and its
# book is imported by the first.
stop_installed
pandoc "$WORK/one.md" --metadata title="Quay Three" -o "$BOOKS/third.epub"
pandoc "$WORK/two.md" --metadata title="Quay Four" -o "$BOOKS/fourth.epub"
setsid brindlequay "$BOOKS/third.epub" >>"$WORK/window.log" 2>&1 </dev/null &
# The first start owns its name on the bus before its set-up begins (looked
# for every 50 ms: the next start must come while that set-up runs).
for _ in $(seq 1 100); do
  gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.NameHasOwner "$APP_ID" 2>/dev/null | grep -q true && break
  sleep 0.05
done
brindlequay "$BOOKS/fourth.epub" >>"$WORK/window.log" 2>&1 || fail "a start during set-up failed"
pids=($(program_pids))
((${#pids[@]} == 1)) || fail "${#pids[@]} processes after a start during set-up"
both_imported() {
  [[ "$(quiet_sql "SELECT count(*) FROM books WHERE title IN ('Quay Three', 'Quay Four')")" == 2 ]]
}
wait_until 60 both_imported ||
  fail "books of a start during set-up: $(quiet_sql "SELECT title FROM books")"
wait_opened "Quay Three" >/dev/null || fail "the first start's book was not opened"
echo "a start during set-up handed its book to the first"
