// Two devices on one WebDAV server: device A claims its local rows scope by
// scope, commits them through the engine and settles them; device B pulls
// every scope and applies the pages. Afterwards the synchronised tables of
// both libraries hold the same rows, the sync columns left out. Once on
// lighttpd (heads replaced by compare-and-swap), once on rclone
// (conditions ignored), once on the Google mock (no conditional writes:
// the engine moves heads by anchors) and once on the Graph mock
// (If-Match), each device with a drive session of its own.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "core/services/cloud_sync/google_drive_auth/storage_factory.h"
#include "core/services/cloud_sync/host/library_sync_host.h"
#include "core/services/cloud_sync/onedrive_auth/onedrive_storage_factory.h"
#include "core/services/cloud_sync/scan/catalog_phase.h"
#include "core/sync/apply/account_page.h"
#include "core/sync/apply/scope_pages.h"
#include "core/sync/engine/file_backed_store.h"
#include "core/sync/local_state/account_push.h"
#include "core/sync/local_state/local_state_test_support.h"
#include "core/sync/local_state/notes_push.h"
#include "core/sync/local_state/push_set.h"
#include "core/sync/local_state/structured_upload.h"
#include "core/sync/providers/webdav/webdav_client.h"
#include "core/sync/records/entity_codecs.h"
#include "core/sync/storage/request_governor.h"
#include "core/utils/sha256.h"
#include "core/utils/unix_clock.h"
#include "core/utils/uuid.h"
#include "testing/secrets/memory_secret_store.h"
#include "testing/sync/google_mock_session.h"
#include "testing/sync/onedrive_mock_signin.h"
#include "testing/sync/webdav_servers.h"

