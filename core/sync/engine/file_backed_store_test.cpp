// The engine object over a cached remote state: context builds and the
// capability probe, degraded loads and their problem error, the scope
// fingerprint and the pulls that rest on it.
#include "core/sync/engine/file_backed_store.h"
#include "core/sync/engine/entry_records.h"

#include <gtest/gtest.h>

#include <string>

#include "core/sync/log/log_test_support.h"
#include "core/sync/records/engine_errors.h"
#include "core/sync/storage/fault_provider.h"
#include "core/sync/storage/memory_provider.h"
#include "core/utils/sha256.h"

namespace bq::sync::engine {
namespace {

using domain::reference_error::InvalidRemoteObject;
using domain::reference_error::ReferencedObjectMissing;
using records::CloudFileBackedV3KnownHead;
using records::CloudFileBackedV3TransactionRef;

// A note record as the commit side builds it, so that scope views decode it.
CloudFileBackedChangeRecord note_record(const std::string& uuid, const std::string& content,
                                        int64_t updated_at = 10) {
  NotesScopeEntries entries;
  domain::CloudNoteEntry note;
  note.uuid = uuid;
  note.content = content;
  note.note_type = "text";
  note.created_at = updated_at;
  note.updated_at = updated_at;
  note.device_id = "d";
  entries.notes.push_back(note);
  return notes_records_for_commit(entries).value().at(0);
}

// The fixture builds an engine for writer "w" in epoch "e" without a state store, so nothing is
// journalled. The fault-injecting provider wraps the memory one and counts requests, which lets a
// test prove that an answer came from cached state alone. Tests write the remote state directly
// through install_loaded and install_degraded instead of loading it.
class EngineObjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    memory_ = std::make_shared<storage::MemoryStorageProvider>();
    provider_ = std::make_shared<storage::FaultInjectingProvider>(
        memory_, std::vector<storage::StorageFault>{});
    engine_.emplace(FileBackedV3Store::open("w", "e", provider_, nullptr).value());
  }

  // A known head of `writer` whose scope has the given checkpoint digest
  // (or none) and tail digests.
  static CloudFileBackedV3KnownHead head_of(const std::string& writer, CloudSyncScope scope,
                                            std::optional<std::string> checkpoint,
                                            std::vector<std::string> tail,
                                            const std::string& epoch = "e") {
    CloudFileBackedV3KnownHead known;
    known.head = log::testing::empty_head(writer, epoch);
    // Naming the scope here creates its entry, so even a head without checkpoint and tail takes
    // part in that scope's fingerprint, while the scopes not named stay out of it.
    auto& entry = known.head.scopes.entries[scope];
    if (checkpoint) {
      entry.checkpoint.emplace();
      entry.checkpoint->sha256 = *checkpoint;
    }
    for (auto& digest : tail) {
      CloudFileBackedV3TransactionRef ref;
      ref.sha256 = digest;
      entry.tail.push_back(ref);
    }
    known.metadata.path = log::head_path(writer);
    return known;
  }

  void install_loaded(std::vector<CloudFileBackedV3KnownHead> heads,
                      std::vector<CloudFileBackedChangeRecord> records) {
    // The guard lives until the end of the helper, so a test must not hold the state's lock itself
    // when it calls this.
    auto state = engine_->database_state().lock();
    state->loaded = true;
    // Heads are keyed by writer id, so a second head of the same writer replaces the first. Heads
    // from an earlier call stay, while the records are replaced as a whole.
    for (auto& head : heads) state->known_heads[head.head.writer_id] = head;
    state->records = std::move(records);
  }

  void install_degraded(std::vector<LoadProblem> problems,
                        std::vector<CloudFileBackedV3KnownHead> heads,
                        std::vector<CloudFileBackedChangeRecord> records) {
    auto state = engine_->database_state().lock();
    // A degraded load is held beside an unloaded state. The strict reads answer with its problems,
    // and the scope reads and the commit base take their records from it.
    state->loaded = false;
    state->degraded = DegradedLoad{std::move(records), std::move(heads),
                                   std::make_shared<const std::vector<LoadProblem>>(problems)};
  }

  static LoadProblem missing(std::string path, std::string writer,
                             std::optional<std::vector<CloudSyncScope>> scopes = std::nullopt) {
    // Without a scope list the problem concerns every scope; with one, the remaining scopes still
    // get complete answers.
    return LoadProblem{ReferencedObjectMissing{std::move(path), false}, std::move(writer),
                       std::move(scopes)};
  }

