// Shared set-up of the book import tests: a data directory in a temporary
// folder with data.db (schema applied) and helpers that stage books.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/db/connection.h"
#include "core/db/schema.h"
#include "core/services/books/drain.h"
#include "core/services/books/enqueue.h"
#include "testing/archive/zip_writer.h"

namespace bq::books::test_support {

namespace fs = std::filesystem;
namespace zt = formats::archive::testing;

// An EPUB 3 with one chapter; `manifest_items` and `files` add items (a
// cover image, say) to the package.
inline std::string epub_book(const std::string& title, const std::string& author,
                             const std::string& manifest_items = "",
                             const std::vector<std::pair<std::string, std::string>>& files = {}) {
  // Title, author and manifest items are pasted in as XML without escaping, so a caller who wants
  // an ampersand in a title must pass "&amp;".
  const std::string opf =
      "<?xml version=\"1.0\"?><package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\" "
      "unique-identifier=\"id\"><metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
      "<dc:identifier id=\"id\">x</dc:identifier><dc:title>" +
      title + "</dc:title><dc:creator>" + author +
      "</dc:creator><dc:language>en</dc:language></metadata><manifest><item id=\"c\" "
      "href=\"c.xhtml\" media-type=\"application/xhtml+xml\"/>" +
      manifest_items + "</manifest><spine><itemref idref=\"c\"/></spine></package>";
  const std::string container =
      "<?xml version=\"1.0\"?><container version=\"1.0\" "
      "xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\"><rootfiles><rootfile "
      "full-path=\"OEBPS/content.opf\" media-type=\"application/oebps-package+xml\"/>"
      "</rootfiles></container>";
  // container.xml names the package at OEBPS/content.opf, and hrefs in it are relative to that
  // folder, which is why "c.xhtml" is stored as "OEBPS/c.xhtml". An item added with href
  // "cover.png" therefore needs its file under "OEBPS/cover.png".
  std::vector<std::pair<std::string, std::string>> entries = {
      {"META-INF/container.xml", container},
      {"OEBPS/content.opf", opf},
      {"OEBPS/c.xhtml", "<html><body><p>Text of " + title + "</p></body></html>"}};
  entries.insert(entries.end(), files.begin(), files.end());
  auto image = zt::make_epub(entries);
  return std::string(image.bytes.begin(), image.bytes.end());
}

inline std::string small_epub(const std::string& title, const std::string& author = "An Author") {
  return epub_book(title, author);
}

// Gives each test its own data directory and an open connection to a database with the schema
// applied. A test usually calls enqueue_file, which stages the bytes and queues the import, and
// then checks the rows with text() and integer(). A failed assertion in SetUp keeps the test body
// from running, so tests can rely on conn_.
class BookImportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = tmp_.path() / "data";
    fs::create_directories(dir_ / "src" / "incoming");
    auto conn = open_database_connection(dir_ / "data.db");
    ASSERT_TRUE(conn) << conn.error().chain();
    conn_ = std::move(*conn);
    // Durability is not under test; this keeps the schema set-up quick.
    ASSERT_TRUE(conn_.exec("PRAGMA synchronous = OFF"));
    auto st = db::initialize_library_schema(conn_);
    ASSERT_TRUE(st) << st.error().chain();
  }

  // Writes `bytes` under src/incoming and returns its absolute path.
  fs::path stage(const std::string& name, const std::string& bytes) {
    fs::path path = dir_ / "src" / "incoming" / name;
    fs::create_directories(path.parent_path());
    // The temporary stream is closed at the end of this statement, so the bytes are in the file
    // before the path is handed out.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  // The original name is passed apart from the staged path, so a test can import a file under a
  // name other than the one it has on disk.
  BookIngestInput input_for(const fs::path& staged, const std::string& original) {
    BookIngestInput input;
    input.source_kind = "local";
    input.app_directory = dir_.string();
    input.incoming_source_path = staged.string();
    input.original_filename = original;
    return input;
  }

  // Stages one file and enqueues it as a local import; returns the book uuid.
  std::string enqueue_file(const std::string& staged_name, const std::string& bytes,
                           const std::string& original) {
    // The choices list has one element to match the single input.
    auto result =
        enqueue_book_import(runtime_, conn_, {input_for(stage(staged_name, bytes), original)},
                            "local", 100, {ImportSyncChoice::kUnset});
    EXPECT_TRUE(result) << result.error().chain();
    // An empty uuid means that nothing was queued. Only a failed call is reported as a test
    // failure here; a result without jobs is left for the caller to notice.
    if (!result || result->jobs.empty()) return {};
    return result->jobs[0].book_uuid;
  }

  // Reads one text value. A missing row and a NULL column both come back as nullopt, so a test
  // that must tell them apart needs a count as well. A failed query also gives nullopt, but marks
  // the test as failed.
  std::optional<std::string> text(const std::string& sql) {
    auto v =
        db::query_optional<std::optional<std::string>>(conn_, sql, &db::Statement::optional_text);
    EXPECT_TRUE(v) << sql << ": " << v.error().chain();
    return v && *v ? **v : std::nullopt;
  }
  // Follows text(), so a stored 0 stays distinct from NULL or no row.
  std::optional<int64_t> integer(const std::string& sql) {
    auto v =
        db::query_optional<std::optional<int64_t>>(conn_, sql, &db::Statement::optional_integer);
    EXPECT_TRUE(v) << sql << ": " << v.error().chain();
    return v && *v ? **v : std::nullopt;
  }
  // The assertion leaves only this helper: after a failure the calling test goes on unless it
  // checks for it.
  void exec(const std::string& sql) {
    auto st = conn_.exec(sql);
    ASSERT_TRUE(st) << sql << ": " << st.error().chain();
  }

  // Declared first so that it is destroyed last: the connection is gone before the directory
  // holding data.db is removed.
  zt::TempDir tmp_;
  fs::path dir_;
  db::Connection conn_;
  BookImportRuntimeState runtime_;
};

}  // namespace bq::books::test_support
