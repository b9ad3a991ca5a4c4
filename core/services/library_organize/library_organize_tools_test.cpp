// The organisation agent's pieces without a model: prompts and tool texts by
// locale, the read tools over a small snapshot, the budgets and the gate.
#include "core/services/library_organize/library_organize_tools.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "core/json/record.h"
#include "core/json/text_format.h"
#include "core/services/library_organize/library_organize_prompts.h"
#include "core/services/library_organize/library_read_tools.h"
#include "core/services/library_organize/library_tool_gate.h"

namespace bq::library_organize {
namespace {

// Splits on newlines and keeps empty lines. A trailing newline yields a last empty element, so
// "a\n" gives two lines and the counts below depend on it.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', start)) {
    out.push_back(text.substr(start, at - start));
    start = at + 1;
  }
  out.push_back(text.substr(start));
  return out;
}

// The text variant has 34 lines against 25, so nine are inserted. They take indexes 2 to 10, which
// moves the third native line to index 11.
TEST(LibraryOrganizePrompts, SystemPromptInsertsTheTextToolLinesAfterTheSecondLine) {
  for (std::optional<std::string_view> locale :
       {std::optional<std::string_view>(), std::optional<std::string_view>("zh-Hans"),
        std::optional<std::string_view>("zh-HK"), std::optional<std::string_view>("ja"),
        std::optional<std::string_view>("ko"), std::optional<std::string_view>("de"),
        std::optional<std::string_view>("fr"), std::optional<std::string_view>("es"),
        std::optional<std::string_view>("it"), std::optional<std::string_view>("pt"),
        std::optional<std::string_view>("ru")}) {
    SCOPED_TRACE(locale.value_or("(none)"));
    const auto native = lines_of(library_organize_system_prompt(locale, false));
    const auto text = lines_of(library_organize_system_prompt(locale, true));
    // These two stop the test on a wrong count, because the checks below index into both vectors.
    ASSERT_EQ(native.size(), 25u);
    ASSERT_EQ(text.size(), 34u);
    EXPECT_EQ(native[0], text[0]);
    EXPECT_EQ(native[1], text[1]);
    EXPECT_EQ(native[2], text[11]);
    // The six numbered tool lines fill indexes 5 to 10, so tool number n stands at index n + 4.
    EXPECT_TRUE(text[5].starts_with("1. library.list_folders arguments {}. "));
    EXPECT_TRUE(text[10].starts_with("6. library.propose_changes arguments {\"changes\":[...]}. "));
    EXPECT_NE(text[8].find("4. library.list_books arguments {\"scope\""), std::string::npos);
    EXPECT_NE(text[8].find(library_organize_tool_description(locale, kListBooksTool)),
              std::string::npos);
    // The limits line is worded per language, so the loop looks only for its numbers. The English
    // sentence is compared whole after the loop.
    EXPECT_NE(native[11].find('6'), std::string::npos);
    EXPECT_NE(native[11].find("160"), std::string::npos);
    EXPECT_NE(native[11].find("80"), std::string::npos);
  }
  EXPECT_EQ(lines_of(library_organize_system_prompt(std::nullopt, false))[11],
            "Never exceed 6 tool calls, 160 listed books, or 80 detailed books before returning a "
            "final preview.");
}