  std::shared_ptr<storage::MemoryStorageProvider> memory_;
  std::shared_ptr<storage::FaultInjectingProvider> provider_;
  std::optional<FileBackedV3Store> engine_;
};

TEST_F(EngineObjectTest, WriterIdentityIsCheckedAndTrimmed) {
  struct Case {
    std::string writer_id;
    std::string writer_epoch;
    std::optional<std::string> error;
  };
  // The length limit lies between 128 and 129 characters. A dot, a slash and an empty id are
  // refused, and spaces and tabs around an otherwise valid id are accepted because they are
  // trimmed.
  const std::vector<Case> cases = {
      {std::string(129, 'a'), "e", "invalid writer_id"},
      {std::string(128, 'a'), "e", std::nullopt},
      {"w.1", "e", "invalid writer_id"},
      {"", "e", "invalid writer_id"},
      {"w", "e/1", "invalid writer_epoch"},
      {"  w-1_x \t", " e ", std::nullopt},
  };
  for (const auto& c : cases) {
    auto engine = FileBackedV3Store::open(c.writer_id, c.writer_epoch, provider_, nullptr);
    if (c.error) {
      ASSERT_FALSE(engine) << c.writer_id;
      EXPECT_EQ(engine.error().display(), *c.error);
      continue;
    }
    ASSERT_TRUE(engine) << engine.error().display();
    auto context = engine->build_engine_context();
    ASSERT_TRUE(context);
    // The context must carry the trimmed text, so "  w-1_x \t" is expected as "w-1_x"; the cases
    // without surrounding space come back unchanged.
    EXPECT_EQ(context->writer_id, c.writer_id == "  w-1_x \t" ? "w-1_x" : c.writer_id);
    EXPECT_EQ(context->writer_epoch, c.writer_epoch == " e " ? "e" : c.writer_epoch);
  }
}

TEST_F(EngineObjectTest, AFailedProbeIsNotCachedAndASuccessfulOneIsMadeOnce) {
  // The first and the second probe are made to fail, so the third one is the first to reach the
  // memory provider.
  for (int nth : {1, 2}) {
    provider_->add_fault({"probe_conditional_writes", nth, storage::FaultAction::Fail,
                          domain::file_backed::RemoteFailure{}, {}});
  }
  for (int attempt = 1; attempt <= 2; ++attempt) {
    auto context = engine_->build_engine_context();
    ASSERT_FALSE(context);
    EXPECT_NE(records::find_remote_error_cause(context.error()), nullptr);
    // The count rises with each attempt, which shows that a failure leaves the capability cache
    // empty and the next build asks again.
    EXPECT_EQ(provider_->calls("probe_conditional_writes"), attempt);
  }
  for (int again = 0; again < 3; ++again) {
    auto context = engine_->build_engine_context();
    ASSERT_TRUE(context) << context.error().display();
    EXPECT_TRUE(context->etag_compare_and_swap);
    EXPECT_EQ(context->provider, provider_);
    EXPECT_EQ(context->state_store, nullptr);
  }
  // Two failed probes and one successful one make three, although five contexts were built: the
  // last two took the cached answer.
  EXPECT_EQ(provider_->calls("probe_conditional_writes"), 3);
  // The total equals the probe count, so building a context makes no other request.
  EXPECT_EQ(provider_->calls(), 3);
}

TEST_F(EngineObjectTest, PoisonedLocksAreRefusedWithTheirOwnTexts) {
  engine_->capability_cache().poison();
  EXPECT_EQ(engine_->build_engine_context().error().display(), "v3 capability mutex poisoned");
  // The poisoned lock is noticed before the probe is sent, so the provider sees no request.
  EXPECT_EQ(provider_->calls(), 0);

  // The load has to be installed before the lock is poisoned, since install_degraded takes that
  // same lock. With a problem in place, the empty answer below comes from the poisoning and not
  // from a clean state.
  install_degraded({missing("p", "other")}, {}, {});
  engine_->database_state().poison();
  // The only helper that answers none instead of the lock error.
  EXPECT_EQ(engine_->load_problem_error(), std::nullopt);
  EXPECT_EQ(engine_->cached_records().error().display(), "v3 database state mutex poisoned");
  EXPECT_EQ(engine_->load_scope_records(CloudSyncScope::Notes, std::nullopt).error().display(),
            "v3 database state mutex poisoned");

  // Both locks are poisoned by now, and the text expected below is that of the targeted records:
  // invalidate_remote_state takes their lock before the state's.
  engine_->targeted_records().poison();
  EXPECT_EQ(engine_->invalidate_remote_state().error().display(),
            "v3 targeted records mutex poisoned");
}

