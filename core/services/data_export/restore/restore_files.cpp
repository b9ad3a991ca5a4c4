/*
 * Checks the files listed in a backup's file map against their recorded size and SHA-256, stages
 * them for the data directory, and edits the backup's database copy to match the outcome. Entries
 * go one by one to a handler chosen by kind, and the handlers record in a shared Reconciler which
 * books and fonts got their files. Two closing passes read those records to clear paths or delete
 * rows whose file did not come, so they must run after the last entry. The library database is
 * only read. A bad entry becomes a warning and the loop goes on, while a database error ends the
 * run.
 */
#include "core/services/data_export/restore/restore_files.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <set>
#include <system_error>

#include "core/services/covers/default_cover_images.h"
#include "core/services/data_export/export_helpers.h"
#include "core/services/data_export/restore/restore_merge.h"
#include "core/services/theme_packages/package_archive.h"
#include "core/utils/files.h"
#include "core/utils/hex.h"
#include "core/utils/sha256.h"
#include "core/utils/text.h"

namespace bq::services::data_export::restore {

namespace fs = std::filesystem;
namespace ar = formats::archive;
using ::bq::data_export::archive_file_name;
using ::bq::data_export::sanitize_archive_name;

namespace {

// Upper-case digits are rejected, so one hash has one accepted spelling and can be compared as
// plain text.
bool is_lower_hex_64(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// True for an empty text, so the caller checks the length first.
bool all_hex(std::string_view text) {
  for (char c : text) {
    if (!is_hex_digit(c)) return false;
  }
  return true;
}

// The hyphenated form, 32 plain digits, the braced and the URN form.
bool parses_as_uuid(std::string_view text) {
  // The URN form has 45 characters; without its 9-character prefix the usual 36 remain for the
  // checks below.
  if (text.starts_with("urn:uuid:")) text.remove_prefix(9);
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
    text = text.substr(1, 36);
  }
  if (text.size() == 32) return all_hex(text);
  if (text.size() != 36) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    // The groups are 8-4-4-4-12 digits long, which puts the hyphens at 8, 13, 18 and 23. A hyphen
    // anywhere else fails the digit test.
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? text[i] != '-' : !is_hex_digit(text[i])) return false;
  }
  return true;
}

// Accepts a single file name and puts it directly under dir: " a.ttf " becomes dir/a.ttf, while
// "", "..", "x/a.ttf" and "x\a.ttf" fail with the caller's message. Rejecting both separators
// keeps the result from naming another directory.
Result<fs::path> stored_name_path(const fs::path& data_dir, std::string_view dir,
                                  std::string_view name, std::string_view message) {
  const std::string trimmed_name = std::string(trim_unicode_whitespace(name));
  if (trimmed_name.empty() || trimmed_name == "." || trimmed_name == ".." ||
      trimmed_name.find('/') != std::string::npos || trimmed_name.find('\\') != std::string::npos) {
    return fail(std::string(message));
  }
  return data_dir / dir / trimmed_name;
}

// A stored path that is absolute or climbs: it names nothing of the data
// directory.
bool leaves_data_directory(std::string_view stored) {
  const fs::path path(std::string(trim_unicode_whitespace(stored)));
  if (path.is_absolute() || stored.find('\\') != std::string_view::npos) return true;
  // Components are compared whole, so "src/a..b" passes. "src/../x" counts as climbing even though
  // it would resolve to a place inside. The answer only selects a warning or a skip reason; the
  // row is treated the same either way.
  for (const auto& part : path) {
    if (part == "..") return true;
  }
  return false;
}

// State of one run, filled by position in reconcile_restore_files. copy and library have the same
// type, so swapping these members would still compile and would direct the edits at the library.
struct Reconciler {
  db::Connection& copy;
  db::Connection& library;
  const fs::path& data_dir;
  const ar::ArchiveIndex& archive;
  RestoreStaging& staging;
  FileReconciliation result;
  // Live font rows whose uuid is missing here are deleted by drop_fonts_without_files.
  std::set<std::string> restored_fonts;
  // Which optional columns the copy's user_fonts table has. The queries put a constant in place of
  // an absent one.
  bool font_stored = false, font_sha = false, font_deleted = false, font_updated = false;

