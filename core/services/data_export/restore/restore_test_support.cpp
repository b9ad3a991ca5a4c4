/*
 * Builds real libraries in a directory and packs them into archives, so that a restore can be
 * tested against files and SQLite data instead of mocks. A TestLibrary opens its database once and
 * keeps that connection; rows and files are added through it and must agree, because the archive
 * builder finds books and fonts by their rows and reads the bytes from disk. The builder copies
 * the database, applies the requested damage, then collects entries and file map together and
 * writes the zip last. Most failures are recorded as test failures.
 */
#include "core/services/data_export/restore/restore_test_support.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "core/db/schema.h"
#include "core/services/data_export/export_helpers.h"
#include "core/utils/sha256.h"
#include "formats/archive/zip_writer.h"

namespace bq::services::data_export::restore::testing {

namespace fs = std::filesystem;
namespace records = ::bq::data_export;

namespace {

// A file that is missing or cannot be opened reads as an empty string, without an error.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace

TestLibrary::TestLibrary(fs::path dir) : dir_(std::move(dir)) {
  fs::create_directories(dir_);
  auto conn = db::Connection::open(dir_ / "data.db");
  EXPECT_TRUE(conn) << conn.error().chain();
  conn_ = std::move(*conn);
  // An immediate transaction takes SQLite's write lock when it begins, so a conflict with another
  // connection shows at the start and not at the first write.
  conn_.set_default_transaction_kind(db::TransactionKind::kImmediate);
  EXPECT_TRUE(db::set_wal_journal_mode(conn_));
  auto schema = db::initialize_library_schema(conn_);
  EXPECT_TRUE(schema) << schema.error().chain();
}

// ASSERT_TRUE needs a function returning void and leaves only this helper; the calling test runs
// on after the recorded failure.
void TestLibrary::exec(const std::string& sql) {
  auto st = conn_.exec(sql);
  ASSERT_TRUE(st) << sql << ": " << st.error().chain();
}

// A step that fails gives "" just like a missing row, and a stored text "NULL" looks the same as a
// null. Values other than null and integers are read as text.
std::string TestLibrary::one(const std::string& sql) {
  auto stmt = conn_.prepare(sql);
  EXPECT_TRUE(stmt) << sql << ": " << stmt.error().chain();
  if (!stmt) return "";
  auto row = stmt->step();
  if (!row || !*row) return "";
  if (stmt->column_type(0) == db::ColumnType::kNull) return "NULL";
  if (stmt->column_type(0) == db::ColumnType::kInteger) return std::to_string(*stmt->integer(0));
  auto text = stmt->text(0);
  return text ? *text : "";
}

void TestLibrary::write(const std::string& relative, const std::string& bytes) {
  const fs::path path = dir_ / relative;
  fs::create_directories(path.parent_path());
  // The temporary stream is closed at the end of the statement, so the bytes can be read back at
  // once. An existing file is replaced.
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string TestLibrary::read(const std::string& relative) const { return slurp(dir_ / relative); }

bool TestLibrary::has(const std::string& relative) const { return fs::exists(dir_ / relative); }

std::map<std::string, std::string> TestLibrary::files() const {
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(dir_)) {
    if (!entry.is_regular_file()) continue;
    const std::string relative = fs::relative(entry.path(), dir_).string();
    // The prefix also covers data.db-wal and data.db-shm, which SQLite changes by itself. Whatever
    // a restore leaves in its staging directory stays in the result, so comparing two results
    // reveals it.
    if (relative.starts_with("data.db") || relative.starts_with(".reader-theme-assets-locks")) {
      continue;
    }
    out[relative] = slurp(entry.path());
  }
  return out;
}

// Book "b1" gets src/b1/b1.source.epub, stored in the row relative to the library. Empty cover
// bytes mean a NULL cover path and the type "none". The values are put into the SQL unescaped, so
// a title must not contain a single quote.
void TestLibrary::add_book(const std::string& uuid, const std::string& title, int64_t updated_at,
                           const std::string& source_bytes, const std::string& cover_bytes) {
  const std::string source = fmt::format("src/{0}/{0}.source.epub", uuid);
  write(source, source_bytes);
  std::string cover = "NULL";
  if (!cover_bytes.empty()) {
    const std::string cover_path = fmt::format("covers/{0}/{0}.cover-x.jpg", uuid);
    write(cover_path, cover_bytes);
    cover = "'" + cover_path + "'";
  }
  exec(fmt::format(
      "INSERT INTO books (uuid, title, path, cover_path, cover_source_type, size, added_at, "
      "updated_at) VALUES ('{}', '{}', '{}', {}, '{}', {}, 100, {})",
      uuid, title, source, cover, cover_bytes.empty() ? "none" : "native", source_bytes.size(),
      updated_at));
}

fs::path write_library_archive(TestLibrary& library, const fs::path& archive,
                               const ArchiveOptions& options) {
  const fs::path snapshot = archive.string() + ".snapshot.db";
  fs::remove(snapshot);
  // VACUUM INTO also picks up committed rows that are still in the write-ahead log, which a plain
  // copy of data.db would miss. It refuses a target that already has content, hence the removal
  // before it.
  library.exec(fmt::format("VACUUM INTO '{}'", snapshot.string()));
  if (!options.snapshot_sql.empty()) {
    auto copy = db::Connection::open(snapshot);
    EXPECT_TRUE(copy && copy->exec(options.snapshot_sql));
  }
  // The changes come before the snapshot is hashed, so the file map describes the altered bytes.
  // If size and bytes are both given, the bytes win.
  if (options.snapshot_size) fs::resize_file(snapshot, *options.snapshot_size);
  if (options.snapshot_bytes) {
    std::ofstream(snapshot, std::ios::binary | std::ios::trunc) << *options.snapshot_bytes;
  }
  std::vector<std::pair<std::string, std::string>> entries;
  std::vector<records::DataExportFileMapEntry> map;
  const auto add = [&](std::string kind, std::optional<std::string> book,
                       std::optional<std::string> entity, const fs::path& path, std::string name) {
    const std::string bytes = slurp(path);
    map.push_back({std::move(kind), std::move(book), std::move(entity), path.string(), name,
                   sha256_hex(bytes), bytes.size()});
    entries.emplace_back(std::move(name), bytes);
  };
  add("database", std::nullopt, std::nullopt, snapshot, "data/data.db");
  {
    auto stmt = library.conn().prepare("SELECT uuid, path, cover_path FROM books ORDER BY uuid");
    while (stmt && *stmt->step()) {
      const std::string uuid = *stmt->text(0);
      const std::string path = *stmt->text(1);
      const auto cover = *stmt->optional_text(2);
      const std::string dir = records::sanitize_archive_name(uuid);
      // A book whose source is not on disk gets neither entry nor map row, but its row stays in
      // the snapshot.
      if (!path.empty() && library.has(path)) {
        add("book_source", uuid, std::nullopt, library.dir() / path,
            "files/books/" + dir + "/" + records::archive_file_name(path, "source"));
      }
      if (cover && library.has(*cover)) {
        add("cover", uuid, std::nullopt, library.dir() / *cover,
            "files/covers/" + dir + "/" + records::archive_file_name(*cover, "cover"));
      }
    }
  }
  {
    auto stmt = library.conn().prepare(
        "SELECT uuid, stored_filename, original_filename FROM user_fonts WHERE deleted_at IS "
        "NULL ORDER BY uuid");
    while (stmt && *stmt->step()) {
      const std::string uuid = *stmt->text(0);
      add("user_font", std::nullopt, uuid, library.dir() / "UserFonts" / *stmt->text(1),
          "files/fonts/" + records::sanitize_archive_name(uuid) + "/" +
              records::archive_file_name(*stmt->text(2), "font"));
    }
  }
  for (const char* dir : {"ReaderThemeAssets", "DefaultCoverImages"}) {
    if (!fs::is_directory(library.dir() / dir)) continue;
    for (const auto& file : fs::directory_iterator(library.dir() / dir)) {
      const std::string name = file.path().filename().string();
      // Theme assets are identified by their full file name, default covers by the name without
      // extension: "a.png" gives "a".
      if (std::string_view(dir) == "ReaderThemeAssets") {
        add("reader_theme_asset", std::nullopt, name, file.path(),
            "files/reader-theme-assets/" + records::sanitize_archive_name(name));
      } else {
        add("default_cover_image", std::nullopt, file.path().stem().string(), file.path(),
            "files/default-cover-images/" + name);
      }
    }
  }
  // Extra entries go into the zip without a row in the generated file map.
  for (auto& extra : options.extra_entries) entries.push_back(extra);
  const auto& file_map = options.file_map ? *options.file_map : map;
  entries.emplace_back("files/file-map.json", records::export_file_map_text(file_map));
  records::DataExportManifest manifest;
  manifest.policy = records::export_policy();
  // Counts the rows of the map that is written, including a replaced one, not the zip's entries.
  manifest.stats.files = file_map.size();
  entries.emplace_back("manifest.json", records::export_manifest_text(manifest));

  const int fd = ::open(archive.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  EXPECT_GE(fd, 0);
  formats::archive::ZipFileWriter writer(fd, {});
  for (const auto& [name, bytes] : entries) EXPECT_TRUE(writer.add_deflated(name, bytes));
  EXPECT_TRUE(writer.finish());
  ::close(fd);
  fs::remove(snapshot);
  return archive;
}

}  // namespace bq::services::data_export::restore::testing
