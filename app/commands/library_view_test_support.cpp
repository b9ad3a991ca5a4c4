#include "app/commands/library_view_test_support.h"

#include <fmt/format.h>

#include "app/state/change_events.h"

namespace bq::app::testing {

void LibraryViewTest::SetUp() {
  CommandTest::SetUp();
  manage_states();
  exec(
      R"(INSERT OR REPLACE INTO settings(key, value) VALUES('cloud.sync.provider_preset', 'webdav'))");
}

void LibraryViewTest::exec(std::string_view sql) {
  auto guard = state_->main_db.lock();
  auto st = guard->exec(sql);
  ASSERT_TRUE(st) << sql << ": " << st.error().chain();
}

int64_t LibraryViewTest::count(std::string_view sql) {
  auto guard = state_->main_db.lock();
  auto v = db::query_optional<int64_t>(*guard, sql, &db::Statement::integer);
  EXPECT_TRUE(v && *v) << sql;
  return v && *v ? **v : -1;
}

void LibraryViewTest::add_book(std::string_view uuid, std::string_view title, int64_t added_at,
                               std::optional<std::string_view> author, int64_t size, bool pinned) {
  auto guard = state_->main_db.lock();
  auto stmt = guard->prepare(
      "INSERT INTO books(uuid, title, path, author, size, is_pinned, added_at, updated_at) "
      "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?7)");
  ASSERT_TRUE(stmt);
  stmt->bind_all(uuid, title, fmt::format("books/{}.epub", uuid), author, size, pinned, added_at);
  auto st = stmt->run();
  ASSERT_TRUE(st) << st.error().chain();
}

void LibraryViewTest::add_read(std::string_view book_uuid, int64_t last_read_at) {
  auto guard = state_->main_db.lock();
  auto stmt = guard->prepare(
      "INSERT INTO book_stats(book_uuid, last_read_at, updated_at) VALUES(?1, ?2, ?2)");
  ASSERT_TRUE(stmt);
  stmt->bind_all(book_uuid, last_read_at);
  auto st = stmt->run();
  ASSERT_TRUE(st) << st.error().chain();
}

void LibraryViewTest::add_folder(std::string_view uuid, std::string_view name, int64_t created_at) {
  auto guard = state_->main_db.lock();
  auto stmt = guard->prepare(
      "INSERT INTO book_folders(uuid, name, created_at, updated_at) VALUES(?1, ?2, ?3, ?3)");
  ASSERT_TRUE(stmt);
  stmt->bind_all(uuid, name, created_at);
  auto st = stmt->run();
  ASSERT_TRUE(st) << st.error().chain();
}

void LibraryViewTest::file_book(std::string_view book_uuid, std::string_view folder_uuid) {
  auto guard = state_->main_db.lock();
  auto stmt = guard->prepare(
      "INSERT INTO book_folder_memberships(book_uuid, folder_uuid, updated_at) VALUES(?1, ?2, 1)");
  ASSERT_TRUE(stmt);
  stmt->bind_all(book_uuid, folder_uuid);
  auto st = stmt->run();
  ASSERT_TRUE(st) << st.error().chain();
}

std::vector<nlohmann::json> LibraryViewTest::take_change_notices() {
  std::vector<nlohmann::json> out;
  for (const auto& event : app_->take_events()) {
    if (event.event == kCoreDomainChangesEvent) out.push_back(nlohmann::json(event.payload));
  }
  for (auto& payload : out) payload = payload.at("changes");
  return out;
}

nlohmann::json LibraryViewTest::ok(const std::string& name, nlohmann::json payload) {
  auto reply = call(name, std::move(payload));
  EXPECT_TRUE(reply.dispatched) << name;
  EXPECT_TRUE(reply.ok) << name << ": " << reply.json;
  auto parsed = nlohmann::json::parse(reply.json, nullptr, false);
  EXPECT_FALSE(parsed.is_discarded()) << reply.json;
  return parsed;
}

std::string LibraryViewTest::error(const std::string& name, nlohmann::json payload) {
  auto reply = call(name, std::move(payload));
  EXPECT_TRUE(reply.dispatched) << name;
  EXPECT_FALSE(reply.ok) << name << ": " << reply.json;
  auto parsed = nlohmann::json::parse(reply.json, nullptr, false);
  if (!parsed.is_string()) {
    ADD_FAILURE() << "error reply is not a string: " << reply.json;
    return reply.json;
  }
  return parsed.get<std::string>();
}

}  // namespace bq::app::testing
