#include "core/search/search_snippets.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <iterator>
#include <nlohmann/json.hpp>
#include <random>

#include "core/utils/text.h"

namespace bq::search {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

PreparedQuery query(std::string raw, std::vector<std::string> terms = {}) {
  PreparedQuery q;
  q.raw = std::move(raw);
  q.key = normalize_match_key(q.raw);
  q.grams = query_grams(q.key);
  q.terms = std::move(terms);
  return q;
}

SearchCandidate book_candidate(std::string content, const PreparedQuery& q) {
  SearchCandidate c;
  c.book_uuid = "b1";
  c.chapter_title = "  Chapter **One** ";
  c.content = std::move(content);
  c.section_index = 2;
  c.chunk_index = 3;
  c.match = classify_chunk_match(q.key, q.grams, c.content);
  return c;
}

TEST(HitSnippet, AmpersandIsEscapedAndStillMarked) {
  const PreparedQuery q = query("salt & pepper");
  const TextSearchHit hit =
      build_text_search_hit(book_candidate("Add salt & pepper <to> taste.", q), q);
  EXPECT_EQ(hit.snippet, "Add <mark>salt &amp; pepper</mark> &lt;to&gt; taste.");
  EXPECT_EQ(hit.marked_terms, std::vector<std::string>{"salt & pepper"});
  const auto loc = nlohmann::json::parse(*hit.locator_json);
  EXPECT_EQ(loc["snippet_text"], "Add salt & pepper <to> taste.");
  EXPECT_EQ(loc["chapter_label"], "Chapter One");
  EXPECT_EQ(loc["query"], "salt & pepper");
}

TEST(HitSnippet, QueryInAnotherCaseIsMarkedTermButNotHighlighted) {
  const PreparedQuery q = query("Hello");
  const TextSearchHit hit = build_text_search_hit(book_candidate("say hello there", q), q);
  EXPECT_EQ(hit.marked_terms, std::vector<std::string>{"Hello"});
  EXPECT_EQ(hit.snippet, "say hello there");
}

// A term of a script written with spaces is marked only where it does not
// cut a word out of a longer one; in Han text any occurrence is the term.
TEST(HitSnippet, MarksWholeWordsOnlyInScriptsWrittenWithSpaces) {
  struct Case {
    const char* query;
    const char* content;
    const char* snippet;
  };
  const Case cases[] = {
      {"cdv", "cdvnbgy and cdv", "cdvnbgy and <mark>cdv</mark>"},
      {"cdv", "xcdv, cdv. (cdv)", "xcdv, <mark>cdv</mark>. (<mark>cdv</mark>)"},
      {"brown fox", "a brown foxes' den, a brown fox",
       "a brown foxes' den, a <mark>brown fox</mark>"},
      {"café", "cafés and the café", "cafés and the <mark>café</mark>"},
      {"42", "1420 or 42", "1420 or <mark>42</mark>"},
      {"生命", "研究生命起源", "研究<mark>生命</mark>起源"},
      {"x 生命", "x 生命起源", "<mark>x 生命</mark>起源"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const PreparedQuery q = query(c.query);
    EXPECT_EQ(hit_snippet(book_candidate(c.content, q), q, {c.query}), c.snippet);
  }
}

TEST(HitSnippet, LeadingEllipsisStartsAtCharacter51) {
  for (size_t at : {50u, 51u}) {
    SCOPED_TRACE(at);
    const PreparedQuery q = query("target");
    const std::string content = std::string(at, ' ') + "target " + std::string(200, 'y');
    const std::string snippet = hit_snippet(book_candidate(content, q), q, {"target"});
    EXPECT_EQ(snippet.starts_with("..."), at >= 51) << snippet.substr(0, 10);
    EXPECT_TRUE(snippet.ends_with("..."));
    EXPECT_THAT(snippet, HasSubstr("<mark>target</mark>"));
  }
}

// Words of the text around the match: a snippet cut from them starts and
// ends on whole words; text without spaces keeps its cut at 50 characters
// before the match.
TEST(HitSnippet, CutAtWordBoundaries) {
  const auto words = [](int from, int count) {
    std::string out;
    for (int i = from; i < from + count; ++i) out += "word" + std::to_string(100 + i) + " ";
    return out;
  };
  struct Case {
    std::string content;
    std::string starts;  // after the leading "..."
    std::string ends;    // before the trailing "..."
  };
  const std::vector<Case> cases = {
      // 8-character words: 50 characters back is inside "word105".
      {words(0, 12) + "Grampus " + words(20, 30), "word106 ", " word130"},
      // A long run of one word before the match is cut where it falls.
      {std::string(80, 'x') + " Grampus " + words(20, 30), std::string(49, 'x') + " ", " word130"},
      {std::string(80, 'x') + "\xe8\xaf\x8d" + "Grampus", std::string(49, 'x') + "\xe8\xaf\x8d",
       ""},
  };
  const PreparedQuery q = query("Grampus");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    const std::string snippet = hit_snippet(book_candidate(c.content, q), q, {"Grampus"});
    ASSERT_TRUE(snippet.starts_with("...")) << snippet;
    EXPECT_EQ(snippet.substr(3, c.starts.size()), c.starts) << snippet;
    EXPECT_THAT(snippet, HasSubstr("<mark>Grampus</mark>"));
    if (!c.ends.empty()) {
      ASSERT_TRUE(snippet.ends_with("...")) << snippet;
      EXPECT_TRUE(snippet.substr(0, snippet.size() - 3).ends_with(c.ends)) << snippet;
    }
  }
}

// Without a match (and without the query in its text), a hit's snippet is
// cut around the earliest of the query's terms: in Chinese text, where the
// terms share their first bytes with most characters, a term of one byte,
// one at the very end, one that differs from the text's characters only in
// its last byte.
TEST(HitSnippet, WithoutAMatchTheSnippetIsCutAroundTheEarliestTerm) {
  const auto repeated = [](std::string_view c, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += c;
    return out;
  };
  struct Case {
    std::string content;
    std::vector<std::string> terms;
    size_t from;  // characters; all but "x" take three bytes
    size_t to;
  };
  const std::vector<Case> cases = {
      {repeated("中", 80) + "文字" + repeated("中", 120), {"中国", "文字"}, 30, 180},
      {repeated("中", 70) + "x" + repeated("中", 120), {"文字", "x", "字"}, 20, 170},
      {repeated("中", 90) + "字", {"字"}, 40, 91},
      {repeated("中", 60) + "丮" + repeated("中", 120), {"丮"}, 10, 160},
      {repeated("中", 60) + "丮" + repeated("中", 120), {"丯"}, 0, 100},
  };
  const PreparedQuery q0 = query("无关");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content.substr(c.content.size() - 6));
    PreparedQuery q = q0;
    q.terms = c.terms;
    SearchCandidate hit;
    hit.content = c.content;
    const std::string_view cut = utf8_prefix(c.content, c.to);
    const std::string expected = (c.from > 0 ? "..." : "") +
                                 std::string(cut.substr(utf8_prefix(cut, c.from).size())) +
                                 (c.to < utf8_length(c.content) ? "..." : "");
    EXPECT_EQ(hit_snippet(hit, q, {}), expected);
  }
}

