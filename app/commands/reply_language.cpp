/*
 * Turns the library's fixed Chinese reply texts into English when the interface is not Chinese.
 * One table pairs each Chinese text with its English form, and both the check for such a text and
 * the replacement walk that table, so a new pair there reaches both. The language choice is
 * separate: the stored setting and the system locale are fetched by their own functions, and a
 * pure function weighs the two. No mutable state is kept here, and lookups that fail come back as
 * "unset" rather than as errors.
 */
#include "app/commands/reply_language.h"

#include <cstdlib>
#include <utility>

#include "app/app_dir.h"
#include "core/db/connection.h"
#include "core/json/text_format.h"
#include "core/library/queries/shared_query_routines.h"
#include "core/utils/text.h"

namespace bq::app::commands {
namespace {

// The views point at string literals, which live for the whole program, so the table owns nothing
// and can be constexpr. A pair built from a temporary string would dangle. An entry may stop short
// of a full sentence, as the ones without a final full stop do: in an error, whatever follows the
// matched part is kept after the English.
struct FixedText {
  std::string_view chinese;
  std::string_view english;
};

// Longest first where one text contains another ("书籍源文件不存在，…"
// before "书籍源文件不存在。" does not matter: they differ at the comma).
constexpr FixedText kFixedTexts[] = {
    {"不支持的书籍格式。请选择 EPUB、MOBI、AZW、AZW3、KF8、FB2、FBZ、CBZ、TXT、MD、PDF 或 ZIP "
     "文件。",
     "Unsupported book format. Choose an EPUB, MOBI, AZW, AZW3, KF8, FB2, FBZ, CBZ, TXT, MD, PDF "
     "or ZIP file."},
    {"这本书当前没有可阅读的已附加文件。", "This book has no attached file to read."},
    {"书籍源文件不存在，无法打开阅读器。",
     "The book's source file does not exist, so the reader cannot open it."},
    {"书籍源文件不存在。", "The book's source file does not exist."},
    {"未找到可导入的书籍文件。", "No importable book files were found."},
    {"导入压缩包不存在。", "The import archive does not exist."},
    {"导入压缩包内可导入书籍过多。", "The import archive holds too many importable books."},
    {"导入压缩包解压后文件过大。", "The import archive is too large once unpacked."},
    {"没有找到这本书。", "The book was not found."},
    {"已保存。", "Saved."},
    {"封面文件不存在。", "The cover file does not exist."},
    {"请选择有效的文件。", "Choose a valid file."},
    {"请选择文件名，而不是文件夹。", "Choose a file name, not a folder."},
    {"请选择有效的文件夹。", "Choose a valid folder."},
    {"请选择 My Clippings.txt 文件。", "Choose a My Clippings.txt file."},
    {"My Clippings.txt 为空。", "My Clippings.txt is empty."},
    {"无法读取 TXT 文件", "Cannot read the TXT file"},
    {"无法创建 Kindle Clippings 输出目录", "Cannot create the Kindle Clippings output folder"},
    {"无法归档 My Clippings.txt", "Cannot archive My Clippings.txt"},
    {"无法读取 Kindle Clippings 输出文件", "Cannot read the Kindle Clippings output file"},
    {"无法读取 Kindle Clippings 文本", "Cannot read the Kindle Clippings text"},
    {"无法写入 Kindle Clippings 元数据", "Cannot write the Kindle Clippings metadata"},
};

// Gives the text as a quoted JSON string, the form a reply body has when it is wholly one text:
// 已保存。 becomes the same characters inside double quotes. Using the project's own JSON writer for
// this keeps the comparison in english_reply_body in step with its escaping.
std::string json_string(std::string_view text) {
  std::string out;
  json::append_json_string(out, text);
  return out;
}

}  // namespace

// Trims and lowercases first, so " ZH-Hans " counts as Chinese. After "zh" the tag must end or go
// on with "-", "_" or ".", which keeps out longer codes that merely begin with the same letters:
// "zhx" is not Chinese, while "zh.UTF-8" is. An empty tag gives false, so it reads as English.
bool is_chinese_language(std::string_view tag) {
  const std::string lower = ascii_lower(trim_unicode_whitespace(tag));
  return lower == "zh" || lower.starts_with("zh-") || lower.starts_with("zh_") ||
         lower.starts_with("zh.");
}

// A setting that is present and not blank settles the matter alone, even against the system: "en"
// with "zh_CN.UTF-8" gives false, and "zh-Hans" with "C.UTF-8" gives true. The locale counts only
// for a missing or blank setting, so "  " with "zh_CN.UTF-8" gives true.
bool replies_in_chinese(std::optional<std::string_view> app_language,
                        std::string_view system_locale) {
  if (app_language && !is_blank(*app_language)) return is_chinese_language(*app_language);
  return is_chinese_language(system_locale);
}

std::string system_message_locale() {
  // The order is the POSIX precedence for message locales, and the first usable value ends the
  // search. With LC_ALL=C and LANG=zh_CN.UTF-8 the result is "C", so LANG is never looked at.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    // An empty variable is passed over like an unset one. Returning the value copies it into a
    // std::string, so a later change to the environment does not touch the result.
    if (value != nullptr && *value != '\0') return value;
  }
  return "C";
}

