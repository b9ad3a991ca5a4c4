#include "core/sync/engine/remote_state_load.h"

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "core/sync/engine/file_backed_store.h"
#include "core/sync/engine/head_generations.h"
#include "core/sync/engine/head_read.h"
#include "core/sync/engine/head_records.h"
#include "core/sync/engine/heads_listing.h"
#include "core/sync/log/head_history.h"
#include "core/sync/log/layout.h"
#include "core/sync/log/remote_snapshot.h"
#include "core/sync/log/writer_head.h"
#include "core/sync/records/engine_errors.h"
#include "core/utils/unix_clock.h"

namespace bq::sync::engine {
namespace {

using log::CloudFileBackedV3RemoteSnapshot;

int64_t now_secs() { return static_cast<int64_t>(unix_now_secs()); }

// The cached head stands for the listed object when the listing shows the
// very object it was read from: same path, same size and the same etag,
// which must be reported on both sides.
bool listed_object_unchanged(const CloudFileBackedV3KnownHead& cached,
                             const CloudFileBackedObjectMetadata& listed) {
  return cached.metadata.path == listed.path && cached.metadata.size_bytes == listed.size_bytes &&
         cached.metadata.etag && listed.etag && *cached.metadata.etag == *listed.etag;
}

struct FoundHeads {
  std::vector<CloudFileBackedV3KnownHead> heads;
  std::optional<std::string> cursor;
  std::set<std::string> removed_writers;
  bool listed = false;
};

// A head document of another writer that is no head, of a writer this
// device never read, with no anchor whose history verifies to stand in:
// nothing of it can be read, and no writer will ever mend it when it is
// junk. It is passed over as the listing passes over names of another
// shape, instead of holding every run back for good; a writer whose head
// was torn mends it and is read then, and a writer already read keeps its
// damage as its own problem. read_listed_head fails with damage (an invalid
// object, or a missing one other than the head document itself) only when
// the document is no head and no anchor stands in: the document's own
// damage when no anchor reads, else that of the newest anchor's history. A
// head document gone since it was listed, or an object that could not be
// read for now, is no junk.
bool passed_over(const EngineContext& context, std::string_view writer_id, bool cached,
                 const CloudFileBackedV3ReferenceError& error) {
  namespace re = domain::reference_error;
  if (cached || writer_id == context.writer_id) return false;
  if (std::holds_alternative<re::InvalidRemoteObject>(error)) return true;
  const auto* missing = std::get_if<re::ReferencedObjectMissing>(&error);
  return missing != nullptr && missing->path != log::head_path(writer_id);
}

}  // namespace

Status save_snapshot_with_cursor(FileBackedV3StateStore* state_store,
                                 const FileBackedV3RemoteState& state,
                                 const std::optional<std::string>& cursor) {
  if (state_store == nullptr) return {};
  const std::string envelope = log::remote_snapshot_to_json(state);
  std::optional<std::string_view> cursor_view;
  if (cursor) cursor_view = *cursor;
  return state_store->save_remote_snapshot(envelope, log::kHeadsPrefix, cursor_view, now_secs());
}

Status save_snapshot_without_cursor(FileBackedV3StateStore* state_store,
                                    const FileBackedV3RemoteState& state) {
  if (state_store == nullptr) return {};
  return state_store->replace_remote_snapshot(log::remote_snapshot_to_json(state), now_secs());
}

Status FileBackedV3Store::load_remote_state() {
  // Targeted reads are answered afresh after every load.
  {
    std::map<std::string, BookRecords> dropped;
    {
      auto cache = BQ_TRY(records::lock_v3_targeted_records(targeted_records()));
      dropped.swap(*cache);
    }
  }

  // Start from the saved snapshot while nothing is loaded in this process.
  bool loaded = false;
  {
    auto state = BQ_TRY(records::lock_v3_database_state(database_state()));
    loaded = state->loaded;
  }
  if (!loaded && state_store_) {
    const std::function<Result<CloudFileBackedV3RemoteSnapshot>(std::string_view)> read =
        [this](std::string_view text) { return log::read_remote_snapshot(text, writer_id_); };
    auto restored = BQ_TRY(load_trusted_remote_snapshot(*state_store_, read));
    if (restored) {
      FileBackedV3RemoteState replacement;
      static_cast<CloudFileBackedV3RemoteSnapshot&>(replacement) = std::move(*restored);
      replacement.loaded = false;
      auto state = BQ_TRY(records::lock_v3_database_state(database_state()));
      *state = std::move(replacement);
    }
  }

  std::set<std::string> known_transaction_ids;
  std::set<std::string> known_checkpoint_hashes;
  std::map<std::string, CloudFileBackedV3KnownHead> cached_heads;
  {
    auto state = BQ_TRY(records::lock_v3_database_state(database_state()));
    known_transaction_ids.insert(state->known_transaction_ids.begin(),
                                 state->known_transaction_ids.end());
    known_checkpoint_hashes.insert(state->known_checkpoint_hashes.begin(),
                                   state->known_checkpoint_hashes.end());
    cached_heads = state->known_heads;
  }

  const EngineContext context = BQ_TRY(build_engine_context());
  std::vector<LoadProblem> problems;
  bool full_reload = false;

  FoundHeads found;
  if (!context.etag_compare_and_swap) {
    // Without compare-and-swap the anchors are the publication; a fork of
    // this device's own writer is merged into one new generation.
    found.heads = BQ_TRY(
        list_head_generations(context, cached_heads, /*merge=*/true, std::nullopt, &problems));
  } else {
    HeadsListing listing;
    if (!state_store_) {
      listing =
          full_listing_result(BQ_TRY(provider_->list_children(std::string(log::kHeadsPrefix))));
    } else {
      listing = BQ_TRY(list_heads_for_load(*provider_, *state_store_, cached_heads));
    }
    found.cursor = std::move(listing.cursor);
    found.removed_writers = std::move(listing.removed_writers);
    found.listed = listing.listed;
    for (const CloudFileBackedObjectMetadata& listed : listing.entries) {
      const std::optional<std::string> writer = log::parse_head_path(listed.path);
      if (!writer) continue;
      const auto cached = cached_heads.find(*writer);
      if (cached != cached_heads.end() && listed_object_unchanged(cached->second, listed) &&
          log::validate_writer_head(cached->second.head, *writer)) {
        found.heads.push_back(cached->second);
        continue;
      }
      auto known = read_listed_head(context, *writer, listed);
      if (!known) {
        const auto* reference_error = records::find_typed_error_cause(known.error());
        if (reference_error == nullptr) return fail(std::move(known).error());
        if (passed_over(context, *writer, cached != cached_heads.end(), *reference_error)) continue;
        problems.push_back(LoadProblem{*reference_error, *writer, std::nullopt});
        continue;
      }
      if (*known) found.heads.push_back(std::move(**known));
    }
  }

  {
    // A cached head replaced by one that does not extend it, or a removed
    // writer, means the known records may belong to a replaced history.
    // This device's own head that stepped forward past what it knows of
    // its own history is traced back through its anchors. A writer whose
    // head could not be read is judged at a later load; every other one is
    // judged now, so that a load held back by one unreadable head still
    // tells a replaced history: its commits would otherwise start this
    // device's log anew over what it had sent, which stayed marked sent.
    std::set<std::string> unread = found.removed_writers;
    for (const LoadProblem& problem : problems) unread.insert(problem.writer_id);
    const log::DescentProof descends =
        [&context](const records::CloudFileBackedV3WriterHead& listed,
                   const records::CloudFileBackedV3WriterHead& known) -> Result<bool> {
      const GenerationMap generations = BQ_TRY(list_own_head_generations(context));
      return head_descends_from(context, context.writer_id, listed, known, generations);
    };
    auto frontier = log::check_remote_frontier(cached_heads, found.heads, unread,
                                               context.writer_id, descends);
    if (!frontier) {
      // The account's history on the server is not the one this device
      // read (emptied, or put back from an older copy): the caller learns
      // it by the code and publishes what it holds again. A degraded load
      // kept from before is no base for a commit either.
      {
        auto state = BQ_TRY(records::lock_v3_database_state(database_state()));
        state->degraded.reset();
      }
      Error replaced = std::move(frontier).error();
      replaced.code = std::string(log::kRemoteHistoryReplaced);
      return fail(std::move(replaced));
    }
    full_reload = *frontier || !problems.empty();
  }

  std::vector<CloudFileBackedChangeRecord> new_records;
  {
    const size_t problems_before = problems.size();
    const std::set<std::string> none;
    BQ_CHECK(load_head_records(*provider_, found.heads, full_reload ? none : known_transaction_ids,
                               full_reload ? none : known_checkpoint_hashes, new_records,
                               problems));
    // A problem met while reading incrementally may come from the known
    // sets themselves; read everything once more before reporting it.
    if (problems.size() > problems_before && !full_reload &&
        (!known_transaction_ids.empty() || !known_checkpoint_hashes.empty())) {
      problems.resize(problems_before);
      new_records.clear();
      BQ_CHECK(load_head_records(*provider_, found.heads, none, none, new_records, problems));
      full_reload = true;
    }
  }

  std::sort(found.heads.begin(), found.heads.end(),
            [](const CloudFileBackedV3KnownHead& a, const CloudFileBackedV3KnownHead& b) {
              return a.head.writer_id < b.head.writer_id;
            });

  if (!problems.empty()) {
    auto shared = std::make_shared<const std::vector<LoadProblem>>(std::move(problems));
    {
      auto state = BQ_TRY(records::lock_v3_database_state(database_state()));
      state->loaded = false;
      state->degraded = DegradedLoad{std::move(new_records), std::move(found.heads), shared};
    }
    return fail(problem_error(shared));
  }

  std::optional<CloudFileBackedV3KnownHead> own_head;
  for (const CloudFileBackedV3KnownHead& known : found.heads) {
    if (known.head.writer_id == writer_id_) {
      own_head = known;
      break;
    }
  }

  FileBackedV3RemoteState rollback;
  FileBackedV3RemoteState to_save;
  {
    auto state = BQ_TRY(records::lock_v3_database_state(database_state()));
    bool unchanged = !full_reload && (state->loaded || !state->known_heads.empty()) &&
                     new_records.empty() && found.heads.size() == state->known_heads.size() &&
                     !state->known_heads.empty() &&
                     records::known_heads_match(found.heads, state->known_heads);
    if (unchanged && found.listed) {
      std::optional<std::string> stored_cursor;
      if (state_store_) {
        stored_cursor = BQ_TRY(state_store_->load_provider_delta_cursor(log::kHeadsPrefix));
      }
      unchanged = stored_cursor == found.cursor;
    }
    if (unchanged) {
      state->loaded = true;
      state->degraded.reset();
      return {};
    }

    rollback = *state;
    if (full_reload) *state = empty_remote_state();
    for (CloudFileBackedChangeRecord& record : new_records) {
      state->records.push_back(std::move(record));
    }
    state->own_head = std::move(own_head);
    state->remote_head_count = found.heads.size();
    state->known_heads.clear();
    for (CloudFileBackedV3KnownHead& known : found.heads) {
      std::string writer = known.head.writer_id;
      state->known_heads.insert_or_assign(std::move(writer), std::move(known));
    }
    state->overview.reset();
    state->degraded.reset();
    state->loaded = true;
    log::rebuild_entity_projection(*state);
    to_save = *state;
  }

  Status saved = found.listed ? save_snapshot_with_cursor(state_store_.get(), to_save, found.cursor)
                              : save_snapshot_without_cursor(state_store_.get(), to_save);
  if (saved) return {};
  // The state moves only together with its saved copy.
  auto state = BQ_TRY(records::lock_v3_database_state(database_state()));
  *state = std::move(rollback);
  return saved;
}

}  // namespace bq::sync::engine