// The context windows of a hit with a match are the characters around it,
// without markers and collapsed, cut to the window's width: also where the
// characters taken are more than the width and fewer once collapsed, and
// where ill-formed units stand beside markers.
TEST(HitContext, WindowsAreTheCollapsedCharactersAroundTheMatchCutToTheirWidth) {
  const auto repeated = [](std::string_view piece, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += piece;
    return out;
  };
  // A match longer than half the narrow window takes more characters than
  // its width.
  const std::string long_match = repeated("长句", 60) + "  " + repeated("**长句**", 20);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {repeated("x ", 300) + "**target**" + repeated(" y", 300), "target"},
      {repeated("中文", 400) + "target" + repeated("文中", 400), "target"},
      {repeated("中\u3000\u3000", 60) + "target" + repeated("  **", 60), "target"},
      {repeated("\xE4**\xB8\xAD ", 90) + "target" + repeated("\xE4``\xB8\xAD  ", 90), "target"},
      {"target", "target"},
      {repeated("中 文", 100) + long_match + repeated("文 中", 100), long_match},
      {repeated("\xE4**\xB8\xAD ", 90) + long_match + repeated("  ", 90), long_match},
  };
  const auto units = [](std::string_view text, size_t from, size_t to) {
    const std::string_view head = utf8_prefix(text, to);
    return head.substr(utf8_prefix(head, from).size());
  };
  for (const auto& [content, raw] : cases) {
    SCOPED_TRACE(content.substr(0, 12));
    const PreparedQuery q = query(raw);
    const SearchCandidate c = book_candidate(content, q);
    ASSERT_EQ(c.match.match_class, MatchClass::kExact);
    const TextSearchHit hit = build_text_search_hit(c, q);
    const size_t a = c.match.match_start;
    const size_t len = c.match.match_end - c.match.match_start;
    for (const size_t width : {180u, 1400u}) {
      const size_t h = width / 2;
      const std::string expected(utf8_prefix(
          collapse_search_text(units(content, a >= h ? a - h : 0, a + std::max(len, width - h))),
          width));
      EXPECT_EQ(width == 180 ? *hit.source_snapshot : *hit.expanded_context, expected) << width;
    }
  }
}

