/*
 * Finds the records of one book while opening as few stored documents as it can. A cached call
 * goes from the cache to the engine's state and then to the remote read, where the writers' heads
 * are turned into candidate checkpoints and transactions. TargetedRead collects records from these
 * in two stages, first by book and then by related entity, into one list that a final selection
 * cuts down. A remote error with a typed cause leads to a full load, while other errors go back to
 * the caller. The cache and the database state have separate locks, which are not held together
 * here.
 */
#include "core/sync/engine/targeted_reads.h"

#include <algorithm>
#include <map>
#include <set>

#include "core/sync/engine/book_projections.h"
#include "core/sync/engine/head_generations.h"
#include "core/sync/engine/head_read.h"
#include "core/sync/engine/reencoding_checks.h"
#include "core/sync/log/layout.h"
#include "core/sync/log/routing_filter.h"
#include "core/sync/records/engine_errors.h"
#include "core/sync/records/entity_projection.h"
#include "core/utils/text.h"

namespace bq::sync::engine {

using records::CloudFileBackedChangeRecord;
using records::CloudSyncEntityKey;
using records::CloudSyncScope;

namespace {

// Counted in bytes after trimming, so 512 bytes pass and 513 fail, and a character outside ASCII
// uses up more than one.
constexpr size_t kMaxBookUuidBytes = 512;

constexpr CloudSyncScope kScopeOrder[] = {CloudSyncScope::Account, CloudSyncScope::Catalog,
                                          CloudSyncScope::Structured, CloudSyncScope::Notes,
                                          CloudSyncScope::AskBook};

void append(RecordList& to, std::vector<CloudFileBackedChangeRecord> from) {
  to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

}  // namespace

std::string trimmed_book_uuid(std::string_view book_uuid) {
  return std::string(trim_unicode_whitespace(book_uuid));
}

// A transaction with records in several scopes is named in several tails. If path p stands in the
// Structured and the Notes tail of one head, the second try_emplace finds p taken and changes
// nothing, so the identity of the first head that named it stays. Checkpoints are not merged,
// because each one is read with the scope it was found under.
TargetedCandidates collect_targeted_candidates(
    const std::vector<records::CloudFileBackedV3WriterHead>& heads) {
  TargetedCandidates out;
  std::map<std::string, TransactionCandidate> transactions;
  for (const auto& head : heads) {
    for (CloudSyncScope scope : kScopeOrder) {
      const auto entry = head.scopes.entries.find(scope);
      if (entry == head.scopes.entries.end()) continue;
      if (entry->second.checkpoint) {
        out.checkpoints.push_back(
            {*entry->second.checkpoint, head.writer_id, head.writer_epoch, scope});
      }
      for (const auto& ref : entry->second.tail) {
        transactions.try_emplace(ref.path,
                                 TransactionCandidate{ref, head.writer_id, head.writer_epoch});
      }
    }
  }
  // std::map orders the paths byte-wise.
  for (auto& [path, candidate] : transactions) out.transactions.push_back(std::move(candidate));
  return out;
}

Result<RecordList> read_transaction_records(storage::FileBackedStorageProvider& provider,
                                            const TransactionCandidate& candidate) {
  auto transaction = BQ_TRY(read_transaction_document(provider, candidate.reference, nullptr));
  return std::move(transaction.records);
}

namespace {

// The working values of one remote read.
class TargetedRead {
 public:
  TargetedRead(const EngineContext& context, std::string book_uuid, TargetedCandidates candidates)
      : context_(context), book_uuid_(std::move(book_uuid)), candidates_(std::move(candidates)) {}

  // The keys found by the book pass are copied before widening. The growing copy decides which
  // further documents are read, while the final selection starts from the first set plus the book.
  // For example, a membership m1 of the book names folder f1, so widening adds f1 and the
  // transaction holding it is read. The selection then reaches f1 through m1, and other records
  // that came along in the same documents stay out unless they are reached too.
  Result<RecordList> run() {
    BQ_CHECK(book_pass());
    const CloudSyncEntityKey book{"book", book_uuid_};
    std::set<CloudSyncEntityKey> projection_keys;
    for (const auto& record : records::select_records_reaching(records_, {book})) {
      projection_keys.insert(record.key());
    }
    std::set<CloudSyncEntityKey> widened = projection_keys;
    // Both results have to be false before the loop may end. A new key can lead to further
    // relations in records already held, and a newly read document can hold relations that this
    // round's widen call came too early to see. The loop ends because a document is read in full
    // at most once here and the records name a finite set of keys.
    for (;;) {
      const bool grew = widen(widened);
      const bool read = BQ_TRY(read_matching_entities(widened));
      if (!grew && !read) break;
    }
    // Added even if the book pass found no record, so that the selection always starts from the
    // book itself.
    projection_keys.insert(book);
    return records::select_records_reaching(records_, projection_keys);
  }