TEST_F(EngineObjectTest, TheProblemErrorCarriesEveryProblemAndCitesTheFirst) {
  EXPECT_EQ(engine_->load_problem_error(), std::nullopt);
  InvalidRemoteObject invalid{"Brindlequay/v3/heads/x.json", true, {}};
  // The two problems differ in type and writer, so the checks below can tell the cause, which is
  // the first, from the full list.
  install_degraded({LoadProblem{invalid, "x", std::nullopt}, missing("t2", "y")}, {}, {});
  auto error = engine_->load_problem_error();
  ASSERT_TRUE(error);
  const auto* cause = records::find_typed_error_cause(*error);
  ASSERT_NE(cause, nullptr);
  ASSERT_TRUE(std::holds_alternative<InvalidRemoteObject>(*cause));
  EXPECT_EQ(std::get<InvalidRemoteObject>(*cause).path, "Brindlequay/v3/heads/x.json");
  EXPECT_TRUE(std::get<InvalidRemoteObject>(*cause).full_inventory);
  const auto problems = load_problems_of(*error);
  ASSERT_NE(problems, nullptr);
  ASSERT_EQ(problems->size(), 2u);
  EXPECT_EQ((*problems)[1].writer_id, "y");
  // The list survives being wrapped by a caller's context.
  EXPECT_EQ(load_problems_of(error->context("scan")), problems);
  // The error reads exactly like its first problem; the others are reachable only through
  // load_problems_of.
  EXPECT_EQ(error->display(), domain::display(CloudFileBackedV3ReferenceError(invalid)));
  EXPECT_EQ(load_problems_of(Error("plain")), nullptr);
}

TEST_F(EngineObjectTest, ADegradedLoadFailsStrictReadsButFeedsCommitsOfOtherWriters) {
  const auto record = log::testing::note("n1", "text");
  install_degraded({missing("a", "x"), missing("b", "y")}, {}, {record});

  // These three calls need the whole log, so each fails with the problem error instead of
  // answering from the partial records.
  EXPECT_NE(load_problems_of(engine_->ensure_remote_state_loaded().error()), nullptr);
  EXPECT_NE(load_problems_of(engine_->cached_records().error()), nullptr);
  EXPECT_NE(load_problems_of(engine_->load_catalog_books_since(std::nullopt).error()), nullptr);
  // Neither "x" nor "y" is this engine's writer "w", so a commit may still work against the
  // records that were read.
  auto records = engine_->authoritative_records();
  ASSERT_TRUE(records) << records.error().display();
  ASSERT_EQ(records->size(), 1u);
  EXPECT_EQ((*records)[0].entity_uuid, "n1");

  // A problem that names this writer refuses the commit base; the cause is
  // still the first problem of the list.
  install_degraded({missing("a", "x"), missing("b", "w")}, {}, {record});
  auto refused = engine_->authoritative_records();
  ASSERT_FALSE(refused);
  const auto* cause = records::find_typed_error_cause(refused.error());
  ASSERT_NE(cause, nullptr);
  EXPECT_EQ(std::get<ReferencedObjectMissing>(*cause).path, "a");
  EXPECT_EQ(load_problems_of(refused.error())->size(), 2u);
  // Writer ids compare byte for byte.
  install_degraded({missing("b", "W")}, {}, {record});
  EXPECT_TRUE(engine_->authoritative_records());
  // Refusals and answers alike came from the held load, without a request or a new attempt to
  // load.
  EXPECT_EQ(provider_->calls(), 0);
}

TEST_F(EngineObjectTest, FingerprintOfAScopeNoWriterMentions) {
  // The text that is hashed names the scope and then an object of writers, here empty; "v2:"
  // stands before the hex digest.
  const std::string expected = "v2:" + sha256_hex(std::string(R"(["notes",{}])"));
  EXPECT_EQ(scope_fingerprint(CloudSyncScope::Notes, std::vector<CloudFileBackedV3KnownHead>{}),
            expected);
  // Writer "w" has an entry for the catalog only, so it is left out of the notes text and the
  // fingerprint equals that of a log without writers.
  install_loaded({head_of("w", CloudSyncScope::Catalog, std::nullopt, {"aa"})}, {});
  auto loaded = engine_->load_scope_records(CloudSyncScope::Notes, std::nullopt);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->fingerprint, expected);
  EXPECT_TRUE(loaded->records.empty());
  EXPECT_FALSE(loaded->partial);
}

