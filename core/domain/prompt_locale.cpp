/*
 * Maps a language text to a prompt locale by ordered prefix tests on a trimmed, lower-case copy.
 */
#include "core/domain/prompt_locale.h"

#include <string>

#include "core/utils/text.h"

namespace bq::domain {

std::optional<std::string_view> normalize_ai_locale(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  const std::string t = ascii_lower(trim_unicode_whitespace(*text));
  if (t.size() < 2) return std::nullopt;
  for (std::string_view pair : {"en", "ja", "ko", "de", "fr", "es", "it", "pt", "ru"}) {
    // `pair` views a literal, so the result outlives `t`.
    if (t.starts_with(pair)) return pair;
  }
  const auto has = [&](std::string_view part) { return t.find(part) != std::string::npos; };
  // Regions must come before the bare "zh" test, which would catch them too; "zh-hant-hk" matches
  // through "hant-hk".
  if (t.starts_with("zh-hk") || t.starts_with("zh-mo") || has("hant-hk") || has("hant-mo")) {
    return "zh-HK";
  }
  if (t.starts_with("zh-tw") || has("hant-tw")) return "zh-TW";
  if (t.starts_with("zh")) return "zh-Hans";
  return std::nullopt;
}

}  // namespace bq::domain
