/*
 * Checks how a note's type, its HTML content, its block rows and the pending flag become preview
 * nodes, a phase and two fingerprints. Small builders make placeholder divs and block payloads; a
 * test pairs a placeholder with a row through the same id and type, then projects the note and
 * compares the nodes. The truncation functions are also called directly, with texts long enough to
 * pass the limit. The tests share only constants and pure helpers, so they can run in any order.
 */
#include "core/domain/note_document/note_list_projection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/record.h"

namespace bq::domain {
namespace {

// With this type the content is read as paragraphs and block placeholders; the tests use "plain"
// to reach the other path, which gives one plain-text node.
constexpr std::string_view kRich = "note_v2_rich_blocks";

std::string repeat(std::string_view piece, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// `extra` is spliced in just before the closing brace, so it must be empty or start with a comma.
// The spaces in the book id and the excerpt text are deliberate: NodeFields expects " b-1 " to
// come out as "b-1" and the excerpt as "quoted words".
std::string excerpt_payload(std::string_view extra = "") {
  return std::string(
             R"({"version":1,"block_kind":"book_excerpt","book_ref":{"link_state":"linked",)"
             R"("book_uuid":" b-1 ","title_snapshot":"The Book"},"excerpt_text":"  quoted   )"
             R"(words ","chapter_label":"Ch 1","line_color":"#F6D768")") +
         std::string(extra) + "}";
}

// `output` and `prompt` go between quotes without escaping, so they must not hold quotes or
// backslashes. `label` is inserted raw and has to be a complete JSON value, such as null or a
// string with its own quotes.
std::string ai_payload(std::string_view output, std::string_view prompt = "Why?",
                       std::string_view label = "null") {
  return R"({"version":1,"block_kind":"ai_response","prompt_status":"locked","status":"ready",)"
         R"("context_segments":[],"selected_segments":[],"source_context_segments":[],)"
         R"("user_prompt":")" +
         std::string(prompt) + R"(","prompt_label":)" + std::string(label) + R"(,"output_text":")" +
         std::string(output) + R"(","error_text":"","generation_output_revision":0})";
}

// `inner` is the text inside the div. An empty one leaves nothing for the plain-text fallback to
// show when the block itself gives no node.
std::string placeholder(std::string_view id, std::string_view type, std::string_view inner = "") {
  return "<div data-note-block-id=\"" + std::string(id) + "\" data-note-block-type=\"" +
         std::string(type) + "\">" + std::string(inner) + "</div>";
}

TEST(NoteListProjection, FingerprintsMatchTheirDefinition) {
  // The literal digests fix the exact bytes that are hashed. A change of hash input or separator
  // fails here even where the code would still agree with itself.
  EXPECT_EQ(note_paragraph_fingerprint("abc"),
            "28f421b97c831ce5e8f8b096f268a2d14a7a80a8fcc5491cd79f81ab19a775ff");
  const NoteListItem plain = project_note_list_item(kRich, "abc", {}, false);
  EXPECT_EQ(plain.source_revision,
            "2334cbf264ea3263c1e9b3faea94cbd451c5d5400af21d1089fe2975a02dcc57");
  EXPECT_EQ(plain.revision, "d3757290d1f0900c4ee928a7760dfcd4002fd115d2738a064016950be195dfd6");
  ASSERT_EQ(plain.nodes.size(), 1u);
  EXPECT_EQ(plain.nodes[0].text_format, "inline_html");
  EXPECT_EQ(plain.nodes[0].text, "abc");

  // No placeholder in the content names b1, so the nodes stay the same, yet the row still enters
  // `revision`. `source_revision` ignores rows.
  const NoteListItem with_block =
      project_note_list_item(kRich, "abc", {{"b1", "ai_response", "{}", 1}}, false);
  EXPECT_EQ(with_block.source_revision, plain.source_revision);
  EXPECT_EQ(with_block.revision,
            "c145b9d490fc809e6b7be0152b0c1279799da39edae4f32bed71445ef2dd2ca5");
  // Only `updated_at` differs, 1 against 2, which shows that touching a row is enough to change
  // `revision`.
  const NoteListItem touched =
      project_note_list_item(kRich, "abc", {{"b1", "ai_response", "{}", 2}}, false);
  EXPECT_EQ(touched.source_revision, plain.source_revision);
  EXPECT_NE(touched.revision, with_block.revision);
}

// One row of the table test. The phase comes last with a default, so a row states it only when it
// expects something other than "ready".
struct NodeCase {
  std::string name;
  std::string type;
  std::string content;
  std::vector<NoteListBlock> blocks;
  bool pending = false;
  // kind:text_format per node, and the phase.
  std::vector<std::string> nodes;
  std::string phase = "ready";
};

