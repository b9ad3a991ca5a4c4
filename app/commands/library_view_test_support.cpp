#include "app/commands/library_view_test_support.h"

#include "app/state/change_events.h"
#include "core/library/queries/library_rows_test_support.h"

namespace bq::app::testing {

void LibraryViewTest::SetUp() {
  CommandTest::SetUp();
  manage_states();
  exec(
      R"(INSERT OR REPLACE INTO settings(key, value) VALUES('cloud.sync.provider_preset', 'webdav'))");
}

namespace rows = library::queries::test_support;

void LibraryViewTest::exec(std::string_view sql) {
  auto guard = state_->main_db.lock();
  rows::exec_sql(*guard, sql);
}

int64_t LibraryViewTest::count(std::string_view sql) {
  auto guard = state_->main_db.lock();
  return rows::count_sql(*guard, sql);
}

void LibraryViewTest::add_book(std::string_view uuid, std::string_view title, int64_t added_at,
                               std::optional<std::string_view> author, int64_t size, bool pinned) {
  auto guard = state_->main_db.lock();
  rows::insert_book(*guard, uuid, title, added_at, size, pinned, author);
}

void LibraryViewTest::add_read(std::string_view book_uuid, int64_t last_read_at) {
  auto guard = state_->main_db.lock();
  rows::insert_read(*guard, book_uuid, last_read_at);
}

void LibraryViewTest::add_folder(std::string_view uuid, std::string_view name, int64_t created_at) {
  auto guard = state_->main_db.lock();
  rows::insert_folder(*guard, uuid, name, created_at);
}

void LibraryViewTest::file_book(std::string_view book_uuid, std::string_view folder_uuid) {
  auto guard = state_->main_db.lock();
  rows::insert_membership(*guard, book_uuid, folder_uuid);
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
