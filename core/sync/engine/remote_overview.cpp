#include "core/sync/engine/remote_overview.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "core/sync/engine/file_backed_store.h"
#include "core/sync/records/engine_errors.h"
#include "core/sync/records/entity_codecs.h"

namespace bq::sync::engine {

namespace {

// The live entities of one kind: per uuid the version with the greatest
// effective time wins, a deletion winning at equal times.
template <class Entry>
Result<int64_t> live_count(RecordSpan records) {
  struct Held {
    int64_t time = 0;
    bool deleted = false;
  };
  std::unordered_map<std::string, Held> held;
  const std::vector<Entry> entries = BQ_TRY(records::decode_entity_payloads<Entry>(records));
  for (const Entry& entry : entries) {
    const Held version{std::max(entry.updated_at, entry.deleted_at.value_or(0)),
                       entry.deleted_at.has_value()};
    auto [it, inserted] = held.try_emplace(entry.uuid, version);
    if (inserted) continue;
    if (version.time > it->second.time ||
        (version.time == it->second.time && version.deleted && !it->second.deleted)) {
      it->second = version;
    }
  }
  return static_cast<int64_t>(
      std::count_if(held.begin(), held.end(), [](const auto& e) { return !e.second.deleted; }));
}

}  // namespace

Result<records::CloudSyncRemoteOverview> compute_remote_overview(RecordSpan records) {
  records::CloudSyncRemoteOverview overview;
  std::vector<CloudFileBackedChangeRecord> books;
  std::vector<CloudFileBackedChangeRecord> files;
  for (const auto& record : records) {
    if (record.entity_type == "book") books.push_back(record);
    if (record.entity_type == "book_file") files.push_back(record);
  }
  // A record that does not read is not counted (the catalog pull sets it
  // aside and names it).
  std::vector<domain::UnreadableSyncRecord> unreadable;
  const auto catalog = BQ_TRY(collect_catalog_books(books, std::nullopt, &unreadable));
  // A book is on the server once its file is: the record of a book whose
  // file was refused (a full store) or is still on its way is not counted.
  std::unordered_set<std::string> stored;
  for (const auto& file : BQ_TRY(collect_catalog_book_files(files, std::nullopt, &unreadable))) {
    if (!file.deleted_at) stored.insert(file.book_uuid);
  }
  overview.book_count =
      static_cast<int64_t>(std::count_if(catalog.begin(), catalog.end(), [&](const auto& e) {
        return !e.deleted_at.has_value() && stored.contains(e.book_uuid);
      }));
  overview.note_count = BQ_TRY(live_count<domain::CloudNoteEntry>(records));
  overview.highlight_count = BQ_TRY(live_count<domain::CloudHighlightEntry>(records));
  overview.ask_book_thread_count = BQ_TRY(live_count<domain::CloudAskBookThreadEntry>(records));
  for (const auto& record : records) {
    if (record.deleted_at) continue;
    const auto& type = record.entity_type;
    if (type != "book" && type != "note" && type != "highlight" && type != "ask_book_thread") {
      continue;
    }
    overview.updated_at =
        std::max(overview.updated_at.value_or(record.updated_at), record.updated_at);
  }
  return overview;
}

namespace {

// Changes whenever the state's records may have changed: a load, commit or
// reset replaces heads together with records.
std::string records_signature(const FileBackedV3RemoteState& state) {
  std::string signature = state.loaded ? "1:" : "0:";
  signature += std::to_string(state.records.size());
  for (const auto& [writer, known] : state.known_heads) {
    signature += ':';
    signature += known.head.content_sha256;
  }
  return signature;
}

}  // namespace

Result<CloudSyncRemoteOverview> FileBackedV3Store::remote_overview() {
  BQ_CHECK(ensure_remote_state_loaded());
  std::string signature;
  {
    auto state = BQ_TRY(records::lock_v3_database_state(database_state()));
    if (state->overview) return *state->overview;
    signature = records_signature(*state);
  }
  const std::vector<CloudFileBackedChangeRecord> records = BQ_TRY(cached_records());
  CloudSyncRemoteOverview overview = BQ_TRY(compute_remote_overview(records));
  auto state = BQ_TRY(records::lock_v3_database_state(database_state()));
  // An overview of records that a commit or load has replaced meanwhile
  // is answered but not kept.
  if (records_signature(*state) == signature && state->records.size() == records.size()) {
    state->overview = overview;
  }
  return overview;
}

}  // namespace bq::sync::engine
