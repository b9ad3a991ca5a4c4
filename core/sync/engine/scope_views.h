// What the scope loads of the engine answer: the catalog view, a scope's
// records with its fingerprint, and a pull's view with the fingerprint and
// whether it came from a degraded load.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/domain/sync_scope_entries.h"
#include "core/sync/records/catalog_records.h"
#include "core/sync/records/change_record.h"

namespace bq::sync::engine {

struct CatalogScopeEntries {
  std::vector<records::CloudBookCatalogEntry> books;
  std::vector<records::CloudBookFileCatalogEntry> files;
  // Records of the scope whose payload did not read.
  std::vector<domain::UnreadableSyncRecord> unreadable;
};

struct ScopeRecords {
  std::vector<records::CloudFileBackedChangeRecord> records;
  // Absent only for a partial answer to a caller that passed none.
  std::optional<std::string> fingerprint;
  // True when answered from a degraded load whose problems concern the scope.
  bool partial = false;
};

template <class View>
struct ScopePull {
  View view;
  std::optional<std::string> fingerprint;
  bool partial = false;
};

}  // namespace bq::sync::engine
