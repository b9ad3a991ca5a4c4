/*
 * Checks the ask-book store from its JSON readers up to its writes, comparing returned records
 * with what the database then holds. The plain tests feed JSON through the readers and the
 * normaliser, without a database. The fixture tests write threads and messages on the inherited
 * `conn_`, then look at three results of a write: the record and notice it returns, the rows left
 * in the tables, and the newest sync intent. Times are passed in as small whole numbers, so
 * ordering and stamping can be worked out by hand. Within a test the steps build on each other's
 * rows, so their order matters.
 */
#include "core/library/ask_book/ask_book_store.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/json/record.h"
#include "core/library/ask_book/ask_book_source_context.h"
#include "core/library/mutations/mutations_test_support.h"

namespace bq::library::ask_book {
namespace {

// Sets the kind and text and leaves the other fields at their defaults, which lets the write test
// below show how absent values are written.
domain::AskBookContextSegment excerpt_segment(std::string text) {
  domain::AskBookContextSegment segment;
  segment.kind = domain::AskBookContextKind::kBookExcerpt;
  segment.text = std::move(text);
  return segment;
}

// Adds shortcuts for building threads and messages. The connection and the `intents`, `count` and
// `exec` helpers are inherited.
class AskBookStoreTest : public mutations::test_support::MutationsTest {
 protected:
  // Each call inserts a new thread, so repeated calls give distinct uuids. The default time of 100
  // lies before the 200 that `append` uses by default.
  AskBookThread create(std::optional<std::string> book = std::nullopt, int64_t now = 100) {
    AskBookThreadInputCommand in;
    in.summary = "s";
    in.context_json = "{}";
    in.related_book_uuid = std::move(book);
    auto r = ask_book_insert_thread(conn_, in, now);
    EXPECT_TRUE(r) << r.error().display();
    return r->first.thread;
  }
  // Goes through the real append, so sort order, intents and thread stamps change as they would
  // for a caller. Passing a uuid that is already stored exercises the replay and overwrite paths.
  // A failed append is recorded and yields an empty message, so the test carries on.
  AskBookMessage append(const std::string& thread, std::string content,
                        std::optional<std::string> uuid = std::nullopt, int64_t now = 200,
                        std::string role = "user", std::string payload = "{}") {
    auto r = ask_book_append_message(conn_, thread, {std::move(uuid), role, content, payload}, now);
    EXPECT_TRUE(r) << r.error().display();
    return r ? r->first : AskBookMessage{};
  }
  // The keys are sorted because the tests compare which entities an intent names, not the order it
  // names them in. With no intents stored the result is empty.
  std::vector<std::string> last_intent_keys() {
    auto all = intents();
    auto keys = all.empty() ? std::vector<std::string>{} : all.back().entity_keys;
    std::sort(keys.begin(), keys.end());
    return keys;
  }
};

TEST(AskBookInputRecords, ThreadInputReaderCases) {
  struct Case {
    const char* json;
    const char* error;  // empty: reads
  };
  // An input may be an object or an array in field order. Unknown object keys are ignored, and a
  // null title reads as absent, but a null summary is refused. The empty object reports `summary`,
  // which shows that the summary is looked for before the context. An array must have exactly five
  // elements: two and six both fail, with different messages.
  const Case cases[] = {
      {R"({"summary":"","context_json":"{}"})", ""},
      {R"({"title":null,"summary":"s","context_json":"{}","extra":1})", ""},
      {R"([null,"s",null,null,"{}"])", ""},
      {R"({"summary":"s"})", "missing field `context_json`"},
      {R"({"context_json":"{}"})", "missing field `summary`"},
      {R"({})", "missing field `summary`"},
      {R"({"summary":5,"context_json":"{}"})", "expected a string"},
      {R"({"summary":null,"context_json":"{}"})", "expected a string"},
      {R"([null,"s"])",
       "invalid length 2, expected struct AskBookThreadInputCommand with 5 elements"},
      {R"([null,"s",null,null,"{}",1])", "invalid length 6, expected fewer elements in array"},
      {R"("text")", "expected struct AskBookThreadInputCommand"},
      {R"(7)", "expected struct AskBookThreadInputCommand"},
  };
  for (const auto& c : cases) {
    auto r = json::read_value<AskBookThreadInputCommand>(nlohmann::json::parse(c.json));
    // An error text whose first character is the terminator is empty, which marks a case that must
    // read.
    if (*c.error == 0) {
      ASSERT_TRUE(r) << c.json << ": " << r.error().display();
      EXPECT_FALSE(r->title);
      EXPECT_FALSE(r->related_book_uuid);
      EXPECT_FALSE(r->anchor_payload_json);
    } else {
      ASSERT_FALSE(r) << c.json;
      // Looks for the expected words anywhere in the message, so a reader may put more detail
      // around them.
      EXPECT_NE(r.error().display().find(c.error), std::string::npos)
          << c.json << " gave " << r.error().display();
    }
  }
}

TEST(AskBookInputRecords, ListQueryAndMemoryReaders) {
  auto read_query = [](const char* text) {
    return json::read_value<AskBookThreadListQueryCommand>(nlohmann::json::parse(text));
  };
  EXPECT_FALSE(read_query(R"({"limit":2.5})"));
  // The reader passes a negative limit through unchanged; bringing it into range is left to the
  // listing.
  EXPECT_EQ(read_query(R"({"limit":-4})")->limit, -4);
  // The array form fills the query by position, with the book uuid first.
  EXPECT_EQ(read_query(R"(["b",true,3,4])")->related_book_uuid, "b");
  using Memory = AskBookConversationMemory;
  // The sort order may be -1, whereas a version of -1 is refused by the next check.
  EXPECT_TRUE(json::read_value<Memory>(nlohmann::json::parse(
      R"({"version":1,"covered_through_sort_order":-1,"source_hash":"h","summary":"s"})")));
  EXPECT_FALSE(json::read_value<Memory>(nlohmann::json::parse(
      R"({"version":-1,"covered_through_sort_order":1,"source_hash":"h","summary":"s"})")));
  using Context = AskBookConversationContext;
  // A missing message list reads as empty and a null memory as none, so a context needs neither
  // key.
  auto empty = json::read_value<Context>(nlohmann::json::parse(R"({"memory":null})"));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->messages.empty());
  EXPECT_FALSE(empty->memory);
  // The leniency about a missing list does not reach its entries: a message with just these three
  // keys is refused.
  EXPECT_FALSE(json::read_value<Context>(
      nlohmann::json::parse(R"({"messages":[{"message_uuid":"m","role":"user","content":"c"}]})")));
  auto book = json::read_value<ReaderAskBookBookSnapshotCommandInput>(
      nlohmann::json::parse(R"({"book_uuid":"b","title":"t"})"));
  ASSERT_TRUE(book);
  EXPECT_FALSE(book->author);
  // The memory is picked out of the thread's context text by its key, past unrelated neighbours
  // such as `b`. Its own keys may come in any order: here the version is last in the text but
  // first in the record.
  EXPECT_EQ(read_conversation_memory(
                R"({"b":1,"conversation_memory":{"covered_through_sort_order":4,)"
                R"("source_hash":"h","summary":"sum","version":1}})"),
            (Memory{1, 4, "h", "sum"}));
}

// The two segment types share a JSON shape but treat the kind differently. The ask-book list
// accepts known kinds, while the note list keeps the kind as free text, so "note" fails in the
// first and reads in the second.
TEST(AskBookContextSegmentLists, ReadAndWriteBothSegmentKinds) {
  using Ask = std::vector<domain::AskBookContextSegment>;
  using Note = std::vector<domain::NoteDocumentContextSegment>;
  auto ask = [](const char* text) { return json::read_value<Ask>(nlohmann::json::parse(text)); };
  auto note = [](const char* text) { return json::read_value<Note>(nlohmann::json::parse(text)); };
  EXPECT_FALSE(ask(R"([{"kind":"user_text"}])"));
  EXPECT_TRUE(ask(R"([{"kind":"user_text","text":"t","score":3}])"));
  EXPECT_FALSE(ask(R"([{"kind":"note","text":"t"}])"));
  EXPECT_EQ((*note(R"([{"kind":"note","text":"t"}])"))[0].kind, "note");
  // This has to use `read_text`: `nlohmann::json::parse` would already have folded the repeated
  // `text` key into one value, and the reader could not notice it.
  EXPECT_FALSE(json::read_text<Ask>(R"([{"kind":"user_text","text":"t","text":"u"}])"));
  // The array form needs all fifteen positions, even when the trailing ones are null.
  auto short_array =
      ask(R"([["user_text","t",null,null,null,null,null,null,null,null,null,null,null,null]])");
  ASSERT_FALSE(short_array);
  EXPECT_NE(short_array.error().display().find("struct AskBookContextSegment with 15 elements"),
            std::string::npos);
  const Ask plain{excerpt_segment("x")};
  const std::string written = json::write(plain);
  // Absent fields are written as null instead of being left out, and the keys follow the declared
  // field order. Changing either alters the stored and replied text. The last check reads the
  // nulls back as absent, so the round trip gives an equal list.
  EXPECT_EQ(
      written,
      R"([{"kind":"book_excerpt","text":"x","book_title":null,"book_author":null,"book_uuid":null,"chapter_label":null,"href":null,"cfi_range":null,"search_hint":null,"locator_json":null,"source_snapshot":null,"translation_block_uuid":null,"translation_block_index":null,"translation_text_start_offset":null,"translation_text_end_offset":null}])");
  EXPECT_EQ(*json::read_text<Ask>(written), plain);
}

TEST(AskBookNormalize, JsonObjectText) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"  ", "{}"},
      {R"( {"b":1,"a":{"d":2,"c":3}} )", R"({"a":{"c":3,"d":2},"b":1})"},
      {R"({"a":1,"a":2})", R"({"a":2})"},
      {"[1]", "context_json must be a JSON object"},
      {"{", "context_json must be valid JSON: "},
  };
  for (const auto& c : cases) {
    auto r = normalize_json_object_text(c.in, "context_json");
    const std::string got = r ? *r : r.error().display();
    // `rfind` with position 0 is a prefix test. It lets the invalid-JSON case pin down the fixed
    // start of the message while the parser's own explanation after it may vary.
    EXPECT_EQ(got.rfind(c.out, 0), 0u) << c.in << " gave " << got;
  }
}

