// A library data directory for the export tests: data.db with the real
// schema, and small helpers to write files and query rows.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/db/connection.h"
#include "core/db/schema.h"

namespace bq::data_export::test_support {

// Gives each test its own temporary directory with an open library in data/data.db. Tests reach it
// through conn_ and data_, and the whole tree is removed afterwards.
class ExportLibraryTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "bq-export-XXXXXX").string();
    // mkdtemp writes the chosen name over the X characters in place, so it needs a mutable string,
    // and root_ is taken from it afterwards.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    data_ = root_ / "data";
    std::filesystem::create_directories(data_);
    auto conn = db::Connection::open(data_ / "data.db");
    ASSERT_TRUE(conn) << conn.error().chain();
    conn_ = std::move(*conn);
    ASSERT_TRUE(conn_.exec("PRAGMA journal_mode = WAL"));
    auto schema = db::initialize_library_schema(conn_);
    ASSERT_TRUE(schema) << schema.error().chain();
  }
  void TearDown() override {
    std::error_code ec;
    // A test may have taken permissions away. They are added back on the root itself, not on what
    // lies below. conn_ is still open here, which does not hinder removal on POSIX systems.
    std::filesystem::permissions(root_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(root_, ec);
  }

  // A failed ASSERT returns from this helper only; the test is marked failed but runs on.
  void exec(const std::string& sql) { ASSERT_TRUE(conn_.exec(sql)) << conn_.last_error().chain(); }

  static void write_file(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  static std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
  }
  // The first column of every row as text ("NULL" for null), joined by ",".
  static std::string column(db::Connection& conn, const std::string& sql) {
    // Errors come back as text, so a broken query shows up in the caller's comparison. Rows 'a'
    // and null give "a,NULL", and no rows give "".
    auto stmt = conn.prepare(sql);
    if (!stmt) return "error: " + stmt.error().chain();
    std::string out;
    bool first = true;
    while (true) {
      auto row = stmt->step();
      if (!row) return "error: " + row.error().chain();
      if (!*row) break;
      if (!first) out += ",";
      first = false;
      auto text = stmt->optional_text(0);
      // A value that cannot be read as text is tried as an integer, which is how count(*) arrives
      // as "0".
      if (!text) {
        auto number = stmt->optional_integer(0);
        out += number && *number ? std::to_string(**number) : "NULL";
      } else {
        out += text->value_or("NULL");
      }
    }
    return out;
  }

  std::filesystem::path root_;
  std::filesystem::path data_;
  db::Connection conn_;
};

}  // namespace bq::data_export::test_support
