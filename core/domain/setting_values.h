// The small structured setting values: library sort, reading goal, default
// cover, home cards, screen brightness and the reader text menu. Each has a
// strict reader and one canonical compact text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/utils/error.h"

namespace bq::domain {

enum class LibrarySortField { kRecentRead, kAddedTime, kTitle, kAuthor, kSize, kManual };
enum class LibrarySortOrder { kAscending, kDescending };

std::string_view library_sort_field_name(LibrarySortField field);
std::string_view library_sort_order_name(LibrarySortOrder order);

// `library.sort.v1`.
struct LibrarySortPreference {
  LibrarySortField field = LibrarySortField::kRecentRead;
  LibrarySortOrder order = LibrarySortOrder::kDescending;

  bool operator==(const LibrarySortPreference&) const = default;
};

Result<LibrarySortPreference> parse_library_sort_preference(std::string_view text);
std::string encode_library_sort_preference(const LibrarySortPreference& preference);

// `reading.goal.v1`.
struct ReadingGoalSettings {
  uint64_t daily_read_minutes = 30;
  uint64_t yearly_finished_book_count = 12;

  bool operator==(const ReadingGoalSettings&) const = default;
};

Result<ReadingGoalSettings> parse_reading_goal_settings(std::string_view text);
Result<std::string> encode_reading_goal_settings(const ReadingGoalSettings& settings);

// One of the user's own cover images.
struct DefaultCoverImage {
  std::string sha256;
  uint64_t size_bytes = 0;
  std::string cloud_path;

  bool operator==(const DefaultCoverImage&) const = default;
};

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

  bool operator==(const DefaultCoverSettings&) const = default;
};

inline constexpr size_t kMaxDefaultCoverText = 65536;
inline constexpr size_t kMaxDefaultCoverImages = 20;
inline constexpr uint64_t kMaxDefaultCoverImageBytes = 8388608;

Result<DefaultCoverSettings> parse_default_cover_preferences(std::string_view text);
std::string encode_default_cover_preferences(const DefaultCoverSettings& settings);

// `home.cards.v1`: the canonical text for a list of card kinds.
std::string encode_home_cards(const std::vector<std::string>& kinds);
// Checks a `home.cards.v1` text and returns its canonical form.
Result<std::string> validate_home_cards(std::string_view text);

// `reader.screen_brightness.v1`.
struct ReaderScreenBrightness {
  std::string mode = "system";
  std::optional<double> level;

  bool operator==(const ReaderScreenBrightness&) const = default;
};

Result<std::string> validate_screen_brightness(std::string_view text);

// `reader.text_menu.v1`: the actions of the selection menu.
struct TextMenuConfiguration {
  std::vector<std::string> actions;
  bool highlight_as_menu_item = false;

  bool operator==(const TextMenuConfiguration&) const = default;
};

Result<TextMenuConfiguration> parse_text_menu_configuration(std::string_view text);
// The canonical text of a valid configuration.
Result<std::string> validate_text_menu_setting(std::string_view text);

}  // namespace bq::domain