 private:
  Status book_pass() {
    for (const auto& c : candidates_.checkpoints) {
      // A filter can say yes for a book the document does not hold, which costs one needless read.
      // A filter that cannot be evaluated ends the whole read, since skipping the document could
      // silently lose records.
      if (!BQ_TRY(log::routing_filter_may_contain_book(c.reference.book_filter, book_uuid_))) {
        continue;
      }
      if (c.reference.book_projection && read_projection(*c.reference.book_projection, c)) {
        continue;
      }
      BQ_CHECK(read_checkpoint(c));
    }
    for (const auto& t : candidates_.transactions) {
      if (!BQ_TRY(log::routing_filter_may_contain_book(t.reference.book_filter, book_uuid_))) {
        continue;
      }
      if (t.reference.book_projection && read_projection(*t.reference.book_projection, t)) {
        continue;
      }
      BQ_CHECK(read_transaction(t));
    }
    return {};
  }

  // True when the bucket answered; any failure sends the caller to the
  // whole source.
  template <class Candidate>
  bool read_projection(const records::CloudFileBackedV3BookProjectionRef& projection,
                       const Candidate& c) {
    // Nothing is appended until the bucket has been read successfully, so the fallback to the
    // whole source starts without leftovers. The source's path is not marked as read: the bucket
    // answers for one book, and widening may still need other entities from the same source.
    auto got = read_book_projection_bucket(*context_.provider, projection, c.writer_id,
                                           c.writer_epoch, book_uuid_);
    if (!got) return false;
    append(records_, std::move(*got));
    return true;
  }

  Status read_checkpoint(const CheckpointCandidate& c) {
    auto checkpoint = BQ_TRY(read_checkpoint_document(*context_.provider, c.reference, c.writer_id,
                                                      c.writer_epoch, c.scope));
    append(records_, std::move(checkpoint.records));
    read_paths_.insert(c.reference.path);
    return {};
  }

  Status read_transaction(const TransactionCandidate& t) {
    append(records_, BQ_TRY(read_transaction_records(*context_.provider, t)));
    read_paths_.insert(t.reference.path);
    return {};
  }

  // Adds to `keys` what the relations of the records read so far tie to
  // them; true when a key was new.
  bool widen(std::set<CloudSyncEntityKey>& keys) const {
    const records::EntityProjection relations = records::project_entity_relations(records_);
    // Targets are gathered first and inserted afterwards, so the set does not grow under the loop.
    // The relations of a key added here are looked up on the next call.
    std::vector<CloudSyncEntityKey> related;
    for (const CloudSyncEntityKey& key : keys) {
      const auto it = relations.find(key);
      if (it == relations.end()) continue;
      for (const CloudSyncEntityKey& target : records::entity_reach_keys(it->second)) {
        related.push_back(target);
      }
    }
    bool grew = false;
    // The insert stands to the left of the || so that it runs for every key. With grew first,
    // inserting would stop after the first new key.
    for (auto& key : related) grew = keys.insert(std::move(key)).second || grew;
    return grew;
  }

  // Reads in full every candidate not yet read whose entity filter may
  // hold one of the keys; true when one was read.
  Result<bool> read_matching_entities(const std::set<CloudSyncEntityKey>& keys) {
    bool read = false;
    for (const auto& c : candidates_.checkpoints) {
      // Covers documents the book pass read in full as well as those of earlier rounds, so no
      // document is reported as newly read twice.
      if (read_paths_.contains(c.reference.path)) continue;
      if (!BQ_TRY(log::routing_filter_may_contain_any_entity(c.reference.entity_filter, keys))) {
        continue;
      }
      BQ_CHECK(read_checkpoint(c));
      read = true;
    }
    for (const auto& t : candidates_.transactions) {
      if (read_paths_.contains(t.reference.path)) continue;
      if (!BQ_TRY(log::routing_filter_may_contain_any_entity(t.reference.entity_filter, keys))) {
        continue;
      }
      BQ_CHECK(read_transaction(t));
      read = true;
    }
    return read;
  }

