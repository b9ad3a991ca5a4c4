/*
 * Refuses an oversized body, a bad URL and an unknown format, in that order, before any reader
 * runs.
 */
#include "core/services/online_library/opds/catalog_document.h"

namespace bq::online_library {

OpdsResult<CatalogPage> parse_catalog_document(std::string_view body, std::string_view url) {
  if (body.size() > kCatalogDocumentBytes) {
    return opds_fail(OpdsError::limit_exceeded("document bytes"));
  }
  const std::optional<CatalogUrl> checked = parse_catalog_url(url);
  if (!checked) return opds_fail(OpdsError::invalid_url());
  // With the byte order mark left in, the first character found would be 0xEF and neither reader
  // would be chosen.
  if (body.size() > 2 && body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
  const std::size_t first = body.find_first_not_of("\t\n\f\r ");
  if (first == std::string_view::npos) return opds_fail(OpdsError::unsupported_format());
  if (body[first] == '<') return read_opds1_page(body, *checked);
  if (body[first] == '{') return read_opds2_page(body, *checked);
  return opds_fail(OpdsError::unsupported_format());
}

}  // namespace bq::online_library