// The context windows of a hit without a match are the characters around
// the earliest of the query's terms in the content without markers,
// collapsed, cut to the window's width: alike where the content is its own
// collapsed text (Chinese without white space) and where it is not.
TEST(HitContext, WithoutAMatchTheWindowsAreCutAroundTheEarliestTermOfTheCollapsedText) {
  const auto repeated = [](std::string_view piece, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += piece;
    return out;
  };
  const std::vector<std::string> cases = {
      repeated("中", 300) + "文字" + repeated("中", 900),
      repeated("中 ", 150) + "文字" + repeated(" 中", 450),
      repeated("中\u3000", 150) + "**文字**" + repeated("中", 900),
      repeated("中\u3000", 150) + "文字" + repeated("\u2003中", 450),
      repeated("中\u00a0", 150) + "文字" + repeated("中", 450),
      repeated("中*", 150) + "文字" + repeated("_中", 450),
      "文字" + repeated("中", 50),
      repeated("中", 50) + "文字",
  };
  const PreparedQuery q = query("无关", {"文字"});
  for (const std::string& content : cases) {
    SCOPED_TRACE(content.substr(0, 12));
    const SearchCandidate c = book_candidate(content, q);
    ASSERT_EQ(c.match.match_class, MatchClass::kNone);
    const TextSearchHit hit = build_text_search_hit(c, q);
    const std::string collapsed = collapse_search_text(content);
    const size_t a = utf8_length(std::string_view(collapsed).substr(0, collapsed.find("文字")));
    const size_t n = utf8_length(collapsed);
    for (const size_t width : {180u, 1400u}) {
      const size_t h = width / 2;
      const size_t from = a >= h ? a - h : 0;
      const size_t to = std::min(a + std::max<size_t>(2, width - h), n);
      const std::string_view head = utf8_prefix(collapsed, to);
      const std::string expected(
          utf8_prefix(head.substr(utf8_prefix(head, from).size()), width));
      EXPECT_EQ(width == 180 ? *hit.source_snapshot : *hit.expanded_context, expected) << width;
    }
    EXPECT_THAT(hit.snippet, HasSubstr("文字"));
  }
}

TEST(HitSnippet, NoteWithoutMatchShowsTextWithoutMarkdownMarkers) {
  const PreparedQuery q = query("bold", {"bold"});
  SearchCandidate c;
  c.content = "some **bold** words";
  c.source_kind = SourceKind::kNoteContent;
  const TextSearchHit hit = build_text_search_hit(c, q);
  EXPECT_EQ(hit.snippet, "some <mark>bold</mark> words");
  EXPECT_EQ(hit.source_snapshot, "some bold words");
  EXPECT_EQ(hit.expanded_context, std::nullopt);
  EXPECT_THAT(*hit.locator_json, Not(HasSubstr("search_evidence")));
}