TEST_F(EngineObjectTest, FingerprintTextOrdersWritersByBytesAndNamesEveryDigest) {
  const std::vector<CloudFileBackedV3KnownHead> heads = {
      head_of("b", CloudSyncScope::AskBook, std::nullopt, {"t1", "t2"}, "e2"),
      head_of("B", CloudSyncScope::AskBook, std::string("c9"), {}),
      head_of("a", CloudSyncScope::Notes, std::nullopt, {"zz"}),
  };
  // Each writer maps to its epoch, its checkpoint digest or null, and its tail digests in order.
  // "B" comes before "b" by byte value although the list has them the other way round, and "a" is
  // missing because it has no ask_book entry.
  const std::string text = R"(["ask_book",{"B":["e","c9",[]],"b":["e2",null,["t1","t2"]]}])";
  EXPECT_EQ(scope_fingerprint(CloudSyncScope::AskBook, heads), "v2:" + sha256_hex(text));
  // The overload for the map of known heads must give the same text as the one for a list, since a
  // loaded state holds a map and a degraded load a list.
  std::map<std::string, CloudFileBackedV3KnownHead> by_writer;
  for (const auto& head : heads) by_writer[head.head.writer_id] = head;
  EXPECT_EQ(scope_fingerprint(CloudSyncScope::AskBook, by_writer), "v2:" + sha256_hex(text));

  // Any digest of the scope's entry moves it; another scope's entry does not.
  auto moved = heads;
  moved[0].head.scopes.entries[CloudSyncScope::AskBook].tail[1].sha256 = "t3";
  EXPECT_NE(scope_fingerprint(CloudSyncScope::AskBook, moved),
            scope_fingerprint(CloudSyncScope::AskBook, heads));
  moved = heads;
  moved[2].head.scopes.entries[CloudSyncScope::Notes].tail[0].sha256 = "yy";
  EXPECT_EQ(scope_fingerprint(CloudSyncScope::AskBook, moved),
            scope_fingerprint(CloudSyncScope::AskBook, heads));
}

TEST_F(EngineObjectTest, APullWithTheCurrentFingerprintReturnsNoRecords) {
  auto note = note_record("n1", "hello");
  auto elsewhere = note_record("n2", "other");
  // The record is a note in every respect but its scope, so only the filter by scope can keep it
  // out of the pull.
  elsewhere.scope = CloudSyncScope::Structured;
  install_loaded({head_of("w", CloudSyncScope::Notes, std::nullopt, {"aa"})}, {note, elsewhere});

  auto first = engine_->pull_note_entries(std::nullopt);
  ASSERT_TRUE(first) << first.error().display();
  ASSERT_EQ(first->view.notes.size(), 1u);
  ASSERT_TRUE(first->fingerprint);
  EXPECT_FALSE(first->partial);

  // The known fingerprint is current, so the view is empty on purpose. A caller has to read this
  // as "unchanged" and not as "no notes left", and the fingerprint that comes back is the sign of
  // it.
  auto same = engine_->pull_note_entries(first->fingerprint);
  ASSERT_TRUE(same);
  EXPECT_TRUE(same->view.notes.empty());
  EXPECT_EQ(same->fingerprint, first->fingerprint);
  EXPECT_FALSE(same->partial);

  // An outdated fingerprint brings the full set of the scope and not a difference, together with
  // the current fingerprint.
  auto other = engine_->pull_note_entries(std::string("v2:stale"));
  ASSERT_TRUE(other);
  EXPECT_EQ(other->view.notes.size(), 1u);
  EXPECT_EQ(other->fingerprint, first->fingerprint);

  // Full loads drop the fingerprint and filter by the option.
  EXPECT_EQ(engine_->load_note_entries(std::nullopt)->notes.size(), 1u);
  // The note was changed at 10, so a load since 11 leaves it out.
  EXPECT_TRUE(engine_->load_note_entries(11)->notes.empty());
  // Records of other scopes stay out.
  auto records = engine_->load_scope_records(CloudSyncScope::Notes, std::nullopt);
  ASSERT_TRUE(records);
  ASSERT_EQ(records->records.size(), 1u);
  EXPECT_EQ(records->records[0].entity_uuid, "n1");
  EXPECT_EQ(provider_->calls(), 0);
}