  // Per book of the copy: whether its source and its cover were placed, and
  // what went wrong with the source's entry.
  std::set<std::string> sources_placed, covers_placed;
  // Keyed by book uuid. An entry here does not doom the book: settle_book_files looks at
  // sources_placed first.
  std::map<std::string, std::string> source_failures;
  // Books whose library row has the later updated_at. settle_book_files passes over them, leaving
  // their rows in the copy as they are.
  std::set<std::string> library_newer;

  // The count goes up before the limit is tested, so it gives the true total even when the kept
  // list is full.
  void warn(std::string kind, std::string message, std::string path,
            std::optional<std::string> owner) {
    ++result.warning_count;
    if (result.warnings.size() >= kMaxKeptRestoreWarnings) return;
    result.warnings.push_back(
        {std::move(kind), std::move(message), std::move(path), std::move(owner)});
  }
  void warn(std::string kind, std::string message, const RestoreFileMapEntry& entry,
            std::optional<std::string> owner) {
    warn(std::move(kind), std::move(message), entry.archive_path, std::move(owner));
  }

  // Turns a staging failure into a warning and false, so one damaged file does not stop the rest.
  // A caller that needs the reason later passes failure, as book_file does for sources.
  bool stage(const RestoreFileMapEntry& entry, const fs::path& target,
             std::optional<std::string> owner, std::string* failure = nullptr) {
    auto staged = verify_and_stage_restore_file(staging, archive, entry, target);
    if (!staged) {
      if (failure != nullptr) *failure = staged.error().chain();
      warn("restore_file_failed", staged.error().chain(), entry, std::move(owner));
      return false;
    }
    ++result.restored_files;
    return true;
  }

  Result<bool> restored_book_exists(const std::string& book) {
    auto stmt = BQ_TRY(copy.prepare("SELECT EXISTS(SELECT 1 FROM \"books\" WHERE \"uuid\" = ?1)"));
    stmt.bind(1, book);
    BQ_CHECK(stmt.step());
    return stmt.boolean(0);
  }

  // A book edited here after the backup was taken keeps its own files.
  Result<bool> library_book_is_newer(const std::string& book) {
    auto restored = BQ_TRY(copy.prepare("SELECT updated_at FROM books WHERE uuid = ?1"));
    restored.bind(1, book);
    if (!BQ_TRY(restored.step())) return false;
    // A missing time counts as 0, so any positive library time wins over it.
    const int64_t restored_at = BQ_TRY(restored.optional_integer(0)).value_or(0);
    auto local = BQ_TRY(library.prepare("SELECT updated_at FROM books WHERE uuid = ?1"));
    local.bind(1, book);
    if (!BQ_TRY(local.step())) return false;
    // Strictly greater: library 200 against backup 150 keeps the library's files, while equal
    // times let the backup's file in.
    return BQ_TRY(local.integer(0)) > restored_at;
  }

  // Handles a book's source and its cover alike; only the directory, the set and the column
  // differ.
  Status book_file(const RestoreFileMapEntry& entry) {
    if (!entry.book_uuid) {
      warn("restore_file_invalid", "book file entry has no book UUID", entry, std::nullopt);
      return {};
    }
    const std::string& book = *entry.book_uuid;
    if (!BQ_TRY(restored_book_exists(book))) {
      warn("restore_file_orphaned", "book file entry references a missing book", entry, book);
      return {};
    }
    if (BQ_TRY(library_book_is_newer(book))) {
      library_newer.insert(book);
      return {};
    }
    const bool source = entry.kind == "book_source";
    const std::string relative =
        fmt::format("{}/{}/{}", source ? "src" : "covers", sanitize_archive_name(book),
                    archive_file_name(fs::path(entry.archive_path), "file"));
    std::string failure;
    if (!stage(entry, data_dir / relative, book, &failure)) {
      // emplace keeps the first failure if a book has several source entries. A failed cover needs
      // no record, since its absence from covers_placed is enough.
      if (source) source_failures.emplace(book, std::move(failure));
      return {};
    }
    (source ? sources_placed : covers_placed).insert(book);
    // The row gets the new relative path only after staging succeeded, so it points at the file
    // that was really placed.
    auto update = BQ_TRY(copy.prepare(
        fmt::format("UPDATE books SET {} = ?1 WHERE uuid = ?2", source ? "path" : "cover_path")));
    update.bind_all(relative, book);
    return update.run();
  }