namespace bq::sync::apply {
namespace {

namespace fs = std::filesystem;
using sync::testing::WebDavServerKind;
using sync::testing::WebDavTestServer;

// Claims, settlements and applies are all given this fixed time, and the catalog test's host clock
// returns it too, so those steps don't depend on the wall clock. The Drive session is the
// exception: it is stored with a time counted from the system clock.
constexpr int64_t kNow = 1'800'000'000;
// Both devices open their engine state under this one key, and the account page is applied under
// it, whichever server the run uses. The "webdav" prefix therefore also appears in the Drive and
// Graph runs.
constexpr std::string_view kAccount = "webdav:reader";

// The tables the scopes carry, with the order that makes a dump stable.
const std::vector<std::pair<std::string, std::string>> kSynchronisedTables = {
    {"notes", "uuid"},
    {"note_blocks", "block_uuid"},
    {"book_highlights", "uuid"},
    {"book_bookmarks", "uuid"},
    {"book_folders", "uuid"},
    {"book_folder_memberships", "book_uuid"},
    {"book_tags", "uuid"},
    {"book_tts_progress", "book_uuid"},
    {"ask_book_threads", "uuid"},
    {"ask_book_messages", "message_uuid"},
    {"book_reading_positions", "book_uuid, device_uuid"},
    {"user_accounts", "account_uuid"},
    {"cloud_devices", "device_uuid"},
};

// These columns record how a row reached its state on one device: A's rows are settled after a
// push, B's are written by a pull, so they may differ while the content agrees. Names are matched
// exactly, so a new bookkeeping column has to be added here or the row comparison will include it.
bool is_sync_column(std::string_view name) {
  return name == "sync_status" || name == "last_synced_at" || name == "last_sync_error" ||
         name == "sync_attempt_count" || name == "next_sync_attempt_at" || name == "locked_at";
}

enum class StorageServer { kLighttpd, kRclone, kDriveMock, kGraphMock };

class TwoDevicesOnServer : public ::testing::TestWithParam<StorageServer> {
 protected:
  // Opens both databases first, then starts the one server the parameter asks for. Exactly one of
  // `server_`, `drive_` and `graph_` is set when this succeeds, and engine() relies on that to
  // choose its provider.
  void SetUp() override {
    // The fresh uuid gives every test its own directory, so the four server variants can't meet
    // each other's databases or server files.
    work_ = fs::temp_directory_path() / fmt::format("bq-two-devices-{}", new_uuid_string());
    fs::create_directories(work_);
    a_ = open_device("a");
    b_ = open_device("b");
    if (GetParam() == StorageServer::kDriveMock) {
      fs::create_directories(work_ / "drive");
      auto started = sync::testing::GoogleMockServer::start(work_ / "drive");
      ASSERT_TRUE(started) << started.error().chain();
      drive_ = std::move(*started);
      for (const std::string name : {"a", "b"}) {
        google_[name] = sync::testing::google_mock_config(*drive_, work_ / name, secrets_[name]);
        // The session's time is the system clock plus 3600 seconds, not kNow, because it must hold
        // while the test really runs.
        auto stored = sync::testing::store_google_mock_session(
            *drive_, google_[name], static_cast<int64_t>(unix_now_secs()) + 3600);
        ASSERT_TRUE(stored) << stored.error().chain();
      }
      return;
    }
    if (GetParam() == StorageServer::kGraphMock) {
      fs::create_directories(work_ / "mock");
      auto started = sync::testing::MicrosoftMock::start(work_ / "mock");
      ASSERT_TRUE(started) << started.error().chain();
      graph_ = std::move(*started);
      for (const std::string name : {"a", "b"}) {
        // The context is given the address of this device's own secret store, so the two sign-ins
        // stay apart. A std::map doesn't move its elements when another is inserted, so adding "b"
        // leaves the address taken for "a" valid.
        onedrive_[name] =
            sync::testing::onedrive_mock_context(*graph_, work_ / name, &secrets_[name]);
        auto signed_in = sync::testing::sign_in_onedrive_through_mock(onedrive_[name], *graph_);
        ASSERT_TRUE(signed_in) << signed_in.error().display();
      }
      return;
    }
    // Both mocks have returned by now, so only the two WebDAV servers get here. Anything that
    // isn't lighttpd is started as rclone: a new enumerator needs a branch of its own above this.
    auto started =
        WebDavTestServer::start(GetParam() == StorageServer::kLighttpd ? WebDavServerKind::kLighttpd
                                                                       : WebDavServerKind::kRclone,
                                work_ / "server");
    ASSERT_TRUE(started) << started.error().chain();
    server_ = std::move(*started);
  }
  // Order matters: assigning empty connections closes the databases, then the servers stop, and
  // only then is the directory they all use removed. googletest also calls this after a fatal
  // failure in SetUp, when some pointers are still null, and resetting those does nothing. A
  // failed removal doesn't fail the test.
  void TearDown() override {
    a_ = db::Connection();
    b_ = db::Connection();
    server_.reset();
    drive_.reset();
    graph_.reset();
    std::error_code ignored;
    fs::remove_all(work_, ignored);
  }

  // A data directory of its own with the same two books; its device uuid
  // and writer are its own.
  db::Connection open_device(const std::string& name) {
    fs::create_directories(work_ / name);
    db::Connection conn = local_state::test_support::open_wal_database(work_ / name / "data.db");
    EXPECT_TRUE(db::initialize_library_schema(conn));
    // An immediate transaction takes SQLite's write lock when it begins. The engine's state store
    // opens this same data.db, so competing writers meet at the start of a transaction and not
    // halfway through, when a read lock would have to be upgraded.
    conn.set_default_transaction_kind(db::TransactionKind::kImmediate);
    exec(conn, fmt::format("INSERT INTO cloud_sync_state (key, value) VALUES "
                           "('cloud.sync.device_uuid', 'device-{}')",
                           name));
    // Books are not among the compared tables, so both devices must start with them. The rows of
    // write_library refer to bk-1 and bk-2, and pull_all expects that none is skipped for a
    // missing book.
    exec(conn,
         "INSERT INTO books (uuid, title, path, added_at, updated_at) VALUES "
         "('bk-1', 'One', 'books/one.epub', 1, 1), ('bk-2', 'Two', 'books/two.epub', 1, 1)");
    return conn;
  }
  // ASSERT_TRUE returns from this helper only, so the caller carries on after a failed statement.
  // The failure is still recorded, and the row-for-row test looks for it with HasFatalFailure().
  static void exec(db::Connection& conn, std::string_view sql) {
    auto st = conn.exec(sql);
    ASSERT_TRUE(st) << st.error().message << " in " << sql;
  }
  // Returns -1 when the query fails or yields no row, so neither case can pass for an expected
  // count of 0.
  static int64_t count(db::Connection& conn, std::string_view sql) {
    auto v = db::query_optional<int64_t>(conn, sql, &db::Statement::integer);
    EXPECT_TRUE(v) << sql;
    return v && *v ? **v : -1;
  }