TEST(NoteListProjection, NodesFollowTheContent) {
  const std::string ex = placeholder("e1", "book_excerpt");
  const std::string ai = placeholder("a1", "ai_response");
  // Rows that expect no nodes use placeholders without inner text. Otherwise the fallback would
  // turn that text into a plain paragraph, as the last row shows with "kept".
  const std::vector<NodeCase> cases = {
      {"other type falls back to plain text", "plain", "<p>Hi</p>", {}, false, {"paragraph:plain"}},
      {"two paragraphs",
       std::string(kRich),
       "<div>a</div><div>b</div>",
       {},
       false,
       {"paragraph:inline_html", "paragraph:inline_html"}},
      {"empty paragraph gives nothing",
       std::string(kRich),
       "<div><br></div><div>x</div>",
       {},
       false,
       {"paragraph:inline_html"}},
      {"five paragraphs give three nodes",
       std::string(kRich),
       repeat("<div>p</div>", 5),
       {},
       false,
       {"paragraph:inline_html", "paragraph:inline_html", "paragraph:inline_html"}},
      {"excerpt and answer",
       std::string(kRich),
       ex + ai,
       {{"e1", "book_excerpt", excerpt_payload(), 1}, {"a1", "ai_response", ai_payload("42"), 1}},
       false,
       {"book_excerpt:plain", "ai_response:markdown"}},
      {"unsaved excerpt, pending off, empty placeholder", std::string(kRich), ex, {}, false, {}},
      {"unsaved excerpt, pending on",
       std::string(kRich),
       ex,
       {},
       true,
       {"pending_book_excerpt:plain"},
       "pending"},
      {"unsaved block of another type stays out",
       std::string(kRich),
       placeholder("q1", "quiz", "inner") + "<div>t</div>",
       {},
       true,
       {"paragraph:inline_html"}},
      {"declared type differs from the row",
       std::string(kRich),
       placeholder("e1", "ai_response"),
       {{"e1", "book_excerpt", excerpt_payload(), 1}},
       false,
       {}},
      {"answer without output",
       std::string(kRich),
       ai,
       {{"a1", "ai_response", ai_payload("   "), 1}},
       false,
       {}},
      {"reader context anchor",
       std::string(kRich),
       ex,
       {{"e1", "book_excerpt", excerpt_payload(R"(,"source_role":"reader_context_anchor")"), 1}},
       false,
       {}},
      {"unreadable payload", std::string(kRich), ex, {{"e1", "book_excerpt", "{", 1}}, false, {}},
      {"placeholder text counts in the fallback",
       std::string(kRich),
       placeholder("e1", "book_excerpt", "kept"),
       {},
       false,
       {"paragraph:plain"}},
  };
  for (const auto& c : cases) {
    const NoteListItem item = project_note_list_item(c.type, c.content, c.blocks, c.pending);
    std::vector<std::string> got;
    // Joining kind and format lets one vector comparison check the number, the order and the sort
    // of nodes together.
    for (const auto& node : item.nodes) got.push_back(node.kind + ":" + node.text_format);
    EXPECT_EQ(got, c.nodes) << c.name;
    EXPECT_EQ(item.phase, c.phase) << c.name;
  }
}

TEST(NoteListProjection, NodeFields) {
  // Four candidates compete for three places. The two paragraphs and the excerpt come first in the
  // content, so the answer is left out although its row is valid.
  const std::string content = "<div>x</div><div>x</div>" + placeholder("e1", "book_excerpt") +
                              placeholder("a1", "ai_response");
  const NoteListItem item =
      project_note_list_item(kRich, content,
                             {{"e1", "book_excerpt", excerpt_payload(), 3},
                              {"a1", "ai_response", ai_payload("answer", "  ", "\"Label\"")}},
                             false);
  ASSERT_EQ(item.nodes.size(), 3u);
  const std::string f = note_paragraph_fingerprint("x");
  // Equal paragraphs share a fingerprint, so the counter at the end, 0 and then 1, is what keeps
  // their ids distinct.
  EXPECT_EQ(item.nodes[0].id, "paragraph:" + f + ":0");
  EXPECT_EQ(item.nodes[1].id, "paragraph:" + f + ":1");
  const NoteListNode& excerpt = item.nodes[2];
  EXPECT_EQ(excerpt.id, "e1");
  EXPECT_EQ(excerpt.text, "quoted words");
  EXPECT_EQ(excerpt.label, "The Book");
  EXPECT_EQ(excerpt.source_book_uuid, "b-1");
  EXPECT_EQ(excerpt.chapter_label, "Ch 1");
  EXPECT_EQ(excerpt.line_color, "#F6D768");

  // The answer is projected alone here because it found no place above. Its prompt is blank, so
  // the label has to come from `prompt_label`.
  const NoteListItem answer = project_note_list_item(
      kRich, placeholder("a1", "ai_response"),
      {{"a1", "ai_response", ai_payload("answer", "  ", "\"Label\""), 0}}, false);
  ASSERT_EQ(answer.nodes.size(), 1u);
  EXPECT_EQ(answer.nodes[0].label, "Label");
  // The reverse case: `prompt_label` holds a single space, which counts as missing, and the user's
  // prompt becomes the label.
  const NoteListItem by_prompt = project_note_list_item(
      kRich, placeholder("a1", "ai_response"),
      {{"a1", "ai_response", ai_payload("answer", "Why so?", "\" \""), 0}}, false);
  EXPECT_EQ(by_prompt.nodes[0].label, "Why so?");

  const NoteListItem plain = project_note_list_item("plain", "<p>Hi</p>", {}, false);
  // The fingerprint is taken over the raw content with its tags, while the shown text has them
  // removed.
  EXPECT_EQ(plain.nodes[0].id, "paragraph:" + note_paragraph_fingerprint("<p>Hi</p>") + ":0");
  EXPECT_EQ(plain.nodes[0].text, "Hi");
}

