// The least of the synchronisation intent scheduler that local edits need:
// write a pending row of `cloud_sync_intents`, or fold the change into the
// pending row of the same account and coalesce key.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/connection.h"
#include "core/db/rows/sync/sync_bookkeeping_mappings.h"

namespace bq::library::queries {

struct LocalChangeIntent {
  std::string reason;
  std::vector<std::string> scopes;
  std::vector<std::string> entity_keys;
  std::string coalesce_key;
  bool requires_scan = false;
  std::string evidence_json = "{}";
  int64_t now = 0;
};

// The account key of the configured provider, none when no implemented
// provider preset is chosen.
Result<std::optional<std::string>> configured_sync_account_key(db::Connection& conn);

// Runs inside the caller's transaction. None when nothing was recorded: no
// provider configured, or every given entity key names a local-only book.
Result<std::optional<db::CloudSyncIntentRow>> record_local_change_intent(db::Connection& conn,
                                                                         LocalChangeIntent intent);

}  // namespace bq::library::queries