TEST_F(AskBookStoreTest, CreateNormalisesAndReportsContextErrorFirst) {
  // Each field has its own blank rule: a blank title becomes none, the summary is trimmed to "s",
  // and an empty context becomes "{}".
  AskBookThreadInputCommand in{"   ", "  s ", std::nullopt, std::nullopt, ""};
  auto r = ask_book_insert_thread(conn_, in, 100);
  ASSERT_TRUE(r) << r.error().display();
  const auto& t = r->first.thread;
  EXPECT_FALSE(t.title);
  EXPECT_EQ(t.summary, "s");
  EXPECT_EQ(t.context_json, "{}");
  EXPECT_FALSE(t.anchor_payload_json);
  EXPECT_TRUE(r->first.messages.empty());
  ASSERT_EQ(r->second.ask_book_threads.size(), 1u);
  EXPECT_TRUE(r->second.ai_profile_changed);
  EXPECT_EQ(
      json::write(r->first),
      R"({"thread":{"uuid":")" + t.uuid +
          R"(","title":null,"summary":"s","related_book_uuid":null,"anchor_payload_json":null,"context_json":"{}","created_at":100,"updated_at":100,"deleted_at":null},"messages":[]})");
  // Both the anchor "[" and the context "[1]" are invalid, so the error that comes back tells
  // which one is checked first. The count of 1 afterwards is the thread from the first insert; the
  // refused one leaves no row.
  AskBookThreadInputCommand bad{std::nullopt, "", std::nullopt, "[", "[1]"};
  auto err = ask_book_insert_thread(conn_, bad, 100);
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error().display(), "context_json must be a JSON object");
  EXPECT_EQ(count("SELECT COUNT(*) FROM ask_book_threads"), 1);
}