TEST(HitLocator, KeepsAnotherEngineAndItsKeysWithoutEvidence) {
  const PreparedQuery q = query("page");
  SearchCandidate c = book_candidate("a page of text", q);
  c.locator_json = R"({"engine":" pdf ","page_index":3,"search_evidence":{"old":1},"version":9})";
  const auto loc = nlohmann::json::parse(*build_text_search_hit(c, q).locator_json);
  EXPECT_EQ(loc["engine"], "pdf");
  EXPECT_EQ(loc["page_index"], 3);
  EXPECT_EQ(loc["version"], 1);
  EXPECT_EQ(loc["book_uuid"], "b1");
  EXPECT_EQ(loc["target_kind"], "locator");
  EXPECT_EQ(loc["section_index"], 2);
  EXPECT_EQ(loc["chunk_index"], 3);
  EXPECT_TRUE(loc["href"].is_null());
  EXPECT_FALSE(loc.contains("search_evidence"));
}

TEST(HitLocator, StoredMembersStandInKeyOrderAmongTheHitsOwn) {
  // Stored keys before, among and after the hit's own, some of them the
  // hit's own (whose values the hit gives), written compact in byte order
  // as the JSON library writes the object.
  const PreparedQuery q = query("page");
  struct Case {
    const char* stored;
    bool evidence;
  };
  const Case cases[] = {
      {R"j({"a":1,"zz":[2,{"y":null}]})j", true},
      {R"j({"cfi":"epubcfi(/6/4)","page_index":3,"search_evidence":{"old":1}})j", true},
      {R"j({"engine":"pdf","search_evidence":{"old":1},"search_hint":"old","t":true})j", false},
      {R"j({"anchor":"x","engine":"foliate","version":7,"~":0,"é":"\u00e9"})j", true},
      {R"j({})j", true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.stored);
    SearchCandidate c = book_candidate("a page of text", q);
    c.locator_json = k.stored;
    const std::string text = *build_text_search_hit(c, q).locator_json;
    const auto loc = nlohmann::json::parse(text);
    EXPECT_EQ(text, loc.dump());
    const auto stored = nlohmann::json::parse(k.stored);
    for (const auto& [key, value] : stored.items()) {
      EXPECT_TRUE(loc.contains(key) || key == "search_evidence") << key;
      const bool own = key == "a" || key == "zz" || key == "cfi" || key == "page_index" ||
                       key == "t" || key == "anchor" || key == "~" || key == "é";
      if (own) {
        EXPECT_EQ(loc[key], value) << key;
      }
    }
    EXPECT_EQ(loc["version"], 1);
    EXPECT_EQ(loc["target_kind"], "locator");
    EXPECT_EQ(loc.contains("search_evidence"), k.evidence);
    if (k.evidence) {
      EXPECT_EQ(loc["search_evidence"]["match_class"], "exact_contiguous");
    }
    EXPECT_EQ(loc["search_hint"], loc["source_snapshot"]);
  }
}

