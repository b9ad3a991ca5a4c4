/*
 * Checks the documents built for notes written to a test database, and the markup and payload
 * helpers on their own. The payload builders produce block JSON, the fixture stores it with a
 * note, and the tests compare the resulting texts, ids, numbers and locators. The expected strings
 * depend on block order and on the sorted key order of nlohmann::json.
 */
#include "core/services/search/note_index_documents.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/db/rows/notes/note_block_rows.h"
#include "core/db/rows/notes/note_rows.h"
#include "core/db/rows/row_test_support.h"

namespace bq::services::search {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Null arguments leave their key out altogether and do not write a JSON null; `book_ref` is
// present even without a book, so that case tests a missing uuid alone.
std::string excerpt_payload(const char* text, const char* book, const char* role = nullptr,
                            const char* label = nullptr) {
  nlohmann::json p = {{"version", 1},
                      {"block_kind", "book_excerpt"},
                      {"book_ref", {{"link_state", "linked"}}},
                      {"excerpt_text", text}};
  if (book) p["book_ref"]["book_uuid"] = book;
  if (role) p["source_role"] = role;
  if (label) p["locator_label"] = label;
  return p.dump();
}

// Only `prompt_status` varies: "editing" keeps the block's text out of the index, while "locked"
// lets the prompt and output through.
std::string ai_payload(const char* prompt_status) {
  return nlohmann::json({{"version", 1},
                         {"block_kind", "ai_response"},
                         {"prompt_status", prompt_status},
                         {"status", "ready"},
                         {"context_segments", nlohmann::json::array()},
                         {"selected_segments", nlohmann::json::array()},
                         {"source_context_segments", nlohmann::json::array()},
                         {"user_prompt", "why?"},
                         {"output_text", "because"},
                         {"error_text", ""},
                         {"generation_output_revision", 0}})
      .dump();
}

class NoteIndexDocumentsTest : public db::test_support::LibraryTest {
 protected:
  std::string note(std::optional<std::string> title, std::string content,
                   std::vector<db::NoteBlockUpsert> blocks = {},
                   std::optional<std::string> book = std::nullopt) {
    auto uuid = db::insert_note_row(conn_, title, content, "note", book);
    // The streamed message is evaluated only when the check fails, so `error()` is not called on a
    // good result.
    EXPECT_TRUE(uuid) << uuid.error().chain();
    if (!blocks.empty()) {
      EXPECT_TRUE(db::upsert_note_blocks(conn_, *uuid, blocks));
    }
    return *uuid;
  }
  std::vector<SearchIndexDocument> docs(const std::string& uuid) {
    auto d = build_note_search_documents(conn_, uuid);
    EXPECT_TRUE(d) << d.error().chain();
    // A failed build is reported above and then becomes an empty list, so the caller's size check
    // fails without dereferencing an error.
    return d ? *d : std::vector<SearchIndexDocument>{};
  }
};

TEST_F(NoteIndexDocumentsTest, ContentAndExcerptDocumentsWithTheirLocators) {
  const std::string id =
      note("My  title", "<p>Hello <b>world</b></p>",
           {{"k1", "book_excerpt", excerpt_payload(" quoted\n text ", "bk", nullptr, "p. 3")},
            {"k2", "plain_text", R"({"text":"plain words"})"},
            {"k3", "ai_response", ai_payload("locked")}},
           "rel");
  const auto d = docs(id);
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d[0].doc_id, "note:" + id + ":content");
  EXPECT_EQ(d[0].owner_key, "note:" + id);
  EXPECT_EQ(d[0].source_kind, bq::search::SourceKind::kNoteContent);
  EXPECT_EQ(d[0].book_uuid, "rel");
  EXPECT_EQ(d[0].note_uuid, id);
  EXPECT_EQ(d[0].chapter_title, "My title");
  // The parts follow a fixed order: title, content without its tags, then the blocks as listed,
  // with the prompt ahead of the output in the last one. The double space of the title and the
  // line break of the excerpt are collapsed.
  EXPECT_EQ(d[0].content, "My title Hello world quoted text plain words why? because");
  EXPECT_EQ(d[0].source_snapshot, d[0].content);
  const auto loc = nlohmann::json::parse(*d[0].locator_json);
  EXPECT_EQ(loc["book_uuid"], "rel");
  EXPECT_EQ(loc["source_id"], id);
  EXPECT_TRUE(loc["href"].is_null());
  // Comparing the raw text pins the compact form and the sorted key order, which the parsed checks
  // above would not notice.
  EXPECT_TRUE(d[0].locator_json->starts_with(
      R"({"book_uuid":"rel","chapter_label":"My title","chunk_index":0,)"));

