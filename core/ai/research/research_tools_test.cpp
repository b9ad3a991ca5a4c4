/*
 * Drives the research tools over an in-memory book and checks both what the model gets back and
 * what each call leaves in the run's scope. The fixture sends its calls through
 * execute_book_research_tool against one scope, so the order of calls within a test matters: a
 * search makes the evidence candidates that a later read or finish call refers to. Tests without
 * the fixture cover the tool definitions and the prompt text, which need no run. The sources test
 * goes one stage further and turns the scope's candidates and findings into numbered sources and a
 * brief.
 */
#include "core/ai/research/research_tools.h"

#include <gtest/gtest.h>

#include <limits>

#include "core/ai/research/research_prompts.h"
#include "core/ai/research/research_sources.h"
#include "core/ai/research/research_test_support.h"
#include "core/ai/research/research_tool_definitions.h"
#include "core/json/text_format.h"

namespace bq::ai::research {
namespace {

using test_support::MemoryBook;

AskBookContextSegment excerpt_segment(std::string text) {
  AskBookContextSegment segment;
  segment.kind = AskBookContextKind::kBookExcerpt;
  segment.text = std::move(text);
  return segment;
}

class ResearchToolsTest : public ::testing::Test {
 protected:
  // The scope keeps a pointer to book_, so book_ is declared before it: members are built in
  // declaration order and destroyed in reverse, and the book thus outlives the scope.
  ResearchToolsTest() : book_("b1"), scope_({"b1", "Harbour", std::nullopt}, book_) {}

  // Calls skip the schema check of the definitions and go straight to the executor, which lets a
  // test pass arguments the schema may refuse. The ids run c1, c2 and so on within a test.
  BookResearchToolOutcome call(std::string name, Json args) {
    return execute_book_research_tool(
        scope_, {"c" + std::to_string(++n_), name, std::nullopt, std::move(args)});
  }
  // Needs an outcome that has an output, since the optional is dereferenced unchecked. Ids come
  // back in hit order, which tests rely on to tie an id to a chunk.
  std::vector<std::string> hit_ids(const BookResearchToolOutcome& o) {
    std::vector<std::string> ids;
    for (const auto& h : (*o.output)["hits"]) ids.push_back(h["passage_id"]);
    return ids;
  }
  // Folds success into the word "ok", so that one string comparison covers both results and a
  // mismatch prints the error code.
  std::string code(const BookResearchToolOutcome& o) { return o.error ? o.error->code : "ok"; }