  // Opens a store whose state lives in the device's own data.db, beside the library rows, with a
  // writer and epoch named after the device. The provider follows from which server SetUp started,
  // so this can't be called earlier. The two devices share nothing but that server.
  engine::FileBackedV3Store engine(const std::string& name) {
    auto store =
        engine::FileBackedV3StateStore::open(work_ / name / "data.db", std::string(kAccount));
    EXPECT_TRUE(store) << store.error().display();
    std::shared_ptr<storage::FileBackedStorageProvider> provider;
    if (drive_) {
      // at() throws for a device SetUp didn't prepare, where operator[] would quietly insert an
      // empty configuration.
      provider = cloud_sync::google_drive_auth::make_google_drive_storage(
          google_.at(name), storage::unrestricted_request_governor());
    } else if (graph_) {
      provider = cloud_sync::onedrive_auth::onedrive_storage_for_run(
          onedrive_.at(name), storage::unrestricted_request_governor());
    } else {
      provider = providers::webdav::new_webdav_client(server_->url(), server_->user(),
                                                      server_->password(), std::nullopt,
                                                      storage::unrestricted_request_governor());
    }
    return engine::FileBackedV3Store::open(
               "writer-" + name, "epoch-" + name, provider,
               std::shared_ptr<engine::FileBackedV3StateStore>(std::move(*store)))
        .value();
  }

