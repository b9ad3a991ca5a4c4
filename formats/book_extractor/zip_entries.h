// Reading archive entries of a book as bytes or as decoded XML text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/utils/error.h"
#include "formats/archive/archive.h"

namespace bq::formats::book_extractor {

// "missing zip entry {name}", or "cannot read zip binary entry {name}" with
// the archive error as cause.
Result<std::vector<std::uint8_t>> read_zip_entry_bytes(const archive::ArchiveIndex& archive,
                                                       std::string_view name);
// The entry decoded by its byte-order mark or XML declaration; "cannot
// decode zip text entry {name}" with the unknown label as cause.
Result<std::string> read_zip_xml_text(const archive::ArchiveIndex& archive, std::string_view name);

}  // namespace bq::formats::book_extractor
