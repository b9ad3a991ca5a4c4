/*
 * Checks the reply language at two levels. The plain tests feed tables of cases to the pure
 * functions: which setting and locale mean Chinese, and which bodies are rewritten. The fixture
 * test runs real commands, changing LC_ALL and the stored setting before each import of an
 * unsupported file, and compares the error text that comes back. That test alters the environment
 * of the whole process, so its fixture sets LC_ALL again when it ends.
 */
#include "app/commands/reply_language.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "app/commands/command_test_support.h"

namespace bq::app::commands {
namespace {

// Must stay equal, character for character, to the first Chinese text in the table of
// reply_language.cpp. The two literals join into one string with no break between them, the space
// after ZIP included.
constexpr std::string_view kUnsupported =
    "不支持的书籍格式。请选择 EPUB、MOBI、AZW、AZW3、KF8、FB2、FBZ、CBZ、TXT、MD、PDF 或 ZIP "
    "文件。";

TEST(ReplyLanguage, TheInterfaceLanguageDecidesAndEverythingElseIsEnglish) {
  // One row is a stored setting, a system locale and the expected answer. nullopt stands for no
  // setting at all, which is kept apart from a setting of blanks so that both ways of falling back
  // to the system are covered.
  struct Case {
    std::optional<std::string_view> app_language;
    std::string_view system;
    bool chinese;
  };
  // The rows cover neutral locales, an empty locale, Chinese locales with and without an encoding,
  // a blank setting, and settings that contradict the system in both directions. The last row,
  // "zhx", guards against a bare prefix test on "zh".
  const Case cases[] = {
      {std::nullopt, "C", false},           {std::nullopt, "C.UTF-8", false},
      {std::nullopt, "POSIX", false},       {std::nullopt, "", false},
      {std::nullopt, "en_US.UTF-8", false}, {std::nullopt, "zh_CN.UTF-8", true},
      {std::nullopt, "zh_TW", true},        {std::nullopt, "fr_FR", false},
      {"  ", "zh_CN.UTF-8", true},          {"en", "zh_CN.UTF-8", false},
      {"zh-Hans", "C.UTF-8", true},         {"zh-TW", "POSIX", true},
      {"ja", "zh_CN.UTF-8", false},         {std::nullopt, "zhx", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(replies_in_chinese(c.app_language, c.system), c.chinese)
        << c.app_language.value_or("(unset)") << " / " << c.system;
  }
}

TEST(ReplyLanguage, FixedTextsBecomeEnglishInErrorsAndInWholeReplies) {
  // Bodies are JSON text as a command would reply, so the quotes around a string are part of the
  // data. The flag `ok` picks which of the two matching rules english_reply_body applies.
  struct Case {
    std::string body;
    bool ok;
    std::string english;
  };
  // The second error shows two different texts replaced in one body, with the file name before
  // them kept. The last two rows hold a fixed text yet expect the same body back, since only part
  // of a successful reply matches.
  const Case cases[] = {
      {"\"" + std::string(kUnsupported) + "\"", false,
       "\"Unsupported book format. Choose an EPUB, MOBI, AZW, AZW3, KF8, FB2, FBZ, CBZ, TXT, MD, "
       "PDF or ZIP file.\""},
      {"\"a.docx: 书籍源文件不存在。 没有找到这本书。\"", false,
       "\"a.docx: The book's source file does not exist. The book was not found.\""},
      {"\"这本书当前没有可阅读的已附加文件。\"", false,
       "\"This book has no attached file to read.\""},
      {"\"已保存。\"", true, "\"Saved.\""},
      // A successful reply that merely quotes a fixed text is someone's text.
      {"\"笔记里写着已保存。\"", true, "\"笔记里写着已保存。\""},
      {"{\"title\":\"已保存。\"}", true, "{\"title\":\"已保存。\"}"},
  };
  for (const Case& c : cases) {
    // This holds for each row, even those whose body stays unchanged: the check reports that a
    // text occurs, not that it will be replaced. The expectation after the loop covers the
    // negative side with a body that is already English.
    EXPECT_TRUE(holds_fixed_reply_text(c.body)) << c.body;
    EXPECT_EQ(english_reply_body(c.body, c.ok), c.english);
  }
  EXPECT_FALSE(holds_fixed_reply_text("\"Saved.\""));
}

// Adds only the clean-up of LC_ALL to the shared command fixture. Environment variables belong to
// the process, so without it the locale of the last case would carry over into tests that run
// later in the same process.
class ReplyLanguageCommands : public testing::CommandTest {
 protected:
  void TearDown() override {
    ::setenv("LC_ALL", "zh_CN.UTF-8", 1);
    // The base clean-up runs last, after the locale is set, because overriding TearDown would
    // otherwise leave it out altogether.
    CommandTest::TearDown();
  }
};

// Follows the whole path, from the setting and the locale to the text of a failed import. The same
// bad file is used throughout, so a difference in the reply can come only from the two language
// inputs.
TEST_F(ReplyLanguageCommands, CommandsReplyInTheInterfaceLanguage) {
  manage_states();
  const std::filesystem::path bad = dir_ / "notes.docx";
  // The stream is a temporary, destroyed at the end of the statement, so the file is written and
  // closed before the import looks at it. The file exists with some content, and the .docx
  // extension is what leads to the unsupported format error.
  std::ofstream(bad) << "x";
  // The inner braces make a JSON array with one path, giving {"filePaths": ["..."]}.
  const nlohmann::json import = {{"filePaths", {bad.string()}}};
  const std::string english =
      "Unsupported book format. Choose an EPUB, MOBI, AZW, AZW3, KF8, FB2, FBZ, CBZ, TXT, MD, PDF "
      "or ZIP file.";
  struct Case {
    const char* system;
    const char* app_language;
    bool chinese;
  };
  // An empty app_language leaves the choice to the system locale, as in the first three rows. The
  // last two set the language against the locale, once each way, and the setting has to win.
  const Case cases[] = {{"C.UTF-8", "", false},
                        {"POSIX", "", false},
                        {"zh_CN.UTF-8", "", true},
                        {"C.UTF-8", "zh-Hans", true},
                        {"zh_CN.UTF-8", "en", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.system) + " / " + c.app_language);
    ::setenv("LC_ALL", c.system, 1);
    // Written for every row, the empty value included, because the setting stays in the library
    // between rows: without it, a row meant to be unset would see the value of the row before. The
    // command's successful reply is JSON null.
    EXPECT_EQ(ok("update_setting", {{"key", "app.language"}, {"value", c.app_language}}), nullptr);
    EXPECT_EQ(error("import_and_process_books", import),
              c.chinese ? std::string(kUnsupported) : english);
  }
}

}  // namespace
}  // namespace bq::app::commands
