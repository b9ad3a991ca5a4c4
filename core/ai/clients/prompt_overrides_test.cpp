/*
 * Checks the override walk against in-memory databases and the transcript filter against a table
 * of texts. Each database test opens its own connection, so no rows carry over. The last part runs
 * drop_transcript_only_items twice over one iterator to show that the second call resumes where
 * the first stopped.
 */
#include "core/ai/clients/prompt_overrides.h"

#include <gtest/gtest.h>

#include <vector>

namespace bq::ai::clients {
namespace {

using domain::SourceContextPayloadType;

TEST(PromptOverrides, GivesTrimmedStoredTextsInKeyOrderAndSkipsBlankOnes) {
  auto conn = db::Connection::open_in_memory();
  ASSERT_TRUE(conn);
  // The value column has no declared type, so 42 stays an integer and reaches the column type
  // check; a TEXT column would turn it into the string "42".
  ASSERT_TRUE(conn->exec(
      "CREATE TABLE ai_prompt_overrides (prompt_key TEXT PRIMARY KEY, value);"
      "INSERT INTO ai_prompt_overrides VALUES ('reader_selection_concept', '  Explain it.\n'),"
      " ('note_title_suggest', ' \n\t '), ('note_genius_suggest', 'Suggest.'),"
      " ('reader_translate_block', 42);"));
  std::span<const AiPromptKey> remaining(kAllAiPromptKeys);
  std::vector<std::pair<AiPromptKey, std::string>> found;
  while (auto next = next_ai_prompt_override(*conn, remaining)) found.push_back(*next);
  // The order is that of kAllAiPromptKeys, not of the inserts. The blank title and the integer are
  // passed over within a call, so the loop does not stop at them.
  const std::vector<std::pair<AiPromptKey, std::string>> expected = {
      {AiPromptKey::kNoteSuggestion, "Suggest."}, {AiPromptKey::kConceptLookup, "Explain it."}};
  EXPECT_EQ(found, expected);
}

TEST(PromptOverrides, AMissingTableMeansNoOverrides) {
  auto conn = db::Connection::open_in_memory();
  ASSERT_TRUE(conn);
  std::span<const AiPromptKey> remaining(kAllAiPromptKeys);
  // With no table, each key's lookup fails at prepare, and the walk still uses up the whole span.
  EXPECT_FALSE(next_ai_prompt_override(*conn, remaining));
  EXPECT_TRUE(remaining.empty());
}

TEST(TranscriptFilter, LeavesOutDialogueOnlyTextOfOtherSources) {
  const auto other = SourceContextPayloadType::kOther;
  struct Case {
    SourceContextPayloadType source;
    const char* text;
    bool passes;
  };
  // The near misses "User:hi" and "user: hi" show that the match needs the space and the capital.
  // The last case shows that indentation and blank paragraphs do not hide dialogue.
  const Case cases[] = {
      {other, "User: hi\n\nAssistant: hello", false},
      {other, "User: hi\n\nAssistant: hello\n\nA note of mine.", true},
      {SourceContextPayloadType::kAiResponse, "User: hi\n\nAssistant: hello", true},
      {SourceContextPayloadType::kBookExcerpt, "User: hi", true},
      {other, "User:hi\n\nAssistant: hello", true},
      {other, "user: hi", true},
      {other, "", true},
      {other, "  \n\n  User: only\n\n\n\n", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(passes_transcript_filter(c.source, c.text), c.passes) << c.text;

  const std::vector<std::pair<SourceContextPayloadType, std::string>> segments = {
      {other, "User: a"}, {other, "kept"}, {other, "Assistant: b"}};
  auto next = segments.begin();
  // The view points into the vector's own string, so it stays valid while the filter reads it.
  auto read = [](const auto& s) { return std::pair{s.first, std::string_view(s.second)}; };
  auto passed = drop_transcript_only_items(next, segments.end(), read);
  ASSERT_TRUE(passed);
  EXPECT_EQ((*passed)->second, "kept");
  // The first call left next just past "kept", so what remains is "Assistant: b", which is
  // filtered out.
  EXPECT_FALSE(drop_transcript_only_items(next, segments.end(), read));
}

}  // namespace
}  // namespace bq::ai::clients