// Looks for the Chinese characters as they stand in the JSON text, so it finds them anywhere:
// alone, in the middle of an error, or inside an object's value. True does not mean that the body
// will change, since english_reply_body leaves a successful reply that only quotes a text alone.
bool holds_fixed_reply_text(std::string_view body) {
  for (const FixedText& text : kFixedTexts) {
    if (body.find(text.chinese) != std::string_view::npos) return true;
  }
  return false;
}

// The two kinds of reply are matched differently on purpose. An error may carry a file name or
// detail around the fixed text, so it is searched; a successful reply may carry the user's own
// words, so it must match from the first quote to the last.
std::string english_reply_body(std::string_view body, bool ok) {
  if (ok) {
    for (const FixedText& text : kFixedTexts) {
      // Compares the whole body, quotes included. "已保存。" in quotes becomes "Saved." in quotes, but
      // {"title":"已保存。"} matches no entry and is returned unchanged.
      if (body == json_string(text.chinese)) return json_string(text.english);
    }
    return std::string(body);
  }
  // The English texts hold nothing a JSON string escapes, so they replace
  // the Chinese ones inside the error's JSON text as they are.
  std::string out(body);
  // One pass per table entry over the same string, so an error holding several fixed texts gets
  // them all replaced. The English forms contain no Chinese, so a later pass cannot match inside
  // an earlier replacement.
  for (const FixedText& text : kFixedTexts) {
    // The search goes on just past the English text that was put in, not past the length of the
    // Chinese one, because the replacement shifts everything after it. Repeats of the same text
    // are thereby replaced too, and the loop ends because each step moves forward.
    for (size_t at = out.find(text.chinese); at != std::string::npos;
         at = out.find(text.chinese, at + text.english.size())) {
      out.replace(at, text.chinese.size(), text.english);
    }
  }
  return out;
}

// An empty directory, a database that does not open, a failed read, a missing setting and a blank
// one all end as nullopt. Passed on to replies_in_chinese, that means the system locale decides,
// so trouble with the database never stops a reply from being given.
std::optional<std::string> stored_app_language(const std::filesystem::path& app_dir) {
  if (app_dir.empty()) return std::nullopt;
  auto conn = db::Connection::open_read_only(app_dir / kDatabaseFileName);
  if (!conn) return std::nullopt;
  auto value = library::queries::read_text_setting(*conn, "app.language");
  // Three separate tests, and their order matters: the read itself failed, the read worked but
  // found no value, and the value found is blank. Each one has to pass before the next may
  // dereference further.
  if (!value || !*value || is_blank(**value)) return std::nullopt;
  // The string sits two levels deep in a local result that is about to go away, so it is moved out
  // rather than copied.
  return std::move(**value);
}

}  // namespace bq::app::commands
