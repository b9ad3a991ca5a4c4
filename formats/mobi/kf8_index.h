// The index tables of KF8 books (INDX/TAGX/CNCX records), the flow table
// (FDST) and the navigation labels of the book's parts.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/utils/error.h"
#include "formats/mobi/kindle_header.h"

namespace bq::formats::mobi {

struct KindleIndexEntry {
  std::string label;
  std::vector<std::pair<std::uint8_t, std::vector<std::uint32_t>>> tags;

  // The values of a tag, or nothing when the entry does not carry it.
  const std::vector<std::uint32_t>* tag(std::uint8_t number) const;
};

struct KindleIndex {
  std::vector<KindleIndexEntry> entries;
  std::map<std::uint32_t, std::string> cncx;
};

struct ByteRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  bool operator==(const ByteRange&) const = default;
};

// `index_number` is relative to the MOBI header record.
Result<KindleIndex> read_kf8_index(const KindleHeaderContext& context, std::uint32_t index_number);

std::optional<std::string> cncx_label_for_tag(const std::map<std::uint32_t, std::string>& cncx,
                                              const KindleIndexEntry& entry, std::uint8_t tag);

// Nothing when the book has no usable flow table.
Result<std::optional<std::vector<ByteRange>>> read_fdst_sections(const KindleHeaderContext& context,
                                                                 std::uint64_t rawml_length);

// Part (skeleton) number to label.
Result<std::map<std::uint64_t, std::string>> build_kf8_navigation_labels(
    const KindleHeaderContext& context, const std::vector<KindleIndexEntry>& fragments);

}  // namespace bq::formats::mobi