TEST_F(AskBookStoreTest, UpdateClearsMissingFieldsAndDeletedThreadIsNotFound) {
  AskBookThreadInputCommand in{"Title", "s", "b1", R"({"x":1})", "{}"};
  auto made = ask_book_insert_thread(conn_, in, 100);
  ASSERT_TRUE(made);
  const std::string uuid = made->first.thread.uuid;
  // The title, book and anchor were set at creation and are missing here, so they must come back
  // empty: an update does not merge with the stored values.
  auto updated = ask_book_update_thread(
      conn_, uuid, {std::nullopt, "s2", std::nullopt, std::nullopt, "{}"}, 150);
  ASSERT_TRUE(updated);
  EXPECT_FALSE(updated->first.thread.title);
  EXPECT_FALSE(updated->first.thread.related_book_uuid);
  EXPECT_FALSE(updated->first.thread.anchor_payload_json);
  EXPECT_EQ(updated->first.thread.updated_at, 150);
  ASSERT_TRUE(ask_book_delete_thread(conn_, uuid, 200));
  EXPECT_EQ(ask_book_update_thread(conn_, uuid, in, 210).error().display(), kThreadNotFound);
  EXPECT_EQ(ask_book_load_thread_detail(conn_, uuid).error().display(), kThreadNotFound);
  // Update and load treat a deleted thread as not found, but delete still finds it and stamps it
  // again, moving `deleted_at` from 200 to 300. A uuid that was never stored does fail.
  ASSERT_TRUE(ask_book_delete_thread(conn_, uuid, 300));
  EXPECT_EQ(count("SELECT deleted_at FROM ask_book_threads"), 300);
  EXPECT_EQ(ask_book_delete_thread(conn_, "nope", 300).error().display(), kThreadNotFound);
}

