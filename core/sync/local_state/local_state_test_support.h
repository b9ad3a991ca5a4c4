// Library databases for the tests of the sync bookkeeping: in memory, or in
// a file of its own for tests that race several connections.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/db/connection.h"
#include "core/db/schema.h"
#include "core/domain/reading_session_slice_entry.h"

namespace bq::sync::local_state::test_support {

// The slice of 2026-01-01 of one reading session of `book` on `device`.
inline domain::CloudReadingSessionSliceEntry session_slice(std::string book, std::string device,
                                                           int64_t started_at, int64_t read_seconds,
                                                           int64_t updated_at) {
  domain::CloudReadingSessionSliceEntry slice;
  slice.session_uuid = "22222222-2222-4222-8222-222222222222";
  slice.local_date = "2026-01-01";
  slice.uuid = slice.session_uuid + ":" + slice.local_date;
  slice.book_uuid = std::move(book);
  slice.device_uuid = std::move(device);
  slice.started_at = started_at;
  slice.read_seconds = read_seconds;
  slice.session_count = 1;
  slice.updated_at = updated_at;
  return slice;
}

// The statement that stores `slice` as a row of the library.
inline std::string insert_session_slice_sql(const domain::CloudReadingSessionSliceEntry& slice) {
  return fmt::format(
      "INSERT INTO book_reading_session_slices (uuid, session_uuid, book_uuid, device_uuid, "
      "local_date, started_at, read_seconds, estimated_chars, counts_as_session, updated_at) "
      "VALUES ('{}', '{}', '{}', '{}', '{}', {}, {}, 0, 1, {})",
      slice.uuid, slice.session_uuid, slice.book_uuid, slice.device_uuid, slice.local_date,
      slice.started_at, slice.read_seconds, slice.updated_at);
}

// A connection to a database file as concurrent runs open it: write-ahead
// log, waiting up to ten seconds for the write lock.
inline db::Connection open_wal_database(const std::filesystem::path& path) {
  auto conn = db::Connection::open(path);
  EXPECT_TRUE(conn);
  EXPECT_TRUE(db::set_wal_journal_mode(*conn));
  EXPECT_TRUE(conn->set_busy_timeout_ms(10000));
  return std::move(*conn);
}

class DatabaseTest : public ::testing::Test {
 protected:
  // Chooses a storage provider, so that local changes record sync intents.
  void configure_sync_provider() {
    exec(
        "INSERT OR REPLACE INTO settings(key, value) VALUES('cloud.sync.provider_preset', "
        "'\"webdav\"')");
  }
  void exec(std::string_view sql) {
    auto status = conn_.exec(sql);
    ASSERT_TRUE(status) << status.error().message << " in " << sql;
  }
  int64_t integer(std::string_view sql) {
    auto stmt = conn_.prepare(sql);
    EXPECT_TRUE(stmt) << sql;
    EXPECT_TRUE(*stmt->step()) << sql;
    return *stmt->integer(0);
  }
  std::optional<std::string> text(std::string_view sql) {
    auto stmt = conn_.prepare(sql);
    EXPECT_TRUE(stmt) << sql;
    if (!*stmt->step()) return std::nullopt;
    return *stmt->optional_text(0);
  }

  db::Connection conn_;
};

class LocalStateTest : public DatabaseTest {
 protected:
  void SetUp() override {
    auto conn = db::Connection::open_in_memory();
    ASSERT_TRUE(conn);
    conn_ = std::move(*conn);
    ASSERT_TRUE(db::initialize_library_schema(conn_));
  }
};

class FileDatabaseTest : public DatabaseTest {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "bq_local_state_XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    conn_ = open();
    ASSERT_TRUE(db::initialize_library_schema(conn_));
  }
  void TearDown() override {
    conn_ = db::Connection();
    std::filesystem::remove_all(dir_);
  }
  std::filesystem::path database_path() const { return dir_ / "data.db"; }
  db::Connection open() { return open_wal_database(database_path()); }

  std::filesystem::path dir_;
};

}  // namespace bq::sync::local_state::test_support