// Covers the fallback to English for a missing or unknown locale, the dropped region in de-DE, and
// the Chinese variants: plain zh reads the zh-Hans texts and zh-HK the zh-TW ones.
TEST(LibraryOrganizePrompts, LocaleChoosesTheTextSet) {
  struct Case {
    std::optional<std::string_view> locale;
    std::string_view set;
  };
  const std::vector<Case> cases = {{std::nullopt, "en"}, {"en-US", "en"},    {"xx", "en"},
                                   {"", "en"},           {"zh", "zh-Hans"},  {"zh-Hans", "zh-Hans"},
                                   {"zh-HK", "zh-TW"},   {"zh-TW", "zh-TW"}, {"de-DE", "de"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locale.value_or("(none)"));
    EXPECT_EQ(library_organize_text_set(c.locale), c.set);
  }
  EXPECT_EQ(library_organize_tool_description("zh", kListFoldersTool),
            "列出活动文件夹及书籍数量。");
  // An unknown tool name gets the generic English description even under a Chinese locale.
  EXPECT_EQ(library_organize_tool_description("zh-Hans", "library.other"),
            "Read-only library organization tool.");
  // The budget instruction follows the same locale choice as the tool descriptions.
  EXPECT_EQ(library_budget_exhausted_instruction("zh-HK"),
            library_budget_exhausted_instruction("zh-TW"));
  EXPECT_EQ(library_budget_exhausted_instruction("xx"),
            "Stop requesting more tools. Return the final preview using only metadata already "
            "inspected in this run.");
  // The schemas are the same in every locale; only descriptions differ.
  const auto en = library_organize_read_tools(std::nullopt);
  const auto zh = library_organize_read_tools("zh-Hans");
  // Stops here on a wrong count, since the loop and the last check index into en.
  ASSERT_EQ(en.size(), 5u);
  for (size_t i = 0; i < en.size(); ++i) {
    EXPECT_EQ(en[i].parameters, zh[i].parameters);
    EXPECT_TRUE(en[i].strict);
  }
  EXPECT_FALSE(library_organize_propose_tool(std::nullopt).strict);
  // Guards against properties turning into null for the tool that takes no arguments.
  EXPECT_EQ(en[0].parameters["properties"], Json::object());
}

TEST(LibraryOrganizePrompts, RetryAndResultsMessagesAreCompactJson) {
  // The parse error holds a real newline. The expected text is a raw literal, so it looks for the
  // escaped form, a backslash followed by n.
  const std::string retry = library_organize_json_retry_instruction("zh-Hans", "line\nbreak");
  EXPECT_TRUE(retry.starts_with(R"({"final_tool":"library.propose_changes","instruction":)"));
  EXPECT_NE(retry.find(R"("parse_error":"line\nbreak"})"), std::string::npos);
  EXPECT_EQ(
      json::write_json(library_organize_tool_results_message(std::nullopt, {}, true)),
      R"({"instruction":"Call library.propose_changes now. Do not request more readonly tools.","tool_results":[]})");
}

// Each test gets a fresh snapshot and run state. Calls go straight to run_library_read_tool, past
// the gate, so nothing here counts calls or refuses a repeated one.
class ReadTools : public ::testing::Test {
 protected:
  static db::LibraryBook book(std::string uuid, std::string title,
                              std::optional<std::string> author = std::nullopt) {
    db::LibraryBook b;
    b.uuid = std::move(uuid);
    b.title = std::move(title);
    b.author = std::move(author);
    b.source_type = "local";
    return b;
  }
  void SetUp() override {
    // Ann and ann differ only in case. The last two titles start with non-ASCII capitals, which
    // forces the search off its ASCII path.
    std::vector<db::LibraryBook> books = {book("b1", "Alpha", "Ann"), book("b2", "Gamma", "ann"),
                                          book("b3", "ÉCOLE"), book("b4", "İstanbul")};
    // One character over the 320 that an entry keeps.
    books[0].description = std::string(321, 'x');
    db::BookFolder f1;
    f1.uuid = "f1";
    f1.name = "Shelf";
    db::BookFolderMembership m;
    m.book_uuid = "b1";
    m.folder_uuid = "f1";
    // Both tags share a normalized name that neither display name contains, so grouping by key and
    // searching by name give different results.
    db::BookTag t1, t2;
    t1.book_uuid = "b1";
    t1.name = "ScienceFiction";
    t1.normalized_name = "zzz";
    t2.book_uuid = "b2";
    t2.name = "Other";
    t2.normalized_name = "zzz";
    snapshot_ = build_library_organize_snapshot(books, {f1}, {m}, {t1, t2});
  }
  // state_ carries over between calls within a test, so listings and budgets add up unless the
  // test resets it.
  Result<Json> run(std::string name, Json arguments) {
    return run_library_read_tool(snapshot_, {std::move(name), std::move(arguments)}, state_,
                                 std::nullopt);
  }
  std::vector<std::string> titles(const Json& answer) {
    std::vector<std::string> out;
    for (const auto& b : answer["books"]) out.push_back(b["title"]);
    return out;
  }
  LibraryOrganizeSnapshot snapshot_;
  LibraryOrganizeRunState state_;
};

