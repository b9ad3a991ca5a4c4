/*
 * Drives the ask-book commands by name with JSON arguments and checks replies, error texts,
 * published notices and stored rows. The fixture prepares the managed states, and its create
 * helper supplies the thread that the other calls build on. Taking the notices empties them, so
 * the tests drain them between steps to tie a later check to the calls made since. Steps within a
 * test depend on the ones before, as when a deleted thread is reused to provoke errors.
 */
#include "app/commands/ask_book_commands.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "app/commands/command_test_support.h"

namespace bq::app::commands {
namespace {

using nlohmann::json;

class AskBookCommands : public app::testing::CommandTest {
 protected:
  // The base set-up has to come first, since manage_states works on what it prepared; without the
  // states a command could not take its connection.
  void SetUp() override {
    CommandTest::SetUp();
    manage_states();
  }
  // The default input holds just the two fields these tests need for a valid thread. Nested braces
  // of string-led pairs become a JSON object here, not an array.
  json create(json input = {{"summary", ""}, {"context_json", ""}}) {
    return ok("create_ask_book_thread", {{"input", std::move(input)}});
  }
};

// Follows one thread from creation to deletion, then uses its deleted id for the error cases.
TEST_F(AskBookCommands, ThreadCommandsCreateUpdateGetListAndDelete) {
  const json detail = create({{"title", "  "}, {"summary", " s "}, {"context_json", ""}});
  EXPECT_EQ(detail["thread"]["title"], nullptr);
  EXPECT_EQ(detail["thread"]["summary"], "s");
  EXPECT_EQ(detail["thread"]["context_json"], "{}");
  EXPECT_EQ(detail["messages"], json::array());
  const std::string uuid = detail["thread"]["uuid"];
  auto notices = take_change_notices();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0]["ask_book_threads"].size(), 1u);
  EXPECT_EQ(notices[0]["ai_profile_changed"], true);

  // The input is sent as an array, so values are matched by position: title, summary, two nulls,
  // then context_json. The stored context comes back with its keys sorted, {"b":1,"a":2} turning
  // into {"a":2,"b":1}.
  const json updated =
      ok("update_ask_book_thread",
         {{"threadUuid", uuid},
          {"input", json::array({"T", "s2", nullptr, nullptr, R"({"b":1,"a":2})"})}});
  EXPECT_EQ(updated["thread"]["title"], "T");
  EXPECT_EQ(updated["thread"]["context_json"], R"({"a":2,"b":1})");
  EXPECT_EQ(ok("get_ask_book_thread", {{"threadUuid", uuid}})["thread"]["title"], "T");
  EXPECT_EQ(ok("list_ask_book_threads").size(), 1u);
  // A limit of -4 neither fails nor empties the list, and a null include_deleted is accepted like
  // an absent one.
  EXPECT_EQ(ok("list_ask_book_threads", {{"query", {{"limit", -4}, {"include_deleted", nullptr}}}})
                .size(),
            1u);
  EXPECT_EQ(ok("delete_ask_book_thread", {{"threadUuid", uuid}}), nullptr);
  // Deletion only marks the thread: it still shows up when deleted ones are asked for, and the
  // default list drops it.
  EXPECT_EQ(ok("list_ask_book_threads", {{"query", {{"include_deleted", true}}}}).size(), 1u);
  EXPECT_EQ(ok("list_ask_book_threads").size(), 0u);
  // Discards the notices of the update and the delete, so that the emptiness check after the error
  // cases speaks for those cases alone.
  take_change_notices();

  // Covers failures at two stages: arguments that cannot be decoded, such as a four-element array
  // where five are needed, and requests the store refuses, such as updating the deleted thread.
  expect_errors_containing({
      {"create_ask_book_thread",
       {{"input", {{"summary", "s"}}}},
       "invalid args `input` for command `create_ask_book_thread`: missing field `context_json`"},
      {"create_ask_book_thread",
       {{"input", {{"summary", "s"}, {"context_json", "[1]"}}}},
       "context_json must be a JSON object"},
      {"create_ask_book_thread",
       {{"input", json::array({nullptr, "s", nullptr, nullptr})}},
       "struct AskBookThreadInputCommand with 5 elements"},
      {"update_ask_book_thread",
       {{"threadUuid", uuid}, {"input", {{"summary", ""}, {"context_json", ""}}}},
       "ask book thread not found"},
      {"get_ask_book_thread", {{"threadUuid", uuid}}, "ask book thread not found"},
      {"delete_ask_book_thread", {{"threadUuid", "nope"}}, "ask book thread not found"},
      {"list_ask_book_threads", {{"query", {{"limit", 2.5}}}}, "invalid args `query`"},
  });
  EXPECT_TRUE(take_change_notices().empty());
  // The one row is the deleted thread, which shows both that the row was kept and that no failed
  // create added another.
  EXPECT_EQ(count("SELECT COUNT(*) FROM ask_book_threads"), 1);
}

