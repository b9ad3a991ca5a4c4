/*
 * Builds the library and the secret store that a settings test runs against, and gives the test
 * helpers that report a failed statement themselves. Settings can be written through the settings
 * service or by plain SQL on the same connection, and the scalar queries read either back.
 */
#include "testing/settings/settings_test_support.h"

#include "core/db/schema.h"
#include "core/services/settings/settings_service.h"

namespace bq::settings::test_support {

void SettingsTest::fresh_library() {
  secrets_ = bq::testing::MemorySecretStore();
  auto conn = db::Connection::open_in_memory();
  ASSERT_TRUE(conn) << conn.error().display();
  conn_ = std::move(*conn);
  auto schema = db::initialize_library_schema(conn_);
  ASSERT_TRUE(schema) << schema.error().display();
}

void SettingsTest::set(std::string_view key, std::string_view value) {
  auto updated = update_setting_value(store(), key, value, 10);
  ASSERT_TRUE(updated) << key << ": " << updated.error().display();
}

void SettingsTest::exec(std::string_view sql) {
  auto st = conn_.exec(sql);
  ASSERT_TRUE(st) << st.error().display();
}

int64_t SettingsTest::integer(std::string_view sql) {
  // The outer value tells whether the query ran, the inner one whether it gave a row. With either
  // missing, the test is marked failed but goes on with -1.
  auto value = db::query_optional<int64_t>(conn_, sql, &db::Statement::integer);
  EXPECT_TRUE(value && *value) << sql;
  return value && *value ? **value : -1;
}

std::string SettingsTest::text(std::string_view sql) {
  auto value = db::query_optional<std::string>(conn_, sql, &db::Statement::text);
  EXPECT_TRUE(value && *value) << sql;
  return value && *value ? **value : std::string("<none>");
}

void SettingsTest::select_sync_provider() {
  exec("UPDATE settings SET value = 'webdav' WHERE key = 'cloud.sync.provider_preset'");
}

}  // namespace bq::settings::test_support
