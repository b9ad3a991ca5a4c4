// Test devices for the pass: a data directory with its library, the
// library host (with the steps it does not offer yet filled in) and an
// engine on a shared storage provider.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/db/connection.h"
#include "core/db/schema.h"
#include "core/services/cloud_sync/activity/activity_log.h"
#include "core/services/cloud_sync/host/library_sync_host.h"
#include "core/services/cloud_sync/scan/forwarding_sync_host.h"
#include "core/services/cloud_sync/scan/sync_pass.h"
#include "core/sync/local_state/covers/cover_selections.h"
#include "core/sync/local_state/due_intents/intent_claim.h"
#include "core/sync/local_state/intents.h"
#include "core/sync/local_state/local_only.h"
#include "core/sync/log/objects/object_store.h"
#include "core/sync/storage/memory_provider.h"
#include "core/utils/unix_clock.h"

namespace bq::cloud_sync::testing {

namespace fs = std::filesystem;

inline constexpr std::string_view kAccount = "webdav:reader";

// The library host with the faults a test injects: a cancellation and a
// lease that the pass's last heartbeat finds gone.
class DeviceHost : public ForwardingSyncHost {
 public:
  using ForwardingSyncHost::ForwardingSyncHost;

  bool should_stop_early() override { return stop_early; }
  Result<std::optional<CloudBookBufferItem>> claim_buffered_downloads(int64_t now) override {
    if (before_first_claim) std::exchange(before_first_claim, nullptr)();
    auto claimed = inner_.claim_buffered_downloads(now);
    if (claimed && *claimed && stop_after_claims > 0 && --stop_after_claims == 0) {
      stop_early = true;
    }
    return claimed;
  }
  Result<bool> heartbeat_run_lease(std::string_view account_key, std::string_view run_id,
                                   int64_t now, int64_t generation) override {
    if (lose_lease_at_final_heartbeat && !heartbeats_to_pass--) return false;
    return inner_.heartbeat_run_lease(account_key, run_id, now, generation);
  }

  bool stop_early = false;
  // When above 0: the claims of buffered downloads after which the run is
  // asked to stop.
  int stop_after_claims = 0;
  // Run once, before the first claim of a buffered download: the buffer
  // as the run's pull left it.
  std::function<void()> before_first_claim;
  bool lose_lease_at_final_heartbeat = false;
  int heartbeats_to_pass = 0;
};

// One data directory: its library, its host and its engine on the shared
// storage.
struct Device {
  // `clock_ahead`: seconds this device's clock runs ahead of the system's.
  Device(const fs::path& dir, const std::string& name,
         std::shared_ptr<sync::storage::FileBackedStorageProvider> provider,
         int64_t clock_ahead = 0)
      : dir(dir) {
    fs::create_directories(dir);
    auto conn = db::Connection::open(dir / "data.db");
    EXPECT_TRUE(conn);
    EXPECT_TRUE(db::initialize_library_schema(*conn));
    conn->set_default_transaction_kind(db::TransactionKind::kImmediate);
    database = std::make_unique<AppDatabase>(std::move(*conn));
    exec(
        fmt::format("INSERT INTO cloud_sync_state (key, value) VALUES "
                    "('cloud.sync.device_uuid', 'device-{}')",
                    name));
    exec(
        "INSERT OR REPLACE INTO settings (key, value, updated_at) VALUES "
        "('cloud.sync.enabled', '1', 1), ('cloud.sync.provider_preset', 'webdav', 1), "
        "('cloud.sync.provider_account_id', 'reader', 1)");
    exec(
        "INSERT INTO books (uuid, title, path, added_at, updated_at) VALUES "
        "('bk-1', 'One', 'books/one.epub', 1, 1)");
    LibrarySyncHostServices services;
    services.emit = [this](std::string_view event, const nlohmann::ordered_json& payload) {
      events.push_back(fmt::format("{} {}", event, payload.dump()));
    };
    // The command layer's reply object, in short: the code and the sentence.
    services.error_reply = [](const Error& error) {
      return nlohmann::ordered_json{{"code", error.code}, {"message", error.display()}};
    };
    services.activity_log = &activity;
    services.discard_cover_thumbnails = [this](std::string_view book_uuid) {
      discarded_thumbnails.emplace_back(book_uuid);
    };
    // Restored books are only noted here, each with the queued import job
    // the import queue would hold: the import itself is not part of the pass.
    services.queue_buffered_imports = [this](db::Connection& conn,
                                             const std::vector<std::string>& books, const fs::path&,
                                             int64_t now) -> Result<std::function<void()>> {
      for (const std::string& book : books) {
        BQ_CHECK(conn.exec(fmt::format(
            "INSERT OR REPLACE INTO book_import_jobs(uuid, book_uuid, source_kind, input_json, "
            "status, queued_at, updated_at) VALUES ('job-{0}', '{0}', 'cloud_buffer', '{{}}', "
            "'queued', {1}, {1})",
            book, now)));
      }
      queued_imports.insert(queued_imports.end(), books.begin(), books.end());
      return std::function<void()>();
    };
    if (clock_ahead != 0) {
      services.clock = [clock_ahead] {
        return static_cast<int64_t>(unix_now_secs()) + clock_ahead;
      };
    }
    library_host = std::make_unique<LibrarySyncHost>(*database, dir, std::move(services));
    host = std::make_unique<DeviceHost>(*library_host);
    auto state = sync::engine::FileBackedV3StateStore::open(dir / "data.db", std::string(kAccount));
    EXPECT_TRUE(state) << state.error().display();
    engine = std::make_unique<sync::engine::FileBackedV3Store>(
        sync::engine::FileBackedV3Store::open(
            "writer-" + name, "epoch-" + name, provider,
            std::shared_ptr<sync::engine::FileBackedV3StateStore>(std::move(*state)))
            .value());
    objects = std::make_unique<sync::log::objects::FileBackedV3ObjectStore>(
        dir / "cloud-cache", kAccount, *provider, domain::CloudSyncProviderPresetId::Webdav);
  }

