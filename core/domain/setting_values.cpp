#include "core/domain/setting_values.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "core/domain/reader_theme_json.h"
#include "core/domain/setting_values_json.h"
#include "core/utils/text.h"

namespace bq::domain {

using setting_json::json;
using setting_json::Record;
using ojson = nlohmann::ordered_json;

namespace {

constexpr std::string_view kSortFields[] = {"recent_read", "added_time", "title",
                                            "author",      "size",       "manual"};
constexpr std::string_view kSortOrders[] = {"ascending", "descending"};

std::string dump(const ojson& value) {
  return value.dump(-1, ' ', false, ojson::error_handler_t::replace);
}

std::string expected_words(std::initializer_list<std::string_view> words) {
  std::string out;
  size_t i = 0;
  for (auto w : words) {
    if (i > 0) out += i + 1 == words.size() ? " or " : ", ";
    out += fmt::format("`{}`", w);
    ++i;
  }
  return out;
}

template <size_t N>
Result<size_t> read_variant(const json& value, const std::string_view (&names)[N],
                            std::initializer_list<std::string_view> words) {
  std::string text = BQ_TRY(setting_json::as_string(value));
  for (size_t i = 0; i < N; ++i) {
    if (names[i] == text) return i;
  }
  return fail(fmt::format("unknown variant `{}`, expected {}", text, expected_words(words)));
}

Result<LibrarySortPreference> read_sort(std::string_view text) {
  json value = BQ_TRY(setting_json::parse_strict(text));
  auto record = BQ_TRY(Record::of(value, "LibrarySortPreference", {"field", "order"}, true));
  LibrarySortPreference preference;
  preference.field = static_cast<LibrarySortField>(
      BQ_TRY(read_variant(*BQ_TRY(record.require("field")), kSortFields,
                          {"recent_read", "added_time", "title", "author", "size", "manual"})));
  preference.order = static_cast<LibrarySortOrder>(BQ_TRY(
      read_variant(*BQ_TRY(record.require("order")), kSortOrders, {"ascending", "descending"})));
  return preference;
}

Status check_goal(const ReadingGoalSettings& settings) {
  if (settings.daily_read_minutes > 1440)
    return fail("daily reading goal must be between 0 and 1440 minutes");
  if (settings.yearly_finished_book_count > 10000)
    return fail("yearly finished-book goal must be between 0 and 10000");
  return {};
}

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
  bool under_root = std::any_of(std::begin(kRoots), std::end(kRoots), [&](std::string_view root) {
    return path.size() > root.size() && path.substr(0, root.size()) == root;
  });
  if (!under_root) return false;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view segment = path.substr(start, end - start);
    if (segment.empty() || segment == "." || segment == "..") return false;
    for (char c : segment) {
      if (c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
    }
    start = end + 1;
  }
  return true;
}

Result<DefaultCoverImage> read_cover_image(const json& value) {
  auto record =
      BQ_TRY(Record::of(value, "DefaultCoverImage", {"sha256", "size_bytes", "cloud_path"}, true));
  DefaultCoverImage image;
  image.sha256 = BQ_TRY(setting_json::as_string(*BQ_TRY(record.require("sha256"))));
  image.size_bytes =
      BQ_TRY(setting_json::as_u64(*BQ_TRY(record.require("size_bytes")), UINT64_MAX, "u64"));
  if (const json* path = record.get("cloud_path"))
    image.cloud_path = BQ_TRY(setting_json::as_string(*path));
  return image;
}

Result<DefaultCoverSettings> read_cover_settings(std::string_view text) {
  json value = BQ_TRY(setting_json::parse_strict(text));
  auto record = BQ_TRY(
      Record::of(value, "DefaultCoverSettings",
                 {"version", "mode", "title_alignment", "author_position", "author_alignment",
                  "show_author", "show_publisher", "show_text", "images"},
                 true));
  DefaultCoverSettings s;
  if (const json* v = record.get("version"))
    s.version = static_cast<uint32_t>(BQ_TRY(setting_json::as_u64(*v, UINT32_MAX, "u32")));
  if (const json* v = record.get("mode")) s.mode = BQ_TRY(setting_json::as_string(*v));
  if (const json* v = record.get("title_alignment"))
    s.title_alignment = BQ_TRY(setting_json::as_string(*v));
  if (const json* v = record.get("author_position"))
    s.author_position = BQ_TRY(setting_json::as_string(*v));
  if (const json* v = record.get("author_alignment"))
    s.author_alignment = BQ_TRY(setting_json::as_string(*v));
  if (const json* v = record.get("show_author")) s.show_author = BQ_TRY(setting_json::as_bool(*v));
  if (const json* v = record.get("show_publisher"))
    s.show_publisher = BQ_TRY(setting_json::as_bool(*v));
  if (const json* v = record.get("show_text")) s.show_text = BQ_TRY(setting_json::as_bool(*v));
  if (const json* v = record.get("images")) {
    if (!v->is_array()) return fail(theme_json::invalid_type(*v, "a sequence"));
    for (const json& image : *v) s.images.push_back(BQ_TRY(read_cover_image(image)));
  }
  return s;
}

bool is_alignment(std::string_view word) {
  return word == "left" || word == "center" || word == "right";
}

constexpr std::string_view kHomeCardKinds[] = {"reading_goal", "reading_streak", "reading_volume",
                                               "library_collection", "reading_habit"};

constexpr std::string_view kTextMenuActions[] = {"copy", "note",   "auto",    "web",
                                                 "ask",  "system", "concept", "highlight"};

std::optional<std::vector<std::string>> string_list(const json& value) {
  if (!value.is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const json& item : value) {
    if (!item.is_string()) return std::nullopt;
    out.push_back(item.get<std::string>());
  }
  return out;
}

// The object form (or its array of actions and flag); none when the value is
// not of that form.
std::optional<TextMenuConfiguration> configuration_form(const json& value) {
  const json* actions = nullptr;
  const json* flag = nullptr;
  if (value.is_object()) {
    auto a = value.find("actions");
    if (a == value.end()) return std::nullopt;
    actions = &*a;
    auto f = value.find("highlightAsMenuItem");
    if (f != value.end()) flag = &*f;
  } else if (value.is_array() && (value.size() == 1 || value.size() == 2)) {
    actions = &value[0];
    if (value.size() == 2) flag = &value[1];
  } else {
    return std::nullopt;
  }
  auto list = string_list(*actions);
  if (!list) return std::nullopt;
  TextMenuConfiguration config;
  config.actions = std::move(*list);
  if (flag) {
    if (!flag->is_boolean()) return std::nullopt;
    config.highlight_as_menu_item = flag->get<bool>();
  }
  return config;
}

}  // namespace

