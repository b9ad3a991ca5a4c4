#!/usr/bin/env bash
# Installs the Debian packages that the build, the program and the tests need.
#   install-deps.sh          everything: the program, the tests and benchmarks
#   install-deps.sh --run    what building and running the program needs only
# Idempotent: when every package is already present it does nothing and
# returns at once.
set -euo pipefail

case "${1:-}" in
  "") with_tests=1 ;;
  --run) with_tests=0 ;;
  *) echo "usage: install-deps.sh [--run]" >&2; exit 2 ;;
esac

# Building and running the program.
packages=(
  # toolchain
  build-essential cmake ninja-build ccache pkg-config git
  # core libraries
  libsqlite3-dev sqlite3 libexpected-dev nlohmann-json3-dev libfmt-dev
  libssl-dev uuid-dev zlib1g-dev libzstd-dev libbrotli-dev libicu-dev
  libpcre2-dev libuchardet-dev libboost1.81-dev libxapian-dev python3 python3-jieba
  libpoppler-glib-dev libcairo2-dev libpng-dev libcmark-gfm-dev libcmark-gfm-extensions-dev
  # covers: image codecs, EXIF orientation, the serif font (FreeType, WOFF2)
  libjpeg62-turbo-dev libwebp-dev libgif-dev libexif-dev libfreetype-dev libwoff-dev
  # covers drawn as SVG: gdk-pixbuf's SVG loader, in a helper process
  libgdk-pixbuf-2.0-dev librsvg2-common
  # book pictures in JPEG XL, decoded for the web view, which draws none
  libjxl-dev
  # share cards: text set with Pango over cairo, fonts given through fontconfig
  libpango1.0-dev libfontconfig-dev
  # generated covers: titles shaped with HarfBuzz (libharfbuzz-dev comes with
  # Pango's) and hyphenated by libhyphen over the installed pattern files,
  # of which the cover tests use the English, German and Polish ones
  libhyphen-dev hyphen-en-us hyphen-de hyphen-pl
  # book pages hyphenated by the web engine, which reads the same pattern
  # files: the languages books are most often in
  hyphen-en-gb hyphen-fr hyphen-es hyphen-it hyphen-pt-pt hyphen-pt-br hyphen-nl
  hyphen-ru hyphen-uk hyphen-cs hyphen-sk hyphen-hu hyphen-da hyphen-sv hyphen-no
  # desktop
  libgtk-3-dev libwebkit2gtk-4.1-dev
  # the faces of the scripts the program's own serif lacks (Devanagari,
  # Arabic, Hebrew, Thai, Greek, Cyrillic and more), in book pages, titles
  # and generated covers, and the interface's Chinese sans
  fonts-noto-core fonts-noto-cjk
  # the tray: a StatusNotifierItem with its menu over dbusmenu
  libayatana-appindicator3-dev
  # stored credentials in the desktop Secret Service
  libsecret-1-dev
  # the HTTP client of sync storage and outside services
  libcurl4-openssl-dev
  # front-end build: the serif font slices
  python3-fonttools python3-brotli
  # read-aloud: WebKit plays the speech service's MP3 through GStreamer's
  # good plugins; a downloaded update is opened with the desktop's opener
  gstreamer1.0-plugins-good xdg-utils
  # sound in a book's pages: AAC (M4A) decodes through libav
  gstreamer1.0-libav
)

# The tests and benchmarks.
test_packages=(
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev xvfb xauth dbus dbus-bin dbus-x11
  gnome-keyring libsecret-tools
  # gdbus, which the window tests reach the tray on the session bus with
  libglib2.0-bin
  p7zip-full unzip pandoc libmobi-tools poppler-utils epubcheck
  # the window tests: keys and clicks, screenshots, the fonts Ghostscript sets test PDFs in
  xdotool imagemagick zip ghostscript fonts-urw-base35
  # the keyboard window test reads the focus and the tree over AT-SPI
  at-spi2-core python3-pyatspi
  # the PDF open benchmark sets its 300-page book with groff's -ms macros, and
  # the installed-PDFs test one with a table of contents
  groff
  # for its manual under /usr/share/doc, which the installed-PDFs test indexes
  valgrind
  # the programs the benchmarks measure beside ours (run as they are shipped)
  foliate evince
  # the page-turn probe of the reader benchmark presses keys through XTest
  libxtst-dev
  # the read-aloud window test: a private null sink, its monitor recorded
  pulseaudio pulseaudio-utils
  # the media window test encodes its AAC tone with the bad plugins' encoder
  gstreamer1.0-plugins-bad gstreamer1.0-tools
  # the tray test: a StatusNotifierWatcher stub in Python over Gio
  python3-gi
  # sync storage test servers: WebDAV with and without conditional writes,
  # certificates of a local CA, the reference signer of S3 requests
  lighttpd lighttpd-mod-webdav lighttpd-mod-openssl rclone apache2 openssl jq python3-botocore
  # the sync soak's skewed device clocks
  libfaketime
  # the update tests: a private network namespace and curl as the peer
  iproute2 util-linux curl
  # the loopback speech server's real MP3 and the checks of its audio
  espeak-ng lame sox libsox-fmt-mp3
  # fonts the font tests import: a static Latin font and a CJK collection;
  # DejaVu Sans Mono is the monospaced TrueType face the layout books embed
  fonts-dejavu-core fonts-wqy-microhei
  # the artwork tools and the memory benchmark's charts
  python3-cairo librsvg2-bin
  # the desktop integration checks: desktop entry, AppStream and MIME package
  # validators, window properties (the desktop's file opener is above), and
  # the reader of the package's machine-readable copyright file
  desktop-file-utils appstream shared-mime-info x11-utils libxml2-utils python3-debian
)
if ((with_tests)); then
  packages+=("${test_packages[@]}")
fi

# The front end builds with Node.js and npm. A machine that already has a
# Node.js with its own npm (such as NodeSource's) keeps it; Debian's npm would
# conflict with that package.
if ! command -v npm >/dev/null 2>&1; then
  packages+=(nodejs npm)
fi

missing=()
for pkg in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$pkg")
done

if [[ ${#missing[@]} -eq 0 ]]; then
  exit 0
fi

echo "install-deps: installing ${missing[*]}" >&2
if [[ $(id -u) -eq 0 ]]; then
  sudo_cmd=()
else
  sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -q
"${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
