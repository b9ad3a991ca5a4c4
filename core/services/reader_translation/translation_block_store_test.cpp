/*
 * Checks how block texts are normalised and hashed, how upserts move a row's status, and what
 * storing and failing leave in the sync queue and the intents. Rows are made through the store's
 * own calls with small times such as 10 and 20, so a timestamp shows which call wrote it. The book
 * "b" must be added before an upsert can succeed.
 */
#include "core/services/reader_translation/translation_block_store.h"

#include <gtest/gtest.h>

#include "core/library/mutations/mutations_test_support.h"
#include "core/utils/sha256.h"

namespace bq::services::reader_translation {
namespace {

using Strings = std::vector<std::string>;

class TranslationBlockStoreTest : public library::mutations::test_support::MutationsTest {
 protected:
  // Section 2 and chunk 0 are fixed, so the block index alone tells rows apart. The text must not
  // be blank, because the result is dereferenced even after a failed EXPECT.
  TranslationBlockInput input(uint32_t block, std::string_view text) {
    auto built = build_translation_block_input("b", "rev", "fr", 2, 0, block, "ch.xhtml",
                                               std::nullopt, text, std::nullopt, std::nullopt);
    EXPECT_TRUE(built) << built.error().display();
    return *built;
  }
  // Tests the result first and then the optional inside it. A missing row fails the test but gives
  // a default row, so the checks that follow can still run.
  db::BookTranslationBlock row(std::string_view uuid) {
    auto loaded = load_translation_block(conn_, uuid);
    EXPECT_TRUE(loaded && *loaded);
    return loaded && *loaded ? **loaded : db::BookTranslationBlock{};
  }
};

TEST_F(TranslationBlockStoreTest, InputNormalisesTextAndHashesNeighbours) {
  // The prefix of 200 letters is cut to 96 before hashing, and the blank suffix gives no hash at
  // all.
  auto a = build_translation_block_input("b", "rev", "fr", 0, 0, 1, std::nullopt, std::nullopt,
                                         "  Call me\n\tIshmael. ", std::string(200, 'p'), "  ");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->source_text, "Call me Ishmael.");
  EXPECT_EQ(a->source_text_hash, normalized_text_hash("Call me Ishmael."));
  EXPECT_EQ(a->source_prefix_hash, normalized_text_hash(std::string(96, 'p')));
  EXPECT_EQ(a->source_suffix_hash, std::nullopt);
  // The prefix differs only after its 96th character, so " tail" is cut off and the hash equals
  // the one above.
  auto b = build_translation_block_input("b", "rev", "fr", 0, 0, 1, std::nullopt, std::nullopt,
                                         "Call me Ishmael.", std::string(96, 'p') + " tail",
                                         std::nullopt);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->source_text_hash, a->source_text_hash);
  EXPECT_EQ(b->source_prefix_hash, a->source_prefix_hash);
  EXPECT_EQ(build_translation_block_input("b", "rev", "fr", 0, 0, 1, std::nullopt, std::nullopt,
                                          " \n ", std::nullopt, std::nullopt)
                .error()
                .message,
            "missing translation source text");
}

TEST_F(TranslationBlockStoreTest, UpsertKeepsOrStalesByTheSourceHash) {
  // Runs before add_book on purpose, to show that a block needs its book.
  EXPECT_EQ(upsert_translation_block(conn_, input(0, "Hello"), 10).error().message,
            "translation book not found");
  add_book("b", "B", 1);
  auto uuid = upsert_translation_block(conn_, input(0, "Hello"), 10);
  ASSERT_TRUE(uuid) << uuid.error().display();
  EXPECT_EQ(*uuid, translation_block_uuid("b", "rev", "fr", 2, 0, 0));
  EXPECT_EQ(row(*uuid).status, "pending");
  // Kept for the end of the test, where it stands for a translation begun before the text changed.
  const std::string hash = row(*uuid).source_text_hash;
  ASSERT_TRUE(store_translated_block(conn_, *uuid, hash, " Bonjour ", "m1", 20));

  // " Hello " normalises to "Hello", so the hash is equal and the row stays "done".
  ASSERT_EQ(upsert_translation_block(conn_, input(0, " Hello "), 30), *uuid);
  EXPECT_EQ(row(*uuid).status, "done");
  EXPECT_EQ(row(*uuid).translated_text, "Bonjour");

  // The new text gives another hash: the row keeps its uuid and its created_at of 10, but turns
  // "stale".
  ASSERT_EQ(upsert_translation_block(conn_, input(0, "Hello there"), 40), *uuid);
  const auto changed = row(*uuid);
  EXPECT_EQ(changed.status, "stale");
  EXPECT_EQ(changed.translated_text, "Bonjour");  // kept until replaced
  EXPECT_EQ(changed.source_text, "Hello there");
  EXPECT_EQ(changed.created_at, 10);
  EXPECT_EQ(changed.updated_at, 40);

  // A translation made for the old text no longer lands.
  auto late = store_translated_block(conn_, *uuid, hash, "Bonjour encore", "m1", 50);
  // A late translation is no error; the empty notice and the unchanged status show that it was
  // dropped.
  ASSERT_TRUE(late);
  EXPECT_TRUE(late->translation_book_uuids.empty());
  EXPECT_EQ(row(*uuid).status, "stale");
}