  EXPECT_EQ(d[1].doc_id, "note:" + id + ":excerpt:k1");
  EXPECT_EQ(d[1].source_kind, bq::search::SourceKind::kNoteExcerpt);
  EXPECT_EQ(d[1].book_uuid, "bk");
  EXPECT_EQ(d[1].content, "quoted text");
  // The snapshot keeps the spaces and line break that `content` lost.
  EXPECT_EQ(d[1].source_snapshot, " quoted\n text ");
  EXPECT_EQ(d[1].chapter_title, "p. 3");
  EXPECT_EQ(nlohmann::json::parse(*d[1].locator_json)["source_id"], "k1");
}

TEST_F(NoteIndexDocumentsTest, SkippedExcerptsUseNoNumberButTheirTextCounts) {
  // Each of the first three blocks fails a different condition for an excerpt document: its role,
  // its missing book and its unreadable payload. Only "d" passes, and the last block is still
  // being edited.
  const std::string id =
      note(std::nullopt, "",
           {{"a", "book_excerpt", excerpt_payload("anchor text", "bk", "reader_context_anchor")},
            {"b", "book_excerpt", excerpt_payload("no book", nullptr)},
            {"c", "book_excerpt", "{not json"},
            {"d", "book_excerpt", excerpt_payload("counted", "bk")},
            {"e", "ai_response", ai_payload("editing")}});
  const auto d = docs(id);
  ASSERT_EQ(d.size(), 2u);
  // The anchor and the excerpt without a book still count towards the note's text; the broken and
  // the edited block add nothing, not even a separator.
  EXPECT_EQ(d[0].content, "anchor text no book counted");
  EXPECT_EQ(d[0].book_uuid, "");
  EXPECT_EQ(d[1].doc_id, "note:" + id + ":excerpt:d");
  // "d" is the fourth block but the first excerpt to get a document, so its number is 0.
  EXPECT_EQ(d[1].section_index, 0u);
  EXPECT_EQ(d[1].chunk_index, 0u);
}

TEST_F(NoteIndexDocumentsTest, MarkupRemovalKeepsEntitiesAndDropsUnclosedTags) {
  // The "<" opens a tag that no ">" closes, so everything from it onwards is lost and only "a"
  // with its space remains.
  EXPECT_EQ(strip_note_markup("a < b and more"), "a ");
  // Dropping the stray ">" leaves the spaces on both sides, since this step does not collapse
  // them.
  EXPECT_EQ(strip_note_markup("a > b"), "a  b");
  EXPECT_EQ(strip_note_markup("<p>x &amp; y</p>"), "x &amp; y");
  // Content made of tags alone leaves no text, so not even a content document is built.
  EXPECT_THAT(docs(note(std::nullopt, "<p><br/></p>")), IsEmpty());
}

TEST_F(NoteIndexDocumentsTest, MissingOrDeletedNoteIsNotFound) {
  auto missing = build_note_search_documents(conn_, "nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "note not found");
}

TEST(PayloadStrings, SkippedKeysStopOnlyTheirDirectStrings) {
  const auto payload = nlohmann::json::parse(
      R"({"status":"x","list":["x","y"],"block_kind":{"inner":"kept"},"z":[{"stream_id":"s","t":"u"}],"n":1})");
  // Objects are visited in key order: "block_kind", "list", "n", "status", "z". The "x" in the
  // result comes from the list, as the one under "status" is skipped, and the number is no string.
  EXPECT_THAT(collect_payload_strings(payload, std::nullopt), ElementsAre("kept", "x", "y", "u"));
  // The given key reaches through both levels of arrays, so "a" and "b" both count as standing
  // under "status".
  EXPECT_THAT(
      collect_payload_strings(nlohmann::json::parse(R"(["a",["b"]])"), std::string("status")),
      IsEmpty());
}

}  // namespace
}  // namespace bq::services::search