// Checks message replies along with the rule that a call which changes nothing publishes nothing.
TEST_F(AskBookCommands, MessageCommandsReplyViewsAndPublishOnlyChanges) {
  const std::string thread = create()["thread"]["uuid"];
  take_change_notices();
  const json input = {
      {"message_uuid", "m1"}, {"role", "user"}, {"content", "hi"}, {"payload_json", ""}};
  const json first = ok("append_ask_book_message", {{"threadUuid", thread}, {"input", input}});
  EXPECT_EQ(first["payload_json"], "{}");
  EXPECT_EQ(first["generation_uuid"], nullptr);
  EXPECT_EQ(first["generation_output_revision"], 0);
  EXPECT_EQ(first["source_context_view"]["is_source_context"], false);
  EXPECT_EQ(first.size(), 18u);
  EXPECT_EQ(take_change_notices().size(), 1u);
  // The repeated append carries the same message_uuid, so it must return the first view unchanged
  // and leave the notices empty.
  EXPECT_EQ(ok("append_ask_book_message", {{"threadUuid", thread}, {"input", input}}), first);
  EXPECT_TRUE(take_change_notices().empty());

  // The segment is JSON text stored as a string inside another JSON text, hence the two dump
  // calls. Passing the object directly would give runtime_context a different type.
  const std::string segment = json({{"kind", "book_excerpt"}, {"text", "passage"}}).dump();
  json source_input = json::object();
  source_input["anchor_payload_json"] = "";
  source_input["context_json"] = json({{"runtime_context", segment}}).dump();
  const json source =
      ok("append_ask_book_source_context", {{"threadUuid", thread}, {"input", source_input}});
  EXPECT_EQ(source["content"], "passage");
  EXPECT_EQ(source["source_context_view"]["is_source_context"], true);
  EXPECT_EQ(source["source_context_view"]["text"], "passage");

  // The thread held m1 and the source context; afterwards it holds the two messages sent. The
  // second has no message_uuid and gets sort_order 1, as positions count from zero.
  const json replaced =
      ok("replace_ask_book_messages",
         {{"threadUuid", thread},
          {"messages",
           json::array({input, {{"role", "tool"}, {"content", ""}, {"payload_json", ""}}})}});
  ASSERT_EQ(replaced["messages"].size(), 2u);
  EXPECT_EQ(replaced["messages"][1]["sort_order"], 1);
  EXPECT_EQ(ok("delete_ask_book_message", {{"messageUuid", "m1"}}), nullptr);
  // m1 was deleted just above, so deleting it again must fail. A role of one space counts as
  // missing.
  expect_errors_containing({
      {"delete_ask_book_message", {{"messageUuid", "m1"}}, "ask book message not found"},
      {"append_ask_book_message",
       {{"threadUuid", thread}, {"input", {{"role", " "}, {"content", "x"}, {"payload_json", ""}}}},
       "ask book message role is required"},
      {"append_ask_book_source_context",
       {{"threadUuid", thread}, {"input", {{"anchor_payload_json", ""}, {"context_json", "{}"}}}},
       "invalid source context json"},
      {"replace_ask_book_messages",
       {{"threadUuid", thread}, {"messages", "x"}},
       "invalid args `messages`"},
  });
}

// Checks page sizes, the order of messages and that a cursor works only with the query that
// produced it.
TEST_F(AskBookCommands, PagesWalkAndRefuseForeignCursors) {
  const std::string t1 = create(
      {{"summary", ""}, {"context_json", ""}, {"related_book_uuid", "b1"}})["thread"]["uuid"];
  const std::string t2 = create()["thread"]["uuid"];
  // 31 messages, m0 to m30, are one more than a page holds. The first page has the newest 30 in
  // ascending order, so it starts at m1 and leaves m0 for the second.
  for (int i = 0; i < 31; ++i) {
    ok("append_ask_book_message",
       {{"threadUuid", t1},
        {"input", {{"role", "user"}, {"content", "m" + std::to_string(i)}, {"payload_json", ""}}}});
  }
  const json page = ok("get_ask_book_messages_page", {{"threadUuid", t1}});
  ASSERT_EQ(page["detail"]["messages"].size(), 30u);
  EXPECT_EQ(page["detail"]["messages"][0]["content"], "m1");
  EXPECT_EQ(page["detail"]["messages"][0].contains("source_context_view"), true);
  EXPECT_EQ(page["has_more"], true);
  const json rest =
      ok("get_ask_book_messages_page", {{"threadUuid", t1}, {"cursor", page["next_cursor"]}});
  EXPECT_EQ(rest["detail"]["messages"].size(), 1u);
  EXPECT_EQ(rest["next_cursor"], nullptr);
  // With t1 these make 51 threads for b1, one above the page size of 50, so has_more must be true.
  for (int i = 0; i < 50; ++i)
    create({{"summary", ""}, {"context_json", ""}, {"related_book_uuid", "b1"}});
  const json threads = ok("list_ask_book_threads_page", {{"bookUuid", "b1"}});
  EXPECT_EQ(threads["items"].size(), 50u);
  EXPECT_EQ(threads["has_more"], true);
  // The thread cursor came from a query for b1 and is sent without a book; the message cursor came
  // from t1 and is sent with t2. Both are refused instead of returning a wrong page.
  expect_errors_containing({
      {"list_ask_book_threads_page",
       {{"cursor", threads["next_cursor"]}},
       "thread cursor does not match query"},
      {"get_ask_book_messages_page",
       {{"threadUuid", t2}, {"cursor", page["next_cursor"]}},
       "message cursor does not match thread"},
  });
  ok("delete_ask_book_thread", {{"threadUuid", t1}});
  EXPECT_EQ(error("get_ask_book_messages_page", {{"threadUuid", t1}}), "ask book thread not found");
}

}  // namespace
}  // namespace bq::app::commands