  Result<bool> library_has_book(const std::string& book) {
    auto stmt = BQ_TRY(library.prepare("SELECT EXISTS(SELECT 1 FROM books WHERE uuid = ?1)"));
    stmt.bind(1, book);
    BQ_CHECK(stmt.step());
    return stmt.boolean(0);
  }

  // A book the library lacks goes out of the copy with the rows that belong
  // to it; notes and conversations about it stay, no longer tied to it.
  Status drop_book(const std::string& book) {
    // The table list is read to the end before the edits start, and the inner scope ends the query
    // on the schema first. A table with both columns appears twice and gets both statements.
    std::vector<std::pair<std::string, std::string>> owned;
    {
      auto tables = BQ_TRY(copy.prepare(
          "SELECT m.name, c.name FROM sqlite_master AS m, pragma_table_info(m.name) AS c "
          "WHERE m.type = 'table' AND m.name <> 'books' AND "
          "c.name IN ('book_uuid', 'related_book_uuid') ORDER BY m.name"));
      while (BQ_TRY(tables.step()))
        owned.emplace_back(BQ_TRY(tables.text(0)), BQ_TRY(tables.text(1)));
    }
    // book_uuid marks rows that belong to the book and are deleted; related_book_uuid is a loose
    // link that is only set to NULL.
    for (const auto& [table, column] : owned) {
      auto stmt = BQ_TRY(copy.prepare(
          column == "book_uuid"
              ? fmt::format("DELETE FROM {} WHERE book_uuid = ?1", sql_name(table))
              : fmt::format("UPDATE {} SET related_book_uuid = NULL WHERE related_book_uuid = ?1",
                            sql_name(table))));
      stmt.bind(1, book);
      BQ_CHECK(stmt.run());
    }
    auto stmt = BQ_TRY(copy.prepare("DELETE FROM books WHERE uuid = ?1"));
    stmt.bind(1, book);
    return stmt.run();
  }

  // Records the book twice, as a warning and in the list of skipped books, each with its own
  // limit. The warning must come first because book, title and detail are moved from afterwards.
  void skip(std::string book, std::string title, std::string_view reason, std::string detail) {
    warn("restore_book_skipped",
         fmt::format("book \"{}\" was not restored ({}){}", title, reason,
                     detail.empty() ? "" : ": " + detail),
         std::string(), book);
    ++result.skipped_book_count;
    if (result.skipped_books.size() >= kMaxKeptSkippedBooks) return;
    result.skipped_books.push_back(
        {std::move(book), std::move(title), std::string(reason), std::move(detail)});
  }

  // After the file map: no book leaves the copy pointing at a file that was
  // not placed. A cover that did not come is forgotten. A book whose source
  // did not come keeps the library's own file when the library has the book,
  // and is otherwise not restored at all, since it could not be opened.
  Status settle_book_files() {
    const auto columns = BQ_TRY(table_columns(copy, "main", "books"));
    const bool has_path = has_column(columns, "path");
    const bool has_cover = has_column(columns, "cover_path");
    struct Row {
      std::string uuid, title, path, cover_path;
    };
    std::vector<Row> rows;
    {
      // An absent column is read as an empty string, which keeps the four result positions fixed
      // and makes the book look as if it had no such file.
      auto stmt = BQ_TRY(copy.prepare(
          fmt::format("SELECT uuid, title, {}, {} FROM books ORDER BY uuid",
                      has_path ? "path" : "''", has_cover ? "COALESCE(cover_path, '')" : "''")));
      while (BQ_TRY(stmt.step())) {
        rows.push_back({BQ_TRY(stmt.text(0)), BQ_TRY(stmt.optional_text(1)).value_or(""),
                        BQ_TRY(stmt.optional_text(2)).value_or(""), BQ_TRY(stmt.text(3))});
      }
    }
    // The rows were collected beforehand because this loop updates and deletes in the same table.
    for (const Row& row : rows) {
      if (library_newer.contains(row.uuid)) continue;
      // This applies to books with a placed source too, so it stands before the source check. The
      // climbing test only adds a warning; the path is cleared in both cases.
      if (!covers_placed.contains(row.uuid) && !trim_unicode_whitespace(row.cover_path).empty()) {
        if (leaves_data_directory(row.cover_path)) {
          warn("restore_file_invalid", "book cover path leaves the data directory", row.cover_path,
               row.uuid);
        }
        auto clear = BQ_TRY(copy.prepare("UPDATE books SET cover_path = NULL WHERE uuid = ?1"));
        clear.bind(1, row.uuid);
        BQ_CHECK(clear.run());
      }
      if (sources_placed.contains(row.uuid)) continue;
      const auto failure = source_failures.find(row.uuid);
      // No failed entry and no stored path means the book never claimed a file, so it stays. With
      // a failed entry the book goes on even if its path is empty.
      if (failure == source_failures.end() && trim_unicode_whitespace(row.path).empty()) continue;
      if (BQ_TRY(library_has_book(row.uuid))) {
        // An empty path keeps the library's in the merge.
        auto keep = BQ_TRY(copy.prepare("UPDATE books SET path = '' WHERE uuid = ?1"));
        keep.bind(1, row.uuid);
        BQ_CHECK(keep.run());
        continue;
      }
      // A failed entry explains the loss best and brings its detail. Otherwise no source entry was
      // tried with success or failure, and the stored path decides between outside and missing.
      if (failure != source_failures.end()) {
        skip(row.uuid, row.title, kSkipFileDamaged, failure->second);
      } else {
        skip(row.uuid, row.title,
             leaves_data_directory(row.path) ? kSkipPathOutside : kSkipFileMissing, "");
      }
      BQ_CHECK(drop_book(row.uuid));
    }
    return {};
  }