  void exec(std::string_view sql) {
    auto guard = database->lock();
    auto status = guard->exec(sql);
    ASSERT_TRUE(status) << status.error().display() << " in " << sql;
  }
  int64_t count(std::string_view sql) {
    auto guard = database->lock();
    auto v = db::query_optional<int64_t>(*guard, sql, &db::Statement::integer);
    EXPECT_TRUE(v) << sql;
    return v && *v ? **v : -1;
  }
  std::string text(std::string_view sql) {
    auto guard = database->lock();
    auto v = db::query_optional<std::string>(*guard, sql, &db::Statement::text);
    return v && *v ? **v : "(none)";
  }

  Result<CloudSyncRunResult> run(std::optional<std::string> reason = "manual",
                                 std::vector<std::string> intents = {},
                                 bool requires_scan = false) {
    CloudSyncPassInputs in{*host,
                           *engine,
                           *objects,
                           "reader",
                           ScanClaim{std::move(intents), std::move(reason), requires_scan},
                           std::string(kAccount),
                           std::nullopt,
                           std::nullopt};
    return run_cloud_sync_pass(in);
  }

  // A due run as the back end makes it: the claim chooses the intents of
  // the next action, and the pass runs them when it says "run_now". None
  // when the claim answered otherwise (its next action in `last_claim`).
  Result<std::optional<CloudSyncRunResult>> due_run() {
    {
      auto guard = database->lock();
      const int64_t now = library_host->now_unix_seconds();
      last_claim = BQ_TRY(sync::local_state::claim_due_cloud_sync_intents(
          *guard, {std::string(kAccount), now, true, true}));
    }
    if (last_claim.next_action.kind != "run_now") return std::optional<CloudSyncRunResult>();
    CloudSyncPassInputs in{
        *host,
        *engine,
        *objects,
        "reader",
        ScanClaim{last_claim.intent_ids, last_claim.reason, last_claim.requires_scan},
        std::string(kAccount),
        last_claim.run_id,
        last_claim.focus_entity_key};
    return std::optional<CloudSyncRunResult>(BQ_TRY(run_cloud_sync_pass(in)));
  }