TEST_F(AskBookStoreTest, DeleteNamesTheMessagesItDeletesOnce) {
  const auto t = create();
  const auto m1 = append(t.uuid, "a");
  const auto m2 = append(t.uuid, "b");
  ASSERT_TRUE(ask_book_delete_thread(conn_, t.uuid, 300));
  // An intent key is the entity type, a colon and the uuid. The deletion names the thread and both
  // messages in a single intent.
  std::vector<std::string> expect{"ask_book_message:" + m1.message_uuid,
                                  "ask_book_message:" + m2.message_uuid,
                                  "ask_book_thread:" + t.uuid};
  std::sort(expect.begin(), expect.end());
  EXPECT_EQ(last_intent_keys(), expect);
  EXPECT_EQ(count("SELECT COUNT(*) FROM ask_book_messages WHERE deleted_at IS NULL"), 0);
  // Clears the earlier intents so that the one read next must come from the second deletion. By
  // then the messages are already deleted, so that deletion names the thread alone.
  exec("DELETE FROM cloud_sync_intents");
  ASSERT_TRUE(ask_book_delete_thread(conn_, t.uuid, 400));
  EXPECT_EQ(last_intent_keys(), std::vector<std::string>{"ask_book_thread:" + t.uuid});
}

TEST_F(AskBookStoreTest, OffsetListClampsLimitAndOffset) {
  // Six hundred threads are more than the largest page, so the upper clamp is visible. Their times
  // run from 100 to 699.
  for (int i = 0; i < 600; ++i) create(std::nullopt, 100 + i);
  struct Case {
    std::optional<int64_t> limit, offset;
    size_t rows;
  };
  // A limit of 0 is raised to 1, 1000 is cut to 500, and a missing limit gives 100. The negative
  // offset still yields a full page of five.
  const Case cases[] = {{0, std::nullopt, 1},
                        {1000, std::nullopt, 500},
                        {std::nullopt, std::nullopt, 100},
                        {5, -3, 5}};
  for (const auto& c : cases) {
    auto rows = ask_book_list_threads(conn_, {std::nullopt, std::nullopt, c.limit, c.offset});
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows->size(), c.rows);
  }
  // A blank book uuid does not filter out these threads, which have no book, and an offset of -1
  // starts at the top. The newest comes first: 100 + 599 = 699.
  auto first = ask_book_list_threads(conn_, {"  ", true, 1, -1});
  EXPECT_EQ(first->front().updated_at, 699);
}