// Without arguments the limit is 40 and the scope is the whole library. Description and tags come
// back null although b1 has both, because neither was asked for.
TEST_F(ReadTools, ListBooksWithoutArgumentsUsesTheDefaults) {
  auto answer = run(std::string(kListBooksTool), Json::object());
  ASSERT_TRUE(answer) << answer.error().display();
  EXPECT_EQ(titles(*answer), (std::vector<std::string>{"Alpha", "Gamma", "ÉCOLE", "İstanbul"}));
  EXPECT_EQ((*answer)["limit"], 40);
  EXPECT_EQ((*answer)["has_more"], false);
  EXPECT_EQ((*answer)["books"][0]["description"], nullptr);
  EXPECT_EQ((*answer)["books"][0]["tags"], nullptr);
  EXPECT_EQ((*answer)["books"][0]["folder"], (Json{{"folder_uuid", "f1"}, {"name", "Shelf"}}));
  // The listing key holds the raw arguments, with null for the absent ones; offset and limit are
  // not part of it.
  EXPECT_EQ(state_.book_listings.count(R"({"query":null,"scope":null})"), 1u);
}

TEST_F(ReadTools, PagingAndScopeArgumentsFallBackOrFail) {
  struct Case {
    Json arguments;
    std::vector<std::string> titles;
    // When set, the call must fail with exactly this text and titles is not looked at.
    std::string error;
    // Left unset where the page size does not matter to the case.
    std::optional<int> limit;
  };
  // A limit of 0 is raised to 1 and 1000 is cut to 80, but -5, 2.5 and "10" count as absent and
  // give 40. Lowercasing İ yields i plus a combining dot (U+0307), so plain istanbul misses and
  // the dotted form hits. The query science hits a tag, while xxx occurs only in a description,
  // which is not searched. Kind is case-sensitive, so ALL matches no book, whereas a scope that is
  // not an object is ignored. A folder uuid wins over a name that does not exist.
  const std::vector<Case> cases = {
      {{{"limit", 0}}, {"Alpha"}, "", 1},
      {{{"limit", 1000}}, {"Alpha", "Gamma", "ÉCOLE", "İstanbul"}, "", 80},
      {{{"limit", -5}}, {"Alpha", "Gamma", "ÉCOLE", "İstanbul"}, "", 40},
      {{{"limit", 2.5}}, {"Alpha", "Gamma", "ÉCOLE", "İstanbul"}, "", 40},
      {{{"limit", "10"}}, {"Alpha", "Gamma", "ÉCOLE", "İstanbul"}, "", 40},
      {{{"offset", -3}, {"limit", 1}}, {"Alpha"}, "", 1},
      {{{"offset", 9}}, {}, "", 40},
      {{{"query", "  GAM  "}}, {"Gamma"}, "", {}},
      {{{"query", "école"}}, {"ÉCOLE"}, "", {}},
      {{{"query", "istanbul"}}, {}, "", {}},
      {{{"query", "i\u0307stanbul"}}, {"İstanbul"}, "", {}},
      {{{"query", "science"}}, {"Alpha"}, "", {}},
      {{{"query", "xxx"}}, {}, "", {}},
      {{{"scope", {{"kind", "ALL"}}}}, {}, "", {}},
      {{{"scope", {{"kind", " unfiled "}}}}, {"Gamma", "ÉCOLE", "İstanbul"}, "", {}},
      {{{"scope", "all"}}, {"Alpha", "Gamma", "ÉCOLE", "İstanbul"}, "", {}},
      {{{"scope", {{"kind", "folder"}, {"folder_uuid", " f1 "}}}}, {"Alpha"}, "", {}},
      {{{"scope", {{"kind", "folder"}, {"folder_uuid", "f1"}, {"folder_name", "nope"}}}},
       {"Alpha"},
       "",
       {}},
      {{{"scope", {{"kind", "folder"}, {"folder_name", " SHELF "}}}}, {"Alpha"}, "", {}},
      {{{"scope", {{"kind", "folder"}, {"folder_uuid", ""}, {"folder_name", ""}}}},
       {},
       "folder scope requires folder_uuid or folder_name",
       {}},
      {{{"scope", {{"kind", "folder"}, {"folder_uuid", "f9"}}}}, {}, "unknown folder_uuid: f9", {}},
      {{{"scope", {{"kind", "folder"}, {"folder_name", "Other"}}}},
       {},
       "unknown folder_name: Other",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.dump());
    // Listings left by an earlier case would break the check that a failed call records none.
    state_ = {};
    auto answer = run(std::string(kListBooksTool), c.arguments);
    if (!c.error.empty()) {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error().display(), c.error);
      // A scope error returns before the page is recorded.
      EXPECT_TRUE(state_.book_listings.empty());
      continue;
    }
    ASSERT_TRUE(answer) << answer.error().display();
    EXPECT_EQ(titles(*answer), c.titles);
    if (c.limit) EXPECT_EQ((*answer)["limit"], *c.limit);
  }
}

