// A fresh in-memory library with its schema and an in-memory secret store.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "core/db/connection.h"
#include "core/db/rows/settings/settings_rows.h"
#include "core/services/settings/settings_store.h"
#include "testing/secrets/memory_secret_store.h"

namespace bq::settings::test_support {

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override { fresh_library(); }
  // A new library and an empty secret store.
  void fresh_library();

  SettingsStore store() { return SettingsStore{conn_, secrets_}; }
  void exec(std::string_view sql);
  int64_t integer(std::string_view sql);
  std::string text(std::string_view sql);
  // Selects a synchronisation provider, so that local changes record intents.
  void select_sync_provider();
  // Stores VALUE for setting KEY through the settings service, as the
  // settings page does (at time 10).
  void set(std::string_view key, std::string_view value);

  db::Connection conn_;
  bq::testing::MemorySecretStore secrets_;
};

}  // namespace bq::settings::test_support
