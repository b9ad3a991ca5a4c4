/*
 * Reduces a stored file reference to its bare path and lets it through only when that path starts
 * with a known prefix, compared case-sensitively after cleaning.
 */
#include "core/sync/records/activity/book_references.h"

#include <array>

namespace bq::sync::records {

std::string normalize_remote_reference(std::string_view reference) {
  std::string_view text = trim_unicode_whitespace(reference);
  // Without a '?' or '#' the search gives npos, and substr then keeps the whole text.
  text = text.substr(0, text.find_first_of("?#"));
  return std::string(trim_unicode_whitespace(text));
}

std::optional<std::string> parse_legacy_book_path(const CloudBookFileCatalogEntry& entry) {
  static constexpr std::array<std::string_view, 5> kPrefixes{
      "cloud://", "Brindlequay/books/", "Documents/Brindlequay/books/",
      "Brindlequay/v3/objects/covers/", "Documents/Brindlequay/covers/"};
  // Chosen by presence alone: even an empty file_id hides cloud_path.
  const std::optional<std::string>& taken = entry.file_id ? entry.file_id : entry.cloud_path;
  if (!taken) return std::nullopt;
  std::string reference = normalize_remote_reference(*taken);
  for (std::string_view prefix : kPrefixes) {
    if (std::string_view(reference).starts_with(prefix)) return reference;
  }
  return std::nullopt;
}

}  // namespace bq::sync::records
