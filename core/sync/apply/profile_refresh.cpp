/*
 * Derives profile evidence again for the notes, threads or books named by an apply. The three
 * entry points share one path: leave early on an empty list, reduce the input to distinct sorted
 * uuids, refresh each one, then weigh. Weighing has to come last, because it should see the
 * evidence of the whole batch.
 */
#include "core/sync/apply/profile_refresh.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "core/library/profile/profile_evidence.h"
#include "core/library/profile/profile_weighing.h"

namespace bq::sync::apply {

namespace {

// Sorting must come first, since std::unique drops only neighbouring duplicates: b, a, b becomes
// a, b, b and then a, b.
std::vector<std::string> distinct_sorted(std::vector<std::string> values) {
  std::sort(values.begin(), values.end());
  values.erase(std::unique(values.begin(), values.end()), values.end());
  return values;
}

// Only the uuid of a change is used, so a note listed twice is recorded once.
std::vector<std::string> entity_uuids(std::span<const domain::CoreOwnedEntityChange> changes) {
  std::vector<std::string> uuids;
  uuids.reserve(changes.size());
  for (const auto& change : changes) uuids.push_back(change.entity_uuid);
  return distinct_sorted(std::move(uuids));
}

}  // namespace

Status finish_notes_apply(db::Connection& conn,
                          std::span<const domain::CoreOwnedEntityChange> changed_notes,
                          int64_t now) {
  if (changed_notes.empty()) return {};
  for (const std::string& uuid : entity_uuids(changed_notes)) {
    BQ_CHECK(library::profile::record_note_profile_evidence(conn, uuid, now));
  }
  return library::profile::weigh_profile_evidence(conn, now);
}

Status finish_ask_book_apply(db::Connection& conn,
                             std::span<const domain::CoreOwnedEntityChange> changed_threads,
                             int64_t now) {
  if (changed_threads.empty()) return {};
  for (const std::string& uuid : entity_uuids(changed_threads)) {
    BQ_CHECK(library::profile::record_ask_book_profile_evidence(conn, uuid, now));
  }
  return library::profile::weigh_profile_evidence(conn, now);
}

Status deactivate_deleted_profile_evidence(db::Connection& conn,
                                           std::span<const std::string> book_uuids, int64_t now) {
  if (book_uuids.empty()) return {};
  // The span is read-only, so its strings are copied before sorting.
  for (const std::string& book :
       distinct_sorted(std::vector<std::string>(book_uuids.begin(), book_uuids.end()))) {
    BQ_CHECK(library::profile::refresh_book_highlight_profile_evidence(conn, book, now));
  }
  return library::profile::weigh_profile_evidence(conn, now);
}

}  // namespace bq::sync::apply
