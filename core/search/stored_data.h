// Where a document of the index keeps its stored fields (the blob of
// encode_stored_fields): in a value slot of its own. Xapian stores values
// as they are, where it runs zlib over document data at every add and
// again at every copy of a merge or compaction; the blob is already zstd's
// frame, which zlib cannot shrink, so that was wasted work. Documents
// written before keep the blob as their data, and are read from there.
#pragma once

#include <xapian.h>

#include <string>

namespace bq::search {

inline constexpr Xapian::valueno kStoredDataSlot = 0;

void set_stored_data(Xapian::Document& doc, const std::string& blob);
// The blob of a document written either way; empty when it has none.
// Throws Xapian::Error.
std::string stored_data(const Xapian::Document& doc);

}  // namespace bq::search
