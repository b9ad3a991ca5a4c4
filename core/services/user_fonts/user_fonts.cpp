/*
 * Keeps the user's imported fonts as files in one folder plus rows in `user_fonts`, and serves
 * them for listing, reading and sync. An import checks the bytes, stores the file, and only then
 * commits the row; a deletion commits the row's change first and removes the file afterwards.
 * Either way an interruption can leave a file without a live row, but not a newly listed font
 * without its file. Imports and deletions record a change intent in the same transaction as the
 * row, and the pending lists select rows by their sync states. Reads check the file against the
 * row's digest.
 */
#include "core/services/user_fonts/user_fonts.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <algorithm>
#include <ctime>
#include <set>
#include <system_error>

#include "core/services/user_fonts/font_names.h"
#include "core/services/user_fonts/font_weight_reader.h"
#include "core/services/user_fonts/freetype_faces.h"
#include "core/sync/local_state/intents.h"
#include "core/utils/base64.h"
#include "core/utils/env.h"
#include "core/utils/error_codes.h"
#include "core/utils/files.h"
#include "core/utils/sha256.h"
#include "core/utils/text.h"
#include "core/utils/unix_clock.h"
#include "core/utils/uuid.h"

namespace bq::user_fonts {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kFontsDir = "UserFonts";

using Bytes = std::vector<uint8_t>;

// The lowercased extension of a plain file name when it is ttf, otf or ttc.
std::optional<std::string> font_extension(const fs::path& path) {
  const fs::path name = path.filename();
  const std::string text = name.string();
  if (text.empty() || text == "." || text == "..") return std::nullopt;
  const size_t dot = text.rfind('.');
  // A leading dot does not start an extension: `.ttf` gives none, while `Serif.TTF` gives `ttf`.
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  const std::string extension = text.substr(dot + 1);
  if (!is_valid_utf8(extension)) return std::nullopt;
  std::string lowered = ascii_lower(extension);
  if (lowered != "ttf" && lowered != "otf" && lowered != "ttc") return std::nullopt;
  return lowered;
}

Result<Bytes> read_font_bytes(const fs::path& path, std::string_view failure) {
  auto bytes = read_file_bytes(path);
  if (!bytes) return fail(fmt::format("{}{}", failure, path.string()));
  return std::move(*bytes);
}

// Readers call this before they use the bytes, so a file that changed on disk gives an error
// instead of another font's content.
Status check_digest(const db::UserFontRecord& font, const Bytes& bytes) {
  const std::string actual = sha256_hex(std::span<const uint8_t>(bytes));
  if (actual != font.sha256) {
    return fail(fmt::format("user font sha256 mismatch: expected {}, got {}", font.sha256, actual));
  }
  return {};
}

// Font files above this size are refused before they are read; the largest
// CJK collections stay well below it.
constexpr std::uint64_t kMaxFontFileBytes = 64ull << 20;

// The source's bytes when FreeType opens them as at least one face. The
// bytes are checked before anything is stored, so a file that is not a
// font leaves nothing behind; a failed read is the failed copy to
// `destination`.
Result<Bytes> read_font_source(const fs::path& source, const fs::path& destination) {
  auto bytes = read_file_bounded(source, kMaxFontFileBytes);
  if (!bytes) {
    switch (bytes.error().kind) {
      case FileReadError::Kind::kTooLarge:
        return fail("font file is too large (limit 64 MB)");
      case FileReadError::Kind::kStat:
      case FileReadError::Kind::kNotRegular:
        return fail("font source is not a regular file");
      // Leaves the switch for the copy error below.
      case FileReadError::Kind::kRead:
        break;
    }
    return fail(fmt::format("copy font to {}", destination.string()));
  }
  uint32_t faces = 0;
  for_each_font_face(*bytes, [&faces](FT_Face, uint32_t) { ++faces; });
  if (faces == 0) return fail(Error(error_code::kUnsupportedFontFormat, "unsupported font format"));
  return std::move(*bytes);
}

// Devices keep a font's newest change, told by its time: a removal made
// while the font is stamped later than this computer's clock (the clock was
// set back, or the font came from a device whose clock is ahead) is stamped
// just past it, so that the font does not come back from the account.
int64_t removal_stamp(const db::UserFontRecord& font, int64_t now) {
  // The later of the two stamps counts, so a row updated at 100 and deleted at 120 is stamped past
  // 120.
  return stamp_past(std::max(font.updated_at, font.deleted_at.value_or(0)), now);
}

// Retires the live fonts that an import of `original` with content `digest`
// replaces, each stamped past its own time as a removal is; returns their
// ids.
Result<std::vector<std::string>> retire_replaced_fonts(db::Connection& conn,
                                                       std::string_view original,
                                                       std::string_view digest, int64_t now) {
  auto select =
      BQ_TRY(conn.prepare("SELECT uuid, updated_at FROM user_fonts WHERE deleted_at IS NULL AND "
                          "(original_filename = ?1 OR sha256 = ?2) ORDER BY uuid"));
  select.bind_all(original, digest);
  std::vector<std::pair<std::string, int64_t>> live;
  // All matches are read before the first update, so the updates cannot disturb the query that
  // finds them.
  while (BQ_TRY(select.step()))
    live.emplace_back(BQ_TRY(select.text(0)), BQ_TRY(select.integer(1)));
  auto retire = BQ_TRY(conn.prepare(
      "UPDATE user_fonts SET deleted_at = ?2, updated_at = ?2, sync_status = 'pending', "
      "last_sync_error = NULL WHERE uuid = ?1"));
  std::vector<std::string> ids;
  for (auto& [id, updated_at] : live) {
    // The statement is reused for each id and must be reset before it takes new values.
    BQ_CHECK(retire.reset());
    retire.bind_all(id, stamp_past(updated_at, now));
    BQ_CHECK(retire.run());
    ids.push_back(std::move(id));
  }
  return ids;
}

Status import_in_transaction(db::Connection& conn, const fs::path& app_dir,
                             const FontImportSource& source, int64_t now,
                             std::optional<uint32_t> max_fonts, Env& env,
                             db::UserFontRecord& imported, domain::CoreDomainChangeBatch& batch) {
  if (max_fonts) {
    // The count runs inside the import's immediate transaction, so no other writer can add a font
    // between the count and the insert. With a limit of 3, two live fonts let the import go on and
    // three refuse it. Deleted rows do not count.
    const auto live = BQ_TRY(db::query_optional<int64_t>(
        conn, "SELECT COUNT(*) FROM user_fonts WHERE deleted_at IS NULL", &db::Statement::integer));
    if (live.value_or(0) >= static_cast<int64_t>(*max_fonts)) {
      return fail("user font limit reached");
    }
  }
  const fs::path path(std::string(trim_unicode_whitespace(source.path)));
  std::error_code ec;
  if (!fs::is_regular_file(fs::status(path, ec)) || ec) {
    return fail("font source is not a regular file");
  }
  // The extension is checked before the file is read, so a wrong file type is refused cheaply.
  const auto extension = font_extension(path);
  if (!extension) return fail(Error(error_code::kUnsupportedFontFormat, "unsupported font format"));

  // The id is both the row's key and the stem of the stored file. sweep_unlisted_user_font_files
  // relies on that to match files to rows.
  const std::string id = new_uuid_string();
  std::string original;
  // The caller's name wins, then the path's own file name, then a plain `font.ttf` style name when
  // that file name is not valid UTF-8. The result also decides which earlier import is replaced by
  // name.
  if (source.original_name && !is_blank(*source.original_name)) {
    original = std::string(trim_unicode_whitespace(*source.original_name));
  } else if (is_valid_utf8(path.filename().string())) {
    original = path.filename().string();
  } else {
    original = fmt::format("font.{}", *extension);
  }
  const std::string stored = fmt::format("{}.{}", id, *extension);
  const fs::path dir = app_dir / kFontsDir;
  const fs::path destination = dir / stored;
  const Bytes bytes = BQ_TRY(read_font_source(path, destination));
  fs::create_directories(dir, ec);
  if (ec) return fail(fmt::format("create user fonts directory {}", dir.string()));
  // The stored file holds exactly the bytes that were checked, and is on the
  // disk with its name before the row that lists it commits.
  Status stored_file = write_file_atomically(
      destination, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), env,
      Durability::kSynced);
  if (stored_file) stored_file = sync_file_and_folders(destination, app_dir, env, true);
  if (!stored_file) {
    return fail(std::move(stored_file)
                    .error()
                    .context(fmt::format("copy font to {}", destination.string())));
  }
  const std::string digest = sha256_hex(std::span<const uint8_t>(bytes));
  const std::vector<FontNameRecord> names = read_font_names(bytes);