TEST_F(TranslationBlockStoreTest, StoreQueuesTheUploadAndRecordsOneIntent) {
  add_book("b", "B", 1);
  const auto uuid = *upsert_translation_block(conn_, input(0, "Hello"), 10);
  // Blank text is refused before anything is written, so no intent exists yet.
  EXPECT_EQ(store_translated_block(conn_, uuid, row(uuid).source_text_hash, " \t", "m", 11)
                .error()
                .message,
            "missing translated text");
  EXPECT_TRUE(intents().empty());
  auto notice = store_translated_block(conn_, uuid, row(uuid).source_text_hash, " Salut ", "m", 12);
  ASSERT_TRUE(notice) << notice.error().display();
  EXPECT_EQ(notice->translation_book_uuids, Strings{"b"});
  const auto stored = row(uuid);
  EXPECT_EQ(stored.translated_text, "Salut");
  EXPECT_EQ(stored.model, "m");
  EXPECT_EQ(stored.completed_at, 12);
  EXPECT_EQ(text("SELECT sync_status FROM book_translation_blocks"), "pending");
  EXPECT_EQ(queued("translation_block").size(), 1u);
  const auto rows = intents();
  ASSERT_EQ(rows.size(), 1u);
  // The key is per book, while the entity key below carries the block's own uuid.
  EXPECT_EQ(rows[0].coalesce_key, "structured:b");
  EXPECT_EQ(rows[0].entity_keys, Strings{"translation_block:" + uuid});
}

TEST_F(TranslationBlockStoreTest, FailingCountsAttemptsAndStaysLocal) {
  add_book("b", "B", 1);
  const auto uuid = *upsert_translation_block(conn_, input(0, "Hello"), 10);
  auto notice = mark_translation_block_failed(conn_, uuid, " rate limited ", 11);
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->translation_book_uuids, Strings{"b"});
  // Failing a block that has already failed counts as one more attempt, hence 2 below, and
  // replaces the error text.
  ASSERT_TRUE(mark_translation_block_failed(conn_, uuid, "again", 12));
  const auto failed = row(uuid);
  EXPECT_EQ(failed.status, "failed");
  EXPECT_EQ(failed.error, "again");
  EXPECT_EQ(failed.attempt_count, 2);
  // Both stay empty, unlike after a stored translation: failures are not sent to other devices.
  EXPECT_TRUE(queued("translation_block").empty());
  EXPECT_TRUE(intents().empty());
  // An unknown uuid succeeds with an empty notice, the same answer as a store that matches no row.
  auto unknown = mark_translation_block_failed(conn_, "nope", "x", 13);
  ASSERT_TRUE(unknown);
  EXPECT_TRUE(unknown->translation_book_uuids.empty());
}

TEST_F(TranslationBlockStoreTest, SectionListingIsOrderedAndLiveOnly) {
  add_book("b", "B", 1);
  // Block 5 goes in before block 1, so the expected order can only come from the sorting, not from
  // the order of insertion.
  const auto second = *upsert_translation_block(conn_, input(5, "Five"), 10);
  const auto first = *upsert_translation_block(conn_, input(1, "One"), 10);
  const auto gone = *upsert_translation_block(conn_, input(3, "Three"), 10);
  // Sets the deletion mark directly; the row still exists, and the listing has to leave it out.
  exec("UPDATE book_translation_blocks SET deleted_at = 20 WHERE uuid = '" + gone + "'");
  // Built by hand because input() is fixed to section 2, and this block must lie in section 3.
  auto other = build_translation_block_input("b", "rev", "fr", 3, 0, 0, std::nullopt,
                                             std::nullopt, "Other section", std::nullopt,
                                             std::nullopt);
  ASSERT_TRUE(upsert_translation_block(conn_, *other, 10));
  auto listed = list_section_translation_blocks(conn_, "b", "rev", "fr", 2);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].uuid, first);
  EXPECT_EQ((*listed)[1].uuid, second);
}

}  // namespace
}  // namespace bq::services::reader_translation