TEST_F(ReadTools, DescriptionsAreCutAndTagsGroupedByKey) {
  // The first entry is found after trimming, the number is skipped without a trace, and B1 is
  // reported missing because uuids are matched with their case.
  auto details = run(std::string(kGetBookDetailsTool), {{"book_uuids", {" b1 ", "", 5, "B1"}}});
  ASSERT_TRUE(details) << details.error().display();
  ASSERT_EQ((*details)["books"].size(), 1u);
  // The dots come on top of the 320 kept characters.
  EXPECT_EQ((*details)["books"][0]["description"], std::string(320, 'x') + "...");
  EXPECT_EQ((*details)["books"][0]["tags"], Json({"ScienceFiction"}));
  EXPECT_EQ((*details)["missing_book_uuids"], Json({"B1"}));
  auto tags = run(std::string(kListTagsTool), Json::object());
  ASSERT_TRUE(tags);
  // Two rows with one key form one group, which shows the name of the first row and counts both.
  EXPECT_EQ((*tags)["tags"],
            Json::parse(R"([{"book_count":2,"name":"ScienceFiction","normalized_name":"zzz"}])"));
  // Other is the second row's name. The group shows only the first, so the search finds nothing.
  EXPECT_EQ((*run(std::string(kListTagsTool), {{"query", "other"}}))["total"], 0);
  auto authors = run(std::string(kListAuthorsTool), Json::object());
  ASSERT_TRUE(authors);
  // Checks only that total agrees with the page; how author names are grouped is not fixed here.
  EXPECT_EQ((*authors)["total"], (*authors)["authors"].size());
  // Builds 81 entries, nearly all the same uuid. Repeats count towards the maximum of 80 because
  // the raw array size is checked before any lookup.
  Json many = Json::array();
  for (int i = 0; i < 81; ++i) many.push_back(i == 0 ? "" : "b1");
  EXPECT_EQ(run(std::string(kGetBookDetailsTool), {{"book_uuids", many}}).error().display(),
            "library.get_book_details accepts at most 80 books");
  EXPECT_EQ(run(std::string(kGetBookDetailsTool), Json::object()).error().display(),
            "library.get_book_details requires book_uuids");
  EXPECT_EQ(run("library.nope", Json::object()).error().display(),
            "unknown library organize tool: library.nope");
}

