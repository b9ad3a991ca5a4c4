/*
 * Drives the note commands by name with JSON arguments and checks replies, errors and change
 * notices. The fixture holds one book, b1, to which the saved notes belong. One test covers
 * refused arguments; another follows a note from saving through every listing and search to its
 * deletion. The last two cover thought deletion and the two projections.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/commands/command_test_support.h"
#include "core/services/search/lazy_search_adapter.h"

namespace bq::app::commands {
namespace {

using nlohmann::json;

// The j delimiter is needed because the JSON itself contains a closing parenthesis followed by a
// quote, after the cfi_range, which would end a plain raw string. The searches and the marker
// check below rely on this excerpt text and range.
constexpr std::string_view kExcerptPayload =
    R"j({"version":1,"block_kind":"book_excerpt","book_ref":{"link_state":"linked",)j"
    R"j("book_uuid":"b1","title_snapshot":"Keeper"},"excerpt_text":"春天来了，桃花开了",)j"
    R"j("cfi_range":"epubcfi(/6/2!/4/2)"})j";

class NoteCommandsTest : public testing::CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    manage_states();
    exec(
        "INSERT INTO books (uuid, title, author, path) VALUES ('b1', 'Keeper', 'Ann Lee', "
        "'src/b1.md')");
  }

  // Builds the whole argument object of save_note_document. Without a uuid the save creates a
  // note; with one it addresses that note. The text goes into the HTML unescaped, so it must not
  // contain markup. The block id e1 has to be the same in the content and in blocks, and the extra
  // key "ignored" shows that unknown block fields are accepted.
  static json note_input(std::optional<std::string> uuid, std::string text) {
    json input = {{"content", "<div>" + text +
                                  "</div><div data-note-block-id=\"e1\" "
                                  "data-note-block-type=\"book_excerpt\"></div>"},
                  {"note_type", ""},
                  {"related_book_uuid", "b1"},
                  {"blocks", json::array({{{"block_uuid", "e1"},
                                           {"block_type", "book_excerpt"},
                                           {"payload_json", kExcerptPayload},
                                           {"ignored", 1}}})},
                  {"replace_blocks", true}};
    if (uuid) input["note_uuid"] = *uuid;
    return {{"input", input}};
  }

  // Keeps the order of the items, so comparing with a vector also checks order and duplicates.
  static std::vector<std::string> note_uuids(const json& items) {
    std::vector<std::string> out;
    for (const auto& item : items) out.push_back(item.at("note").at("uuid").get<std::string>());
    return out;
  }
};

TEST_F(NoteCommandsTest, ArgumentsAreChecked) {
  // Each row is a command, its arguments and a text the error must contain. The rows cover missing
  // keys at several depths, limits that are negative or fractional, a scope kind in the wrong
  // case, a blank bookUuid that counts as absent, unknown notes and a malformed cursor.
  expect_errors_containing({
      {"get_note_detail", json::object(), "missing required key noteUuid"},
      {"get_note_previews",
       {{"noteUuids", json::array()}},
       "missing required key requestGeneration"},
      {"get_thoughts_page", {{"query", {{"show_notes", true}}}}, "missing field `group_by_book`"},
      {"save_note_document",
       {{"input",
         {{"content", ""},
          {"note_type", ""},
          {"blocks", json::array({{{"block_uuid", "x"}, {"block_type", "t"}}})},
          {"replace_blocks", true}}}},
       "missing field `payload_json`"},
      {"search_notes", {{"query", "x"}, {"limit", -1}}, "invalid args `limit`"},
      {"search_notes", {{"query", "x"}, {"limit", 1.5}}, "invalid args `limit`"},
      {"search_global", {{"query", "x"}, {"scope", {{"author", "a"}}}}, "missing field `kind`"},
      {"search_global",
       {{"query", "x"}, {"scope", {{"kind", "Global"}}}},
       "unsupported search scope: Global"},
      {"search_global",
       {{"query", "x"}, {"scope", {{"kind", "book_notes"}, {"bookUuid", " "}}}},
       "bookUuid is required for book notes search"},
      {"delete_note", {{"noteUuid", "nobody"}}, "note not found"},
      {"get_note_detail", {{"noteUuid", "nobody"}}, "note not found"},
      {"get_note_list_page", {{"cursor", "=="}}, "invalid note list cursor"},
  });
}

TEST_F(NoteCommandsTest, ANoteFromSaveToDeletion) {
  const json saved = ok("save_note_document", note_input(std::nullopt, "lighthouse keeper"));
  EXPECT_TRUE(saved.at("created").get<bool>());
  EXPECT_TRUE(saved.at("changed").get<bool>());
  const std::string n = saved.at("note").at("uuid");
  // The input sent an empty note_type; the save filled in this one.
  EXPECT_EQ(saved.at("note").at("note_type"), "note_v2_rich_blocks");
  EXPECT_TRUE(saved.at("blocks")[0].at("payload_json").is_string());
  // Taking the notices also empties the list, which is why the repeated save below can expect
  // none.
  auto notices = take_change_notices();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].at("notes")[0].at("entity_uuid"), n);

  // The same document again changes nothing and announces nothing.
  const json again = ok("save_note_document", note_input(n, "lighthouse keeper"));
  EXPECT_FALSE(again.at("changed").get<bool>());
  EXPECT_TRUE(take_change_notices().empty());

  EXPECT_EQ(ok("get_note_detail", {{"noteUuid", n}}).at("blocks").size(), 1u);
  EXPECT_EQ(note_uuids(ok("get_note_list_page", {{"bookUuid", "b1"}}).at("items")),
            std::vector<std::string>{n});
  EXPECT_EQ(ok("get_book_note_metadata", {{"bookUuid", "b1"}}).size(), 1u);
  // The unknown uuid x is left out without an error, so two ids give one item. The generation
  // comes back unchanged.
  const json previews =
      ok("get_note_previews", {{"noteUuids", {n, "x"}}, {"requestGeneration", 9}});
  EXPECT_EQ(previews.at("request_generation"), 9);
  EXPECT_EQ(previews.at("items").size(), 1u);
  const json markers = ok("get_note_excerpt_markers", {{"bookUuid", "b1"}});
  ASSERT_EQ(markers.size(), 1u);
  EXPECT_EQ(markers[0].at("cfi_range"), "epubcfi(/6/2!/4/2)");
  const json thoughts =
      ok("get_thoughts_page",
         {{"query", {{"group_by_book", false}, {"show_notes", true}, {"show_highlights", true}}}});
  EXPECT_EQ(note_uuids(thoughts.at("notes")), std::vector<std::string>{n});

  // The first word stands in the typed text, the second only in the excerpt payload, so both
  // sources must be searchable.
  for (const char* query : {"lighthouse", "桃花"}) {
    EXPECT_EQ(note_uuids(ok("search_notes", {{"query", query}})), std::vector<std::string>{n})
        << query;
    const json global = ok("search_global", {{"query", query}});
    EXPECT_EQ(note_uuids(global.at("notes")), std::vector<std::string>{n}) << query;
  }
  // The note belongs to b1, so a scope of b2 alone hides it.
  const json scoped = ok("search_notes", {{"query", "lighthouse"}, {"scope", json::array({"b2"})}});
  EXPECT_TRUE(scoped.empty());
  // A blank query is valid and gives an empty array.
  EXPECT_EQ(ok("search_notes", {{"query", "   "}}), json::array());
  // The lower-case query finds "Ann Lee", the author of the book row, so this match doesn't come
  // from the note's text.
  const json by_author = ok("search_global", {{"query", "ann"}});
  EXPECT_EQ(by_author.at("authors")[0].at("author"), "Ann Lee");

  EXPECT_TRUE(ok("delete_note", {{"noteUuid", n}}).is_null());
  EXPECT_EQ(take_change_notices().size(), 1u);
  // Both searches must forget the note as soon as it is deleted.
  EXPECT_TRUE(ok("search_notes", {{"query", "lighthouse"}}).empty());
  EXPECT_TRUE(ok("search_global", {{"query", "lighthouse"}}).at("notes").empty());
  EXPECT_EQ(error("get_note_detail", {{"noteUuid", n}}), "note not found");
  // The error has a readable message and a separate code; the two differ in spelling.
  EXPECT_EQ(error_code(call("get_note_detail", {{"noteUuid", n}})), "note_not_found");
}

TEST_F(NoteCommandsTest, ThoughtDeletionRepliesTheHighlight) {
  exec(
      "INSERT INTO book_highlights (uuid, book_uuid, cfi_range, text, color, style, created_at, "
      "updated_at) VALUES ('h1', 'b1', 'epubcfi(/6/2!/4/2)', 't', 'yellow', 'highlight', 1, 1)");
  json input = note_input(std::nullopt, "about it");
  std::string payload = input["input"]["blocks"][0]["payload_json"];
  // The last character of the payload is its closing brace, so inserting at size() - 1 puts the
  // new key inside the object: {"a":1} would become {"a":1,"highlight_uuid":"h1"}.
  payload.insert(payload.size() - 1, R"(,"highlight_uuid":"h1")");
  // payload is a copy, so the edited text has to be written back.
  input["input"]["blocks"][0]["payload_json"] = payload;
  const std::string n = ok("save_note_document", input).at("note").at("uuid");
  // Drops the notice of the save, so that the count below covers the deletion alone.
  take_change_notices();
  const json reply = ok("delete_thought_note", {{"noteUuid", n}});
  EXPECT_EQ(reply, json({{"deleted_highlight_uuid", "h1"}}));
  const auto notices = take_change_notices();
  ASSERT_EQ(notices.size(), 1u);
  // The notice names the book of the deleted highlight, not the highlight.
  EXPECT_EQ(notices[0].at("highlight_book_uuids"), json::array({"b1"}));
}

TEST_F(NoteCommandsTest, ProjectionsForTheEditorAndTheReader) {
  // No blocks are passed, only content, so the ai_response element alone must produce the pending
  // node.
  const json pending =
      ok("project_pending_note_preview", {{"noteType", "note_v2_rich_blocks"},
                                          {"content",
                                           "<div data-note-block-id=\"p\" "
                                           "data-note-block-type=\"ai_response\"></div>"}});
  EXPECT_EQ(pending.at("phase"), "pending");
  EXPECT_EQ(pending.at("nodes")[0].at("kind"), "pending_ai_response");
  const json context =
      ok("prepare_reader_ask_book_context",
         {{"input",
           {{"book", {{"book_uuid", "b1"}, {"title", "Keeper"}, {"author", nullptr}}},
            {"screen_text", " look  here "},
            {"follow_up_kind", "lookup"}}}});
  EXPECT_EQ(context.at("runtime_context_segment").at("kind"), "ai_response");
  // Only the outer spaces are trimmed; the two between the words stay.
  EXPECT_EQ(context.at("runtime_context_segment").at("text"), "look  here");
  EXPECT_TRUE(context.at("anchor_payload_json").is_string());
}

}  // namespace
}  // namespace bq::app::commands
