/*
 * Compares a stored tag snapshot with a pulled tag as JSON values, so neither the text layout nor
 * the member order matters.
 */
#include "core/sync/apply/conflict_records.h"

namespace bq::sync::apply {

Result<bool> book_tag_matches_local_snapshot(std::string_view local_snapshot,
                                             const domain::CloudBookTagEntry& remote) {
  const nlohmann::json local =
      BQ_TRY(local_state::parse_snapshot_json(local_snapshot, "local snapshot"));
  return local_state::json_values_equal(local, records::entry_to_value(remote));
}

}  // namespace bq::sync::apply
