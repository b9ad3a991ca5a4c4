// The own transaction documents a server lost or cut short, stored again
// from the commit journal: the bytes come back as the head names them, and
// what the journal no longer holds is named, never invented.
#include "core/sync/engine/transaction_restore.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/sync/engine/file_backed_store.h"
#include "core/sync/local_state/local_state_test_support.h"
#include "core/sync/log/layout.h"
#include "core/sync/log/log_test_support.h"
#include "core/sync/storage/memory_provider.h"

namespace bq::sync::engine {
namespace {

using records::CloudFileBackedChangeRecord;

// The uuid is copied into entity_uuid before it is moved into the payload; the other order would
// leave entity_uuid with a moved-from string. The time 10 stands in both the record and its
// payload.
CloudFileBackedChangeRecord note_record(std::string uuid, std::string text) {
  CloudFileBackedChangeRecord r;
  r.scope = CloudSyncScope::Notes;
  r.entity_type = "note";
  r.entity_uuid = uuid;
  r.updated_at = 10;
  r.payload.value = {{"uuid", std::move(uuid)}, {"text", std::move(text)}, {"updated_at", 10}};
  return r;
}

class TransactionRestoreTest : public local_state::test_support::FileDatabaseTest {};

// Each case commits two notes, damages the document at the front of the tail, restores, and then
// checks both the reported paths and the server's content.
TEST_F(TransactionRestoreTest, AGoneOrCutDocumentComesBackFromTheJournal) {
  struct Case {
    const char* name;
    std::function<void(storage::MemoryStorageProvider&, const std::string& path)> damage;
    // False empties the commit table after the damage, so the restore has no bytes to write.
    bool journalled;
    // Whether the path is expected among the restored ones. The intact case is journalled yet
    // expects false, because an undamaged document must not be rewritten.
    bool restored;
  };
  const Case cases[] = {
      {"intact", [](auto&, const std::string&) {}, true, false},
      {"gone",
       [](storage::MemoryStorageProvider& server, const std::string& path) {
         ASSERT_TRUE(server.delete_object(path));
       },
       true, true},
      {"cut short",
       [](storage::MemoryStorageProvider& server, const std::string& path) {
         // The bytes are copied out before the delete removes the object they belong to. Half of
         // them go back under the same path, so the listing still has the path but with a smaller
         // size.
         const std::string bytes = server.object(path)->bytes;
         ASSERT_TRUE(server.delete_object(path));
         ASSERT_TRUE(server.put_immutable(path, bytes.substr(0, bytes.size() / 2)));
       },
       true, true},
      {"gone, and no longer journalled",
       [](storage::MemoryStorageProvider& server, const std::string& path) {
         ASSERT_TRUE(server.delete_object(path));
       },
       false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto server = std::make_shared<storage::MemoryStorageProvider>();
    auto journal = std::shared_ptr<FileBackedV3StateStore>(
        FileBackedV3StateStore::open(database_path(), c.name).value());
    auto engine = FileBackedV3Store::open("w", "e", server, journal).value();
    ASSERT_TRUE(engine.commit_scope_records({note_record("n1", "one")}));
    ASSERT_TRUE(engine.commit_scope_records({note_record("n2", "two")}));
    // This is a copy of the head, so `tail` stays valid through the restore, and the temporary
    // lock is released at the end of the statement, before the restore takes it again.
    const auto head = engine.database_state().lock()->own_head->head;
    const auto& tail = head.scopes.entries.at(CloudSyncScope::Notes).tail;
    // Two entries are needed: the front one is damaged and the back one serves as the untouched
    // control.
    ASSERT_EQ(tail.size(), 2u);
    const std::string path = tail.front().path;
    const std::string original = server->object(path)->bytes;
    c.damage(*server, path);
    if (!c.journalled) exec("DELETE FROM cloud_sync_remote_commits");

    const auto outcome = engine.restore_own_transactions();
    ASSERT_TRUE(outcome) << outcome.error().chain();
    if (c.restored) {
      EXPECT_EQ(outcome->restored, std::vector<std::string>{path});
    } else {
      EXPECT_TRUE(outcome->restored.empty());
    }
    // A path is unrestorable only in the case without a journal; the intact case expects both
    // lists empty.
    EXPECT_EQ(outcome->unrestorable,
              c.journalled ? std::vector<std::string>{} : std::vector<std::string>{path});
    if (c.journalled) {
      // Comparing whole contents, not just sizes, shows that the re-encoded journal entry equals
      // what the commit first wrote.
      EXPECT_EQ(server->object(path)->bytes, original);
    } else {
      EXPECT_FALSE(server->object(path));
    }
    // The other document was never touched.
    EXPECT_TRUE(server->object(tail.back().path));
    // The cases share one database file, so the journal rows are cleared before the next case
    // commits the same notes to a new server.
    exec("DELETE FROM cloud_sync_remote_commits");
  }
}

// Here a is listed with its 10 bytes and passes, b is listed with 7 instead of 20, and c is not
// listed at all, so b and c are returned. The second reference to b adds nothing, and b comes
// before c whichever scope is visited first.
TEST(OwnTransactionsTest, OnlyGoneAndResizedReferencesAreMissing) {
  auto head = log::testing::empty_head("w", "e");
  records::CloudFileBackedV3TransactionRef a, b, c;
  a.path = "Brindlequay/v3/transactions/w/1-a.json";
  a.size_bytes = 10;
  b.path = "Brindlequay/v3/transactions/w/2-b.json";
  b.size_bytes = 20;
  c.path = "Brindlequay/v3/transactions/w/3-c.json";
  c.size_bytes = 30;
  head.scopes.entries[CloudSyncScope::Notes].tail = {a, b, c};
  // A reference that two scopes share is looked at once.
  head.scopes.entries[CloudSyncScope::Structured].tail = {b};
  const std::vector<records::CloudFileBackedObjectMetadata> stored = {
      {a.path, std::nullopt, 10, std::nullopt}, {b.path, std::nullopt, 7, std::nullopt}};
  const auto missing = missing_or_damaged_transactions(head, stored);
  ASSERT_EQ(missing.size(), 2u);
  EXPECT_EQ(missing[0].path, b.path);
  EXPECT_EQ(missing[1].path, c.path);
}

}  // namespace
}  // namespace bq::sync::engine