  // Notes with blocks (more than one push holds), highlights, bookmarks, a
  // folder with a membership, tags, read-aloud progress, an ask-book thread
  // with messages, this device, a reading position, a synchronised setting
  // and the user account.
  void write_library(db::Connection& conn) {
    // 130 is above the 100 notes a single push may hold, so push_all needs at least two rounds.
    // Notes alternate between the books and each has its own time: i = 7 gives n007 on bk-2 (1 + 7
    // % 2) with updated_at 107, and the last, n129, gets 229.
    for (int i = 0; i < 130; ++i) {
      exec(conn, fmt::format("INSERT INTO notes (uuid, title, content, related_book_uuid, "
                             "created_at, updated_at) VALUES ('n{:03}', 'Note {}', 'text {}', "
                             "'bk-{}', 10, {})",
                             i, i, i, 1 + i % 2, 100 + i));
      // One block per note under the same number, so blocks cross the limit of 100 as well. The
      // doubled braces are fmt's escape: for i = 7 the payload is {"text":"b7"}.
      exec(conn, fmt::format("INSERT INTO note_blocks (block_uuid, note_uuid, block_type, "
                             "payload_json, sort_order, created_at, updated_at) VALUES "
                             "('nb{:03}', 'n{:03}', 'text', '{{\"text\":\"b{}\"}}', 0, 10, {})",
                             i, i, i, 100 + i));
    }
    // From here on the updated_at values climb by one from row to row, 20 to 34, so a time that is
    // lost or lands on the wrong row shows up in the dumps. No sync column is set in any of these
    // inserts: the schema's defaults have to make the rows due for push_all.
    exec(conn,
         "INSERT INTO book_highlights (uuid, book_uuid, cfi_range, text, color, created_at, "
         "updated_at) VALUES ('h1', 'bk-1', 'epubcfi(/6/2!/4/2)', 'a passage', 'yellow', 10, 20), "
         "('h2', 'bk-2', 'epubcfi(/6/4!/4/2)', 'another passage', 'blue', 10, 21)");
    exec(conn,
         "INSERT INTO book_bookmarks (uuid, book_uuid, cfi, text_snapshot, percentage, "
         "created_at, updated_at) VALUES ('bm1', 'bk-1', 'epubcfi(/6/8)', 'there', 0.25, 10, 22)");
    exec(conn,
         "INSERT INTO book_folders (uuid, name, created_at, updated_at) VALUES ('f1', 'Shelf', "
         "10, 23)");
    exec(conn,
         "INSERT INTO book_folder_memberships (book_uuid, folder_uuid, updated_at) VALUES "
         "('bk-1', 'f1', 24)");
    exec(conn,
         "INSERT INTO book_tags (uuid, book_uuid, name, normalized_name, created_at, updated_at) "
         "VALUES ('t1', 'bk-1', 'Essays', 'essays', 10, 25), ('t2', 'bk-2', 'Poems', 'poems', 10, "
         "26)");
    exec(conn,
         "INSERT INTO book_tts_progress (book_uuid, section_index, locator, sentence_mark, "
         "updated_at) VALUES ('bk-1', 3, 'loc-3', 'mark-7', 27)");
    exec(conn,
         "INSERT INTO ask_book_threads (uuid, title, summary, related_book_uuid, context_json, "
         "created_at, updated_at) VALUES ('th1', 'Why', 'about one', 'bk-1', '{}', 10, 28)");
    exec(conn,
         "INSERT INTO ask_book_messages (message_uuid, thread_uuid, role, content, sort_order, "
         "created_at, updated_at) VALUES ('m1', 'th1', 'user', 'why?', 0, 10, 29), ('m2', 'th1', "
         "'assistant', 'because', 1, 10, 30)");
    // 'device-a' is the uuid open_device("a") stored, and the reading position below uses it too,
    // so this library belongs to device A.
    exec(conn,
         "INSERT INTO cloud_devices (device_uuid, device_name, created_at, updated_at, "
         "last_seen_at) VALUES ('device-a', 'Desk', 10, 31, 31)");
    exec(conn,
         "INSERT INTO book_reading_positions (book_uuid, device_uuid, last_read_at, last_cfi, "
         "last_percentage, updated_at) VALUES ('bk-1', 'device-a', 32, 'epubcfi(/6/10)', 0.5, 32)");
    exec(conn,
         "INSERT INTO user_accounts (account_uuid, username, updated_at) VALUES ('default', "
         "'Reader', 33)");
    // A synchronised setting takes two rows: the value in settings and an entry in
    // synced_settings, which carries the sync status. Neither table is in kSynchronisedTables, so
    // the test checks this setting separately.
    exec(conn,
         "INSERT OR REPLACE INTO settings (key, value, updated_at) VALUES "
         "('library.exclude_from_ai_profile', '1', 34); INSERT INTO synced_settings (key, "
         "updated_at) VALUES ('library.exclude_from_ai_profile', 34)");
  }