  // Without a family name in the font, the original name's stem is shown: `Serif.ttf` lists as
  // `Serif`. `Font` is the last resort, so the display name is not left empty.
  std::string display = read_font_family_name(names, kDefaultFontLanguage).value_or("");
  if (display.empty()) {
    const std::string stem = fs::path(original).stem().string();
    display = !stem.empty() && is_valid_utf8(stem) ? stem : "Font";
  }
  const std::string post_script = json::write(collect_post_script_names(names));

  // A second import of the same file replaces the first: by name, and by
  // content, which the live-digest index holds only once.
  std::vector<std::string> changed = BQ_TRY(retire_replaced_fonts(conn, original, digest, now));
  // `?7` fills the import, creation and update times alike. Both states start as pending, and with
  // no cloud identity set the row qualifies for list_user_fonts_pending_upload.
  auto insert = BQ_TRY(conn.prepare(
      "INSERT INTO user_fonts (uuid, original_filename, stored_filename, display_name, "
      "file_extension, file_size, imported_at, post_script_names_json, sha256, created_at, "
      "updated_at, file_sync_status, sync_status) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?7, ?7, 'pending', 'pending')"));
  insert.bind_all(id, original, stored, display, *extension, static_cast<int64_t>(bytes.size()),
                  now, post_script, digest);
  BQ_CHECK(insert.run());
  // Drops the cached names of all deleted fonts, including those retired just above.
  auto purge =
      BQ_TRY(conn.prepare("DELETE FROM user_font_metadata WHERE font_uuid IN "
                          "(SELECT uuid FROM user_fonts WHERE deleted_at IS NOT NULL)"));
  BQ_CHECK(purge.run());
  BQ_CHECK(db::upsert_user_font_metadata(conn, id, digest, db::FontMetadata{names}));
  // Reading the row back gives the caller what the database holds, not a copy put together here.
  auto row = BQ_TRY(db::get_user_font(conn, id));
  if (!row) return fail("imported user font not found");
  // The new font and the ones it replaced go out together, in the change intent and in the batch,
  // so a listener also learns of the retired ids.
  changed.push_back(id);
  std::sort(changed.begin(), changed.end());
  BQ_CHECK(record_user_font_changes(conn, changed, now));
  imported = std::move(*row);
  batch = domain::new_change_batch();
  batch.font_uuids = changed;
  domain::normalize_change_batch(batch);
  return {};
}