TEST_F(AskBookStoreTest, MessageValidationCases) {
  struct Case {
    const char* role;
    const char* content;
    const char* payload;
    const char* error;  // empty: stored
  };
  // Blank content is refused for "user" but accepted for "tool" and "system". A payload can lift
  // the rule with `allow_empty_content`, provided it is the boolean true; the string "true" does
  // not count. The case with a blank role and a broken payload reports the role, so the role is
  // checked before the payload.
  const Case cases[] = {
      {"user", "  ", "{}", "ask book message content is required"},
      {"tool", "", "{}", ""},
      {"system", "", "", ""},
      {"user", "", R"({"allow_empty_content":true})", ""},
      {"user", "", R"({"allow_empty_content":"true"})", "ask book message content is required"},
      {"  ", "x", "[", "ask book message role is required"},
      {"user", "x", "[1]", "payload_json must be a JSON object"},
  };
  const auto t = create();
  for (const auto& c : cases) {
    auto r =
        ask_book_append_message(conn_, t.uuid, {std::nullopt, c.role, c.content, c.payload}, 200);
    if (*c.error == 0) {
      ASSERT_TRUE(r) << c.role << ": " << r.error().display();
      EXPECT_EQ(r->first.content, "");
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().display(), c.error);
    }
  }
}

TEST_F(AskBookStoreTest, AppendOrdersReplaysAndOverwrites) {
  const auto t = create();
  EXPECT_EQ(append(t.uuid, "a").sort_order, 0);
  const auto second = append(t.uuid, "b");
  EXPECT_EQ(second.sort_order, 1);
  ASSERT_TRUE(ask_book_delete_message(conn_, second.message_uuid, 250));
  // The deleted message keeps its number, so the next one gets 2 and does not reuse 1.
  EXPECT_EQ(append(t.uuid, "c").sort_order, 2);

  const auto once = append(t.uuid, "same", "m-fixed", 300);
  const size_t intents_before = intents().size();
  // The same id, role, content and payload count as a replay even at a later time. The stored
  // message comes back unchanged, still stamped 300, with an empty notice and no new intent, so a
  // caller can repeat an append without causing another sync.
  auto again = ask_book_append_message(conn_, t.uuid, {"m-fixed", "user", "same", "{}"}, 400);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->first, once);
  EXPECT_TRUE(again->second.ask_book_threads.empty());
  EXPECT_EQ(intents().size(), intents_before);

  // The same id with different content overwrites the row. The creation time stays, but the
  // message moves to the end: it held 3, the highest number so far, and now gets 4.
  const auto moved = append(t.uuid, "other", "m-fixed", 500);
  EXPECT_EQ(moved.created_at, once.created_at);
  EXPECT_EQ(moved.sort_order, 4);
  // Appending under the id of a deleted message does not revive it. The failure shows up after the
  // write, when the live message cannot be found, and the count below proves that the new content
  // was not kept.
  auto deleted =
      ask_book_append_message(conn_, t.uuid, {second.message_uuid, "user", "z", "{}"}, 600);
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error().display(), "ask book message not found after insert");
  EXPECT_EQ(count("SELECT COUNT(*) FROM ask_book_messages WHERE content = 'z'"), 0);
}

TEST_F(AskBookStoreTest, ReplaceRenumbersDeletesAndNamesAll) {
  const auto t = create();
  std::vector<AskBookMessage> ten;
  for (int i = 0; i < 10; ++i) ten.push_back(append(t.uuid, "m" + std::to_string(i)));
  // The second entry has a blank role, which refuses the whole list. All ten messages stay live,
  // so a bad entry cannot leave the thread half replaced.
  auto bad = ask_book_replace_messages(
      conn_, t.uuid, {{std::nullopt, "user", "x", "{}"}, {std::nullopt, " ", "y", "{}"}}, 300);
  ASSERT_FALSE(bad);
  EXPECT_EQ(count("SELECT COUNT(*) FROM ask_book_messages WHERE deleted_at IS NULL"), 10);

  // An id given twice keeps its last entry, with that entry's position. The first message takes 0,
  // `ten[7]` takes 1, then "m3 again" moves the first to 2. Two messages remain, numbered 1 and 2,
  // so the numbers of a replaced list can have gaps when ids repeat.
  auto r = ask_book_replace_messages(conn_, t.uuid,
                                     {{ten[3].message_uuid, "user", "m3", "{}"},
                                      {ten[7].message_uuid, "user", "m7", "{}"},
                                      {ten[3].message_uuid, "user", "m3 again", "{}"}},
                                     300);
  ASSERT_TRUE(r) << r.error().display();
  ASSERT_EQ(r->first.messages.size(), 2u);
  EXPECT_EQ(r->first.messages[0].message_uuid, ten[7].message_uuid);
  EXPECT_EQ(r->first.messages[0].sort_order, 1);
  EXPECT_EQ(r->first.messages[1].content, "m3 again");
  EXPECT_EQ(r->first.messages[1].sort_order, 2);
  // Eleven keys are the thread, the two messages kept and the eight deleted. Leaving out the
  // deleted ones would keep their removal from being synced.
  EXPECT_EQ(last_intent_keys().size(), 11u);
  // The deleted messages still hold their old numbers up to 9, so the next append gets 10 although
  // the highest live number is 2.
  EXPECT_EQ(append(t.uuid, "next").sort_order, 10);

  // An empty list is valid input and deletes every live message of the thread.
  auto emptied = ask_book_replace_messages(conn_, t.uuid, {}, 400);
  ASSERT_TRUE(emptied);
  EXPECT_TRUE(emptied->first.messages.empty());
}