  // Claims every scope's due rows, commits them and settles them, until
  // nothing is due.
  void push_all(db::Connection& conn, engine::FileBackedV3Store& store) {
    // The rounds end when a load comes back empty. With 130 notes that takes two or more rounds
    // with rows and then an empty one. If settling ever stopped taking rows out of the queue, the
    // limit of 10 would fail the test instead of letting it loop forever.
    for (int round = 0;; ++round) {
      ASSERT_LT(round, 10);
      // The 500 asked for is deliberately above the 100 checked below: the smaller batch has to
      // come from the loader's own cap, not from this argument.
      auto notes = local_state::load_pending_notes_for_push(conn, 500, kNow);
      ASSERT_TRUE(notes) << notes.error().message;
      if (notes->notes.empty() && notes->blocks.empty()) break;
      EXPECT_LE(notes->notes.size(), 100u);
      EXPECT_LE(notes->blocks.size(), 100u);
      domain::NotesScopeEntries changes{notes->notes, notes->blocks};
      auto committed = store.commit_note_changes(changes);
      ASSERT_TRUE(committed) << committed.error().display();
      // Rows are settled only after their commit succeeded. Settled earlier, a failed commit would
      // leave them marked as synced without having reached the server, and no later round would
      // load them.
      for (const auto& n : notes->notes) {
        ASSERT_TRUE(local_state::mark_notes_push_outcome(
            conn, "note", n.uuid, local_state::PushOutcome::kSynced, {}, kNow));
      }
      for (const auto& b : notes->blocks) {
        ASSERT_TRUE(local_state::mark_notes_push_outcome(
            conn, "note_block", b.block_uuid, local_state::PushOutcome::kSynced, {}, kNow));
      }
    }

    // One load is enough here: write_library makes one thread and two messages, well below the 50
    // asked for. The structured rows need no loop either, being eight in all.
    auto ask = local_state::load_pending_ask_book_for_push(conn, 50, kNow);
    ASSERT_TRUE(ask) << ask.error().message;
    ASSERT_TRUE(store.commit_ask_book_changes({ask->threads, ask->messages}));
    for (const auto& t : ask->threads) {
      ASSERT_TRUE(local_state::mark_ask_book_push_outcome(
          conn, "ask_book_thread", t.uuid, local_state::PushOutcome::kSynced, {}, kNow));
    }
    for (const auto& m : ask->messages) {
      ASSERT_TRUE(local_state::mark_ask_book_push_outcome(
          conn, "ask_book_message", m.message_uuid, local_state::PushOutcome::kSynced, {}, kNow));
    }

    auto structured = local_state::load_structured_push_batch(conn, 50, kNow);
    ASSERT_TRUE(structured) << structured.error().message;
    // The lists are matched to the struct's fields by position, so their order has to follow its
    // declaration. Translation blocks are passed on but not settled below, since write_library
    // creates none.
    domain::StructuredScopeEntries s{
        structured->bookmarks,    structured->highlights, structured->translation_blocks,
        structured->tts_progress, structured->folders,    structured->folder_memberships,
        structured->tags};
    auto committed = store.commit_structured_changes(s);
    ASSERT_TRUE(committed) << committed.error().display();
    // The key differs by type: read-aloud progress and folder memberships go by their book's uuid,
    // the others by their own. The assertion leaves only this lambda, so the loops below go on
    // after a failure.
    const auto settle = [&](std::string_view type, const std::string& key) {
      auto st = local_state::finish_structured_upload(
          conn, type, key, local_state::PushOutcome::kSynced, std::nullopt, kNow);
      ASSERT_TRUE(st) << st.error().message;
    };
    for (const auto& e : s.bookmarks) settle("bookmark", e.uuid);
    for (const auto& e : s.highlights) settle("highlight", e.uuid);
    for (const auto& e : s.tts_progress) settle("book_tts_progress", e.book_uuid);
    for (const auto& e : s.folders) settle("book_folder", e.uuid);
    for (const auto& e : s.folder_memberships) settle("book_folder_membership", e.book_uuid);
    for (const auto& e : s.tags) settle("book_tag", e.uuid);

    auto account = local_state::claim_account_push_records(conn, 100, kNow, {});
    ASSERT_TRUE(account) << account.error().message;
    domain::AccountScopeEntries entries{account->user_accounts,
                                        account->ai_profiles,
                                        account->fonts,
                                        account->settings,
                                        account->devices,
                                        account->reading_positions,
                                        account->reading_session_slices};
    committed = store.commit_account_changes(entries);
    ASSERT_TRUE(committed) << committed.error().display();
    // One lambda serves every list: the element type, stripped of const and reference, selects the
    // entity type name through kEntityKind at compile time, and entity_identity derives the key
    // from the record itself.
    const auto pushed = [&](const auto& list) {
      for (const auto& e : list) {
        using T = std::decay_t<decltype(e)>;
        auto st = local_state::mark_account_entities_pushed(
            conn, records::kEntityKind<T>.entity_type, engine::entity_identity(e),
            local_state::PushOutcome::kSynced, std::nullopt, kNow);
        ASSERT_TRUE(st) << st.error().message;
      }
    };
    // Only the four kinds write_library creates are settled. A library that also had AI profiles,
    // fonts or reading session slices would need them added here, or those rows would stay
    // unsettled.
    pushed(entries.user_accounts);
    pushed(entries.settings);
    pushed(entries.devices);
    pushed(entries.reading_positions);
  }