TEST(HitLocator, StoredLocatorOfPlainStringsGivesWhatTheJsonLibraryReads) {
  // Each stored locator again with a space after its brace, which the JSON
  // library reads as the same object (or fails on as it did) and which is
  // never taken for a compact object of plain strings: the hits' locators
  // must be the same bytes.
  const PreparedQuery q = query("page");
  const std::string cases[] = {
      R"({"engine":"foliate","href":"ch1.xhtml"})",
      R"({})",
      "{\"engine\":\" pdf \",\"href\":\"\xe7\xac\xac\xe4\xb8\x80.xhtml\"}",
      R"({"engine":"  ","version":"7"})",
      R"({"engine":"foliate","search_evidence":"old","zz":"~"})",
      R"({"search_evidence":"old","engine":"pdf"})",
      R"({"b":"1","a":"2"})",
      R"({"a":"1","a":"2"})",
      R"({"a":"\u00e9","b":"q\"k"})",
      R"({"a":1,"b":"2"})",
      R"({"a":"1",})",
      R"({"a":"1"}})",
      R"({"a":"1""b":"2"})",
      R"({"a""1"})",
      R"({"a":)",
      "{\"a\":\"x\ty\"}",
      "{\"a\":\"\xff\"}",
      "{\"a\":\"\xed\xa0\x80\"}",
      "{\"a\xc3\":\"1\"}",
  };
  // And those cases with bytes put in, taken out or changed at random.
  std::vector<std::string> stored_texts(std::begin(cases), std::end(cases));
  std::mt19937 rng(7);
  const std::string bytes = "\"\":,{}\\a \x01\xc3\xa9";
  for (int i = 0; i < 3000; ++i) {
    std::string s = cases[rng() % std::size(cases)];
    for (int edits = 1 + static_cast<int>(rng() % 3); edits > 0 && s.size() > 1; --edits) {
      const size_t at = 1 + rng() % (s.size() - 1);
      const char b = bytes[rng() % bytes.size()];
      switch (rng() % 3) {
        case 0:
          s.insert(s.begin() + static_cast<long>(at), b);
          break;
        case 1:
          s.erase(at, 1);
          break;
        default:
          s[at] = b;
      }
    }
    stored_texts.push_back(s);
  }
  for (const std::string& stored : stored_texts) {
    if (stored.empty() || stored.front() != '{') continue;
    SCOPED_TRACE(stored);
    SearchCandidate c = book_candidate("a page of text", q);
    c.locator_json = stored;
    const std::string text = *build_text_search_hit(c, q).locator_json;
    c.locator_json = "{ " + stored.substr(1);
    ASSERT_EQ(text, *build_text_search_hit(c, q).locator_json);
  }
}

TEST(HitLocator, NonObjectLocatorIsReplacedAndFoliateHitsCarryEvidence) {
  const PreparedQuery q = query("page");
  for (const char* stored : {"[1,2]", "not json", "\"s\""}) {
    SCOPED_TRACE(stored);
    SearchCandidate c = book_candidate("a page of text", q);
    c.locator_json = stored;
    const std::string text = *build_text_search_hit(c, q).locator_json;
    const auto loc = nlohmann::json::parse(text);
    EXPECT_EQ(loc["engine"], "foliate");
    const auto& ev = loc["search_evidence"];
    EXPECT_EQ(ev["match_class"], "exact_contiguous");
    EXPECT_EQ(ev["aligned_source_text"], "a page of text");
    EXPECT_EQ(ev["left_context"], "a");
    EXPECT_EQ(ev["right_context"], "of text");
    EXPECT_EQ(ev["approximate_chunk_offset"], 2);
    EXPECT_EQ(ev["version"], 1);
    // Keys in byte order, compact.
    EXPECT_TRUE(text.starts_with(R"({"book_uuid":"b1","chapter_label":)")) << text;
  }
}