// With the clock set back behind the thread's and its messages' times, each
// change is stamped just past the latest of them: every row it writes is
// then the newest version of its entity, and the versions it replaced do
// not come back from the account.
TEST_F(AskBookStoreTest, ChangesWhileTheClockIsBehindAreStampedPastTheThread) {
  struct Case {
    const char* what;
    std::function<void(const std::string& thread, const std::string& first,
                       const std::string& second)>
        change;
  };
  // Earlier than every time stored below, so a write that used the caller's clock as given would
  // stamp its rows older than the ones they replace.
  constexpr int64_t kBehind = 50;
  const Case cases[] = {
      {"update the thread",
       [&](const std::string& t, const std::string&, const std::string&) {
         AskBookThreadInputCommand in;
         in.title = "Tides";
         in.summary = "s";
         in.context_json = "{}";
         ASSERT_TRUE(ask_book_update_thread(conn_, t, in, kBehind));
       }},
      {"append a message",
       [&](const std::string& t, const std::string&, const std::string&) {
         append(t, "and the next tide?", std::nullopt, kBehind);
       }},
      {"replace the messages",
       [&](const std::string& t, const std::string& first, const std::string&) {
         ASSERT_TRUE(
             ask_book_replace_messages(conn_, t, {{first, "user", "edited", "{}"}}, kBehind));
       }},
      {"delete a message",
       [&](const std::string&, const std::string&, const std::string& second) {
         ASSERT_TRUE(ask_book_delete_message(conn_, second, kBehind));
       }},
      {"delete the thread",
       [&](const std::string& t, const std::string&, const std::string&) {
         ASSERT_TRUE(ask_book_delete_thread(conn_, t, kBehind));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The latest time in the thread is the second message's 1000, so each change below must be
    // stamped 1001.
    const auto t = create(std::nullopt, 900);
    const auto first = append(t.uuid, "when is high water?", std::nullopt, 990);
    const auto second = append(t.uuid, "at six", std::nullopt, 1000);
    // Marks all rows as synced, including those left by earlier cases, so that the rows pending
    // afterwards are exactly the ones this change wrote.
    exec("UPDATE ask_book_threads SET sync_status = 'synced'");
    exec("UPDATE ask_book_messages SET sync_status = 'synced'");
    c.change(t.uuid, first.message_uuid, second.message_uuid);
    // Takes the later of the update and deletion times for each pending row, thread or message,
    // since a deletion may carry its stamp in `deleted_at`.
    const std::string changed =
        "SELECT MAX(updated_at, COALESCE(deleted_at, 0)) AS at, deleted_at FROM ask_book_threads "
        "WHERE sync_status = 'pending' UNION ALL SELECT MAX(updated_at, COALESCE(deleted_at, 0)), "
        "deleted_at FROM ask_book_messages WHERE sync_status = 'pending'";
    // Without at least one pending row, the two zero counts below would pass with nothing checked.
    EXPECT_GE(count("SELECT COUNT(*) FROM (" + changed + ")"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM (" + changed + ") WHERE at != 1001"), 0);
    // In SQL a null `deleted_at` compared with 1001 is not true, so live rows drop out and just
    // the deleted rows are held to the stamp.
    EXPECT_EQ(count("SELECT COUNT(*) FROM (" + changed + ") WHERE deleted_at != 1001"), 0);
  }
}

// A message of another thread re-added to this one under its id, with the
// clock set back behind the message's own time: the move is stamped just
// past that time, not only past this thread's, so that the message's
// version in the other thread does not come back from the account over it.
TEST_F(AskBookStoreTest, AMessageMovedFromAnotherThreadIsStampedPastItsOwnTime) {
  constexpr int64_t kBehind = 50;
  const struct {
    const char* what;
    std::function<void(const std::string& thread, const std::string& moved)> change;
  } cases[] = {
      {"appended",
       [&](const std::string& t, const std::string& moved) {
         append(t, "when is high water?", moved, kBehind);
       }},
      {"in the replaced messages",
       [&](const std::string& t, const std::string& moved) {
         ASSERT_TRUE(ask_book_replace_messages(conn_, t, {{moved, "user", "and low water?", "{}"}},
                                               kBehind));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto other = create(std::nullopt, 900);
    // At 1200 the moved message is newer than anything in the target thread, whose latest time is
    // 1000. Stamping past the target alone would give 1001, older than the message's own time; the
    // right stamp is 1201.
    const auto moved = append(other.uuid, "when is high water?", std::nullopt, 1200);
    const auto t = create(std::nullopt, 900);
    append(t.uuid, "at six", std::nullopt, 1000);
    c.change(t.uuid, moved.message_uuid);
    EXPECT_EQ(count("SELECT COUNT(*) FROM ask_book_messages WHERE message_uuid = '" +
                    moved.message_uuid + "' AND thread_uuid = '" + t.uuid +
                    "' AND updated_at = 1201 AND sync_status = 'pending'"),
              1);
    // The target thread takes the same stamp as the moved message, so the whole change carries one
    // time.
    EXPECT_EQ(count("SELECT updated_at FROM ask_book_threads WHERE uuid = '" + t.uuid + "'"), 1201);
  }
}

TEST_F(AskBookStoreTest, DeleteMessageOfDeletedThread) {
  const auto t = create();
  const auto gone_with_thread = append(t.uuid, "a");
  // Inserted directly because deleting a thread through the store also deletes its live messages.
  // The updates below then leave this message live under a deleted thread, and the other one
  // deleted along with it.
  exec(
      "INSERT INTO ask_book_messages (message_uuid, thread_uuid, role, content, created_at, "
      "updated_at) VALUES ('orphan', '" +
      t.uuid + "', 'user', 'x', 1, 1)");
  exec("UPDATE ask_book_threads SET deleted_at = 5");
  exec("UPDATE ask_book_messages SET deleted_at = 5 WHERE message_uuid = '" +
       gone_with_thread.message_uuid + "'");
  // The message is looked up before its thread: a deleted message reports itself as missing, while
  // the live orphan gets as far as the thread and reports that.
  EXPECT_EQ(ask_book_delete_message(conn_, gone_with_thread.message_uuid, 10).error().display(),
            kMessageNotFound);
  EXPECT_EQ(ask_book_delete_message(conn_, "orphan", 10).error().display(), kThreadNotFound);
}

TEST_F(AskBookStoreTest, SourceContextAppendAndViews) {
  const auto t = create();
  // The raw string needs the `j` delimiter because the cfi value contains a closing parenthesis
  // followed by a quote, which would end a plain raw string early.
  const std::string segment =
      R"j({"kind":"book_excerpt","text":" seg text ","cfi_range":"epubcfi(/6/2)"})j";
  const std::string anchor_full =
      R"({"version":1,"block_kind":"book_excerpt","book_ref":{"link_state":"linked","title_snapshot":"Book"},"excerpt_text":"excerpt","cfi_range":"  ","href":"ch1.xhtml","source_role":"reader_context_anchor"})";
  struct Case {
    std::string anchor;
    std::string context;
    std::string content_or_error;
  };
  // Here the segment is JSON text held as a string two objects deep, so reading it means
  // unwrapping both levels and then parsing the string.
  const std::string nested =
      nlohmann::json{{"runtime_context", {{"runtime_context_segment", segment}}}}.dump();
  // The content is chosen by fallback and trimmed. The anchor's excerpt wins over the segment's
  // text, as " ex " over " seg text " gives "ex". Without an excerpt the segment's text is used,
  // and when that is blank the book title stands in. With nothing to show the content is empty,
  // which is accepted here. A blank context is an error.
  const Case cases[] = {
      {"{}", "  ", "invalid source context json"},
      {"{}", nested, "seg text"},
      {R"({"excerpt_text":" ex "})", segment, "ex"},
      {R"({"book_ref":{"title_snapshot":"T"}})", R"({"kind":"user_text","text":" "})", "T"},
      {"{}", R"({"kind":"user_text","text":""})", ""},
      {anchor_full, segment, "excerpt"},
  };
  for (const auto& c : cases) {
    auto r =
        ask_book_append_source_context(conn_, t.uuid, {std::nullopt, c.anchor, c.context}, 300);
    if (!r) {
      EXPECT_EQ(r.error().display(), c.content_or_error);
      continue;
    }
    EXPECT_EQ(r->first.content, c.content_or_error);
    const auto payload = nlohmann::json::parse(r->first.payload_json);
    std::vector<std::string> keys;
    for (auto it = payload.begin(); it != payload.end(); ++it) keys.push_back(it.key());
    // nlohmann's default object iterates its keys in sorted order, so the expected names are
    // listed alphabetically. The segment is stored with all fifteen fields, the absent ones
    // included.
    EXPECT_EQ(keys, (std::vector<std::string>{"anchor_payload_json", "kind", "role",
                                              "runtime_context_segment", "version"}));
    EXPECT_EQ(payload["version"], 1);
    EXPECT_EQ(payload["runtime_context_segment"].size(), 15u);
  }
  // The full anchor: the segment's cfi wins over the anchor's href; the
  // reader's own anchor is shown but not marked.
  auto full =
      ask_book_append_source_context(conn_, t.uuid, {std::nullopt, anchor_full, segment}, 300);
  ASSERT_TRUE(full);
  auto view = view_of_message(full->first).source_context_view;
  EXPECT_TRUE(view.is_source_context);
  EXPECT_EQ(view.target_kind, "cfi");
  EXPECT_EQ(view.target_value, "epubcfi(/6/2)");
  EXPECT_EQ(view.title, "Book");
  EXPECT_TRUE(view.shows_text);
  EXPECT_FALSE(view.marks_source);

  // The payload is a full source context, but the role decides: any of its values showing up in an
  // assistant message's view would be wrong.
  auto plain = build_source_context_view("assistant", "x", full->first.payload_json);
  EXPECT_EQ(
      json::write(plain),
      R"({"is_source_context":false,"text":null,"title":null,"shows_text":false,"target_kind":null,"target_value":null,"locator_json":null,"marks_source":false,"anchor_payload_json":null,"runtime_context_segment":null})");
  // A payload that cannot be parsed does not fail the view. The message still counts as source
  // context and shows its trimmed content, without a jump target.
  auto broken = build_source_context_view("source_context", "  c  ", "not json");
  EXPECT_TRUE(broken.is_source_context);
  EXPECT_EQ(broken.text, "c");
  EXPECT_FALSE(broken.target_kind);
  // An anchor that is not valid JSON is passed on trimmed, and the text and target are taken from
  // the segment instead, so one damaged part does not hide the other.
  auto bad_anchor = build_source_context_view(
      "source_context", "",
      R"({"anchor_payload_json":" {bad ","runtime_context_segment":)" + segment + "}");
  EXPECT_EQ(bad_anchor.anchor_payload_json, "{bad");
  EXPECT_EQ(bad_anchor.text, "seg text");
  EXPECT_EQ(bad_anchor.target_kind, "cfi");
}

// The system message is stored like the others but left out of the history, so three rows give two
// entries. The answer is stored with spaces around it and trimmed when collected.
TEST_F(AskBookStoreTest, HistoryKeepsTheTrimmedUserAndAssistantMessages) {
  const auto t = create();
  append(t.uuid, "question");
  append(t.uuid, " answer ", std::nullopt, 210, "assistant");
  append(t.uuid, "rules", std::nullopt, 230, "system");
  auto rows = db::list_ask_book_message_rows(conn_, t.uuid);
  ASSERT_TRUE(rows);
  auto history = collect_ask_book_history(*rows);
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[0].content, "question");
  EXPECT_EQ(history[1].content, "answer");
}

}  // namespace
}  // namespace bq::library::ask_book