  // Held by reference, so the context has to outlive this object.
  const EngineContext& context_;
  const std::string book_uuid_;
  const TargetedCandidates candidates_;
  // Can hold a record twice, once from a bucket and once from its whole source. The final
  // selection gives one record per entity.
  RecordList records_;
  std::set<std::string> read_paths_;
};

}  // namespace

namespace {

// Every writer's current head: read from the heads listing where heads are
// published by compare-and-swap, else resolved from the head generations.
Result<std::vector<records::CloudFileBackedV3WriterHead>> current_writer_heads(
    const EngineContext& context) {
  std::vector<records::CloudFileBackedV3WriterHead> heads;
  if (context.etag_compare_and_swap) {
    const auto listed = BQ_TRY(context.provider->list_children(std::string(log::kHeadsPrefix)));
    for (const auto& metadata : listed) {
      const auto writer = log::parse_head_path(metadata.path);
      // Objects under the heads prefix whose path does not parse as a head path are passed over,
      // not treated as errors.
      if (!writer) continue;
      auto known = BQ_TRY(read_listed_head(context, *writer, metadata));
      if (known) heads.push_back(std::move(known->head));
    }
    return heads;
  }
  auto known = BQ_TRY(list_head_generations(context, {}, false, std::nullopt, nullptr));
  for (auto& k : known) heads.push_back(std::move(k.head));
  return heads;
}

}  // namespace

Result<RecordList> read_targeted_book_records(const EngineContext& context,
                                              std::string_view book_uuid) {
  std::string uuid = trimmed_book_uuid(book_uuid);
  // Checked before the heads are fetched, so a refused uuid costs no request.
  if (uuid.empty() || uuid.size() > kMaxBookUuidBytes) return fail("invalid targeted book uuid");
  std::vector<records::CloudFileBackedV3WriterHead> heads = BQ_TRY(current_writer_heads(context));
  TargetedRead read(context, std::move(uuid), collect_targeted_candidates(heads));
  return read.run();
}

namespace {

// What the engine's remote state already answers for the book: its degraded
// load's records first, else the loaded records; none when not loaded.
Result<std::optional<RecordList>> answer_from_state(FileBackedV3Store& store,
                                                    const std::string& uuid) {
  auto state = BQ_TRY(records::lock_v3_database_state(store.database_state()));
  const std::set<CloudSyncEntityKey> book{{"book", uuid}};
  if (state->degraded) return records::select_records_reaching(state->degraded->records, book);
  if (state->loaded) return records::select_records_reaching(state->records, book);
  // No value means that nothing is loaded and the remote has to be asked. An empty list is a real
  // answer: the state is loaded and holds nothing for the book.
  return std::optional<RecordList>{};
}

}  // namespace

Result<BookRecords> targeted_book_records(FileBackedV3Store& store, std::string_view book_uuid) {
  const std::string uuid = trimmed_book_uuid(book_uuid);
  if (uuid.empty()) return fail("targeted book uuid is required");
  {
    // The block gives the cache lock back before any loading starts. Two calls for the same
    // uncached book may therefore both read it, and the later one to finish replaces the entry.
    auto cache = BQ_TRY(records::lock_v3_targeted_records(store.targeted_records()));
    if (const auto it = cache->find(uuid); it != cache->end()) return it->second;
  }
  std::optional<RecordList> answer = BQ_TRY(answer_from_state(store, uuid));
  if (!answer) {
    const EngineContext context = BQ_TRY(store.build_engine_context());
    auto read = read_targeted_book_records(context, uuid);
    if (read) {
      answer = std::move(*read);
    } else if (records::find_typed_error_cause(read.error()) != nullptr) {
      // A missing or damaged object somewhere on the way: the full load
      // knows how to tolerate it (as a degraded load) or to report it.
      const Status loaded = store.load_remote_state();
      auto state = BQ_TRY(records::lock_v3_database_state(store.database_state()));
      const std::set<CloudSyncEntityKey> book{{"book", uuid}};
      if (state->degraded) {
        answer = records::select_records_reaching(state->degraded->records, book);
      } else if (!loaded) {
        return fail(loaded.error());
      } else {
        answer = records::select_records_reaching(state->records, book);
      }
    } else {
      return fail(std::move(read).error());
    }
  }
  // The list is const and shared, so the cache and its callers use one copy. An empty answer is
  // cached too, which spares a repeated remote read for a book without records.
  auto shared = std::make_shared<const RecordList>(std::move(*answer));
  auto cache = BQ_TRY(records::lock_v3_targeted_records(store.targeted_records()));
  (*cache)[uuid] = shared;
  return BookRecords(shared);
}

}  // namespace bq::sync::engine
