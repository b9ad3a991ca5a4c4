// Small records and comparisons of the synchronisation state: the remote
// overview summary and the changed-key test of two keyed maps.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json/record.h"

namespace bq::domain {

// What the remote log holds.
struct CloudSyncRemoteOverview {
  int64_t book_count = 0;
  int64_t note_count = 0;
  int64_t ask_book_thread_count = 0;
  int64_t highlight_count = 0;
  std::optional<int64_t> updated_at;

  bool operator==(const CloudSyncRemoteOverview&) const = default;
};

BQ_JSON_RECORD(CloudSyncRemoteOverview, "CloudSyncRemoteOverview",
               field("book_count", &CloudSyncRemoteOverview::book_count),
               field("note_count", &CloudSyncRemoteOverview::note_count),
               field("ask_book_thread_count", &CloudSyncRemoteOverview::ask_book_thread_count),
               field("highlight_count", &CloudSyncRemoteOverview::highlight_count),
               field("updated_at", &CloudSyncRemoteOverview::updated_at, null_when_absent))

// "None", or "Some(" the record ")".
std::string remote_overview_debug_text(const std::optional<CloudSyncRemoteOverview>& overview,
                                       bool multiline = false);

// The keys present in only one map, or under different values, in key order.
template <class V>
std::vector<std::string> changed_map_keys(const std::map<std::string, V>& before,
                                          const std::map<std::string, V>& after) {
  std::vector<std::string> changed;
  auto a = before.begin();
  auto b = after.begin();
  while (a != before.end() || b != after.end()) {
    if (b == after.end() || (a != before.end() && a->first < b->first)) {
      changed.push_back(a->first);
      ++a;
    } else if (a == before.end() || b->first < a->first) {
      changed.push_back(b->first);
      ++b;
    } else {
      if (!(a->second == b->second)) changed.push_back(a->first);
      ++a;
      ++b;
    }
  }
  return changed;
}

}  // namespace bq::domain
