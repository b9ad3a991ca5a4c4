/*
 * Pins the exact wording and structure of the two translation requests by building small inputs
 * and comparing the resulting messages, whole or in fragments. The batch path turns blocks into
 * CDATA sections of a user message and adds a JSON schema for the answer; the single text path
 * escapes its text and asks for plain output. Both paths share the language names, the override
 * lookup and the length cut, so a change to one of those can break tests of either path. The tests
 * share no state and can run in any order.
 */
#include "core/ai/translation/translation_prompts.h"

#include <gtest/gtest.h>

namespace bq::ai::translation {
namespace {

// Returns a fresh input per call, so a test can spoil one block without touching the others. The
// first text has outer blanks and markup characters to show trimming and raw CDATA content. The
// indexes 3 and 4 differ from the vector positions 0 and 1.
ReaderTranslateBatchPromptInput two_blocks(std::string locale = "en") {
  ReaderTranslateBatchPromptInput input;
  input.target_locale = std::move(locale);
  input.blocks.resize(2);
  input.blocks[0].source_text = "  First & <one>  ";
  input.blocks[0].block_index = 3;
  input.blocks[1].source_text = "Second";
  input.blocks[1].block_index = 4;
  return input;
}

TEST(TranslationPrompts, BatchUserMessageLayoutAndEscaping) {
  // Calls the message builder directly, so the block texts skip the preparation that the request
  // builder gives them.
  const std::string prompt = build_reader_translate_batch_prompt(
      " A & B <c> ", std::nullopt, " ch1.xhtml?a<b ", " before & after ", std::nullopt,
      {{"Keep ]]> inside & <raw>", 7}, {"x", 8}}, "en");
  // A literal "]]>" would close the CDATA section early, so it is split after "]]": one section
  // ends, the next opens, and it starts with ">". A parser that joins both sections reads "]]>"
  // again. The "&" and "<raw>" beside it stay raw, while the title and href are trimmed and
  // escaped.
  EXPECT_EQ(prompt,
            "<reader_translate_batch_request>\n"
            "<book_metadata>\n<title>A &amp; B &lt;c&gt;</title>\n</book_metadata>\n"
            "<section_href>ch1.xhtml?a&lt;b</section_href>\n"
            "<context_before translate=\"false\">before &amp; after</context_before>\n"
            "<blocks>\n"
            "<block index=\"7\" translate=\"true\"><![CDATA[Keep ]]]]><![CDATA[> inside & "
            "<raw>]]></block>\n"
            "<block index=\"8\" translate=\"true\"><![CDATA[x]]></block>\n"
            "</blocks>\n"
            "<output_contract>Return only a JSON object with a blocks array. Each item must "
            "include block_index and translated_text, and block_index must match an input block "
            "index.</output_contract>\n"
            "</reader_translate_batch_request>");
}

// An optional that holds only blanks counts as absent and must not leave an empty element in the
// prompt.
TEST(TranslationPrompts, BlankMetadataIsLeftOut) {
  const std::string prompt = build_reader_translate_batch_prompt(
      "   ", std::nullopt, std::nullopt, " ", "\t", {{"x", 0}}, "zh-Hans");
  EXPECT_EQ(prompt.find("book_metadata"), std::string::npos);
  // The shared prefix covers both the before and the after element with one search.
  EXPECT_EQ(prompt.find("context_"), std::string::npos);
  EXPECT_NE(prompt.find("只返回包含 blocks 数组的 JSON 对象"), std::string::npos);

  // Either title or author is enough to bring back the metadata wrapper. Quotes stay as they are
  // because the value is element text, not an attribute.
  const std::string author_only = build_reader_translate_batch_prompt(
      std::nullopt, " Ann \"Q\" ", std::nullopt, std::nullopt, " after ", {{"x", 0}}, "en");
  EXPECT_NE(author_only.find("<book_metadata>\n<author>Ann \"Q\"</author>\n</book_metadata>"),
            std::string::npos);
  // The following context comes after the blocks and the preceding context before them, so the
  // message keeps reading order.
  EXPECT_NE(author_only.find("</blocks>\n<context_after translate=\"false\">after</context_after>"),
            std::string::npos);
}

TEST(TranslationPrompts, BatchRequestShape) {
  auto request = build_reader_translate_batch_request(two_blocks(), {});
  ASSERT_TRUE(request) << request.error().message;
  ASSERT_EQ(request->messages.size(), 2u);
  EXPECT_EQ(request->messages[0].role, "system");
  EXPECT_EQ(request->messages[1].role, "user");
  EXPECT_TRUE(request->messages[0].content.starts_with(
      "You are a literary translation expert. Translate the requested book text into English."));
  // The request builder trims the source text but does not escape it: "  First & <one>  " becomes
  // "First & <one>".
  EXPECT_NE(request->messages[1].content.find("<![CDATA[First & <one>]]>"), std::string::npos);
  EXPECT_TRUE(request->tools.empty());
  EXPECT_DOUBLE_EQ(request->temperature, 0.2);
  EXPECT_FALSE(request->web_search);
  // Both levels are checked before the reference below is taken, since a failed ASSERT leaves the
  // test here.
  ASSERT_TRUE(request->response_format && request->response_format->json_schema);
  const auto& format = *request->response_format->json_schema;
  EXPECT_EQ(format.name, "reader_translate_batch");
  EXPECT_TRUE(format.strict);
  EXPECT_EQ(format.schema["required"], clients::Json::array({"blocks"}));
  // Zero is a valid block index, matching the unsigned field of the input.
  EXPECT_EQ(format.schema["properties"]["blocks"]["items"]["properties"]["block_index"]["minimum"],
            0);
  EXPECT_EQ(format.schema["properties"]["blocks"]["items"]["additionalProperties"], false);
}

TEST(TranslationPrompts, RequestErrors) {
  ReaderTranslateBatchPromptInput empty;
  empty.target_locale = "en";
  EXPECT_EQ(build_reader_translate_batch_request(empty, {}).error().message,
            "missing translation blocks");
  // One blank block fails the whole request, even though the block before it has text.
  auto blank = two_blocks();
  blank.blocks[1].source_text = " \n\t ";
  EXPECT_EQ(build_reader_translate_batch_request(blank, {}).error().message,
            "missing translation source text");
  EXPECT_EQ(build_reader_translate_block_request({" ", "en"}, {}).error().message,
            "missing translation source text");
}

TEST(TranslationPrompts, LocalesAndLanguageNames) {
  // Each prompt locale has its own batch instructions; unknown ones get the
  // English text.
  struct Case {
    // Owned because it is passed on as a std::string; the two views point at literals, which
    // outlive the loop.
    std::string target;
    std::string_view language;
    std::string_view system_opening;
  };
  // Regional tags such as de-AT or es-MX fall back to their language. The two traditional Chinese
  // openings run on to 請將 and 請把, because their first sentence is the same and could not tell them
  // apart.
  const Case cases[] = {{"zh-CN", "Simplified Chinese", "你是文学翻译专家。"},
                        {"zh-Hans", "Simplified Chinese", "你是文学翻译专家。"},
                        {"zh-TW", "Traditional Chinese (Taiwan)", "你是文學翻譯專家。請將"},
                        {"zh-HK", "Traditional Chinese (Hong Kong)", "你是文學翻譯專家。請把"},
                        {"ja-JP", "Japanese", "あなたは文学翻訳の専門家です。"},
                        {"ko", "Korean", "당신은 문학 번역 전문가입니다."},
                        {"de-AT", "German", "Du bist Experte"},
                        {"fr", "French", "Vous êtes expert"},
                        {"es-MX", "Spanish", "Eres experto"},
                        {"it", "Italian", "Sei un esperto"},
                        {"pt-BR", "Portuguese", "Você é especialista"},
                        {"ru", "Russian", "Вы эксперт"},
                        {"sv-SE", "English", "You are a literary translation expert."},
                        {"", "English", "You are a literary translation expert."}};
  for (const auto& c : cases) {
    auto request = build_reader_translate_batch_request(two_blocks(c.target), {});
    ASSERT_TRUE(request) << c.target;
    const std::string& system = request->messages[0].content;
    // The language name stays English even inside instructions written in another language.
    EXPECT_NE(system.find(std::string(c.language)), std::string::npos) << c.target;
    EXPECT_TRUE(system.starts_with(c.system_opening)) << c.target << ": " << system;
    EXPECT_EQ(system.find("{target_lang}"), std::string::npos) << c.target;
    // The example object every text carries, unchanged.
    EXPECT_NE(system.find(R"({"blocks":[{"block_index":1,"translated_text":"..."}]})"),
              std::string::npos)
        << c.target;
  }
}

// Matching ignores case and outer blanks, as "ZH-tw" and " pt-BR " show. HK and MO share one name,
// and an empty locale gives the same result as none.
TEST(TranslationPrompts, TargetLanguageNames) {
  const std::pair<std::optional<std::string_view>, std::string_view> cases[] = {
      {"zh-Hant-TW", "Traditional Chinese (Taiwan)"},
      {"ZH-tw", "Traditional Chinese (Taiwan)"},
      {"zh-HK", "Traditional Chinese (Hong Kong)"},
      {"zh-MO", "Traditional Chinese (Hong Kong)"},
      {"zh-Hant", "Simplified Chinese"},
      {"zh-Hans", "Simplified Chinese"},
      {" pt-BR ", "Portuguese"},
      {"ja", "Japanese"},
      {"sv", "English"},
      {"", "English"},
      {std::nullopt, "English"}};
  for (const auto& [locale, name] : cases)
    EXPECT_EQ(translation_target_language_name(locale), name) << locale.value_or("none");
}

TEST(TranslationPrompts, SingleBlockRequest) {
  // The braces fill source text first and locale second; both are strings, so swapping them would
  // still compile.
  auto request = build_reader_translate_block_request({"  a < b & c  ", "en"}, {});
  ASSERT_TRUE(request);
  EXPECT_EQ(request->messages[0].content,
            "You are a translation expert, skilled in translating various languages, and "
            "maintaining accuracy, faithfulness, and elegance in translation. Next, I will send "
            "you text. Please translate it into English, and return the translation result "
            "directly, without adding any explanations or other content.");
  // Here the text is escaped instead of wrapped in CDATA, so "<" turns into "&lt;".
  EXPECT_EQ(request->messages[1].content,
            "Translate the <source_text> section:\n<source_text>\na &lt; b &amp; c\n</source_text>");
  EXPECT_FALSE(request->response_format.has_value());
  EXPECT_DOUBLE_EQ(request->temperature, 0.2);

  auto chinese = build_reader_translate_block_request({"x", "zh-Hans"}, {});
  ASSERT_TRUE(chinese);
  // For this locale the system message stays English, with a line break where the "en" text has a
  // space; only the user message is in Chinese.
  EXPECT_NE(chinese->messages[0].content.find("translation.\nNext, I will"), std::string::npos);
  EXPECT_NE(chinese->messages[0].content.find("into Simplified Chinese"), std::string::npos);
  EXPECT_TRUE(chinese->messages[1].content.starts_with("请翻译 <source_text> 部分：\n"));
}

TEST(TranslationPrompts, OverridesApplyToBothRequests) {
  // A blank override counts as none, so the built-in prompt with the language name is used.
  const PromptOverrides blank{{"reader_translate_block", "   "}};
  auto defaulted = build_reader_translate_block_request({"x", "de"}, blank);
  ASSERT_TRUE(defaulted);
  EXPECT_NE(defaulted->messages[0].content.find("German"), std::string::npos);

  // Two placeholders and outer blanks show that each occurrence is replaced and the text is
  // trimmed.
  const PromptOverrides custom{{"reader_translate_block", "  To {target_lang}; only {target_lang}. "}};
  auto single = build_reader_translate_block_request({"x", "fr"}, custom);
  // The batch request reads the same override key as the single one, so a custom prompt replaces
  // the batch instructions too.
  auto batch = build_reader_translate_batch_request(two_blocks("fr"), custom);
  ASSERT_TRUE(single && batch);
  EXPECT_EQ(single->messages[0].content, "To French; only French.");
  EXPECT_EQ(batch->messages[0].content, single->messages[0].content);
}

TEST(TranslationPrompts, SourceTextIsCutAtSixThousandCharacters) {
  auto ascii = build_reader_translate_block_request({std::string(7000, 'a'), "en"}, {});
  ASSERT_TRUE(ascii);
  // The line breaks on both sides make the count exact: 6001 letters would not match.
  EXPECT_NE(ascii->messages[1].content.find("\n" + std::string(6000, 'a') + "\n"),
            std::string::npos);

  std::string emoji;
  // One character of four UTF-8 bytes. A limit counted in bytes would keep 1500 of them, not 6000,
  // so this shows that whole characters are counted.
  for (int i = 0; i < 7000; ++i) emoji += "\xF0\x9F\x98\x80";
  auto input = two_blocks();
  input.blocks[0].source_text = emoji;
  auto batch = build_reader_translate_batch_request(input, {});
  ASSERT_TRUE(batch);
  std::string kept;
  for (int i = 0; i < 6000; ++i) kept += "\xF0\x9F\x98\x80";
  // The CDATA markers on both ends prove that exactly 6000 characters, or 24000 bytes, remain and
  // that none is split.
  EXPECT_NE(batch->messages[1].content.find("<![CDATA[" + kept + "]]>"), std::string::npos);
}

}  // namespace
}  // namespace bq::ai::translation