// Fills the budgets directly instead of making real calls: 160 listed books and 80 detailed books
// per run.
TEST_F(ReadTools, BookBudgetsSwitchTheRunToFinalOnly) {
  for (int i = 0; i < 150; ++i) state_.listed_book_uuids.insert("other" + std::to_string(i));
  auto answer = run(std::string(kListBooksTool), {{"limit", 40}});
  ASSERT_TRUE(answer);
  // With 150 of 160 used, the requested 40 shrinks to 10. The library has four books, so the page
  // is shorter still.
  EXPECT_EQ((*answer)["limit"], 10);
  EXPECT_EQ((*answer)["books"].size(), 4u);
  for (int i = 150; i < 160; ++i) state_.listed_book_uuids.insert("other" + std::to_string(i));
  // Only a tool call raises the flag; filling the set past the limit does not.
  EXPECT_FALSE(state_.only_final);
  answer = run(std::string(kListBooksTool), {{"query", "a"}});
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["reason"], "listed_book_budget_exhausted");
  EXPECT_TRUE(state_.only_final);
  // An unknown folder is still reported after the budget is spent, because the scope is resolved
  // first.
  EXPECT_EQ(
      run(std::string(kListBooksTool), {{"scope", {{"kind", "folder"}, {"folder_uuid", "x"}}}})
          .error()
          .display(),
      "unknown folder_uuid: x");

  state_ = {};
  for (int i = 0; i < 79; ++i) state_.detail_book_uuids.insert("d" + std::to_string(i));
  // With 79 used, b2 reaches 80 and the call ends there. b3 is not returned, and zz is not even
  // looked up, so it is absent from the missing list.
  answer = run(std::string(kGetBookDetailsTool), {{"book_uuids", {"b2", "b3", "zz"}}});
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["books"].size(), 1u);
  EXPECT_EQ((*answer)["budget_exhausted"], true);
  EXPECT_EQ((*answer)["missing_book_uuids"], Json::array());
  EXPECT_TRUE(state_.only_final);
}

// The numbers below follow six counted calls: a listing, its duplicate, an unknown tool, details,
// folders and tags. Refused duplicates and failures use up calls too.
TEST_F(ReadTools, GateCountsCallsRefusesDuplicatesAndAnnouncesEachCall) {
  std::vector<LibraryOrganizeProgress> sent, list;
  auto sink = [&](const LibraryOrganizeProgress& p) { sent.push_back(p); };
  auto call = [&](std::string name, Json args) {
    // The gate gets the sink as well as the list, and the last check needs both to hold the same
    // events in the same order.
    return execute_library_tool_call(snapshot_, {std::move(name), std::move(args)}, state_,
                                     std::nullopt, std::nullopt, sink, list);
  };
  auto first = call(std::string(kListBooksTool),
                    Json::parse(R"({"scope":{"kind":"folder","folder_uuid":"f1"},"offset":80})"));
  ASSERT_TRUE(first);
  EXPECT_EQ(list[0].detail, "folder offset 80");
  EXPECT_EQ(list[1].detail, "1 total");
  // Same arguments with the keys in another order, still a duplicate. It is the second of six
  // calls, hence four remaining.
  auto again = call(std::string(kListBooksTool),
                    Json::parse(R"({"offset":80,"scope":{"folder_uuid":"f1","kind":"folder"}})"));
  EXPECT_EQ(
      *again,
      Json::parse(R"({"executed":false,"reason":"duplicate_tool_call","remaining_calls":4})"));
  EXPECT_EQ(list.back().detail, std::nullopt);
  auto unknown = call("library.nope", Json::object());
  EXPECT_FALSE(unknown);
  // An unknown tool is still announced, with the checking_books message, before its failure event.
  EXPECT_EQ(list[list.size() - 2].message_key, "library.organize.progress.checking_books");
  EXPECT_EQ(list.back().message_key, "library.organize.progress.tool_failed");
  EXPECT_EQ(list.back().status, LibraryOrganizeProgressStatus::Failed);
  (void)call(std::string(kGetBookDetailsTool), {{"book_uuids", Json::array({"a", "b"})}});
  // The uuids a and b are not in the library, so this number reflects the entries asked for and
  // not books found.
  EXPECT_EQ(list[list.size() - 2].detail, "2 books");
  (void)call(std::string(kListFoldersTool), Json::object());
  // Five calls are used at this point; the sixth, just below, sets the flag.
  EXPECT_FALSE(state_.only_final);
  (void)call(std::string(kListTagsTool), Json::object());
  EXPECT_TRUE(state_.only_final);
  EXPECT_EQ(state_.tool_calls_used, 6u);
  // The seventh call is refused without raising the counter, yet it still leaves a progress event.
  auto seventh = call(std::string(kListAuthorsTool), Json::object());
  EXPECT_EQ((*seventh)["reason"], "tool_call_budget_exhausted");
  EXPECT_EQ(list.back().detail, "0 books");
  EXPECT_EQ(state_.tool_calls_used, 6u);
  EXPECT_EQ(sent, list);
}