  // Stages a font unless its row is deleted, duplicates a library font or is older than the
  // library's. Where it returns without staging a live font, drop_fonts_without_files later
  // removes that row from the copy.
  Status user_font(const RestoreFileMapEntry& entry) {
    if (!entry.entity_uuid) {
      warn("restore_file_invalid", "font file entry has no entity UUID", entry, std::nullopt);
      return {};
    }
    const std::string& font = *entry.entity_uuid;
    // Constants stand in for absent columns, so positions 0 to 3 mean the same whatever columns
    // the backup has.
    auto meta = BQ_TRY(copy.prepare(
        fmt::format("SELECT {}, {}, {}, {}\nFROM user_fonts WHERE uuid = ?1",
                    font_stored ? "stored_filename" : "NULL", font_deleted ? "deleted_at" : "NULL",
                    font_updated ? "updated_at" : "0", font_sha ? "sha256" : "NULL")));
    meta.bind(1, font);
    if (!BQ_TRY(meta.step())) {
      warn("restore_file_orphaned", "font file entry references a missing font", entry, font);
      return {};
    }
    const auto stored = BQ_TRY(meta.optional_text(0));
    const auto deleted = BQ_TRY(meta.optional_integer(1));
    const int64_t updated = BQ_TRY(meta.optional_integer(2)).value_or(0);
    const auto sha = BQ_TRY(meta.optional_text(3));
    // A deleted font needs no file. Its row stays in the copy, as the closing pass leaves deleted
    // rows alone.
    if (deleted) return {};
    if (!font_updated) {
      warn("restore_file_invalid", "font metadata has no updated_at", entry, font);
      return {};
    }
    if (sha && !trim_unicode_whitespace(*sha).empty()) {
      // Looks for the same content under another uuid. The font's own uuid is excluded, or
      // restoring over the library it came from would report each font as its own duplicate.
      auto same = BQ_TRY(library.prepare(
          "SELECT 1 FROM user_fonts WHERE sha256 = ?1 AND deleted_at IS NULL AND uuid != ?2 "
          "LIMIT 1"));
      same.bind_all(*sha, font);
      if (BQ_TRY(same.step())) {
        warn("font_duplicate_sha256", "font with the same SHA-256 already exists", entry, font);
        auto drop = BQ_TRY(copy.prepare("DELETE FROM user_fonts WHERE uuid = ?1"));
        drop.bind(1, font);
        return drop.run();
      }
    }
    auto local =
        BQ_TRY(library.prepare("SELECT updated_at, deleted_at FROM user_fonts WHERE uuid = ?1"));
    local.bind(1, font);
    // Only a strictly older backup row gives way: 40 against a local 50 stops here, 50 against 50
    // goes on. A font the library does not know also goes on.
    if (BQ_TRY(local.step()) && updated < BQ_TRY(local.integer(0))) return {};
    if (!stored) {
      warn("restore_file_invalid", "font metadata has no stored filename", entry, font);
      return {};
    }
    auto target =
        stored_name_path(data_dir, "UserFonts", *stored, "invalid user font stored filename");
    if (!target) {
      warn("restore_file_invalid", target.error().display(), entry, font);
      return {};
    }
    if (stage(entry, *target, font)) restored_fonts.insert(font);
    return {};
  }