  // Pulls and applies scope by scope in the order push_all committed them. Each scope is fetched
  // once and applied as one page, with no loop for further pages.
  void pull_all(db::Connection& conn, engine::FileBackedV3Store& store) {
    auto notes = store.pull_note_entries(std::nullopt);
    ASSERT_TRUE(notes) << notes.error().display();
    auto n = apply_notes_page(conn, notes->view, false, kNow);
    ASSERT_TRUE(n) << n.error().message;
    // All 130 notes must arrive in this one page, although A committed them in several rounds. The
    // number counts notes only; the blocks are checked by the table dumps.
    EXPECT_EQ(n->applied_notes, 130);

    auto ask = store.pull_ask_book_entries(std::nullopt);
    ASSERT_TRUE(ask) << ask.error().display();
    auto a = apply_ask_book_page(conn, ask->view, false, kNow);
    ASSERT_TRUE(a) << a.error().message;

    auto structured = store.pull_structured_entries(std::nullopt);
    ASSERT_TRUE(structured) << structured.error().display();
    auto s = apply_structured_page(conn, structured->view, false, kNow);
    ASSERT_TRUE(s) << s.error().message;
    // B holds both books, so a skipped row would mean that a book reference was damaged on the
    // way.
    EXPECT_EQ(s->skipped_missing_books, 0);

    auto account = store.pull_account_entries(std::nullopt);
    ASSERT_TRUE(account) << account.error().display();
    auto r =
        apply_account_delta_page(conn, kAccount, AccountPullPage{account->view, "c1", false}, kNow);
    ASSERT_TRUE(r) << r.error().message;
  }

  // Every row of the table as text, the sync columns left out, in key order.
  static std::vector<std::string> dump(db::Connection& conn, const std::string& table,
                                       const std::string& order) {
    // Columns are read from the schema itself, so a newly added one is compared without a change
    // here. quote() turns NULL into the text NULL; without it, a single NULL would make the whole
    // concatenated row NULL. It also keeps the text '1' apart from the number 1.
    std::vector<std::string> columns;
    auto info = conn.prepare(fmt::format("SELECT name FROM pragma_table_info('{}')", table));
    while (*info->step()) {
      std::string name = *info->text(0);
      if (!is_sync_column(name)) columns.push_back(fmt::format("quote({})", name));
    }
    std::vector<std::string> rows;
    // The separator given to fmt::join is itself SQL. For two columns the query reads SELECT
    // quote(uuid) || '|' || quote(name) FROM the table, so each row comes back as a single string.
    // The ORDER BY makes two dumps comparable by position.
    auto select = conn.prepare(fmt::format("SELECT {} FROM {} ORDER BY {}",
                                           fmt::join(columns, " || '|' || "), table, order));
    EXPECT_TRUE(select) << select.error().message;
    while (*select->step()) rows.push_back(*select->text(0));
    return rows;
  }