TEST(HitLocator, TextIsWhatTheJsonLibraryWrites) {
  // The locator is written without building a JSON value; parsing it and
  // writing it back through the library must give the same bytes, for text
  // that needs escaping, ill-formed text and stored members of every kind.
  struct Case {
    std::string content;
    std::string query;
    std::string chapter;
    std::optional<std::string> href;
    std::optional<std::string> stored;
  };
  const std::vector<Case> cases = {
      {"a \"quoted\" \\ back\x01slash\x1f and \x7f here", "\"quoted\" \\ back", "Ch\x02 \"1\"",
       "a\\b\".html", std::nullopt},
      {"bad \xff\xfe bytes and a cut \xe6\x98", "bad", "\xc3(", "x\xff", std::nullopt},
      // Well-formed Chinese and an escape before an ill-formed byte, and a
      // unit of four bytes.
      {"\xe6\x98\xa5\x01\"\xe5\xa4\xa9 \xed\xa0\x80 \xf0\x9f\x8c\xb8 end", "end",
       "\xe7\xac\xac\x02\xe2\x80", "\xe4\xb8\xad\\\xf0\x9f\x8c\xb8", std::nullopt},
      {"春天的花园里有桃花和孩子", "花园", "第一章", "ch1.xhtml",
       R"({"engine":"foliate","z":[1,2.5,{"k":null}],"\u00e9":"\u00e9t\u00e9","big":1.5e300,)"
       R"("neg":-3,"t":true,"q\"k":"v"})"},
      {"plain text with target inside", "target", "Chapter", std::nullopt, R"({"engine":"  "})"},
      {"no match here", "zzzz qqqq", "Chapter", std::nullopt, "[1]"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.query);
    const PreparedQuery q = query(k.query, {k.query});
    SearchCandidate c = book_candidate(k.content, q);
    c.chapter_title = k.chapter;
    c.href = k.href;
    c.locator_json = k.stored;
    const std::string text = *build_text_search_hit(c, q).locator_json;
    const auto parsed = nlohmann::json::parse(text, nullptr, false);
    ASSERT_TRUE(parsed.is_object()) << text;
    EXPECT_EQ(parsed.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), text);
  }
}

TEST(SearchEvidence, AnchorRangesFollowTheMatchLength) {
  const std::string filler(300, 'k');
  {
    const PreparedQuery q = query("xyz");
    const auto loc = nlohmann::json::parse(
        *build_text_search_hit(book_candidate(filler + "xyz" + filler, q), q).locator_json);
    const auto& anchors = loc["search_evidence"]["exact_anchors"];
    ASSERT_EQ(anchors.size(), 2u);
    EXPECT_EQ(anchors[0].get<std::string>().size(), 16u);
    EXPECT_EQ(anchors[1], std::string(8, 'k') + "xyz" + std::string(8, 'k'));
  }
  {
    std::string passage;
    for (int i = 0; i < 200; ++i) passage.push_back(static_cast<char>('a' + (i * 11) % 26));
    const PreparedQuery q = query(passage);
    const auto loc = nlohmann::json::parse(
        *build_text_search_hit(book_candidate(filler + passage + filler, q), q).locator_json);
    const auto& anchors = loc["search_evidence"]["exact_anchors"];
    ASSERT_EQ(anchors.size(), 4u);
    for (const auto& a : anchors) EXPECT_LE(a.get<std::string>().size(), 64u);
  }
}

TEST(HitHint, EmptyContentFallsBackToTheStoredSnapshot) {
  const PreparedQuery q = query("anything");
  SearchCandidate c;
  c.source_snapshot = "stored snapshot";
  EXPECT_EQ(build_text_search_hit(c, q).source_snapshot, "stored snapshot");
  c.source_snapshot.reset();
  const TextSearchHit hit = build_text_search_hit(c, q);
  EXPECT_EQ(hit.source_snapshot, std::nullopt);
  EXPECT_EQ(hit.snippet, "");
  EXPECT_TRUE(nlohmann::json::parse(*hit.locator_json)["search_hint"].is_null());
}

TEST(SearchText, MarkersAreStrippedAndPlainSnippetUnescapes) {
  EXPECT_EQ(strip_markdown_markers("**a** __b__ ## c `d`"), "a b  c d");
  EXPECT_EQ(collapse_search_text("  **a**\n\n b "), "a b");
  // ASCII text is collapsed on a path of its own: it agrees with the general
  // one on every kind of white space and edge.
  for (std::string_view text :
       {"", " ", " \t\n\v\f\r ", "a", " a", "a ", "a\v\fb", "x\x1c\x1fy\x00z", "**\n**a `` b##",
        "one  two\r\nthree \t", "caf\xc3\xa9  au\xe2\x80\x83lait", "\xff  x"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(collapse_search_text(text),
              collapse_unicode_whitespace(strip_markdown_markers(text)));
  }
  EXPECT_EQ(plain_snippet("...x <mark>a &amp;amp; b</mark>\n&lt;c&gt;..."),
            "...x a &amp; b <c>...");
}

}  // namespace
}  // namespace bq::search
