// The user's own font files: imported into `UserFonts` under a generated
// name, recorded in `user_fonts` with their digest, display name and
// PostScript names, their name records cached in `user_font_metadata`,
// listed with names in the interface language, soft-deleted, and handed to
// the front end as data URLs. Every change records a synchronisation intent.
// Each operation works on the connection the caller has locked.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/db/connection.h"
#include "core/db/rows/fonts/user_font_rows.h"
#include "core/domain/change_batch.h"
#include "core/domain/font_weights.h"
#include "core/json/record.h"
#include "core/utils/env.h"

namespace bq::user_fonts {

// One font as the front end lists it.
struct UserFontInfo {
  std::string id;
  std::string original_filename;
  std::string stored_filename;
  std::string display_name;
  std::string file_extension;
  int64_t file_size = 0;
  std::string imported_at;  // RFC 3339 in UTC, "+00:00"
  std::vector<std::string> post_script_names;

  bool operator==(const UserFontInfo&) const = default;
};
BQ_JSON_RECORD(UserFontInfo, "UserFontItem", field("id", &UserFontInfo::id),
               field("originalFilename", &UserFontInfo::original_filename),
               field("storedFilename", &UserFontInfo::stored_filename),
               field("displayName", &UserFontInfo::display_name),
               field("fileExtension", &UserFontInfo::file_extension),
               field("fileSize", &UserFontInfo::file_size),
               field("importedAt", &UserFontInfo::imported_at),
               field("postScriptNames", &UserFontInfo::post_script_names))

struct UserFontSource {
  std::string id;
  std::string source_url;
};
BQ_JSON_RECORD(UserFontSource, "UserFontSource", field("id", &UserFontSource::id),
               field("sourceUrl", &UserFontSource::source_url))

inline constexpr std::string_view kDefaultFontLanguage = "en";

// "font/ttf", "font/otf", "font/collection", else "application/octet-stream".
std::string_view font_media_type(std::string_view extension);
// Unix seconds as 2025-03-01T08:05:09+00:00.
std::string rfc3339_utc(int64_t unix_seconds);

// One file to import: the path as given and the name it came with.
struct FontImportSource {
  std::string path;
  std::optional<std::string> original_name;
};
// The source of a path text: its last component is the original name when
// that is a plain name in UTF-8.
FontImportSource font_import_source(std::string_view path);

// Imports one file in its own transaction. A file above 64 MB, or one that
// FreeType cannot open as a font, is refused before anything is stored. A
// live font of the same original name, or of the same content, is retired.
// The stored file is synced, with its folder, before the row commits; it
// stays in `UserFonts` when a later step fails. A failed copy carries the
// system's error (a full disk, say).
Result<std::pair<db::UserFontRecord, domain::CoreDomainChangeBatch>> import_user_font_file(
    db::Connection& conn, const std::filesystem::path& app_dir, const FontImportSource& source,
    int64_t now, std::optional<uint32_t> max_fonts, Env& env = Env::default_env());

// Removes from `UserFonts` what imports cut off by the end of the process
// left there: a file still staged, and a stored file ("{uuid}.{extension}")
// whose row was never committed. Runs at set-up, before this process
// imports a font. Returns the number of removed files.
Result<uint64_t> sweep_unlisted_user_font_files(db::Connection& conn,
                                                const std::filesystem::path& app_dir);

// The live fonts with names for `language`, ordered by those names; fills
// the name cache of fonts that have none.
Result<std::vector<UserFontInfo>> list_user_fonts_with_names(db::Connection& conn,
                                                             const std::filesystem::path& app_dir,
                                                             std::string_view language);

// Soft-deletes the font and removes its file; an unknown or deleted id is no
// error. Returns the change notice naming the id.
Result<domain::CoreDomainChangeBatch> delete_user_font(db::Connection& conn,
                                                       const std::filesystem::path& app_dir,
                                                       std::string_view id, int64_t now);

// The live font's bytes, checked against the stored digest, as a data URL.
Result<UserFontSource> read_user_font_source(db::Connection& conn,
                                             const std::filesystem::path& app_dir,
                                             std::string_view id);

// The weights offered for a font choice: platform tables for "modern", the
// user font's own weights for "custom", a fixed table for every other kind.
Result<domain::FontWeightOptions> reader_font_weight_capabilities(
    db::Connection& conn, const std::filesystem::path& app_dir, std::string_view font_kind,
    const std::optional<std::string>& local_font_id, std::string_view platform);

// Records the synchronisation intent of changed fonts inside the caller's
// transaction.
Status record_user_font_changes(db::Connection& conn, std::span<const std::string> font_ids,
                                int64_t now);

// The live row of a font and its file, or "user font not found" / "user font
// is deleted" / the path error.
Result<std::pair<db::UserFontRecord, std::filesystem::path>> load_user_font_for_theme(
    db::Connection& conn, const std::filesystem::path& app_dir, std::string_view id);

// What the font transfer works through; each limit is clamped into 1..100.
// Live fonts whose file waits for upload, oldest change first: only those
// without a cloud path or file id (the others are on the remote already).
Result<std::vector<db::UserFontRecord>> list_user_fonts_pending_upload(db::Connection& conn,
                                                                       int64_t limit);
// Live fonts known remotely whose file waits for download, in list order.
Result<std::vector<domain::CloudUserFontEntry>> list_user_fonts_pending_download(
    db::Connection& conn, int64_t limit);
// Deleted fonts whose synchronised remote file is still to be removed.
Result<std::vector<db::UserFontRecord>> list_user_fonts_pending_remote_delete(db::Connection& conn,
                                                                              int64_t limit);
// Where a download of `path` is written before it replaces the file.
std::filesystem::path user_font_download_path(const std::filesystem::path& path);

}  // namespace bq::user_fonts