UserFontInfo info_of(const db::UserFontRecord& font) {
  return {font.uuid,
          font.original_filename,
          font.stored_filename,
          font.display_name,
          font.file_extension,
          font.file_size,
          rfc3339_utc(font.imported_at),
          font.post_script_names};
}

// The font's name records: the cache, else the file when it still matches
// its digest (and then the cache is filled). None leaves the row as stored.
Result<std::optional<std::vector<FontNameRecord>>> names_of(db::Connection& conn,
                                                            const fs::path& app_dir,
                                                            const db::UserFontRecord& font) {
  using Names = std::optional<std::vector<FontNameRecord>>;
  // The digest is part of the lookup, so names cached for other content are not taken for this
  // font's.
  if (auto cached = BQ_TRY(db::read_user_font_metadata(conn, font.uuid, font.sha256))) {
    return Names(std::move(cached->names));
  }
  const auto path = db::resolve_user_font_path(app_dir, font);
  // A path that does not resolve, a file that cannot be read and a digest that differs all give
  // none, so one damaged font does not fail the whole listing. Database errors still do.
  if (!path) return Names();
  const auto bytes = read_file_bytes(*path);
  if (!bytes || sha256_hex(std::span<const uint8_t>(*bytes)) != font.sha256) return Names();
  std::vector<FontNameRecord> names = read_font_names(*bytes);
  BQ_CHECK(db::upsert_user_font_metadata(conn, font.uuid, font.sha256, db::FontMetadata{names}));
  return Names(std::move(names));
}

}  // namespace

// Takes the extension without its dot and in any case; an unknown one gets the generic binary
// type.
std::string_view font_media_type(std::string_view extension) {
  const std::string lowered = ascii_lower(extension);
  if (lowered == "ttf") return "font/ttf";
  if (lowered == "otf") return "font/otf";
  if (lowered == "ttc") return "font/collection";
  return "application/octet-stream";
}

// The time is broken down in UTC, so the fixed offset is right: 0 gives
// `1970-01-01T00:00:00+00:00`.
std::string rfc3339_utc(int64_t unix_seconds) {
  const std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  return fmt::format("{:%Y-%m-%dT%H:%M:%S}+00:00", tm);
}