TEST(NoteListProjection, LongTextsAreCut) {
  // 421 plain clusters in bold: the HTML form keeps 420 and closes the tag.
  const std::string long_bold = "<b>" + repeat("a", 421) + "</b>";
  // One cluster over the limit is enough to trigger the cut. The ellipsis is not counted in the
  // 420, and <b> is rewritten as <strong>.
  const NoteListItem item =
      project_note_list_item(kRich, "<div>" + long_bold + "</div>", {}, false);
  ASSERT_EQ(item.nodes.size(), 1u);
  EXPECT_EQ(item.nodes[0].text, "<strong>" + repeat("a", 420) + "...</strong>");

  const std::string answer = repeat("x", 400) + "**" + repeat("y", 100);
  EXPECT_EQ(preview_markdown_truncation(answer),
            repeat("x", 400) + "**" + repeat("y", 20) + "**...");
}

TEST(NoteListProjection, HtmlTruncationKeepsOnlyInlineFormats) {
  struct Case {
    std::string html;
    std::string expected_start;
    std::string expected_end;
  };
  // At 430 clusters the tail alone exceeds the limit of 420, so rows that keep it are cut whatever
  // precedes it.
  const std::string tail = repeat("z", 430);
  // The rows cover a dropped span whose text stays, a stray closing tag, tag names in mixed case
  // or with a trailing space, entities that stay escaped, aliases such as <del> for <s>, and tags
  // closed in reverse order. In the last row the tag never ends, so the tail is swallowed with it.
  const std::vector<Case> cases = {
      {"<span class=\"x\">a</span><i>b</i>" + tail, "a<em>b</em>z", "z..."},
      {"</ b>a<em >b</EM>" + tail, "a<em>b</em>", "..."},
      {"a&amp;&lt;<br/>" + tail, "a&amp;&lt;<br>z", "z..."},
      {"<del>a<u>b" + tail, "<s>a<u>b", "...</u></s>"},
      {"a<b" + tail, "a", "a..."},
  };
  // Only the two ends are compared, since what lies between them is a long run of the same letter.
  for (const auto& c : cases) {
    const std::string out = preview_html_truncation(c.html);
    EXPECT_TRUE(out.starts_with(c.expected_start)) << c.html << " -> " << out;
    EXPECT_TRUE(out.ends_with(c.expected_end)) << c.html << " -> " << out;
  }
  // A multi-byte cluster counts once.
  const std::string out = preview_html_truncation(repeat("é", 425));
  // The letter takes more than one byte in UTF-8, so a limit counted in bytes would stop well
  // before 420 of them.
  EXPECT_EQ(out, repeat("é", 420) + "...");
}

// An empty note must still write `nodes` as an empty array, and absent optionals must appear as
// null. The second search string also fixes the order of the keys.
TEST(NoteListProjection, JsonKeepsEveryKey) {
  const NoteListItem empty = project_note_list_item(kRich, "", {}, false);
  const std::string text = json::write(empty);
  EXPECT_NE(text.find("\"nodes\":[]"), std::string::npos) << text;
  const NoteListItem one = project_note_list_item(kRich, "abc", {}, false);
  EXPECT_NE(json::write(one).find("\"label\":null,\"text\":\"abc\",\"line_color\":null,"
                                  "\"source_book_uuid\":null,\"chapter_label\":null"),
            std::string::npos);
}

}  // namespace
}  // namespace bq::domain
