// The open Xapian index. Only the index code includes this header.
#pragma once

#include <xapian.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "core/search/index_schema.h"
#include "core/search/search_index_store.h"
#include "core/search/tokenizer_registry.h"

namespace bq::search {

struct OpenSearchIndex {
  std::filesystem::path path;
  // Tells this opening of the index from any other, in this process.
  uint64_t serial = 0;
  // The fields the index was created with, as recorded in its metadata.
  SearchSchema schema;
  TokenizerRegistry tokenizers;
  Xapian::Database reader;
  Xapian::WritableDatabase writer;
  // A further reader at the revision of `reader`, for a search that runs
  // beside another; opened when first needed.
  std::optional<Xapian::Database> second_reader;
  // Further readers for the lanes of a search on `reader` and on
  // `second_reader`, which fetch the candidates' documents beside it; each
  // brought to its search's revision when the search needs it.
  std::vector<Xapian::Database> lane_readers;
  std::vector<Xapian::Database> second_lane_readers;
  // Documents added since the index was opened or compacted.
  uint64_t documents_written = 0;
  // Commits were made since the index was last synced; the unsynced-writes
  // file is on disk.
  bool unsynced = false;
};

// Metadata key of the field names the index was created with.
inline constexpr const char* kSchemaFieldsMetadataKey = "brindlequay.fields";

// A Xapian failure as an error; a busy writer lock carries kLockBusyCode.
Error xapian_error(const Xapian::Error& e);

SearchFields search_fields(const OpenSearchIndex& index);

// open_search_index without looking for an unfinished compaction first.
Result<std::unique_ptr<OpenSearchIndex>> open_search_index_at(const std::filesystem::path& path,
                                                              const SearchSchema& schema);

// The identity of the running boot; empty when the system does not tell.
std::string current_boot_id();

// Every commit so far on disk, then the unsynced-writes file gone.
Status sync_index_to_disk(OpenSearchIndex& index);

// Reopens the reader so the next search sees the last commit.
Status reload_reader(OpenSearchIndex& index);

}  // namespace bq::search
