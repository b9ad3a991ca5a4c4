// The fixture of the mutation tests: a fresh library with a configured sync
// provider, readers of the recorded intents and queued uploads, and a switch
// that makes the intent scheduler fail.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/db/rows/sync/sync_bookkeeping_mappings.h"
#include "core/library/queries/queries_test_support.h"

namespace bq::library::mutations::test_support {

class MutationsTest : public queries::test_support::QueriesTest {
 protected:
  void SetUp() override;

  std::vector<db::CloudSyncIntentRow> intents();
  // entity_uuid of every queued upload of the kind, in insertion order.
  std::vector<std::string> queued(std::string_view entity_type);
  void fail_intents();
  void add_rule(std::string_view kind, std::string_view value);
  bool excluded(std::string_view book_uuid);
  std::string text(std::string_view sql);
};

}  // namespace bq::library::mutations::test_support
