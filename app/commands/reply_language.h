// Command replies in the interface's language. The library's operations
// answer some requests with fixed texts in Simplified Chinese ("已保存。",
// "没有找到这本书。", ...); an interface that is not Chinese gets each of
// them in English. The interface language decides: the app.language setting
// when it is set, else the system's message locale, as the window takes it;
// C, POSIX and every language without its own texts read as English.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace bq::app::commands {

// Whether a language tag or a POSIX locale name is Chinese: "zh", "zh-Hans",
// "zh-Hant-TW", "zh_CN.UTF-8".
bool is_chinese_language(std::string_view tag);

// The reply language for a stored app.language (none or blank: unset) and
// the system's message locale: true for Chinese, false for English.
bool replies_in_chinese(std::optional<std::string_view> app_language,
                        std::string_view system_locale);

// The first of LC_ALL, LC_MESSAGES and LANG that is set and not empty; "C"
// when none is.
std::string system_message_locale();

// Whether a reply body (JSON text) holds any of the fixed texts, so that the
// language needs looking up at all.
bool holds_fixed_reply_text(std::string_view body);

// The body for an English interface: in an error each fixed text is replaced
// by its English form; a successful reply only when it is wholly one fixed
// text (a model's answer or a stored note that quotes one stays as it is).
std::string english_reply_body(std::string_view body, bool ok);

// The stored app.language of the library in `app_dir`, read through a
// connection of its own; none when unset or unreadable.
std::optional<std::string> stored_app_language(const std::filesystem::path& app_dir);

}  // namespace bq::app::commands
