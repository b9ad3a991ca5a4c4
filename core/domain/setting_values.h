// The small structured setting values: library sort, reading goal, default
// cover, home cards, screen brightness and the reader text menu. Each has a
// strict reader and one canonical compact text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/record.h"
#include "core/utils/error.h"

namespace bq::domain {

enum class LibrarySortField { kRecentRead, kAddedTime, kTitle, kAuthor, kSize, kManual };
enum class LibrarySortOrder { kAscending, kDescending };

BQ_JSON_ENUM(LibrarySortField, "LibrarySortField",
             item(LibrarySortField::kRecentRead, "recent_read", "RecentRead"),
             item(LibrarySortField::kAddedTime, "added_time", "AddedTime"),
             item(LibrarySortField::kTitle, "title", "Title"),
             item(LibrarySortField::kAuthor, "author", "Author"),
             item(LibrarySortField::kSize, "size", "Size"),
             item(LibrarySortField::kManual, "manual", "Manual"))
BQ_JSON_ENUM(LibrarySortOrder, "LibrarySortOrder",
             item(LibrarySortOrder::kAscending, "ascending", "Ascending"),
             item(LibrarySortOrder::kDescending, "descending", "Descending"))

std::string_view library_sort_field_name(LibrarySortField field);
std::string_view library_sort_order_name(LibrarySortOrder order);

// `library.sort.v1`.
struct LibrarySortPreference {
  LibrarySortField field = LibrarySortField::kRecentRead;
  LibrarySortOrder order = LibrarySortOrder::kDescending;
};
BQ_JSON_STRICT_RECORD(LibrarySortPreference, "LibrarySortPreference",
                      field("field", &LibrarySortPreference::field),
                      field("order", &LibrarySortPreference::order))

Result<LibrarySortPreference> parse_library_sort_preference(std::string_view text);
std::string encode_library_sort_preference(const LibrarySortPreference& preference);

// `reading.goal.v1`.
struct ReadingGoalSettings {
  uint64_t daily_read_minutes = 30;
  uint64_t yearly_finished_book_count = 12;
};
BQ_JSON_STRICT_RECORD(ReadingGoalSettings, "ReadingGoalSettings",
                      field("daily_read_minutes", &ReadingGoalSettings::daily_read_minutes),
                      field("yearly_finished_book_count",
                            &ReadingGoalSettings::yearly_finished_book_count))

Result<ReadingGoalSettings> parse_reading_goal_settings(std::string_view text);
Result<std::string> encode_reading_goal_settings(const ReadingGoalSettings& settings);

// One of the user's own cover images.
struct DefaultCoverImage {
  std::string sha256;
  uint64_t size_bytes = 0;
  std::string cloud_path;
};
BQ_JSON_STRICT_RECORD(DefaultCoverImage, "DefaultCoverImage",
                      field("sha256", &DefaultCoverImage::sha256),
                      field("size_bytes", &DefaultCoverImage::size_bytes),
                      field("cloud_path", &DefaultCoverImage::cloud_path, defaulted))

// `library.default_cover.v1`.
struct DefaultCoverSettings {
  uint32_t version = 1;
  std::string mode = "system";
  std::string title_alignment = "center";
  std::string author_position = "bottom";
  std::string author_alignment = "center";
  bool show_author = true;
  bool show_publisher = false;
  bool show_text = true;
  std::vector<DefaultCoverImage> images;
};
BQ_JSON_STRICT_RECORD(DefaultCoverSettings, "DefaultCoverSettings",
                      field("version", &DefaultCoverSettings::version, defaulted),
                      field("mode", &DefaultCoverSettings::mode, defaulted),
                      field("title_alignment", &DefaultCoverSettings::title_alignment, defaulted),
                      field("author_position", &DefaultCoverSettings::author_position, defaulted),
                      field("author_alignment", &DefaultCoverSettings::author_alignment, defaulted),
                      field("show_author", &DefaultCoverSettings::show_author, defaulted),
                      field("show_publisher", &DefaultCoverSettings::show_publisher, defaulted),
                      field("show_text", &DefaultCoverSettings::show_text, defaulted),
                      field("images", &DefaultCoverSettings::images, defaulted))

inline constexpr size_t kMaxDefaultCoverText = 65536;
inline constexpr size_t kMaxDefaultCoverImages = 20;
inline constexpr uint64_t kMaxDefaultCoverImageBytes = 8388608;

Result<DefaultCoverSettings> parse_default_cover_preferences(std::string_view text);
std::string encode_default_cover_preferences(const DefaultCoverSettings& settings);

// The image a book's generated cover uses: the one whose score (SHA-256 over
// the seed, one zero byte and the image's `sha256` text) is greatest, the
// later one on a tie; none when there are no images. The seed is the book's
// uuid, or "pending-book" while an import has none yet.
std::optional<DefaultCoverImage> pick_default_cover_image(const DefaultCoverSettings& settings,
                                                          std::string_view seed);

// One of the five home-card kinds.
bool is_home_card_kind(std::string_view kind);
// `home.cards.v1`: the canonical text for a list of card kinds.
std::string encode_home_cards(const std::vector<std::string>& kinds);
// Checks a `home.cards.v1` text and returns its canonical form.
Result<std::string> validate_home_cards(std::string_view text);

// `home.cards.v1`, written with its members in name order.
struct HomeCards {
  std::vector<std::string> kinds;
  uint32_t version = 1;
};
BQ_JSON_RECORD(HomeCards, "HomeCards", field("kinds", &HomeCards::kinds),
               field("version", &HomeCards::version))

enum class ScreenBrightnessMode { kSystem, kManual };
BQ_JSON_ENUM(ScreenBrightnessMode, "ScreenBrightnessMode",
             item(ScreenBrightnessMode::kSystem, "system", "System"),
             item(ScreenBrightnessMode::kManual, "manual", "Manual"))

// `reader.screen_brightness.v1`.
struct ReaderScreenBrightness {
  ScreenBrightnessMode mode = ScreenBrightnessMode::kSystem;
  std::optional<double> level;
};
BQ_JSON_STRICT_RECORD(ReaderScreenBrightness, "ReaderScreenBrightness",
                      field("mode", &ReaderScreenBrightness::mode),
                      field("level", &ReaderScreenBrightness::level, null_when_absent))

Result<std::string> validate_screen_brightness(std::string_view text);

// `reader.text_menu.v1`: the actions of the selection menu.
struct TextMenuConfiguration {
  std::vector<std::string> actions;
  bool highlight_as_menu_item = false;
};
BQ_JSON_RECORD(TextMenuConfiguration, "Configuration",
               field("actions", &TextMenuConfiguration::actions),
               field("highlightAsMenuItem", &TextMenuConfiguration::highlight_as_menu_item,
                     defaulted))

Result<TextMenuConfiguration> parse_text_menu_configuration(std::string_view text);
// The canonical text of a valid configuration.
Result<std::string> validate_text_menu_setting(std::string_view text);

}  // namespace bq::domain

namespace bq::domain {
inline bool operator==(const LibrarySortPreference& a, const LibrarySortPreference& b) {
  return ::bq::json::equal(a, b);
}
inline bool operator==(const ReadingGoalSettings& a, const ReadingGoalSettings& b) {
  return ::bq::json::equal(a, b);
}
inline bool operator==(const DefaultCoverImage& a, const DefaultCoverImage& b) {
  return ::bq::json::equal(a, b);
}
inline bool operator==(const DefaultCoverSettings& a, const DefaultCoverSettings& b) {
  return ::bq::json::equal(a, b);
}
inline bool operator==(const ReaderScreenBrightness& a, const ReaderScreenBrightness& b) {
  return ::bq::json::equal(a, b);
}
inline bool operator==(const TextMenuConfiguration& a, const TextMenuConfiguration& b) {
  return ::bq::json::equal(a, b);
}
}  // namespace bq::domain
