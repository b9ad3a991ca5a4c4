/*
 * Fetches a book's archive entry by name, as raw bytes or as decoded XML text. The text reader
 * builds on the byte reader, and each stage adds the entry name to its own error.
 */
#include "formats/book_extractor/zip_entries.h"

#include <fmt/format.h>

#include "formats/xml/xml_encoding.h"

namespace bq::formats::book_extractor {

Result<std::vector<std::uint8_t>> read_zip_entry_bytes(const archive::ArchiveIndex& archive,
                                                       std::string_view name) {
  const archive::ArchiveEntry* entry = archive::find_entry_by_name(archive, name);
  if (entry == nullptr) return fail(fmt::format("missing zip entry {}", name));
  auto bytes = archive::materialize_entry(archive, entry->index);
  if (!bytes) {
    // The archive's error code is put into the message before the context is added.
    return fail(bytes.error().with_code_prefix().context(
        fmt::format("cannot read zip binary entry {}", name)));
  }
  return std::move(*bytes);
}

Result<std::string> read_zip_xml_text(const archive::ArchiveIndex& archive, std::string_view name) {
  // A read failure returns from here with its own message, so "cannot decode" is reported for
  // decoding alone.
  const std::vector<std::uint8_t> bytes = BQ_TRY(read_zip_entry_bytes(archive, name));
  auto text = xml::decode_xml_bytes(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (!text) {
    return fail(text.error().context(fmt::format("cannot decode zip text entry {}", name)));
  }
  return std::move(*text);
}

}  // namespace bq::formats::book_extractor
