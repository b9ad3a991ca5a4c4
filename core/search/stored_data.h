// Where a document of the index keeps its stored fields (the blob of
// encode_stored_fields): in the pair postings file of its database, for a
// split index's documents, where a search reads it by its offset (see
// pair_postings.h); else in a value slot of its own. Xapian stores values
// as they are, where it runs zlib over document data at every add and
// again at every copy of a merge or compaction; the blob is already zstd's
// frame, which zlib cannot shrink, so that was wasted work. Documents
// written before keep the blob as their data, and are read from there.
#pragma once

#include <xapian.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/search/pair_postings.h"

namespace bq::search {

inline constexpr Xapian::valueno kStoredDataSlot = 0;

void set_stored_data(Xapian::Document& doc, const std::string& blob);
// The blob of a document written either way; empty when it has none.
// Throws Xapian::Error.
std::string stored_data(const Xapian::Document& doc);

// The blob of the document `id` of `db`, which reads the databases whose
// pair postings files are `files` (null for a database without one), in
// that order, as Xapian reads several: their ids interleaved. Read from the
// document's file when the file keeps it, else from Xapian into `kept`.
// Throws Xapian::Error.
std::string_view stored_data_of(const Xapian::Database& db,
                                const std::vector<std::shared_ptr<const PairFile>>& files,
                                Xapian::docid id, std::string& kept);
// Asks the processor to bring the blob of the document `id` of `db`, as
// stored_data_of finds it in `files`, into its caches ahead of the read: a
// search reads the blobs of one candidate after another, each far from the
// one before in a file far larger than the caches. Nothing for a document
// whose blob Xapian keeps.
void prefetch_stored_data(const std::vector<std::shared_ptr<const PairFile>>& files,
                          Xapian::docid id);
// The blob of the document `id` of a single database, whose pair postings
// file is `file` (null when it has none).
std::string_view stored_data_of(const Xapian::Database& db, const PairFile* file, Xapian::docid id,
                                std::string& kept);

}  // namespace bq::search