  void theme_asset(const RestoreFileMapEntry& entry) {
    if (!entry.entity_uuid) {
      warn("restore_file_invalid", "theme asset entry has no file name", entry, std::nullopt);
      return;
    }
    // For this kind entity_uuid carries a file name, so it passes the same name checks as a stored
    // font.
    auto target = stored_name_path(data_dir, "ReaderThemeAssets", *entry.entity_uuid,
                                   "invalid reader theme asset filename");
    if (!target) {
      warn("restore_file_invalid", target.error().display(), entry, std::nullopt);
      return;
    }
    stage(entry, *target, std::nullopt);
  }

  // The entry's entity_uuid is the image's hash and must equal its sha256. The later digest check
  // therefore also proves that the bytes fit the name they are stored under.
  void default_cover(const RestoreFileMapEntry& entry) {
    if (!entry.entity_uuid) return;
    if (!is_lower_hex_64(*entry.entity_uuid) || entry.sha256 != *entry.entity_uuid) {
      warn("restore_file_invalid", "invalid default cover image hash", entry, std::nullopt);
      return;
    }
    stage(entry, covers::default_cover_image_path(data_dir, *entry.entity_uuid), std::nullopt);
  }

  // Requiring a UUID form keeps separators out of the file name built here, and guarantees that
  // entity_uuid is set when the staging step compares it with the manifest id. Other entries are
  // passed over without a warning.
  void theme_package(const RestoreFileMapEntry& entry) {
    if (!entry.entity_uuid || !parses_as_uuid(*entry.entity_uuid)) return;
    stage(entry, data_dir / "ReaderThemePackages" / (*entry.entity_uuid + ".bqtheme"),
          std::nullopt);
  }

  Status drop_fonts_without_files() {
    if (!BQ_TRY(table_exists(copy, "main", "user_fonts"))) return {};
    std::vector<std::string> drop;
    {
      // Deleted rows are left out because they legitimately have no file. The uuids are collected
      // first so that the query is finished before rows are removed.
      auto stmt =
          BQ_TRY(copy.prepare(fmt::format("SELECT uuid FROM user_fonts{} ORDER BY uuid",
                                          font_deleted ? " WHERE deleted_at IS NULL" : "")));
      while (BQ_TRY(stmt.step())) {
        std::string uuid = BQ_TRY(stmt.text(0));
        if (!restored_fonts.contains(uuid)) drop.push_back(std::move(uuid));
      }
    }
    auto del = BQ_TRY(copy.prepare("DELETE FROM user_fonts WHERE uuid = ?1"));
    for (const auto& uuid : drop) {
      // One statement serves the whole list, and SQLite refuses new bindings on a statement that
      // has not been reset after a step.
      BQ_CHECK(del.reset());
      del.bind(1, uuid);
      BQ_CHECK(del.run());
    }
    return {};
  }
};

// Any obstacle to reading, a missing file included, gives false rather than an error, and the file
// is then staged normally. The size is compared before hashing, so a differing length costs no
// read.
Result<bool> holds_same_bytes(const fs::path& target, const RestoreFileMapEntry& entry) {
  std::error_code ec;
  // symlink_status does not follow links, so a link at the target never counts as the file itself,
  // even if it leads to equal bytes.
  const auto status = fs::symlink_status(target, ec);
  if (ec || !fs::is_regular_file(status) || fs::file_size(target, ec) != entry.size_bytes || ec) {
    return false;
  }
  const int fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  auto digest = sha256_hex_of_reader(fd);  // closes fd
  return digest && *digest == entry.sha256;
}

// The path is a rejected copy and the caller already has an error to return, so a failed removal
// must not replace it.
Status remove_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
  return {};
}

}  // namespace