std::string_view library_sort_field_name(LibrarySortField field) {
  return kSortFields[static_cast<size_t>(field)];
}
std::string_view library_sort_order_name(LibrarySortOrder order) {
  return kSortOrders[static_cast<size_t>(order)];
}

Result<LibrarySortPreference> parse_library_sort_preference(std::string_view text) {
  auto preference = read_sort(text);
  if (!preference)
    return fail(std::move(preference).error().context("invalid library sort preference JSON"));
  if (preference->field == LibrarySortField::kManual)
    preference->order = LibrarySortOrder::kAscending;
  return *preference;
}

std::string encode_library_sort_preference(const LibrarySortPreference& preference) {
  return fmt::format(R"({{"field":"{}","order":"{}"}})", library_sort_field_name(preference.field),
                     library_sort_order_name(preference.order));
}

Result<ReadingGoalSettings> parse_reading_goal_settings(std::string_view text) {
  json value = BQ_TRY(setting_json::parse_strict(trim_unicode_whitespace(text)));
  auto record = BQ_TRY(Record::of(value, "ReadingGoalSettings",
                                  {"daily_read_minutes", "yearly_finished_book_count"}, true));
  ReadingGoalSettings settings;
  settings.daily_read_minutes = BQ_TRY(
      setting_json::as_u64(*BQ_TRY(record.require("daily_read_minutes")), UINT64_MAX, "u64"));
  settings.yearly_finished_book_count = BQ_TRY(setting_json::as_u64(
      *BQ_TRY(record.require("yearly_finished_book_count")), UINT64_MAX, "u64"));
  BQ_CHECK(check_goal(settings));
  return settings;
}

Result<std::string> encode_reading_goal_settings(const ReadingGoalSettings& settings) {
  BQ_CHECK(check_goal(settings));
  return fmt::format(R"({{"daily_read_minutes":{},"yearly_finished_book_count":{}}})",
                     settings.daily_read_minutes, settings.yearly_finished_book_count);
}

Result<DefaultCoverSettings> parse_default_cover_preferences(std::string_view text) {
  if (text.size() > kMaxDefaultCoverText) return fail("default cover preferences too large");
  DefaultCoverSettings s = BQ_TRY(read_cover_settings(text));
  if (s.version != 1) return fail("unsupported default cover version");
  if (s.mode != "system" && s.mode != "custom") return fail("invalid default cover mode");
  if (!is_alignment(s.title_alignment)) return fail("invalid title alignment");
  if (!is_alignment(s.author_alignment)) return fail("invalid author alignment");
  if (s.author_position != "system" && s.author_position != "bottom" &&
      s.author_position != "below_title")
    return fail("invalid author position");
  if (s.images.size() > kMaxDefaultCoverImages) return fail("default cover image limit reached");
  for (size_t i = 0; i < s.images.size(); ++i) {
    const DefaultCoverImage& image = s.images[i];
    if (!is_lower_hex_digest(image.sha256)) return fail("invalid default cover image hash");
    for (size_t j = 0; j < i; ++j) {
      if (s.images[j].sha256 == image.sha256) return fail("duplicate default cover image");
    }
    if (image.size_bytes < 1 || image.size_bytes > kMaxDefaultCoverImageBytes)
      return fail("invalid default cover image size");
    if (!image.cloud_path.empty() && !is_cover_object_path(image.cloud_path))
      return fail("invalid cover object path");
  }
  return s;
}