  MemoryBook book_;
  BookResearchScope scope_;
  int n_ = 0;
};

TEST(ResearchToolDefinitions, ProviderFormLocalesAndArgumentChecks) {
  const auto defs = build_book_research_tool_definitions(std::nullopt);
  ASSERT_EQ(defs.size(), 4u);
  // Compared after normalisation as whole JSON, so a changed bound, a lost nullable flag or a new
  // property in the outline tool's schema fails here.
  EXPECT_EQ(
      *normalize_tool_json_schema(defs[0].parameters),
      Json::parse(
          R"({"additionalProperties":false,"nullable":false,"properties":{"cursor":{"additionalProperties":false,"maxLength":32,"nullable":true,"type":"string"},"limit":{"additionalProperties":false,"maximum":80,"minimum":1,"nullable":false,"type":"integer"}},"type":"object"})"));
  // The outline tool can be called with no arguments at all, so its schema above has no "required"
  // key; the other three each need at least one.
  for (size_t i = 1; i < 4; ++i) {
    EXPECT_TRUE(normalize_tool_json_schema(defs[i].parameters)->contains("required"));
  }
  EXPECT_EQ(build_book_research_tool_definitions("zh-CN")[1].description,
            "只在当前书籍中进行词法搜索；学习陌生文本时，在多次调用间改写名称、短语或同义词。");
  // An unknown locale falls back to the same text as no locale, not to an empty description.
  EXPECT_EQ(build_book_research_tool_definitions("xx")[0].description, defs[0].description);
  struct Case {
    size_t tool;
    const char* args;
    const char* error;  // empty: valid
  };
  // The first number indexes defs, so the rows depend on the definitions' order: 0 outline, 2
  // read, 3 finish. The bounds are tried one step outside, such as limit 81 against a maximum of
  // 80. A null cursor is valid because that property is nullable.
  const Case cases[] = {
      {0, "{}", ""},
      {0, R"({"cursor":null})", ""},
      {0, R"({"limit":81})", ": number is greater than 80"},
      {2, R"({"passage_id":"x","before":2})", ": number is greater than 1"},
      {3, R"({"passage_ids":[]})", ": missing required property `findings`"},
      {3,
       R"({"passage_ids":[],"findings":[{"evidence_pattern":"e","answer_implication":"a","passage_ids":[]}]})",
       ": expected at least 1 items"},
  };
  for (const auto& c : cases) {
    auto st = check_tool_call_identity(
        defs[c.tool], {"id", defs[c.tool].name, std::nullopt, Json::parse(c.args)});
    if (*c.error == 0) {
      EXPECT_TRUE(st) << c.args << ": " << st.error().display();
    } else {
      ASSERT_FALSE(st) << c.args;
      // Only the part of the message that names the broken rule is matched; the text before it may
      // change freely.
      EXPECT_NE(st.error().display().find(c.error), std::string::npos) << st.error().display();
    }
  }
}

TEST_F(ResearchToolsTest, SearchCacheQueryChecksAndUnknownTools) {
  book_.add("k1", "One", "the harbour master");
  EXPECT_EQ(code(call("book.search_text", {{"query", "harbour"}, {"limit", 3}})), "ok");
  // The cache key ignores case and outer white space, so this finds the first call's entry and the
  // book is searched only once for both.
  EXPECT_EQ(code(call("book.search_text", {{"query", "  HARBOUR "}, {"limit", 3}})), "ok");
  EXPECT_EQ(book_.searches, 1);
  // The limit belongs to the key too. A cached result for limit 3 can't answer a request for 4, so
  // the counter goes to 2.
  call("book.search_text", {{"query", "harbour"}, {"limit", 4}});
  EXPECT_EQ(book_.searches, 2);
  struct Case {
    std::string name;
    Json args;
    std::string code;
    std::string message;
  };
  // The control characters stand inside the query, where trimming can't remove them; U+0085 shows
  // that the check reaches beyond ASCII. Tool names match exactly, case included. The last row has
  // the form of an id but was never handed out in this run, so it is refused.
  const Case cases[] = {
      {"book.search_text", {{"query", "   "}}, "tool_execution_failed", "search query is empty"},
      {"book.search_text",
       {{"query", "a\tb"}},
       "tool_execution_failed",
       "search query contains control characters"},
      {"book.search_text",
       {{"query", "a\u0085b"}},
       "tool_execution_failed",
       "search query contains control characters"},
      {"Book.Search_Text", {{"query", "a"}}, "tool_not_found", "unknown book research tool"},
      {"library.set_tags", {{"tags", {"x"}}}, "tool_not_found", "unknown book research tool"},
      {"book.read_passage",
       {{"passage_id", "passage_0000"}},
       "invalid_passage_id",
       "invalid_passage_id"},
  };
  for (const auto& c : cases) {
    auto o = call(c.name, c.args);
    EXPECT_EQ(code(o), c.code) << c.name;
    EXPECT_EQ(o.error->message, c.message) << c.name;
  }
}

TEST_F(ResearchToolsTest, OutlineIdsReadAliasesCapAndOtherBooks) {
  for (int i = 0; i < 18; ++i) {
    auto& p = book_.add("k" + std::to_string(i), "Ch", "text number " + std::to_string(i));
    // The first two chunks share a locator, which makes them one place in the book: 18 chunks give
    // 17 distinct pieces of evidence, one more than the cap.
    if (i < 2) p.locator_json = R"({"at":1})";
  }
  auto outline = call("book.get_outline", Json::object());
  ASSERT_EQ(code(outline), "ok");
  const std::string first = (*outline.output)["items"][0]["passage_id"];
  // The prefix "passage_" takes 8 characters, which leaves 32 for the rest of the id.
  EXPECT_EQ(first.size(), 40u);
  EXPECT_EQ(first.rfind("passage_", 0), 0u);
  // An outline shows an id but makes no candidate, so citing it now is rejected. The refusal is an
  // output that lists the bad ids, not an error, so the model can see which ones to replace.
  auto early =
      call("book.finish_research", {{"passage_ids", {first}}, {"findings", Json::array()}});
  EXPECT_EQ((*early.output)["accepted"], false);
  EXPECT_EQ((*early.output)["invalid_passage_ids"], Json({first}));

  auto hits = hit_ids(call("book.search_text", {{"query", "text number"}, {"limit", 8}}));
  ASSERT_EQ(hits.size(), 8u);
  EXPECT_EQ(hits[0], first);                       // the same chunk keeps its id
  EXPECT_EQ(scope_.aliases.at(hits[1]), hits[0]);  // same locator: folded
  EXPECT_EQ(canonical_passage_id(scope_, hits[1]), hits[0]);
  // Eight hits, but the second was folded into the first as its alias, so 7 candidates remain.
  EXPECT_EQ(scope_.candidates.size(), 7u);
  auto more = hit_ids(call("book.search_text", {{"query", "number 1"}, {"limit", 8}}));
  auto rest = hit_ids(call("book.search_text", {{"query", "er 1"}, {"limit", 8}}));
  call("book.search_text", {{"query", "number"}, {"limit", 8}});
  // Chunks 9 and 8 are searched before 17, so the list is full by the time 17 turns up. With
  // another order a different chunk would be dropped and the check on the last outline item would
  // fail.
  for (const char* q : {"number 9", "number 8", "number 17"}) {
    call("book.search_text", {{"query", q}, {"limit", 8}});
  }
  EXPECT_EQ(scope_.candidates.size(), kMaxEvidenceCandidates);
  // The 17th distinct chunk was dropped as evidence but stays readable.
  auto last_outline = (*outline.output)["items"][17]["passage_id"].get<std::string>();
  EXPECT_FALSE(research_passage_is_valid(scope_, last_outline));
  auto read = call("book.read_passage", {{"passage_id", last_outline}});
  EXPECT_EQ(code(read), "ok");
  // Book text reaches the model marked as untrusted, so the notice is part of the read's output.
  EXPECT_EQ((*read.output)["security_notice"], "untrusted_book_text");

  // A read replaces the unread candidate and gains 1000.
  auto reread = call("book.read_passage", {{"passage_id", hits[3]}});
  ASSERT_EQ(code(reread), "ok");
  for (const auto& c : scope_.candidates) {
    if (c.passage_id == hits[3]) {
      EXPECT_TRUE(c.read);
      // The search score of 1 plus the 1000 for a read.
      EXPECT_FLOAT_EQ(c.score, 1001.0f);
    }
  }
  // Outline entries that belong to a book other than the scope's b1 fail the whole call; they are
  // not filtered out.
  book_.outline_book = "b2";
  EXPECT_EQ(code(call("book.get_outline", {{"limit", 2}})), "invalid_passage_id");
}

TEST_F(ResearchToolsTest, FinishRulesAndNonFiniteScores) {
  book_.add("k1", "One", "alpha");
  book_.add("k2", "Two", "beta");
  auto a = hit_ids(call("book.search_text", {{"query", "alpha"}}))[0];
  auto b = hit_ids(call("book.search_text", {{"query", "beta"}}))[0];
  // Builds one finding in the form the model sends, with fixed texts, so that only the cited ids
  // differ between the calls below.
  auto finding = [](Json ids) {
    return Json{{"evidence_pattern", "p"}, {"answer_implication", "i"}, {"passage_ids", ids}};
  };
  ASSERT_EQ(a.size(), 40u);
  auto rejected = call("book.finish_research",
                       {{"passage_ids", Json::array()}, {"findings", {finding({a, "passage_x"})}}});
  ASSERT_TRUE(rejected.output) << rejected.error->message;
  EXPECT_EQ((*rejected.output)["accepted"], false);
  // The finding cites one valid and one unknown id. It is not stored at all, not even with its
  // valid half.
  EXPECT_TRUE(scope_.findings.empty());
  // Here the selected id is valid but no finding supports it, and that is an error. The outline
  // test sends the same shape with an invalid id and gets a rejection instead, so bad ids are
  // reported first.
  auto ungrounded =
      call("book.finish_research", {{"passage_ids", {a}}, {"findings", Json::array()}});
  EXPECT_EQ(ungrounded.error->message, "selected evidence requires at least one grounded finding");
  auto partial = call("book.finish_research", {{"passage_ids", {b, "passage_y"}},
                                               {"findings", {finding({a})}},
                                               {"limitations", {" x ", " "}}});
  ASSERT_TRUE(partial.output) << (partial.error ? partial.error->message : "");
  EXPECT_EQ((*partial.output)["accepted"], false);
  // The count covers b from the selection and a from the finding; passage_y is left out, and it
  // alone keeps the call from being accepted.
  EXPECT_EQ((*partial.output)["selected_count"], 2);
  EXPECT_FALSE(scope_.finished);
  // Limitations are kept even though the call was not accepted: " x " is trimmed and the blank one
  // is dropped.
  ASSERT_EQ(scope_.limitations.size(), 1u);
  EXPECT_EQ(scope_.limitations[0], "x");
  // With each cited id valid the run ends; a itself need not be selected, as its finding brings it
  // in.
  auto done = call("book.finish_research", {{"passage_ids", {b}}, {"findings", {finding({a})}}});
  EXPECT_EQ((*done.output)["accepted"], true);
  EXPECT_TRUE(scope_.finished);

  // JSON has no infinity, so a score that is not finite turns the search into an error before it
  // can reach the model.
  book_.add("k3", "Three", "gamma").score = std::numeric_limits<float>::infinity();
  EXPECT_EQ(code(call("book.search_text", {{"query", "gamma"}})), "invalid_tool_result");
}

TEST_F(ResearchToolsTest, SourcesAreBoundedDedupedAndTheBriefNeedsReadSupport) {
  // Eleven chunks against a limit of ten sources, so exactly one must be left out.
  for (int i = 0; i < 11; ++i)
    book_.add("k" + std::to_string(i), "C", "quote " + std::to_string(i));
  std::vector<std::string> ids;
  for (int i = 0; i < 11; ++i) {
    auto hit = hit_ids(call("book.search_text", {{"query", "quote " + std::to_string(i)}}));
    ids.push_back(hit[0]);
  }
  call("book.read_passage", {{"passage_id", ids[4]}});
  // Set directly, without a finish call, to get one finding backed by a passage that was only
  // searched and one backed by a passage that was read.
  scope_.findings = {{"searched only", "x", {ids[0]}}, {"read", "y", {ids[4]}}};
  auto set = build_research_sources(scope_);
  ASSERT_EQ(set.sources.size(), 10u);
  EXPECT_EQ(set.sources.front().source_id, "S1");
  EXPECT_EQ(set.sources.back().source_id, "S10");
  EXPECT_EQ(set.sources.front().quote, "quote 4");  // read first
  // Only the finding with read support enters the brief; "searched only" leaves no trace in it,
  // not even as a limitation.
  auto brief = build_research_brief(scope_, set.passage_ids);
  ASSERT_TRUE(brief);
  EXPECT_EQ(
      *brief,
      R"({"findings":[{"answer_implication":"y","evidence_pattern":"read","support_count":1,"verified_support_count":1}],"limitations":[]})");
  // With no read support anywhere there is no brief at all, rather than one with an empty findings
  // list.
  scope_.findings = {{"searched only", "x", {ids[0]}}};
  EXPECT_FALSE(build_research_brief(scope_, set.passage_ids));
  EXPECT_EQ(compact_evidence_quote(" a \n b ", 10), "a b");
  // The ellipsis comes on top of the limit: three characters are kept and the result has four.
  EXPECT_EQ(compact_evidence_quote("abcdef", 3), "abc\u2026");
}

TEST(ResearchPrompts, InputMessageSelectsAndCutsItsMembers) {
  ResearchRequest request;
  request.user_prompt = "  Who?  ";
  for (int i = 0; i < 6; ++i) {
    request.context_segments.push_back(excerpt_segment("c" + std::to_string(i)));
  }
  for (int i = 0; i < 10; ++i) request.conversation.push_back({"user", std::to_string(i)});
  // Longer than one context item may be, so that the cut to 700 shows below.
  request.context_segments[0].text = std::string(1000, 'x');
  request.avoid_spoilers = true;
  const ResearchBook book{"b", "Title", std::nullopt};
  const std::string text = build_research_input_message(request, book, std::nullopt);
  // The preface ends at the first line break and the rest is one JSON object, so the message can
  // be split here.
  const auto at = text.find('\n');
  EXPECT_EQ(text.substr(0, at), research_input_preface(std::nullopt));
  const Json input = Json::parse(text.substr(at + 1));
  // Nineteen characters are just the opening brace, the quoted key and the colon, which pins
  // answer_boundary as the first key.
  EXPECT_EQ(text.substr(at + 1, 19), R"({"answer_boundary":)");
  EXPECT_EQ(input["current_reading_context_untrusted"].size(), 4u);
  EXPECT_EQ(input["current_reading_context_untrusted"][0].get<std::string>().size(), 700u);
  EXPECT_EQ(input["recent_conversation"].size(), 6u);
  // Of ten messages the last six are kept, 4 to 9, so the oldest one left is "4".
  EXPECT_EQ(input["recent_conversation"][0]["content"], "4");
  EXPECT_EQ(input["user_question"], "Who?");
  // avoid_spoilers is still set, yet this preset leaves the answer boundary out.
  request.prompt_preset = domain::prompt_preset::KnowledgeStructure{};
  EXPECT_FALSE(
      Json::parse(build_research_input_message(request, book, "de")
                      .substr(build_research_input_message(request, book, "de").find('\n') + 1))
          .contains("answer_boundary"));
  // The two traditional Chinese locales have prompts of their own; neither stands in for the
  // other.
  EXPECT_NE(build_research_agent_prompt("zh-TW", false),
            build_research_agent_prompt("zh-HK", false));
  EXPECT_EQ(invalid_tool_request_message(std::nullopt, "E", false),
            "The previous tool request was invalid. Return one corrected JSON object only. Request "
            "a valid read-only book tool or finish research. Parse error: E");
}

}  // namespace
}  // namespace bq::ai::research
