/*
 * Builds the intent for a library edit and passes it to the scheduler in sync::local_state. The
 * two recorders differ in reason, scopes and in who chooses the coalesce key. A scheduler error is
 * returned to the caller, while an outcome where nothing was recorded counts as success.
 */
#include "core/library/queries/local_change_recording.h"

#include <fmt/format.h>

#include <utility>

#include "core/sync/local_state/intents.h"

namespace bq::library::queries {

Status record_book_local_mutation(db::Connection& conn, std::string_view book_uuid,
                                  std::vector<std::string> entity_keys, int64_t now) {
  entity_keys.push_back(fmt::format("book:{}", book_uuid));
  sync::local_state::LocalChangeIntent intent;
  intent.reason = "local_mutation";
  intent.scopes = {"catalog", "structured"};
  intent.entity_keys = std::move(entity_keys);
  // The key depends on the book alone, so later edits of the same book fold into its pending
  // intent whatever entity keys they bring.
  intent.coalesce_key = fmt::format("book-mutation:{}", book_uuid);
  intent.now = now;
  BQ_CHECK(sync::local_state::record_local_change_intent(conn, std::move(intent)));
  return {};
}

Status record_structured_push(db::Connection& conn, std::string_view coalesce_key,
                              std::vector<std::string> entity_keys, int64_t now) {
  sync::local_state::LocalChangeIntent intent;
  intent.reason = "structured_push";
  intent.scopes = {"structured"};
  intent.entity_keys = std::move(entity_keys);
  intent.coalesce_key = std::string(coalesce_key);
  intent.now = now;
  BQ_CHECK(sync::local_state::record_local_change_intent(conn, std::move(intent)));
  return {};
}

}  // namespace bq::library::queries
