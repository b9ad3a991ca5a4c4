// Row access to the imported user fonts (`user_fonts`, `user_font_metadata`),
// the rule a stored font file name must satisfy and the path of a font file.
// Font files live in `UserFonts` under a root directory the caller passes.
// Every database operation runs inside the caller's transaction, if any.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/connection.h"
#include "core/domain/sync_entities.h"
#include "core/json/record.h"

namespace bq::db {

// Bumped when the name records read from font files change shape.
inline constexpr int64_t kFontMetadataParserVersion = 1;

// The synchronised font record with the row's local columns.
struct UserFontRecord : domain::CloudUserFontEntry {
  std::string stored_filename;
  int64_t created_at = 0;
  std::string file_sync_status;
  std::optional<std::string> file_last_error;
  std::string sync_status;
  std::optional<int64_t> last_synced_at;
  std::optional<std::string> last_sync_error;

  bool operator==(const UserFontRecord&) const = default;
};

// One entry of an OpenType `name` table.
struct FontNameRecord {
  uint32_t face_index = 0;
  uint16_t name_id = 0;
  uint16_t platform_id = 0;
  uint16_t encoding_id = 0;
  uint16_t language_id = 0;
  std::string language;
  std::string value;

  bool operator==(const FontNameRecord&) const = default;
};
BQ_JSON_RECORD(FontNameRecord, "FontNameRecord", field("face_index", &FontNameRecord::face_index),
               field("name_id", &FontNameRecord::name_id),
               field("platform_id", &FontNameRecord::platform_id),
               field("encoding_id", &FontNameRecord::encoding_id),
               field("language_id", &FontNameRecord::language_id),
               field("language", &FontNameRecord::language), field("value", &FontNameRecord::value))

struct FontMetadata {
  std::vector<FontNameRecord> names;

  bool operator==(const FontMetadata&) const = default;
};
BQ_JSON_RECORD(FontMetadata, "FontMetadata", field("names", &FontMetadata::names))

// A single plain component with a ttf, otf or ttc extension (any case).
bool is_valid_user_font_filename(std::string_view name);
// root / "UserFonts" / stored_filename, or "invalid user font filename".
Result<std::filesystem::path> resolve_user_font_path(const std::filesystem::path& root,
                                                     const UserFontRecord& font);

// The nineteen font columns; malformed `post_script_names_json` reads as an
// empty list.
extern const std::string_view kUserFontColumns;
Result<UserFontRecord> user_font_from_row(const Statement& row);

// Deleted rows included.
Result<std::optional<UserFontRecord>> get_user_font(Connection& conn, std::string_view uuid);
// By display name, then original file name (both ignoring case), then uuid.
Result<std::vector<UserFontRecord>> list_user_fonts_rows(Connection& conn, bool include_deleted);
domain::CloudUserFontEntry user_font_row_to_record(const UserFontRecord& font);
// Fonts whose record waits to be pushed and whose file is uploaded (or which
// are deleted); the limit is clamped to 1..500.
Result<std::vector<domain::CloudUserFontEntry>> list_user_fonts_due_for_sync(Connection& conn,
                                                                             int64_t limit,
                                                                             int64_t now);
// Claims each pending or failed row for five minutes.
Status mark_user_fonts_sync_running(Connection& conn,
                                    std::span<const domain::CloudUserFontEntry> fonts, int64_t now);
Status mark_user_font_file_uploaded(Connection& conn, std::string_view uuid,
                                    std::string_view file_id, std::string_view cloud_path);
// Also drops the font's metadata row.
Status soft_delete_user_font(Connection& conn, std::string_view uuid, int64_t now);

Status upsert_user_font_metadata(Connection& conn, std::string_view font_uuid,
                                 std::string_view sha256, const FontMetadata& metadata);
// None when missing, stored for another digest or parser version, or not
// readable: the caller then reads the font file again.
Result<std::optional<FontMetadata>> read_user_font_metadata(Connection& conn,
                                                            std::string_view font_uuid,
                                                            std::string_view sha256);

}  // namespace bq::db