TEST_F(ReadTools, RunContextStatesTheLimits) {
  const Json context = Json::parse(library_organize_run_context("tidy", snapshot_));
  EXPECT_EQ(context["instruction"], "tidy");
  EXPECT_EQ(context["library"]["book_count"], 4);
  EXPECT_EQ(context["library"]["folders"][0]["book_count"], 1);
  EXPECT_EQ(context["limits"]["max_tool_calls_per_run"], 6);
  // Must equal the number of kinds in the proposal schema's enum, so a new kind has to be added in
  // both places.
  EXPECT_EQ(context["limits"]["change_kinds"].size(), 10u);
  // Searches the raw text because parsing would hide the key order.
  EXPECT_TRUE(
      library_organize_run_context("tidy", snapshot_).find(R"("limits":{"change_kinds":)") !=
      std::string::npos);
}

// Records keep their declared key order, unlike the sorted keys of the Json messages above. Unset
// optionals are written as null and empty lists as [].
TEST(LibraryOrganizeRecords, ProgressAndPreviewWriteEveryKeyInDeclaredOrder) {
  const auto event = new_library_organize_progress(
      std::nullopt, LibraryOrganizeProgressStatus::Completed, "library.organize.progress.tool_done",
      "library.list_books", std::nullopt, 1);
  EXPECT_EQ(
      json::write(event),
      R"({"run_id":null,"status":"completed","message_key":"library.organize.progress.tool_done",)"
      R"("tool_name":"library.list_books","detail":null,"attempt":1})");
  LibraryOrganizePreview preview;
  preview.prompt = "p";
  preview.progress_events.push_back(new_library_organize_progress(
      "r1", LibraryOrganizeProgressStatus::Running, "library.organize.progress.analyzing"));
  EXPECT_EQ(json::write(preview),
            R"({"prompt":"p","changes":[],"updates":[],"skipped_count":0,"inspected_book_count":0,)"
            R"("total_book_count":0,"has_more_items":false,"progress_events":[{"run_id":"r1",)"
            R"("status":"running","message_key":"library.organize.progress.analyzing",)"
            R"("tool_name":null,"detail":null,"attempt":null}]})");
}

TEST(LibraryOrganizeTrace, OnlyOneOrTrueTurnsItOn) {
  // The word true is accepted in any of the cases tried, but the value is not trimmed, so " 1"
  // stays off.
  const std::vector<std::pair<const char*, bool>> cases = {
      {"TRUE", true}, {"True", true}, {"1", true}, {" 1", false},
      {"yes", false}, {"0", false},   {"", false}};
  for (const auto& [value, on] : cases) {
    // setenv reads up to a null byte, so kTraceVariable has to view a terminated string. The final
    // 1 overwrites the value of the previous round.
    setenv(kTraceVariable.data(), value, 1);
    EXPECT_EQ(library_organize_trace_enabled(), on) << value;
  }
  // The environment belongs to the whole process, so the variable is removed for later tests. Its
  // absence also means off.
  unsetenv(kTraceVariable.data());
  EXPECT_FALSE(library_organize_trace_enabled());
}

}  // namespace
}  // namespace bq::library_organize
