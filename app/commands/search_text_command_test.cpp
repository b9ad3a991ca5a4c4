/*
 * Sends `search_text` calls through the command layer and checks the reply text, the errors and
 * which locks a search depends on. The fixture opens the search index through the managed adapter
 * and keeps the handle, so tests put documents straight into the index while book rows go into the
 * main database; a reply draws on both. Poisoned locks serve as failures that a test can set off
 * at will, and a call that still succeeds shows that it did not need that lock. The last test
 * calls the reply writer directly, without a search.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "app/commands/command_test_support.h"
#include "app/commands/index_commands.h"
#include "core/search/index_operations.h"
#include "core/search/search_test_support.h"
#include "core/services/search/lazy_search_adapter.h"

namespace bq::app::commands {
namespace {

using nlohmann::json;
namespace ts = bq::search::test_support;

class SearchTextCommandTest : public testing::CommandTest {
 protected:
  // The adapter is looked up after manage_states has run, because it comes from the app's managed
  // state. Both it and the index handle are kept, so that tests can poison the one and fill the
  // other.
  void SetUp() override {
    CommandTest::SetUp();
    manage_states();
    adapter_ = app_->try_state<services::search::LazySearchAdapter>();
    index_ = adapter_->get_or_open_search_index().value();
  }

  // An ASSERT that fails in here ends this helper, not the test that called it. The guard frees
  // the main connection on return, so a test may lock it afterwards.
  void add_book(const std::string& uuid, const std::string& title) {
    auto guard = lock_connection(state_->main_db);
    ASSERT_TRUE(guard);
    auto st = (*guard)->prepare("INSERT INTO books (uuid, title, path) VALUES (?1, ?2, ?3)");
    ASSERT_TRUE(st);
    st->bind_all(uuid, title, "src/" + uuid + ".md");
    ASSERT_TRUE(st->run());
  }

  // A refused call is recorded as a failure and gives a null value, which has size 0 and no items,
  // so the checks that follow fail instead of throwing.
  json ok(const json& payload) {
    auto r = call("search_text", payload);
    EXPECT_TRUE(r.ok) << r.json;
    return r.ok ? json::parse(r.json) : json();
  }
  std::string error(const json& payload) {
    auto r = call("search_text", payload);
    EXPECT_FALSE(r.ok) << r.json;
    return r.ok ? std::string() : error_text(r);
  }

  // Two books with the word "lantern" in their text and in a note on each.
  void add_lantern_library() {
    // The titles are given here and not to the index; the tests expect them back as `book_title`.
    add_book("b1", "First Book");
    add_book("b2", "Second Book");
    for (const char* book : {"b1", "b2"}) {
      ASSERT_TRUE(bq::search::index_book_search_documents(
          *index_, book, {ts::book_chunk(book, 0, 0, "a lantern glows in the dark hall")}));
    }
    // Both note documents belong to b1. "lantern" therefore matches three documents of b1 (one
    // chunk, two note texts) and one of b2, four in all.
    ASSERT_TRUE(bq::search::index_note_search_documents(
        *index_, "n1",
        {ts::note_text("n1", "b1", "my lantern thoughts"),
         ts::note_excerpt("n1", "blk", "b1", "the lantern excerpt")}));
  }

  // Takes one value per item, duplicates included, and sorts them so that the checks do not depend
  // on ranking. A missing key or a null value throws.
  static std::vector<std::string> field_of(const json& reply, const char* key) {
    std::vector<std::string> out;
    for (const auto& item : reply) out.push_back(item.at(key).get<std::string>());
    std::sort(out.begin(), out.end());
    return out;
  }

  std::shared_ptr<services::search::LazySearchAdapter> adapter_;
  std::shared_ptr<bq::search::SearchIndexHandle> index_;
};

TEST_F(SearchTextCommandTest, InvalidArgumentsAreRefused) {
  const struct {
    json payload;
    std::string text;
  } cases[] = {
      {json::object(),
       "invalid args `query` for command `search_text`: command search_text missing required key "
       "query"},
      {{{"query", 5}},
       "invalid args `query` for command `search_text`: invalid type: integer `5`, expected a "
       "string"},
      {{{"query", "x"}, {"scope", "b1"}}, "invalid args `scope` for command `search_text`: "},
      {{{"query", "x"}, {"scope", {{"sourceKinds", "note_content"}}}},
       "invalid args `scope` for command `search_text`: invalid type: string \"note_content\", "
       "expected a sequence"},
      {{{"query", "x"}, {"scope", {{"bookUuid", 7}}}},
       "invalid args `scope` for command `search_text`: "},
  };
  // Full texts where the reader's reason is fixed here; the prefix elsewhere.
  for (const auto& c : cases) {
    // Cutting the reply to the length of the expected text makes each case a prefix check; a reply
    // shorter than that compares unequal.
    const std::string text = error(c.payload);
    EXPECT_EQ(text.substr(0, c.text.size()), c.text) << c.payload.dump() << " -> " << text;
  }
}

TEST_F(SearchTextCommandTest, BlankQueryTouchesNeitherIndexNorDatabase) {
  // Both would refuse the search; a blank query never reaches them.
  adapter_->poison_open_lock();
  state_->read_db.poison();
  // The last query holds U+3000 and U+00A0, so blankness has to cover Unicode spaces and not just
  // the ASCII ones.
  for (const char* query : {"", "   ", "\t\n", "\u3000 \u00a0"}) {
    auto r = call("search_text", {{"query", query}});
    EXPECT_TRUE(r.ok) << r.json;
    EXPECT_EQ(r.json, "[]") << query;
  }
}

TEST_F(SearchTextCommandTest, ReplyItemsHaveTheirKeysInOrder) {
  add_lantern_library();
  // The padded query must still match, and the scope leaves the single document of b2.
  auto r = call("search_text", {{"query", "  lantern  "}, {"scope", {{"bookUuid", "b2"}}}});
  ASSERT_TRUE(r.ok) << r.json;
  // ordered_json keeps the keys as they were written; plain json would sort them and hide a
  // changed order.
  const auto reply = nlohmann::ordered_json::parse(r.json);
  ASSERT_EQ(reply.size(), 1u) << r.json;
  const auto& item = reply[0];
  std::vector<std::string> keys;
  for (const auto& [key, value] : item.items()) keys.push_back(key);
  const std::vector<std::string> expected = {
      "book_uuid",        "book_title",   "note_uuid",       "source_kind", "section_index",
      "chunk_index",      "href",         "chapter_title",   "snippet",     "marked_terms",
      "expanded_context", "locator_json", "source_snapshot", "score"};
  EXPECT_EQ(keys, expected);
  EXPECT_EQ(item["book_uuid"], "b2");
  EXPECT_EQ(item["book_title"], "Second Book");
  EXPECT_TRUE(item["note_uuid"].is_null());
  EXPECT_EQ(item["source_kind"], "book_text");
  EXPECT_EQ(item["section_index"], 0);
  EXPECT_TRUE(item["href"].is_null());
  EXPECT_NE(item["snippet"].get<std::string>().find("lantern"), std::string::npos);
  EXPECT_EQ(item["marked_terms"], nlohmann::ordered_json::array({"lantern"}));
  // The reader's search list opens a hit by its locator and shows none of
  // the wider context around the match.
  EXPECT_TRUE(item["expanded_context"].is_null());
  EXPECT_TRUE(item["locator_json"].is_string());
  EXPECT_TRUE(item["score"].is_number());
}

TEST_F(SearchTextCommandTest, ScopeLimitsByBookAndSourceKind) {
  add_lantern_library();
  const json all = ok({{"query", "lantern"}});
  EXPECT_EQ(all.size(), 4u) << all.dump();

  const json b1 = ok({{"query", "lantern"}, {"scope", {{"bookUuid", "b1"}}}});
  EXPECT_EQ(field_of(b1, "book_uuid"), (std::vector<std::string>{"b1", "b1", "b1"}));

  // The labels are listed in alphabetical order because field_of sorts what it collects.
  const struct {
    std::vector<std::string> kinds;
    std::vector<std::string> labels;
  } cases[] = {
      {{"note_content"}, {"note_content"}},
      {{"note_excerpt", "note_content"}, {"note_content", "note_excerpt"}},
      // Every other text stands for book text.
      {{"book_text"}, {"book_text", "book_text"}},
      {{"chapter"}, {"book_text", "book_text"}},
  };
  for (const auto& c : cases) {
    const json reply = ok({{"query", "lantern"}, {"scope", {{"sourceKinds", c.kinds}}}});
    EXPECT_EQ(field_of(reply, "source_kind"), c.labels) << json(c.kinds).dump();
  }
  // A note hit carries the title of the book it belongs to, here b1.
  const json note = ok({{"query", "lantern"}, {"scope", {{"sourceKinds", {"note_content"}}}}});
  ASSERT_EQ(note.size(), 1u);
  EXPECT_EQ(note[0]["note_uuid"], "n1");
  EXPECT_EQ(note[0]["book_title"], "First Book");
}

TEST_F(SearchTextCommandTest, RunsOnTheSecondConnectionAndReportsItsPoisonedLock) {
  add_lantern_library();
  {
    // A held main connection does not hold the search up.
    auto held = state_->main_db.lock();
    // This thread already holds the main lock, so a search that needed it could not finish. The
    // library is filled before the lock is taken because add_book locks the same connection.
    EXPECT_EQ(ok({{"query", "lantern"}}).size(), 4u);
  }
  state_->read_db.poison();
  EXPECT_EQ(error({{"query", "lantern"}}), "poisoned lock: another task failed inside");
  EXPECT_EQ(error_code(call("search_text", {{"query", "lantern"}})), "search_failed");
}

TEST_F(SearchTextCommandTest, IndexOpenFailureIsReplied) {
  // The index cannot be reached: its open lock is poisoned.
  auto other = std::make_shared<services::search::LazySearchAdapter>(dir_ / "other-index");
  other->poison_open_lock();
  // The expected error comes from this adapter's lock, so the command must pick up the newly
  // managed one; `adapter_` is not poisoned.
  app_->manage(other);
  EXPECT_EQ(error({{"query", "lantern"}}), "poisoned lock: another task failed inside");
  EXPECT_EQ(error_code(call("search_text", {{"query", "lantern"}})), "search_failed");
}

TEST_F(SearchTextCommandTest, NonFiniteScoreIsWrittenAsNull) {
  services::search::SearchTextItem item;
  item.hit.book_uuid = "b";
  // JSON has no notation for NaN or infinity, so the writer must put null in their place to keep
  // the reply parseable.
  item.hit.score = std::numeric_limits<float>::quiet_NaN();
  item.book_title = "T";
  item.source_kind = "book_text";
  auto reply = json::parse(write_search_text_reply({item}));
  EXPECT_TRUE(reply[0]["score"].is_null());
  item.hit.score = std::numeric_limits<float>::infinity();
  reply = json::parse(write_search_text_reply({item}));
  EXPECT_TRUE(reply[0]["score"].is_null());
  // 2.5 is exact in binary, so it survives the way from float through text to double and can be
  // compared for equality.
  item.hit.score = 2.5f;
  reply = json::parse(write_search_text_reply({item}));
  EXPECT_EQ(reply[0]["score"], 2.5);
  EXPECT_EQ(write_search_text_reply({}), "[]");
}

}  // namespace
}  // namespace bq::app::commands
