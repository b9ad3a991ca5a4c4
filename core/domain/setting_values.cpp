/*
 * Reads, checks and writes the stored setting values. The parsers go from strict JSON to a typed
 * value and then apply the limits that the types cannot express. The validators end by encoding
 * the checked value again, so inputs that differ in form but mean the same come out as one text.
 * Choosing a default cover image is the one step here that handles no JSON; it works on settings
 * that are already typed.
 */
#include "core/domain/setting_values.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "core/domain/setting_values_json.h"
#include "core/utils/error_codes.h"
#include "core/utils/sha256.h"
#include "core/utils/text.h"

namespace bq::domain {

using nlohmann::json;

namespace {

// Run both after parsing and before encoding, so a goal out of range is neither accepted nor
// written. The limits are inclusive: 1440 minutes, a full day, passes and 1441 fails. The values
// are unsigned, so zero needs no test.
Status check_goal(const ReadingGoalSettings& settings) {
  if (settings.daily_read_minutes > 1440) {
    return fail(Error(error_code::kGoalDailyOutOfRange,
                      "daily reading goal must be between 0 and 1440 minutes")
                    .with_field("min", "0")
                    .with_field("max", "1440"));
  }
  if (settings.yearly_finished_book_count > 10000) {
    return fail(Error(error_code::kGoalYearlyOutOfRange,
                      "yearly finished-book goal must be between 0 and 10000")
                    .with_field("min", "0")
                    .with_field("max", "10000"));
  }
  return {};
}

// Upper-case digits are refused, so a digest has one spelling. The duplicate check on cover images
// relies on this, as it compares the texts.
bool is_lower_hex_digest(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// A remote cover object path: relative, in normal form, under one of the two
// cover folders.
bool is_cover_object_path(std::string_view path) {
  constexpr std::string_view kRoots[] = {"Brindlequay/v3/objects/covers/",
                                         "Documents/Brindlequay/covers/"};
  // The path must be longer than the root, so the bare folder is refused. Each root ends in a
  // slash, which keeps a folder with a longer name from matching.
  bool under_root = std::any_of(std::begin(kRoots), std::end(kRoots), [&](std::string_view root) {
    return path.size() > root.size() && path.substr(0, root.size()) == root;
  });
  if (!under_root) return false;
  size_t start = 0;
  // With `<=` a path that ends in a slash gets one more round, where the empty last segment is
  // refused. Without a final slash, `start` ends one past the size and the loop stops.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view segment = path.substr(start, end - start);
    if (segment.empty() || segment == "." || segment == "..") return false;
    for (char c : segment) {
      // Without the cast, bytes from 0x80 up would be negative where `char` is signed, and names
      // with non-ASCII letters would be refused as control characters.
      if (c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
    }
    start = end + 1;
  }
  return true;
}

bool is_alignment(std::string_view word) {
  return word == "left" || word == "center" || word == "right";
}

constexpr std::string_view kHomeCardKinds[] = {"reading_goal", "reading_streak", "reading_volume",
                                               "library_collection", "reading_habit"};

// An action missing from this list makes the parser refuse the whole configuration, not just that
// entry.
constexpr std::string_view kTextMenuActions[] = {"copy", "note",   "auto",    "web",
                                                 "ask",  "system", "concept", "highlight"};

}  // namespace

std::string_view library_sort_field_name(LibrarySortField field) {
  return ::bq::json::Codec<LibrarySortField>::text(field, true);
}
std::string_view library_sort_order_name(LibrarySortOrder order) {
  return ::bq::json::Codec<LibrarySortOrder>::text(order, true);
}

Result<LibrarySortPreference> parse_library_sort_preference(std::string_view text) {
  auto preference = setting_json::read_setting<LibrarySortPreference>(text);
  if (!preference)
    return fail(std::move(preference).error().context("invalid library sort preference JSON"));
  // A manual order has no direction, so "descending" is read as ascending here. The encoder writes
  // the order it is given.
  if (preference->field == LibrarySortField::kManual)
    preference->order = LibrarySortOrder::kAscending;
  return *preference;
}

std::string encode_library_sort_preference(const LibrarySortPreference& preference) {
  return ::bq::json::write(preference);
}

Result<ReadingGoalSettings> parse_reading_goal_settings(std::string_view text) {
  // Surrounding white space is removed only for this setting; the other parsers hand the text on
  // as it is.
  ReadingGoalSettings settings =
      BQ_TRY(setting_json::read_setting<ReadingGoalSettings>(trim_unicode_whitespace(text)));
  BQ_CHECK(check_goal(settings));
  return settings;
}

Result<std::string> encode_reading_goal_settings(const ReadingGoalSettings& settings) {
  BQ_CHECK(check_goal(settings));
  return ::bq::json::write(settings);
}

Result<DefaultCoverSettings> parse_default_cover_preferences(std::string_view text) {
  // Measured in bytes and tested before parsing, so an oversized text costs no JSON work. Exactly
  // 65536 bytes still pass.
  if (text.size() > kMaxDefaultCoverText) return fail("default cover preferences too large");
  DefaultCoverSettings s = BQ_TRY(setting_json::read_setting<DefaultCoverSettings>(text));
  if (s.version != 1) return fail("unsupported default cover version");
  if (s.mode != "system" && s.mode != "custom") return fail("invalid default cover mode");
  if (!is_alignment(s.title_alignment)) return fail("invalid title alignment");
  if (!is_alignment(s.author_alignment)) return fail("invalid author alignment");
  if (s.author_position != "system" && s.author_position != "bottom" &&
      s.author_position != "below_title")
    return fail("invalid author position");
  // Comes before the loop, whose duplicate search compares every pair: with 20 images that is at
  // most 190 comparisons.
  if (s.images.size() > kMaxDefaultCoverImages) return fail("default cover image limit reached");
  for (size_t i = 0; i < s.images.size(); ++i) {
    const DefaultCoverImage& image = s.images[i];
    if (!is_lower_hex_digest(image.sha256)) return fail("invalid default cover image hash");
    for (size_t j = 0; j < i; ++j) {
      if (s.images[j].sha256 == image.sha256) return fail("duplicate default cover image");
    }
    if (image.size_bytes < 1 || image.size_bytes > kMaxDefaultCoverImageBytes)
      return fail("invalid default cover image size");
    // An empty path is allowed and must skip the check, which would refuse it.
    if (!image.cloud_path.empty() && !is_cover_object_path(image.cloud_path))
      return fail("invalid cover object path");
  }
  return s;
}

std::string encode_default_cover_preferences(const DefaultCoverSettings& s) {
  return ::bq::json::write(s);
}

// Each image is scored on its own against the seed, so the same seed and images give the same
// pick. Adding an image changes a book's cover only if the new one wins, and removing one only
// affects the books that used it. List order matters only for ties.
std::optional<DefaultCoverImage> pick_default_cover_image(const DefaultCoverSettings& settings,
                                                          std::string_view seed) {
  std::optional<DefaultCoverImage> best;
  std::string best_score;
  for (const DefaultCoverImage& image : settings.images) {
    std::string input(seed);
    // Appended as a character, because a string literal holding just a zero byte would add
    // nothing. The byte is part of the scored input, so leaving it out would change the picks.
    input += '\0';
    input += image.sha256;
    // Lower-case hex sorts as the digest bytes do.
    const std::string score = sha256_hex(input);
    // Later images win ties, so compare with >=.
    if (!best || score >= best_score) {
      best = image;
      best_score = score;
    }
  }
  return best;
}

bool is_home_card_kind(std::string_view kind) {
  return std::find(std::begin(kHomeCardKinds), std::end(kHomeCardKinds), kind) !=
         std::end(kHomeCardKinds);
}

// Writes the kinds as given; unknown or repeated ones are caught only in `validate_home_cards`.
std::string encode_home_cards(const std::vector<std::string>& kinds) {
  return ::bq::json::write(HomeCards{kinds, 1});
}

// Walks the JSON by hand, so each failure has its own message. Only `version` and `kinds` are
// read, and only they reach the returned text.
Result<std::string> validate_home_cards(std::string_view text) {
  json value = BQ_TRY(setting_json::parse_strict(text));
  // The tests must come first: `[]` throws on most values that are not objects and would insert a
  // null for a missing key.
  const json* version =
      value.is_object() && value.contains("version") ? &value["version"] : nullptr;
  // The value must be a JSON integer, so 1.0 does not count as 1.
  if (!version || !version->is_number_integer() || version->get<int64_t>() != 1)
    return fail("invalid home cards schema version");
  auto kinds = value.find("kinds");
  if (kinds == value.end() || !kinds->is_array()) return fail("home cards kinds must be an array");
  std::vector<std::string> out;
  for (const json& kind : *kinds) {
    if (!kind.is_string()) return fail("invalid home card kind");
    std::string name = kind.get<std::string>();
    if (!is_home_card_kind(name)) return fail("unknown home card kind");
    // Repeats are dropped and the first position is kept: reading_goal, reading_habit,
    // reading_goal becomes reading_goal, reading_habit. An empty list is accepted.
    if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(std::move(name));
  }
  return encode_home_cards(out);
}

Result<std::string> validate_screen_brightness(std::string_view text) {
  ReaderScreenBrightness brightness =
      BQ_TRY(setting_json::read_setting<ReaderScreenBrightness>(text));
  // A level that is given must be in range in system mode too, even though only manual mode
  // requires one.
  if (brightness.level &&
      !(std::isfinite(*brightness.level) && *brightness.level >= 0.0 && *brightness.level <= 1.0))
    return fail("screen brightness must be between 0 and 1");
  if (brightness.mode == ScreenBrightnessMode::kManual && !brightness.level)
    return fail("manual screen brightness requires a level");
  return ::bq::json::write(brightness);
}

Result<TextMenuConfiguration> parse_text_menu_configuration(std::string_view text) {
  json value = BQ_TRY(setting_json::parse_strict(text));
  // Untagged: the configuration record first, then the plain list of actions.
  auto config = ::bq::json::read_value<TextMenuConfiguration>(value);
  // A plain list carries no flag, so it gets `highlight_as_menu_item` false.
  if (!config) {
    auto list = ::bq::json::read_value<std::vector<std::string>>(value);
    if (list) config = TextMenuConfiguration{std::move(*list), false};
  }
  if (!config) return fail("data did not match any variant of untagged enum StoredConfiguration");
  const auto& actions = config->actions;
  // The size is tested first because `front()` on an empty list is undefined.
  if (actions.size() < 3 || actions.size() > 5 || actions.front() != "copy")
    return fail("text menu requires three to five actions with copy first");
  for (size_t i = 0; i < actions.size(); ++i) {
    // A plain list can therefore never hold "highlight". The reverse is accepted: the flag may be
    // set without the action in the list.
    if (actions[i] == "highlight" && !config->highlight_as_menu_item)
      return fail("highlight must be removed from the menu before restoring the palette row");
    if (std::find(std::begin(kTextMenuActions), std::end(kTextMenuActions), actions[i]) ==
        std::end(kTextMenuActions))
      return fail("unknown text menu action");
    // Looks only at the entries before this one, so ["copy","note","note"] fails at index 2.
    // Unlike home cards, a repeat here is an error.
    if (std::find(actions.begin(), actions.begin() + static_cast<long>(i), actions[i]) !=
        actions.begin() + static_cast<long>(i))
      return fail("duplicate text menu action");
  }
  return *config;
}

// The result is in record form even when the input was a plain list.
Result<std::string> validate_text_menu_setting(std::string_view text) {
  TextMenuConfiguration config = BQ_TRY(parse_text_menu_configuration(text));
  return ::bq::json::write(config);
}

}  // namespace bq::domain