  fs::path work_;
  std::unique_ptr<WebDavTestServer> server_;
  std::unique_ptr<sync::testing::GoogleMockServer> drive_;
  // Declared before the configurations and contexts built on these stores, so it is destroyed
  // after them.
  std::map<std::string, bq::testing::MemorySecretStore> secrets_;
  std::map<std::string, cloud_sync::google_drive_auth::GoogleDriveAuthConfig> google_;
  std::unique_ptr<sync::testing::MicrosoftMock> graph_;
  std::map<std::string, cloud_sync::onedrive_auth::OneDriveAuthContext> onedrive_;
  db::Connection a_;
  db::Connection b_;
};

TEST_P(TwoDevicesOnServer, WhatOneDeviceClaimsAndCommitsTheOtherAppliesRowForRow) {
  write_library(a_);
  auto engine_a = engine("a");
  push_all(a_, engine_a);
  // An ASSERT in a helper ends the helper, not the test. Without this check the test would go on
  // to compare libraries after a failed push and bury the first error under others.
  if (HasFatalFailure()) return;
  // Every pushed row must have been settled; one left over would be claimed again by the next
  // push.
  for (const auto& [table, key] : kSynchronisedTables) {
    SCOPED_TRACE(table);
    EXPECT_EQ(
        count(a_, fmt::format("SELECT COUNT(*) FROM {} WHERE sync_status != 'synced'", table)), 0);
  }

  // B's engine is opened only once A has pushed everything, so its first pull already finds the
  // complete state on the server.
  auto engine_b = engine("b");
  pull_all(b_, engine_b);
  if (HasFatalFailure()) return;
  for (const auto& [table, order] : kSynchronisedTables) {
    SCOPED_TRACE(table);
    const auto rows = dump(a_, table, order);
    // Two empty dumps would be equal, so this makes sure that each table really had rows to carry
    // over.
    EXPECT_FALSE(rows.empty());
    EXPECT_EQ(dump(b_, table, order), rows);
  }
  // A failed query and a missing row both become nullopt, which can't equal the expected text.
  const auto setting = [](db::Connection& conn) {
    return db::query_optional<std::string>(
               conn,
               "SELECT value || '|' || updated_at FROM settings WHERE key = "
               "'library.exclude_from_ai_profile'",
               &db::Statement::text)
        .value_or(std::nullopt);
  };
  // A is compared with a literal first. Comparing only B with A would also pass if the setting
  // were missing on both.
  EXPECT_EQ(setting(a_), "1|34");
  EXPECT_EQ(setting(b_), setting(a_));
  EXPECT_EQ(count(a_, "SELECT COUNT(*) FROM synced_settings WHERE sync_status != 'synced'"), 0);
  // B made no changes of its own to the synchronised rows and has every book they refer to, so
  // nothing may be deferred or end in a conflict.
  EXPECT_EQ(count(b_, "SELECT COUNT(*) FROM cloud_sync_deferred_remote_records"), 0);
  EXPECT_EQ(count(b_, "SELECT COUNT(*) FROM cloud_sync_conflicts"), 0);
  if (drive_) {
    // Without conditional writes the heads move through anchors, and the
    // content reads went through the download redirect.
    auto stats = drive_->stats();
    ASSERT_TRUE(stats);
    bool anchors = false;
    for (const auto& file : stats->at("files")) anchors |= file.at("name") == "head-generations";
    EXPECT_TRUE(anchors) << stats->dump();
    // value() falls back to 0 when the route was never called, so a missing redirect is reported
    // as a failed expectation and not as an exception.
    EXPECT_GT(stats->at("by_route").value("GET /content/{id}", 0), 0);
  } else if (graph_) {
    EXPECT_GT(graph_->counter("conditional_puts"), 0) << "heads move by If-Match on Graph";
    // Graph hands out pre-authenticated download addresses, which are to be fetched without the
    // bearer token. The counter must therefore stay at 0.
    EXPECT_EQ(graph_->counter("download_with_authorization"), 0);
  }
}

// The catalog through the engine: device B holds the file of one book with
// the digest A published, so it adopts the remote copy without a download;
// the other book, deleted on A, is removed from B with its file.
TEST_P(TwoDevicesOnServer, CatalogAdoptsTheSameFileAndRemovesADeletedBook) {
  // The digest comes from the very bytes written to B's copy below. That equality is what allows B
  // to adopt the remote file instead of downloading it.
  const std::string bytes = "the same book on both devices";
  const std::string digest = sha256_hex(bytes);
  fs::create_directories(work_ / "b" / "books");
  std::ofstream(work_ / "b" / "books/one.epub", std::ios::binary) << bytes;
  std::ofstream(work_ / "b" / "books/two.epub", std::ios::binary) << "another book";
  // B knows its file only as a pending row, with neither digest nor file id filled in. The check
  // for 'uploaded' with a file_id further down can therefore pass only if the catalog pass updated
  // the row.
  exec(b_,
       "INSERT INTO cloud_book_files (uuid, book_uuid, local_path, status, updated_at) VALUES "
       "('row-1', 'bk-1', 'books/one.epub', 'pending', 1)");

  records::CloudBookCatalogEntry one;
  one.book_uuid = "bk-1";
  one.title = "One";
  one.source_type = "local";
  one.source_updated_at = 1;
  one.last_uploaded_at = 50;
  // Copied from the first entry, so it keeps last_uploaded_at 50. With deleted_at 60 the deletion
  // is the later event, and the entry tells B to remove the book.
  records::CloudBookCatalogEntry two = one;
  two.book_uuid = "bk-2";
  two.title = "Two";
  two.deleted_at = 60;
  records::CloudBookFileCatalogEntry file;
  file.uuid = "file-1";
  file.book_uuid = "bk-1";
  file.file_id = "Brindlequay/books/" + digest + ".epub";
  file.cloud_path = file.file_id;
  file.sha256 = digest;
  file.size_bytes = static_cast<int64_t>(bytes.size());
  file.uploaded_at = 50;
  auto engine_a = engine("a");
  // The entries go straight to the engine: A's own database has no matching file rows, and no
  // claim or settlement takes part in this test.
  auto committed = engine_a.commit_catalog_entries({one, two}, {file});
  ASSERT_TRUE(committed) << committed.error().display();

  auto engine_b = engine("b");
  // The scan's catalog pass, through the library host of B's data directory
  // on a connection of its own.
  db::Connection host_conn = local_state::test_support::open_wal_database(work_ / "b" / "data.db");
  host_conn.set_default_transaction_kind(db::TransactionKind::kImmediate);
  // The host gets this second connection while b_ stays open on the same file. The checks below
  // read through b_, so they see only what the pass has committed.
  cloud_sync::AppDatabase database(std::move(host_conn));
  cloud_sync::LibrarySyncHostServices services;
  services.clock = [] { return kNow; };
  cloud_sync::LibrarySyncHost host(database, work_ / "b", std::move(services));
  auto outcome = cloud_sync::apply_cloud_catalog_changes(host, engine_b, kAccount, true, {});
  ASSERT_TRUE(outcome) << outcome.error().display();
  // Only the removed book is reported. The adopted bk-1 is not in the list, though its file row
  // has changed.
  EXPECT_EQ(outcome->book_uuids, std::vector<std::string>{"bk-2"});
  EXPECT_EQ(count(b_, "SELECT COUNT(*) FROM books WHERE uuid = 'bk-2'"), 0);
  EXPECT_FALSE(fs::exists(work_ / "b" / "books/two.epub"));
  EXPECT_EQ(count(b_,
                  "SELECT COUNT(*) FROM cloud_book_files WHERE book_uuid = 'bk-1' AND status "
                  "= 'uploaded' AND file_id IS NOT NULL"),
            1);
  EXPECT_EQ(count(b_, "SELECT COUNT(*) FROM cloud_book_buffer"), 0) << "nothing to download";
  EXPECT_EQ(count(b_,
                  "SELECT COUNT(*) FROM cloud_sync_logs WHERE stage = "
                  "'cloud_catalog_applied' AND level = 'info'"),
            1);
  // The next pass finds the cursor current and applies nothing again.
  auto again = cloud_sync::apply_cloud_catalog_changes(host, engine_b, kAccount, true, {});
  ASSERT_TRUE(again) << again.error().display();
  EXPECT_TRUE(again->book_uuids.empty());
}

// Every TEST_P above runs once per listed server. An enumerator missing from this list would not
// be tested, and nothing would report it.
INSTANTIATE_TEST_SUITE_P(Servers, TwoDevicesOnServer,
                         ::testing::Values(StorageServer::kLighttpd, StorageServer::kRclone,
                                           StorageServer::kDriveMock, StorageServer::kGraphMock),
                         [](const auto& info) {
                           // googletest adds the returned name to the test's name, which then ends
                           // in, say, /lighttpd instead of an index. Names must be unique and use
                           // only letters, digits and underscores.
                           switch (info.param) {
                             case StorageServer::kLighttpd:
                               return "lighttpd";
                             case StorageServer::kRclone:
                               return "rclone";
                             case StorageServer::kDriveMock:
                               return "drive_mock";
                             case StorageServer::kGraphMock:
                               return "graph_mock";
                           }
                           return "unknown";
                         });

}  // namespace
}  // namespace bq::sync::apply