  fs::path dir;
  sync::local_state::CloudSyncIntentClaim last_claim;
  std::unique_ptr<AppDatabase> database;
  CloudSyncActivityLog activity;
  std::vector<std::string> events;
  std::vector<std::string> discarded_thumbnails;
  std::vector<std::string> queued_imports;
  std::unique_ptr<LibrarySyncHost> library_host;
  std::unique_ptr<DeviceHost> host;
  std::unique_ptr<sync::engine::FileBackedV3Store> engine;
  std::unique_ptr<sync::log::objects::FileBackedV3ObjectStore> objects;
};

// The intents of the user's work still waiting for a run: the periodic
// checks and the remote log's own maintenance are left aside.
inline constexpr std::string_view kUnsettledIntents =
    "status IN ('pending', 'running') AND reason NOT IN ('background_head_check', "
    "'foreground_idle_head_check', 'background_scan', 'retention', 'orphan_gc', 'checkpoint', "
    "'content_gc', 'maintenance', 'maintenance_gc')";

// A manual sync asked for at `now`, as the Sync button records it.
inline void ask_for_manual_sync(Device& d, int64_t now) {
  auto guard = d.database->lock();
  sync::local_state::LocalChangeIntent manual;
  manual.reason = "manual";
  manual.requires_scan = true;
  manual.coalesce_key = "full";
  manual.now = now;
  EXPECT_TRUE(sync::local_state::record_local_change_intent(*guard, manual));
}

// A library as a user leaves it before the first sync: `count` books with
// their files and manual covers, a highlight and a reading place on the
// first `annotated` of them, recorded the way the library records them (an
// intent per change), and a manual sync asked for. Every intent is due at
// once.
inline void add_annotated_books(Device& d, int count, int annotated) {
  const int64_t now = d.library_host->now_unix_seconds();
  fs::create_directories(d.dir / "books");
  fs::create_directories(d.dir / "covers");
  d.exec("DELETE FROM books");
  d.exec(
      "INSERT OR IGNORE INTO cloud_devices (device_uuid, device_name, created_at, updated_at, "
      "last_seen_at) VALUES ('device-a', 'Desk', 1, 1, 1)");
  for (int i = 0; i < count; ++i) {
    const std::string book = fmt::format("sb-{:04}", i);
    std::ofstream(d.dir / "books" / (book + ".epub"), std::ios::binary) << "PK\x03\x04 " << book;
    std::ofstream(d.dir / "covers" / (book + ".png"), std::ios::binary)
        << std::string("\x89PNG\r\n\x1a\n", 8) << "cover " << book;
    d.exec(fmt::format(
        "INSERT INTO books (uuid, title, path, added_at, updated_at, cover_path, cover_mime, "
        "cover_source_type) VALUES ('{0}', 'Book {0}', 'books/{0}.epub', 1, 1, "
        "'covers/{0}.png', 'image/png', 'manual')",
        book));
    {
      auto guard = d.database->lock();
      EXPECT_TRUE(sync::local_state::save_book_cover_selection(*guard, book, 3));
    }
    if (i >= annotated) continue;
    d.exec(fmt::format(
        "INSERT INTO book_highlights (uuid, book_uuid, cfi_range, text, color, created_at, "
        "updated_at) VALUES ('h-{0}', '{0}', 'epubcfi(/6/2!/4/2)', 'mark', 'yellow', {1}, {1})",
        book, now));
    d.exec(fmt::format(
        "INSERT INTO book_reading_positions (book_uuid, device_uuid, last_read_at, last_cfi, "
        "last_percentage, updated_at) VALUES ('{0}', 'device-a', {1}, 'epubcfi(/6/10)', 0.5, {1})",
        book, now));
    auto guard = d.database->lock();
    sync::local_state::LocalChangeIntent highlight;
    highlight.reason = "structured_push";
    highlight.scopes = {"structured"};
    highlight.entity_keys = {"highlight:h-" + book};
    highlight.coalesce_key = "highlights:" + book;
    highlight.now = now;
    EXPECT_TRUE(sync::local_state::record_local_change_intent(*guard, highlight));
    sync::local_state::LocalChangeIntent place;
    place.reason = "reader_progress";
    place.scopes = {"account"};
    place.entity_keys = {"reading_position:" + book + ":device-a"};
    place.coalesce_key = "reader-progress:" + book;
    place.now = now;
    EXPECT_TRUE(sync::local_state::record_local_change_intent(*guard, place));
    EXPECT_TRUE(sync::local_state::enqueue_reading_position_upsert(*guard, book, "device-a", now));
  }
  ask_for_manual_sync(d, now);
  d.exec(fmt::format("UPDATE cloud_sync_intents SET earliest_at = {}", now));
}

// Due runs as the back end asks for them until it asks for none; between
// runs time passes until the work due within a minute is due (the periodic
// checks aside), as the window's scheduler would wait for it. Returns the
// number of runs; `log` gets a line per run.
inline int runs_to_settle(Device& d, int max_runs, std::string* log) {
  int runs = 0;
  for (; runs < max_runs; ++runs) {
    const int64_t now = d.library_host->now_unix_seconds();
    d.exec(fmt::format(
        "UPDATE cloud_sync_intents SET earliest_at = {0} WHERE {1} AND earliest_at <= {0} + 60",
        now, kUnsettledIntents));
    auto ran = d.due_run();
    EXPECT_TRUE(ran) << ran.error().chain();
    if (!ran || !*ran) break;
    if (log) {
      *log += fmt::format(
          "run {} ({}): {}; left: {}\n", runs + 1, d.last_claim.reason.value_or(""),
          (*ran)->completion,
          d.text(fmt::format("SELECT group_concat(reason || ' in ' || (earliest_at - {}) || ' s', "
                             "', ') FROM cloud_sync_intents WHERE {}",
                             d.library_host->now_unix_seconds(), kUnsettledIntents)));
    }
  }
  return runs;
}

// Devices A and B of one account on one storage held in memory, in a fresh
// temporary directory that goes with the test.
class TwoDevicesInMemory : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "bq_two_devices_XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    provider_ = std::make_shared<sync::storage::MemoryStorageProvider>();
    a_ = std::make_unique<Device>(root_ / "a", "a", provider_);
    b_ = std::make_unique<Device>(root_ / "b", "b", provider_);
  }
  void TearDown() override {
    a_.reset();
    b_.reset();
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  fs::path root_;
  std::shared_ptr<sync::storage::MemoryStorageProvider> provider_;
  std::unique_ptr<Device> a_;
  std::unique_ptr<Device> b_;
};

}  // namespace bq::cloud_sync::testing