// The name stays unset when the path has no usable file name, as with `..` or invalid UTF-8; the
// import then chooses one itself.
FontImportSource font_import_source(std::string_view path) {
  FontImportSource source{std::string(path), std::nullopt};
  const std::string name = fs::path(std::string(path)).filename().string();
  if (!name.empty() && name != "." && name != ".." && is_valid_utf8(name)) {
    source.original_name = name;
  }
  return source;
}

Result<std::pair<db::UserFontRecord, domain::CoreDomainChangeBatch>> import_user_font_file(
    db::Connection& conn, const fs::path& app_dir, const FontImportSource& source, int64_t now,
    std::optional<uint32_t> max_fonts, Env& env) {
  // Taking the write lock at the start keeps the limit check, the retiring and the insert in one
  // step against other writers. The file is written while the lock is held. If a later step fails,
  // the file stays behind without a row until sweep_unlisted_user_font_files removes it.
  auto tx = BQ_TRY(db::Transaction::begin(conn, db::TransactionKind::kImmediate));
  db::UserFontRecord imported;
  domain::CoreDomainChangeBatch batch;
  BQ_CHECK(import_in_transaction(conn, app_dir, source, now, max_fonts, env, imported, batch));
  BQ_CHECK(tx.commit());
  return std::pair{std::move(imported), std::move(batch)};
}

Result<std::vector<UserFontInfo>> list_user_fonts_with_names(db::Connection& conn,
                                                             const fs::path& app_dir,
                                                             std::string_view language) {
  std::vector<db::UserFontRecord> rows = BQ_TRY(db::list_user_fonts_rows(conn, false));
  // Names in the wanted language replace the stored ones in these copies only; the rows in the
  // database keep theirs. A font without readable names keeps what its row says.
  for (auto& font : rows) {
    const auto names = BQ_TRY(names_of(conn, app_dir, font));
    if (!names) continue;
    if (auto family = read_font_family_name(*names, language)) font.display_name = *family;
    auto post_script = collect_post_script_names(*names);
    if (!post_script.empty()) font.post_script_names = std::move(post_script);
  }
  // The keys point into `rows`, which must not grow or be reordered until the output is built.
  // Lowercasing happens once per font here rather than in every comparison.
  std::vector<std::pair<std::string, db::UserFontRecord*>> keyed;
  keyed.reserve(rows.size());
  for (auto& font : rows) keyed.emplace_back(unicode_lowercase(font.display_name), &font);
  // The file name and then the id settle equal display names, so the order is the same on every
  // call.
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    return std::tie(a.first, a.second->original_filename, a.second->uuid) <
           std::tie(b.first, b.second->original_filename, b.second->uuid);
  });
  std::vector<UserFontInfo> out;
  out.reserve(keyed.size());
  for (const auto& [key, font] : keyed) out.push_back(info_of(*font));
  return out;
}

Result<domain::CoreDomainChangeBatch> delete_user_font(db::Connection& conn,
                                                       const fs::path& app_dir, std::string_view id,
                                                       int64_t now) {
  const auto row = BQ_TRY(db::get_user_font(conn, id));
  std::optional<fs::path> file;
  // The path is resolved before the row changes, so a path error refuses the deletion while the
  // font is still intact. A missing or already deleted row leaves no file to remove.
  if (row && !row->deleted_at) file = BQ_TRY(db::resolve_user_font_path(app_dir, *row));
  {
    // The scope ends the transaction before the file is touched. Removing the file first would
    // leave a live font without its file if the commit failed.
    auto tx = BQ_TRY(db::Transaction::begin(conn, db::TransactionKind::kImmediate));
    BQ_CHECK(db::soft_delete_user_font(conn, id, row ? removal_stamp(*row, now) : now));
    const std::string ids[] = {std::string(id)};
    BQ_CHECK(record_user_font_changes(conn, ids, now));
    BQ_CHECK(tx.commit());
  }
  if (file) {
    std::error_code ec;
    fs::remove(*file, ec);  // the row is deleted already; a stray file is harmless
  }
  domain::CoreDomainChangeBatch batch = domain::new_change_batch();
  batch.font_uuids.emplace_back(id);
  domain::normalize_change_batch(batch);
  return batch;
}

