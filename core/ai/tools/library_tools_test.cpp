// The library AI tools through their dispatcher, over a small library.
#include <gtest/gtest.h>

#include "core/ai/tools/library_tool_dispatch.h"
#include "core/ai/tools/library_tool_runners.h"
#include "core/library/books/books_test_support.h"

namespace bq::ai::tools {
namespace {

// Starts each test with two books whose tags "Sci-Fi" and "sci-fi" differ only in case, and with
// one book that has no author. The tests lean on both.
class LibraryToolsTest : public library::books::test_support::BooksTest {
 protected:
  void SetUp() override {
    BooksTest::SetUp();
    add_book("b1", "Dune", 1, 0, false, "Frank Herbert");
    add_book("b2", "Emma", 2);
    tag_book("b1", "Sci-Fi");
    tag_book("b2", "sci-fi");
    tag_book("b2", "Classic");
  }
  // Confirms by default and sends no version, so a test names these only when they matter.
  AiToolCallResult call(std::string name, Json arguments, bool confirmed = true,
                        std::optional<uint32_t> version = std::nullopt) {
    return dispatch_ai_tool(conn_, confirmed,
                            {"c1", std::move(name), version, std::move(arguments)});
  }
  static std::string code(const AiToolCallResult& r) { return r.error ? r.error->code : ""; }
  static std::string message(const AiToolCallResult& r) { return r.error ? r.error->message : ""; }
  // Flattens books and active tags into one string for comparing before and after. The tag part
  // starts out as "b1|Sci-Fi;b2|Classic;b2|sci-fi". The inner ORDER BY keeps the text stable.
  // Publisher is not part of it, so a change to that alone would go unnoticed.
  std::string library_state() {
    return text(
               "SELECT group_concat(uuid || '|' || title || '|' || ifnull(author,'') || '|' || "
               "ifnull(description,''), ';') FROM (SELECT * FROM books ORDER BY uuid)") +
           "#" +
           text(
               "SELECT ifnull(group_concat(book_uuid || '|' || name, ';'), '') FROM (SELECT * "
               "FROM book_tags WHERE deleted_at IS NULL ORDER BY book_uuid, normalized_name)");
  }
};

// Walks through the refusals in table form. Together the cases pin the order of the checks: name,
// then version and schema, then confirmation, then the runner's own checks.
TEST_F(LibraryToolsTest, RefusedCallsChangeNothingAndCarryTheirCodes) {
  struct Case {
    const char* label;
    std::string name;
    Json arguments;
    bool confirmed;
    std::optional<uint32_t> version;
    std::string code;
    std::string message;
  };
  Json update = {{"updates", {{{"book_uuid", "b1"}, {"metadata_patch", {{"title", "X"}}}}}}};
  Json many = {{"updates", Json::array()}};
  // Builds 51 updates, one over the limit. The schema catches this before the runner's own count
  // check, hence "invalid_arguments" and not "tool_execution_failed".
  for (int i = 0; i < 51; ++i) {
    many["updates"].push_back(
        {{"book_uuid", "b" + std::to_string(i)}, {"metadata_patch", {{"title", "X"}}}});
  }
  // An empty expected message means that only the code is compared, for cases where the wording
  // belongs to the schema checker.
  const std::vector<Case> cases = {
      {"unknown", "tags.delete_tag", Json::object(), true, {}, "tool_not_found", "unknown AI tool"},
      {"capital",
       "Tags.list_book_tags",
       Json::object(),
       true,
       {},
       "tool_not_found",
       "unknown AI tool"},
      {"trailing space",
       "tags.list_book_tags ",
       Json::object(),
       true,
       {},
       "tool_not_found",
       "unknown AI tool"},
      {"version 2", "tags.list_book_tags", Json::object(), true, 2, "invalid_arguments",
       "tool call version mismatch: expected 1, got 2"},
      {"unconfirmed write",
       "metadata.update_books",
       update,
       false,
       {},
       "confirmation_required",
       "tool requires explicit user confirmation"},
      {"schema before confirmation",
       "tags.set_book_tags",
       {{"updates", "no"}},
       false,
       {},
       "invalid_arguments",
       ""},
      {"51 updates", "metadata.update_books", many, true, {}, "invalid_arguments", ""},
      {"blank tag",
       "tags.find_books_by_tag",
       {{"tag", "   "}},
       false,
       {},
       "tool_execution_failed",
       "missing tag"},
      {"duplicate book",
       "metadata.update_books",
       {{"updates",
         {{{"book_uuid", "b1"}, {"metadata_patch", {{"title", "X"}}}},
          {{"book_uuid", " b1 "}, {"metadata_patch", {{"title", "Y"}}}}}}},
       true,
       {},
       "tool_execution_failed",
       "metadata.update_books received duplicate update for book `b1`"},
      {"duplicate tags",
       "tags.set_book_tags",
       {{"updates",
         {{{"book_uuid", "b2 "}, {"tags", {"a"}}}, {{"book_uuid", "b2"}, {"tags", {"b"}}}}}},
       true,
       {},
       "tool_execution_failed",
       "tags.set_book_tags received duplicate update for book `b2`"},
      {"long tag",
       "tags.find_books_by_tag",
       {{"tag", std::string(41 * 3, 'x')
                    .replace(0, 123,
                             [] {
                               // Replaces all 123 placeholder letters with 41 characters of three
                               // UTF-8 bytes each. At 123 bytes the tag still passes the schema's
                               // maximum of 120, which shows that the schema counts characters;
                               // the refusal comes from behind the runner.
                               std::string s;
                               for (int i = 0; i < 41; ++i) s += "书";
                               return s;
                             }())}},
       false,
       {},
       "tool_execution_failed",
       "tag name is too long"},
  };
  // Taken once for the whole table, so the comparison at the end covers every case together and
  // does not tell which one made a change.
  const std::string before = library_state();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto r = call(c.name, c.arguments, c.confirmed, c.version);
    EXPECT_TRUE(r.failed);
    EXPECT_FALSE(r.output);
    EXPECT_EQ(r.id, "c1");
    // The name comes back exactly as sent, even when no such tool exists.
    EXPECT_EQ(r.name, c.name);
    EXPECT_EQ(code(r), c.code);
    if (!c.message.empty()) EXPECT_EQ(message(r), c.message);
  }
  EXPECT_EQ(library_state(), before);
}

TEST_F(LibraryToolsTest, ReadToolsListAndFind) {
  // Sent unconfirmed, since read tools must work without the user's consent.
  auto all = call("tags.list_book_tags", Json::object(), false);
  ASSERT_FALSE(all.failed) << message(all);
  // The two spellings of the science fiction tag are listed once, while the per-book list below
  // shows b2's own "sci-fi".
  EXPECT_EQ(*all.output, (Json{{"book_uuid", nullptr}, {"tags", {"Classic", "Sci-Fi"}}}));
  // A null or blank uuid counts as no uuid, so both give the library-wide list.
  for (Json blank : {Json{{"book_uuid", nullptr}}, Json{{"book_uuid", "  "}}}) {
    EXPECT_EQ(call("tags.list_book_tags", blank, false).output, all.output);
  }
  // Naming version 1 is accepted just like leaving the version out, and the padded uuid comes back
  // trimmed.
  auto one = call("tags.list_book_tags", {{"book_uuid", " b2 "}}, false, 1);
  EXPECT_EQ(*one.output, (Json{{"book_uuid", "b2"}, {"tags", {"Classic", "sci-fi"}}}));
  auto found = call("tags.find_books_by_tag", {{"tag", "  SCI-FI "}}, false);
  ASSERT_FALSE(found.failed) << message(found);
  // The output repeats the tag as the caller wrote it, trimmed but in its own case, while the
  // search matches both stored spellings.
  EXPECT_EQ((*found.output)["tag"], "SCI-FI");
  ASSERT_EQ((*found.output)["books"].size(), 2u);
  EXPECT_EQ((*found.output)["books"][0]["title"], "Dune");
  // Emma has no author; the key is still there with null because the result schema requires it.
  EXPECT_EQ((*found.output)["books"][1]["author"], nullptr);
}

// Mixes failing and good updates in one call to show that a bad item neither stops the ones after
// it nor fails the call.
TEST_F(LibraryToolsTest, SetBookTagsReportsEachBook) {
  auto r = call("tags.set_book_tags", {{"updates",
                                        {{{"book_uuid", " ghost "}, {"tags", {"x"}}},
                                         {{"book_uuid", "b2"}, {"tags", {"CLASSIC", "Sci-Fi"}}},
                                         {{"book_uuid", "b1"}, {"tags", {"a", " a ", "A"}}},
                                         {{"book_uuid", ""}, {"tags", Json::array()}}}}});
  ASSERT_FALSE(r.failed) << message(r);
  const Json& items = (*r.output)["items"];
  // The failed item keeps the blanks of " ghost ", so the caller can match it to the update it
  // sent.
  EXPECT_EQ(items[0], (Json{{"book_uuid", " ghost "},
                            {"status", "failed"},
                            {"tags", Json::array()},
                            {"error", "book not found"}}));
  // "CLASSIC" and "Sci-Fi" equal b2's present tags once case and order are ignored, so nothing
  // counts as changed.
  EXPECT_EQ(items[1]["status"], "skipped");
  EXPECT_EQ(items[2]["status"], "applied");
  // "a", " a " and "A" are one tag after trimming and normalizing.
  EXPECT_EQ(items[2]["tags"].size(), 1u);
  EXPECT_EQ(items[3]["error"], "missing book_uuid");
  EXPECT_EQ((*r.output)["applied_count"], 1);
  EXPECT_EQ((*r.output)["skipped_count"], 1);
  EXPECT_EQ((*r.output)["failed_count"], 2);
  // A count of one also shows that b1's earlier "Sci-Fi" is no longer active.
  EXPECT_EQ(count("SELECT count(*) FROM book_tags WHERE book_uuid = 'b1' AND deleted_at IS NULL"),
            1);
}

TEST_F(LibraryToolsTest, UpdateBooksPatchesOnlyWhatChanges) {
  // Gives the blank description in the patch something to clear.
  exec("UPDATE books SET description = 'old' WHERE uuid = 'b1'");
  auto r = call("metadata.update_books",
                {{"updates",
                  {{{"book_uuid", "b1"},
                    {"metadata_patch",
                     {{"title", " Dune "}, {"author", "F. Herbert"}, {"description", "  "}}}},
                   {{"book_uuid", "b2"}, {"metadata_patch", {{"author", nullptr}}}},
                   {{"book_uuid", "gone"}, {"metadata_patch", {{"title", "Z"}}}},
                   {{"book_uuid", "b2 "}, {"metadata_patch", Json::object()}}}}});
  // "b2 " and "b2" are one book: the whole call is refused.
  EXPECT_EQ(code(r), "tool_execution_failed");
  // The same call without the repeated book, plus two books that do not exist, to show which
  // per-book check answers first.
  r = call("metadata.update_books",
           {{"updates",
             {{{"book_uuid", "b1"},
               {"metadata_patch",
                {{"title", " Dune "}, {"author", "F. Herbert"}, {"description", "  "}}}},
              {{"book_uuid", "b2"}, {"metadata_patch", {{"author", nullptr}}}},
              {{"book_uuid", "gone"}, {"metadata_patch", {{"title", "Z"}}}},
              {{"book_uuid", "b3"}, {"metadata_patch", Json::object()}},
              {{"book_uuid", "b4"}, {"metadata_patch", {{"title", "   "}}}}}}});
  ASSERT_FALSE(r.failed) << message(r);
  const Json& items = (*r.output)["items"];
  EXPECT_EQ(items[0]["status"], "applied");
  // Title is missing from the list because " Dune " trims to the stored title. The blank
  // description clears "old" and so counts as a change.
  EXPECT_EQ(items[0]["changed_fields"], Json({"author", "description"}));
  // Clearing an author that is already null changes nothing.
  EXPECT_EQ(items[1]["status"], "skipped");
  EXPECT_EQ(items[2]["error"], "book not found");
  // The empty patch is refused before the book is looked up, so the unknown b3 does not answer
  // "book not found".
  EXPECT_EQ(items[3]["error"], "metadata_patch must include at least one field");
  // Here the order is the other way round: the lookup comes before the title check, so b4's blank
  // title is never reached.
  EXPECT_EQ(items[4]["error"], "book not found");
  EXPECT_EQ(
      text("SELECT author || '|' || ifnull(description, 'none') FROM books WHERE uuid = 'b1'"),
      "F. Herbert|none");
}

// Tests both sides of the limit: 301 characters fail the whole call, 300 go through.
TEST_F(LibraryToolsTest, TitleOverThreeHundredCharactersIsRefusedBySchema) {
  auto r =
      call("metadata.update_books",
           {{"updates",
             {{{"book_uuid", "b1"}, {"metadata_patch", {{"title", std::string(301, 't')}}}}}}});
  EXPECT_EQ(code(r), "invalid_arguments");
  r = call("metadata.update_books",
           {{"updates",
             {{{"book_uuid", "b1"}, {"metadata_patch", {{"title", std::string(300, 't')}}}}}}});
  EXPECT_FALSE(r.failed) << message(r);
}

TEST_F(LibraryToolsTest, OutputFailingTheResultCheckRollsTheWritesBack) {
  // A runner that writes through the real tool and then answers a shape the
  // result schema refuses.
  AiToolRunnerTable runners = library_tool_runners();
  runners[std::string(kSetBookTagsTool)] = [](db::Connection& conn,
                                              Json arguments) -> Result<Json> {
    auto out = BQ_TRY(run_set_book_tags(conn, std::move(arguments)));
    // Puts a string where the schema wants an integer, after the real writes have been made, so
    // that only a rollback can restore the state.
    out["applied_count"] = "one";
    return out;
  };
  const std::string before = library_state();
  auto r = dispatch_ai_tool(conn_, true,
                            {"c9",
                             std::string(kSetBookTagsTool),
                             std::nullopt,
                             {{"updates", {{{"book_uuid", "b1"}, {"tags", {"new"}}}}}}},
                            runners);
  EXPECT_EQ(code(r), "invalid_tool_result");
  EXPECT_EQ(library_state(), before);
  // The dispatcher's transaction must be closed as well as undone, or later calls would run inside
  // it.
  EXPECT_FALSE(conn_.in_transaction());
  // The same call with the real runner keeps its change.
  r = call(std::string(kSetBookTagsTool),
           {{"updates", {{{"book_uuid", "b1"}, {"tags", {"new"}}}}}});
  // Without this the test would also pass if the tag change had no effect in the first place.
  EXPECT_FALSE(r.failed) << message(r);
  EXPECT_NE(library_state(), before);
}

}  // namespace
}  // namespace bq::ai::tools
