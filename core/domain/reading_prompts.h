// The user's reading prompts (`ai.reading_prompts.v1`): the stored list of
// built-in reading styles and custom prompts, its validation, its revision,
// the reply that lists it, and the built-in styles' texts per locale.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/domain/command_inputs.h"
#include "core/json/record.h"
#include "core/utils/error.h"

namespace bq::domain {

inline constexpr size_t kMinReadingPrompts = 3;
inline constexpr size_t kMaxReadingPrompts = 24;

struct ReadingPromptCatalog {
  uint32_t version = 1;
  std::vector<ReadingPromptPreset> items;
};
BQ_JSON_RECORD(ReadingPromptCatalog, "Catalog", field("version", &ReadingPromptCatalog::version),
               field("items", &ReadingPromptCatalog::items))

// The built-in preset's identifier, or a custom prompt's `id`.
std::string_view reading_prompt_identity(const ReadingPromptPreset& preset);

// Checks a stored or edited list and returns its normalised text (custom
// names and instructions trimmed), which is what is stored.
Result<std::string> validate_reading_prompts(std::string_view text);

// Lower-case hex SHA-256 of the normalised list text.
std::string reading_prompts_revision(std::string_view normalized_text);

// The locale of the built-in texts for a request's locale: "en", "ja", "ko",
// "de", "fr", "es", "it", "pt", "ru", "zh-HK", "zh-TW", "zh-Hans" for any
// other Chinese, else (none, or a language without texts) "en".
std::string_view normalize_ai_locale(std::optional<std::string_view> locale);

struct ReadingStyleText {
  std::string_view name;
  std::string_view instruction;
};
// The display name and instruction of a built-in preset (variant index 0 to
// 5) in a locale as normalize_ai_locale gives it.
ReadingStyleText reading_style_texts(size_t preset_index, std::string_view locale);

// The listing reply: revision, limits and the items with their texts.
std::string build_reading_prompts_reply(const ReadingPromptCatalog& catalog,
                                        std::optional<std::string_view> locale);

}  // namespace bq::domain