// Gives the row and file path of a live font only; missing and deleted fonts fail with different
// messages. It does not read the file, so callers that need the content check the digest
// themselves.
Result<std::pair<db::UserFontRecord, fs::path>> load_user_font_for_theme(db::Connection& conn,
                                                                         const fs::path& app_dir,
                                                                         std::string_view id) {
  auto row = BQ_TRY(db::get_user_font(conn, id));
  if (!row) return fail("user font not found");
  if (row->deleted_at) return fail("user font is deleted");
  fs::path path = BQ_TRY(db::resolve_user_font_path(app_dir, *row));
  return std::pair{std::move(*row), std::move(path)};
}

Result<UserFontSource> read_user_font_source(db::Connection& conn, const fs::path& app_dir,
                                             std::string_view id) {
  // The whole file goes into a data URL, such as `data:font/ttf;base64,` followed by the bytes, so
  // the caller needs no access to the font folder.
  const auto [font, path] = BQ_TRY(load_user_font_for_theme(conn, app_dir, id));
  const Bytes bytes = BQ_TRY(read_font_bytes(path, "read user font "));
  BQ_CHECK(check_digest(font, bytes));
  return UserFontSource{font.uuid,
                        fmt::format("data:{};base64,{}", font_media_type(font.file_extension),
                                    base64_encode(std::span<const uint8_t>(bytes)))};
}

Result<domain::FontWeightOptions> reader_font_weight_capabilities(
    db::Connection& conn, const fs::path& app_dir, std::string_view font_kind,
    const std::optional<std::string>& local_font_id, std::string_view platform) {
  // Only `custom` reads a file. `modern` depends on the platform alone, and any other kind, even
  // an unknown one, gets the fixed list below without an error.
  const std::string_view kind = trim_unicode_whitespace(font_kind);
  if (kind == "modern") return domain::platform_font_weight_options(platform);
  if (kind == "custom") {
    const std::string id(trim_unicode_whitespace(local_font_id ? *local_font_id : ""));
    // A missing id and a blank one are the same error, raised before the database is asked.
    if (id.empty()) return fail("custom font id is missing");
    const auto [font, path] = BQ_TRY(load_user_font_for_theme(conn, app_dir, id));
    const Bytes bytes = BQ_TRY(read_font_bytes(path, "read user font capabilities "));
    BQ_CHECK(check_digest(font, bytes));
    return read_font_weight_capabilities(bytes);
  }
  // This list starts at 250, which is also its default, and its weights carry no names.
  domain::FontWeightOptions fixed{250, {}};
  for (uint16_t w : {250, 300, 400, 500, 600, 700, 900}) fixed.options.push_back({w, {}});
  return fixed;
}

Status record_user_font_changes(db::Connection& conn, std::span<const std::string> font_ids,
                                int64_t now) {
  // Each font becomes a key such as `user_font:` plus its id. Sorting brings equal keys together,
  // which unique needs, so an id given twice is recorded once. Call this inside the transaction
  // that changes the rows, so that the change and its intent commit together.
  std::vector<std::string> keys;
  keys.reserve(font_ids.size());
  for (const auto& id : font_ids) keys.push_back(fmt::format("user_font:{}", id));
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  BQ_CHECK(sync::local_state::record_local_change_intent(
      conn, {"local_mutation", {"account"}, std::move(keys), "user-fonts", false, "{}", now}));
  return {};
}

namespace {

// The pending lists clamp the caller's limit to 1..100: a limit of 0 gives up to one font, and 500
// gives up to 100.
constexpr int64_t kMaxPendingFonts = 100;

// `where` and `order` become SQL text as they stand, so pass fixed strings and no outside input.
// Only the limit is bound as a value, and a limit of 0 or less means no limit.
Result<std::vector<db::UserFontRecord>> font_rows_where(db::Connection& conn,
                                                        std::string_view where,
                                                        std::string_view order, int64_t limit) {
  auto stmt = BQ_TRY(
      conn.prepare(fmt::format("SELECT {} FROM user_fonts WHERE {} ORDER BY {}{}",
                               db::kUserFontColumns, where, order, limit > 0 ? " LIMIT ?1" : "")));
  if (limit > 0) stmt.bind(1, limit);
  std::vector<db::UserFontRecord> fonts;
  while (BQ_TRY(stmt.step())) fonts.push_back(BQ_TRY(db::user_font_from_row(stmt)));
  return fonts;
}

}  // namespace

