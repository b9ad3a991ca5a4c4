/*
 * Works out what a catalogue entry can be imported as and whether that has happened.
 * is_direct_acquisition is the filter for both acquisition_extension, which picks a file type, and
 * catalog_entry_key, which falls back to such a link. find_imported_book looks that key up in the
 * database together with the source.
 */
#include "core/services/online_library/opds/entry_keys.h"

#include <array>
#include <utility>

#include "core/services/online_library/opds/catalog_url.h"
#include "core/utils/extensions.h"
#include "core/utils/text.h"

namespace bq::online_library {
namespace {

// The names are compared with a lower-cased media type, so they must be in lower case here. The
// array length is fixed at 13 and has to change with the rows.
constexpr std::array<std::pair<std::string_view, std::string_view>, 13> kMediaTypes{{
    {"text/plain", "txt"},
    {"text/markdown", "md"},
    {"text/x-markdown", "md"},
    {"application/pdf", "pdf"},
    {"application/x-cbz", "cbz"},
    {"application/vnd.comicbook+zip", "cbz"},
    {"application/fb2+xml", "fb2"},
    {"application/x-fictionbook+xml", "fb2"},
    {"application/x-zip-compressed-fb2", "fbz"},
    {"application/epub+zip", "epub"},
    {"application/x-mobi8-ebook", "azw3"},
    {"application/vnd.amazon.ebook", "azw"},
    {"application/x-mobipocket-ebook", "mobi"},
}};

std::optional<std::string> extension_from_url(std::string_view href) {
  const std::optional<CatalogUrl> url = parse_catalog_url(href);
  if (!url) return std::nullopt;
  // Only the path is examined, so "Book.EPUB?sig=1" is not confused by its query. Escapes in the
  // path are not decoded: "book.%65pub" does not count as epub.
  const std::optional<std::string_view> extension = file_extension(url->path);
  if (!extension) return std::nullopt;
  std::string normalized = normalize_file_extension(*extension);
  if (normalized.empty()) return std::nullopt;
  return normalized;
}

}  // namespace

bool is_direct_acquisition(const CatalogLink& link) {
  if (link.templated || link.indirect_acquisition) return false;
  for (const std::string& rel : link.rel) {
    if (rel == kAcquisitionRelation || rel == kOpenAccessRelation || rel == "download") {
      return true;
    }
  }
  return false;
}

std::optional<std::string> acquisition_extension(const CatalogLink& link) {
  if (!is_direct_acquisition(link)) return std::nullopt;
  std::string_view type = link.media_type ? std::string_view(*link.media_type) : "";
  type = trim_unicode_whitespace(type.substr(0, type.find(';')));
  const std::string media_type = ascii_lower(type);
  std::optional<std::string> extension;
  // The URL is consulted only when the type says nothing. A specific type that is missing from the
  // table, such as "text/html", gives no extension even if the address ends in ".epub".
  if (media_type.empty() || media_type == "application/octet-stream") {
    extension = extension_from_url(link.href);
  } else {
    for (const auto& [name, ext] : kMediaTypes) {
      if (name == media_type) extension = std::string(ext);
    }
  }
  // Both routes pass this check, so a URL ending in an extension the library cannot import gives
  // none.
  if (!extension || !is_importable_book_extension(*extension)) return std::nullopt;
  return extension;
}

std::optional<std::string> catalog_entry_key(const CatalogEntry& entry) {
  // The id is tested for blankness but used untrimmed: " a " gives "id: a ". Keys are compared
  // exactly with stored ones, so a change in this format would stop earlier imports from matching.
  if (entry.id && !is_blank(*entry.id)) return "id:" + *entry.id;
  // All links are searched for "self" before any direct link is considered, so link order does not
  // decide between the two kinds.
  for (const CatalogLink& link : entry.links) {
    for (const std::string& rel : link.rel) {
      if (rel == "self") return "url:" + link.href;
    }
  }
  for (const CatalogLink& link : entry.links) {
    if (is_direct_acquisition(link)) return "url:" + link.href;
  }
  return std::nullopt;
}

Result<std::optional<std::string>> find_imported_book(db::Connection& conn,
                                                      std::string_view source_id,
                                                      const CatalogEntry& entry) {
  const std::optional<std::string> key = catalog_entry_key(entry);
  if (!key) return std::optional<std::string>();
  // The join with books leaves out an import record whose book no longer exists. The source is
  // part of the match, since two catalogues may use the same entry key.
  db::Statement statement = BQ_TRY(conn.prepare_cached(
      "SELECT i.book_uuid FROM online_library_imports i\n        JOIN books b ON b.uuid = "
      "i.book_uuid WHERE i.source_id = ?1 AND i.entry_key = ?2"));
  statement.bind_all(source_id, *key);
  if (!BQ_TRY(statement.step())) return std::optional<std::string>();
  return std::optional<std::string>(BQ_TRY(statement.text(0)));
}

}  // namespace bq::online_library
