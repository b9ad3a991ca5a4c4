// What every storage provider must do, run the same way against each real
// server: the 22 operations with their answers for present, absent and
// changed objects, lost conditional writes, temporary objects and
// listings. The traits say where providers may differ (a store without
// conditional writes, S3's missing rename and conditional delete).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/sync/storage/storage_provider.h"

namespace bq::sync::testing {

struct StorageTraits {
  // What probe_conditional_writes must answer.
  bool conditional_writes = true;
  // Conditional writes on a store without them fail instead of writing
  // unconditionally (S3); WebDAV writes and lets the server ignore them.
  bool conditional_writes_refused_when_unsupported = false;
  // Without conditional writes on the server, the provider still compares
  // versions itself before it writes (the drives): a stale write loses.
  bool checks_versions_before_writing = false;
  // The words a content-addressed write with a wrong hash fails with.
  std::string hash_mismatch_text = "hash mismatch";
  // promote_temp moves (WebDAV) or is refused without a request (S3).
  bool has_rename = true;
  // delete_conditional is answered Unsupported without a request (S3).
  bool conditional_delete = true;
  // A second immutable write of other bytes fails (S3 with conditional
  // writes) or simply replaces the object.
  bool immutable_conflict_detected = false;
};

// Each run uses a folder of its own below `Brindlequay/`, so runs on one
// server do not meet.
void run_storage_contract(storage::FileBackedStorageProvider& provider, const StorageTraits& traits,
                          const std::filesystem::path& scratch);

}  // namespace bq::sync::testing