TEST_F(EngineObjectTest, ADegradedLoadAnswersConcernedScopesPartially) {
  auto note = note_record("n1", "hello");
  CloudFileBackedChangeRecord book;
  book.scope = CloudSyncScope::Catalog;
  book.entity_type = "book";
  book.entity_uuid = "b1";
  book.book_uuid = "b1";
  book.updated_at = 5;
  book.payload.value = {{"book_uuid", "b1"}, {"title", "T"}};
  const auto heads = std::vector{head_of("x", CloudSyncScope::Notes, std::nullopt, {"aa"})};
  // The problem names the catalog alone. Notes are therefore fully observed, and the two scopes
  // must be answered differently from the same load.
  install_degraded({missing("c", "x", std::vector{CloudSyncScope::Catalog})}, heads, {note, book});

  auto notes = engine_->pull_note_entries(std::nullopt);
  ASSERT_TRUE(notes) << notes.error().display();
  EXPECT_EQ(notes->view.notes.size(), 1u);
  // For a scope without problems the fingerprint is computed from the heads of the degraded load,
  // so the next pull can compare it as usual.
  EXPECT_EQ(notes->fingerprint, scope_fingerprint(CloudSyncScope::Notes, heads));
  EXPECT_FALSE(notes->partial);
  EXPECT_TRUE(engine_->pull_note_entries(notes->fingerprint)->view.notes.empty());

  for (std::optional<std::string> known : {std::optional<std::string>(),
                                           std::optional<std::string>("v2:mine")}) {
    auto records = engine_->load_scope_records(CloudSyncScope::Catalog, known);
    ASSERT_TRUE(records) << records.error().display();
    ASSERT_EQ(records->records.size(), 1u);
    EXPECT_EQ(records->records[0].entity_uuid, "b1");
    // A partial answer hands back the fingerprint the caller gave, even when that was none. A new
    // one would let the caller take the incomplete records for the current state and skip them on
    // the next pull.
    EXPECT_EQ(records->fingerprint, known);
    EXPECT_TRUE(records->partial);
  }
  // A problem without scopes concerns every scope.
  install_degraded({missing("h", "x")}, heads, {note});
  auto partial = engine_->load_scope_records(CloudSyncScope::Notes, std::string("v2:k"));
  ASSERT_TRUE(partial);
  EXPECT_TRUE(partial->partial);
  // The notes scope, answered in full above, is now partial too, yet the records that were read
  // are still delivered.
  EXPECT_EQ(partial->records.size(), 1u);
}

TEST_F(EngineObjectTest, InvalidationKeepsWhatTheNextLoadStartsFrom) {
  auto note = log::testing::note("n1", "hello");
  install_loaded({head_of("w", CloudSyncScope::Notes, std::nullopt, {"aa"})}, {note});
  {
    // The inner block releases the lock before invalidate_remote_state takes it; held any longer,
    // the call would wait on its own thread.
    auto state = engine_->database_state().lock();
    state->degraded = DegradedLoad{{}, {}, std::make_shared<const std::vector<LoadProblem>>(
                                               std::vector{missing("p", "x")})};
  }
  // The guard is a temporary that ends with this statement, so the lock is free again for the call
  // below.
  engine_->targeted_records().lock()->emplace(
      "b1", std::make_shared<const std::vector<CloudFileBackedChangeRecord>>());
  ASSERT_TRUE(engine_->invalidate_remote_state());
  EXPECT_TRUE(engine_->targeted_records().lock()->empty());
  auto state = engine_->database_state().lock();
  EXPECT_FALSE(state->loaded);
  EXPECT_FALSE(state->degraded);
  // Only the loaded flag and the degraded load are dropped. The record and the head survive, so
  // that the next load can start from them.
  EXPECT_EQ(state->records.size(), 1u);
  EXPECT_EQ(state->known_heads.size(), 1u);
}

TEST_F(EngineObjectTest, ResumeWithoutAJournalMakesNoRequestBeyondTheProbe) {
  ASSERT_TRUE(engine_->resume_pending_commit());
  // Comparing the total with the probe count holds whether or not a probe was made, and fails on
  // any request for a head, a listing or a transaction.
  EXPECT_EQ(provider_->calls(), provider_->calls("probe_conditional_writes"));
  EXPECT_TRUE(engine_->capability_query_a());
  EXPECT_TRUE(engine_->capability_query_b());
  EXPECT_TRUE(engine_->supports_size_checked_commit());
}

}  // namespace
}  // namespace bq::sync::engine