Result<std::vector<db::UserFontRecord>> list_user_fonts_pending_upload(db::Connection& conn,
                                                                       int64_t limit) {
  // A font with a cloud identity is stored remotely already: one that came
  // from another device may have no local file yet.
  return font_rows_where(conn,
                         "deleted_at IS NULL AND file_sync_status IN ('pending', 'failed') AND "
                         "cloud_path IS NULL AND file_id IS NULL",
                         "updated_at ASC, uuid ASC",
                         std::clamp<int64_t>(limit, 1, kMaxPendingFonts));
}

// The counterpart of the upload list: the file state is the same, pending or failed, but here a
// cloud path or file id must exist, since without one there is nothing to fetch.
Result<std::vector<domain::CloudUserFontEntry>> list_user_fonts_pending_download(
    db::Connection& conn, int64_t limit) {
  limit = std::clamp<int64_t>(limit, 1, kMaxPendingFonts);
  std::vector<domain::CloudUserFontEntry> out;
  for (const auto& font : BQ_TRY(db::list_user_fonts_rows(conn, false))) {
    // The limit counts the fonts that qualify, not the rows looked at.
    if (static_cast<int64_t>(out.size()) >= limit) break;
    const bool waiting = font.file_sync_status == "failed" || font.file_sync_status == "pending";
    if (waiting && (font.cloud_path || font.file_id))
      out.push_back(db::user_font_row_to_record(font));
  }
  return out;
}

// A remote file is listed for deletion only once the row's own deletion has synced, and only when
// a cloud path or file id says where it is. Oldest changes come first.
Result<std::vector<db::UserFontRecord>> list_user_fonts_pending_remote_delete(db::Connection& conn,
                                                                              int64_t limit) {
  return font_rows_where(
      conn,
      "deleted_at IS NOT NULL AND sync_status = 'synced' AND file_sync_status IN ('uploaded', "
      "'pending', 'failed') AND (cloud_path IS NOT NULL OR file_id IS NOT NULL)",
      "updated_at ASC, uuid ASC", std::clamp<int64_t>(limit, 1, kMaxPendingFonts));
}

Result<uint64_t> sweep_unlisted_user_font_files(db::Connection& conn, const fs::path& app_dir) {
  std::set<std::string> listed;
  {
    auto tx = BQ_TRY(db::Transaction::begin(conn, conn.default_transaction_kind()));
    // Deleted rows are listed too, so a file whose row still exists in any state is kept.
    auto stmt = BQ_TRY(conn.prepare("SELECT uuid FROM user_fonts"));
    while (BQ_TRY(stmt.step())) listed.insert(BQ_TRY(stmt.text(0)));
    BQ_CHECK(tx.commit());
  }
  const fs::path dir = app_dir / kFontsDir;
  // Files are gathered first and removed after the walk, so that the removals do not change the
  // folder while it is being iterated.
  std::vector<fs::path> gone;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code st_ec;
    // The link's own status is asked for, so a symbolic link is skipped and not followed.
    if (!fs::is_regular_file(it->symlink_status(st_ec)) || st_ec) continue;
    const std::string name = it->path().filename().string();
    const std::string stem = it->path().stem().string();
    // A stored font must match in full: a lowercase UUID as its stem, a font extension, and no row
    // with that id. Other files in the folder stay, except staging files left by atomic writes.
    const bool stored_unlisted =
        is_lower_uuid(stem) && font_extension(it->path()) && !listed.count(stem);
    if (stored_unlisted || is_atomic_write_staging_name(name)) gone.push_back(it->path());
  }
  // A folder that does not exist yet means no fonts were stored, and the answer is 0.
  if (ec && ec != std::errc::no_such_file_or_directory) {
    return fail(Error::from_error_code(ec).context(display_path(dir)));
  }
  for (const auto& path : gone) {
    std::error_code rm_ec;
    fs::remove(path, rm_ec);
    // The first failed removal ends the sweep with an error; files removed before it stay removed,
    // and a later sweep can take up the rest.
    if (rm_ec) return fail(Error::from_error_code(rm_ec).context(display_path(path)));
  }
  return gone.size();
}

// The download sits beside its target, in the same folder: `a.ttf` becomes `a.ttf.download`. The
// added ending is not a font extension, so the sweep does not take a partial download for a stored
// font.
fs::path user_font_download_path(const fs::path& path) {
  const std::string name = path.filename().string();
  const std::string base = name.empty() || !is_valid_utf8(name) ? "font" : name;
  return path.parent_path() / fmt::format("{}.download", base);
}

}  // namespace bq::user_fonts