std::string encode_default_cover_preferences(const DefaultCoverSettings& s) {
  ojson images = ojson::array();
  for (const auto& image : s.images) {
    ojson o = ojson::object();
    o["sha256"] = image.sha256;
    o["size_bytes"] = image.size_bytes;
    o["cloud_path"] = image.cloud_path;
    images.push_back(std::move(o));
  }
  ojson o = ojson::object();
  o["version"] = s.version;
  o["mode"] = s.mode;
  o["title_alignment"] = s.title_alignment;
  o["author_position"] = s.author_position;
  o["author_alignment"] = s.author_alignment;
  o["show_author"] = s.show_author;
  o["show_publisher"] = s.show_publisher;
  o["show_text"] = s.show_text;
  o["images"] = std::move(images);
  return dump(o);
}

std::string encode_home_cards(const std::vector<std::string>& kinds) {
  ojson o = ojson::object();
  o["kinds"] = kinds;
  o["version"] = 1;
  return dump(o);
}

Result<std::string> validate_home_cards(std::string_view text) {
  json value = BQ_TRY(setting_json::parse_strict(text));
  const json* version =
      value.is_object() && value.contains("version") ? &value["version"] : nullptr;
  if (!version || !version->is_number_integer() || version->get<int64_t>() != 1)
    return fail("invalid home cards schema version");
  auto kinds = value.find("kinds");
  if (kinds == value.end() || !kinds->is_array()) return fail("home cards kinds must be an array");
  std::vector<std::string> out;
  for (const json& kind : *kinds) {
    if (!kind.is_string()) return fail("invalid home card kind");
    std::string name = kind.get<std::string>();
    if (std::find(std::begin(kHomeCardKinds), std::end(kHomeCardKinds), name) ==
        std::end(kHomeCardKinds))
      return fail("unknown home card kind");
    if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(std::move(name));
  }
  return encode_home_cards(out);
}

Result<std::string> validate_screen_brightness(std::string_view text) {
  static constexpr std::string_view kModes[] = {"system", "manual"};
  json value = BQ_TRY(setting_json::parse_strict(text));
  auto record = BQ_TRY(Record::of(value, "ReaderScreenBrightness", {"mode", "level"}, true));
  ReaderScreenBrightness brightness;
  brightness.mode =
      kModes[BQ_TRY(read_variant(*BQ_TRY(record.require("mode")), kModes, {"system", "manual"}))];
  if (const json* level = record.get("level"); level && !level->is_null())
    brightness.level = BQ_TRY(setting_json::as_f64(*level));
  if (brightness.level &&
      !(std::isfinite(*brightness.level) && *brightness.level >= 0.0 && *brightness.level <= 1.0))
    return fail("screen brightness must be between 0 and 1");
  if (brightness.mode == "manual" && !brightness.level)
    return fail("manual screen brightness requires a level");
  ojson o = ojson::object();
  o["mode"] = brightness.mode;
  o["level"] = brightness.level ? ojson(*brightness.level) : ojson(nullptr);
  return dump(o);
}

Result<TextMenuConfiguration> parse_text_menu_configuration(std::string_view text) {
  json value = BQ_TRY(setting_json::parse_strict(text));
  std::optional<TextMenuConfiguration> config = configuration_form(value);
  if (!config) {
    if (auto list = string_list(value)) config = TextMenuConfiguration{std::move(*list), false};
  }
  if (!config) return fail("data did not match any variant of untagged enum StoredConfiguration");
  const auto& actions = config->actions;
  if (actions.size() < 3 || actions.size() > 5 || actions.front() != "copy")
    return fail("text menu requires three to five actions with copy first");
  for (size_t i = 0; i < actions.size(); ++i) {
    if (actions[i] == "highlight" && !config->highlight_as_menu_item)
      return fail("highlight must be removed from the menu before restoring the palette row");
    if (std::find(std::begin(kTextMenuActions), std::end(kTextMenuActions), actions[i]) ==
        std::end(kTextMenuActions))
      return fail("unknown text menu action");
    if (std::find(actions.begin(), actions.begin() + static_cast<long>(i), actions[i]) !=
        actions.begin() + static_cast<long>(i))
      return fail("duplicate text menu action");
  }
  return *config;
}

Result<std::string> validate_text_menu_setting(std::string_view text) {
  TextMenuConfiguration config = BQ_TRY(parse_text_menu_configuration(text));
  ojson o = ojson::object();
  o["actions"] = config.actions;
  o["highlightAsMenuItem"] = config.highlight_as_menu_item;
  return dump(o);
}

}  // namespace bq::domain
