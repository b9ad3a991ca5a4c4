# Third-party libraries, all from Debian packages (scripts/install-deps.sh).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(fmt REQUIRED)
find_package(nlohmann_json REQUIRED)
# The test and benchmark libraries are needed only for the tests: the
# program alone builds without them (scripts/run.sh).
if(BQ_BUILD_TESTS)
  find_package(GTest REQUIRED)
  find_package(benchmark QUIET)
endif()
find_package(OpenSSL REQUIRED)
find_package(ZLIB REQUIRED)

pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
pkg_check_modules(UUID REQUIRED IMPORTED_TARGET uuid)
pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlidec libbrotlienc)
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc icu-i18n)
pkg_check_modules(UCHARDET REQUIRED IMPORTED_TARGET uchardet)
# Stored credentials (API keys) in the desktop Secret Service.
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)

if(BQ_BUILD_APP)
  pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
  pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
  pkg_check_modules(WEBKIT_WEB_PROCESS REQUIRED IMPORTED_TARGET webkit2gtk-web-extension-4.1)
  pkg_check_modules(APPINDICATOR REQUIRED IMPORTED_TARGET ayatana-appindicator3-0.1)
  # WebKit's pkg-config file passes on GLib's request to export every symbol
  # of the program, made for modules that look the program's own functions
  # up by name; nothing here does (crash reports name module and offset).
  # Exported, the program's 17,000 symbols are searched first in each of
  # the start's symbol lookups in every library, and their tables are 2.7 MB
  # of the binary's memory.
  get_target_property(bq_webkit_link_options PkgConfig::WEBKIT INTERFACE_LINK_OPTIONS)
  list(REMOVE_ITEM bq_webkit_link_options "-Wl,--export-dynamic")
  set_target_properties(PkgConfig::WEBKIT PROPERTIES
    INTERFACE_LINK_OPTIONS "${bq_webkit_link_options}")
endif()

# tl::expected is header-only; check that it is installed.
find_path(TL_EXPECTED_INCLUDE_DIR tl/expected.hpp REQUIRED)

# PDF: the libpdfium.so stand-in renders through poppler-glib and cairo; the
# cover renderer encodes PNG with libpng. Markdown text reduction uses cmark-gfm.
find_package(PNG REQUIRED)
pkg_check_modules(POPPLER_GLIB IMPORTED_TARGET poppler-glib gio-2.0)
pkg_check_modules(CAIRO IMPORTED_TARGET cairo cairo-pdf)
if(NOT TARGET PkgConfig::CMARK_GFM)
  pkg_check_modules(CMARK_GFM REQUIRED IMPORTED_TARGET libcmark-gfm)
endif()

# Boost.Asio (header-only) for worker threads and timers.
find_package(Boost 1.81 REQUIRED)

# Full-text index and user-supplied heading patterns.
pkg_check_modules(XAPIAN REQUIRED IMPORTED_TARGET xapian-core)
pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
find_program(PYTHON3_EXECUTABLE python3 REQUIRED)

# Covers: image codecs, EXIF orientation, the variable serif font (FreeType
# over WOFF2 slices).
pkg_check_modules(COVER_CODECS REQUIRED IMPORTED_TARGET libjpeg libwebp libwebpdemux libgif libexif)
# Book pictures in JPEG XL, which the web view does not draw, served as PNG.
pkg_check_modules(JXL REQUIRED IMPORTED_TARGET libjxl)
pkg_check_modules(FREETYPE REQUIRED IMPORTED_TARGET freetype2)
pkg_check_modules(WOFF2DEC REQUIRED IMPORTED_TARGET libwoff2dec)