// Ends in one of three ways: the target is noted as already in place, a checked copy is handed to
// staging, or an error is returned. The target itself is not written here. For kind
// reader_theme_package the caller must have set entity_uuid.
Status verify_and_stage_restore_file(RestoreStaging& staging, const ar::ArchiveIndex& archive,
                                     const RestoreFileMapEntry& entry, const fs::path& target) {
  // Claiming comes first, so a second entry for the same target fails even when its bytes are
  // equal.
  if (!staging.claim(target)) return fail("duplicate restore destination " + target.string());
  // A target that already holds these very bytes needs nothing installed:
  // restoring an archive over the library it came from rewrites nothing.
  if (BQ_TRY(holds_same_bytes(target, entry))) {
    staging.add_in_place(target);
    return {};
  }
  // Copies are named by the number staged so far: with three staged, the next is "3". A failed
  // copy is not counted, so its name is used again, and O_TRUNC then clears whatever it left.
  const fs::path copy = staging.incoming_dir() / std::to_string(staging.staged().size());
  const ar::ArchiveEntry* found = ar::find_entry_by_name(archive, entry.archive_path);
  if (found == nullptr || found->is_directory) {
    return fail(Error("missing restore archive entry " + entry.archive_path));
  }
  // A cheap check on the archive's own index that stops a mismatch before anything is unpacked.
  if (found->uncompressed_size != entry.size_bytes) return fail("restore file size mismatch");

  std::error_code ec;
  fs::create_directories(copy.parent_path(), ec);
  // If creating the directory failed, the open is not tried and ec holds the cause; otherwise
  // errno does.
  const int fd = ec ? -1 : ::open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    const Error cause = ec ? Error::from_error_code(ec) : Error::from_errno(errno);
    return fail(cause.context("cannot create restored file " + copy.string()));
  }
  Sha256 digest;
  // Each chunk is hashed and written in the same pass, so the copy need not be read again. A write
  // error is returned from the callback and surfaces in copied.
  auto copied = ar::materialize_entry_to(
      archive, found->index, nullptr, nullptr, [&](std::span<const std::uint8_t> chunk) -> Status {
        digest.update(chunk);
        if (const int err = write_all_fd(fd, chunk); err != 0) {
          return fail(Error::from_errno(err).context("failed to write whole buffer"));
        }
        return {};
      });
  // The installation flushes all staged copies at once.
  ::close(fd);
  if (!copied) return fail(copied.error());
  if (digest.finish_hex() != entry.sha256) {
    remove_quietly(copy);
    return fail("restore file sha256 mismatch");
  }
  if (entry.kind == "reader_theme_package") {
    // A matching hash only shows that the bytes are those recorded. A package must also open as
    // one, and its manifest must carry the id that its file name is built from.
    auto package = theme_packages::open_theme_package_file(copy).and_then(
        [](const std::string& bytes) { return theme_packages::read_theme_package_zip(bytes); });
    if (!package) {
      remove_quietly(copy);
      return fail(package.error());
    }
    if (package->manifest.id != *entry.entity_uuid) {
      remove_quietly(copy);
      return fail("restored theme package id mismatch");
    }
  }
  // Reached only after all checks, so staging holds no rejected copy.
  staging.add_staged(copy, target);
  return {};
}

Result<FileReconciliation> reconcile_restore_files(const std::vector<RestoreFileMapEntry>& entries,
                                                   db::Connection& copy, db::Connection& library,
                                                   const fs::path& data_dir,
                                                   const ar::ArchiveIndex& archive,
                                                   RestoreStaging& staging) {
  Reconciler r{copy, library, data_dir, archive, staging, {}, {}};
  // The columns are looked up once, before the loop, because user_font and the closing pass both
  // build their queries from these flags.
  if (BQ_TRY(table_exists(copy, "main", "user_fonts"))) {
    const auto columns = BQ_TRY(table_columns(copy, "main", "user_fonts"));
    r.font_stored = has_column(columns, "stored_filename");
    r.font_sha = has_column(columns, "sha256");
    r.font_deleted = has_column(columns, "deleted_at");
    r.font_updated = has_column(columns, "updated_at");
  }
  // An entry of a kind not named here is ignored without a warning.
  for (const auto& entry : entries) {
    if (entry.kind == "book_source" || entry.kind == "cover") {
      BQ_CHECK(r.book_file(entry));
    } else if (entry.kind == "user_font") {
      BQ_CHECK(r.user_font(entry));
    } else if (entry.kind == "reader_theme_asset") {
      r.theme_asset(entry);
    } else if (entry.kind == "default_cover_image") {
      r.default_cover(entry);
    } else if (entry.kind == "reader_theme_package") {
      r.theme_package(entry);
    }
  }
  BQ_CHECK(r.drop_fonts_without_files());
  BQ_CHECK(r.settle_book_files());
  return std::move(r.result);
}

}  // namespace bq::services::data_export::restore
