/*
 * Starts the program's set-up against a throwaway folder and checks what it leaves on disk, in the
 * database and on the application handle. Tests of run_app_setup often start it again on the same
 * folder, with rows or files planted in between, because much of its work is repairing what an
 * earlier run left. Tests of setup_application add a fake handle, a runtime and a cache folder.
 * Callbacks placed in SetupServices record their calls or fail on purpose, which shows the order
 * of the steps and which failures stop a start.
 */
#include "app/setup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "app/reader_resource_transport/reader_resource_transport.h"
#include "app/runtime/runtime.h"
#include "core/services/data_export/export_lock.h"

namespace bq::app {
namespace {

namespace fs = std::filesystem;

// GoogleTest builds a new fixture for each test, so no test sees the database, locks or staged
// files of another.
class SetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the six X characters in place, so the pattern has to be
    // a writable string and afterwards holds the real path.
    std::string pattern = (std::filesystem::temp_directory_path() / "bq-setup-XXXXXX").string();
    // A fatal failure here skips the test body. Otherwise root_ would stay empty and root_ / "app"
    // would be a path relative to the working directory.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  // Runs after the test body has returned, when the databases and locks held in its locals are
  // already gone.
  void TearDown() override { fs::remove_all(root_); }
  // Names the cache folder without creating it, and keeps only the address of the runtime. The
  // runtime must therefore outlive the environment, which is why the tests declare it first.
  SetupEnvironment environment_on(runtime::Runtime& runtime) const {
    SetupEnvironment environment;
    environment.cache_dir = root_ / "cache";
    environment.runtime = &runtime;
    return environment;
  }
  fs::path root_;
};

// The hold on the data folder that another process of the program keeps
// while it runs.
std::optional<data_export::HeldLock> session_of_another_process(const fs::path& app) {
  // The lock is really taken inside the test process and stands in for a second program. The tests
  // count on the hold lasting as long as the returned value does.
  auto held = data_export::acquire_theme_asset_session_lock(app);
  // An ASSERT macro cannot be used in a function that returns a value, so a failure is recorded
  // here and the caller goes on with an empty optional.
  EXPECT_TRUE(held) << held.error().chain();
  if (!held) return std::nullopt;
  return std::move(*held);
}

// Neither "nested" nor the folder below it exists beforehand, so the set-up has to create the
// whole chain.
TEST_F(SetupTest, CreatesTheDataDirectoryAndAWalDatabase) {
  fs::path dir = root_ / "nested" / "com.morvai.brindlequay";
  auto setup = run_app_setup(dir);
  ASSERT_TRUE(setup) << setup.error().chain();
  EXPECT_TRUE(fs::is_regular_file(dir / "data.db"));
  auto mode =
      db::query_optional<std::string>(setup->db, "PRAGMA journal_mode", &db::Statement::text);
  ASSERT_TRUE(mode);
  EXPECT_EQ(mode->value_or(""), "wal");
}

TEST_F(SetupTest, FailsWithTheStepWhenTheDirectoryCannotBeMade) {
  // A regular file stands where a parent folder is needed, so creating "app" below it fails
  // whatever rights the tests run with.
  fs::path file = root_ / "occupied";
  std::ofstream(file) << "x";
  auto setup = run_app_setup(file / "app");
  ASSERT_FALSE(setup);
  EXPECT_NE(setup.error().chain().find("create application data directory"), std::string::npos);
}

TEST_F(SetupTest, ReportsADatabaseThatIsNotSqlite) {
  fs::path dir = root_ / "app";
  fs::create_directories(dir);
  // The file must have content: SQLite takes an empty file for a new database, but refuses one
  // whose header is not its own.
  std::ofstream(dir / "data.db") << std::string(4096, 'z');
  auto setup = run_app_setup(dir);
  ASSERT_FALSE(setup);
  EXPECT_NE(setup.error().chain().find("file is not a database"), std::string::npos)
      << setup.error().chain();
}

// Three starts share one folder: the first makes the tables, the second rewrites the planted
// provider, the third meets a trigger that refuses the rewrite. The blocks close each connection
// before the next start opens its own.
TEST_F(SetupTest, RewritesALegacySpeechProviderAndFailsWhenTheRewriteFails) {
  const fs::path dir = root_ / "app";
  {
    auto setup = run_app_setup(dir);
    ASSERT_TRUE(setup) << setup.error().chain();
    // The conflict clause makes the insert work whether or not the first start already wrote a row
    // for this key.
    ASSERT_TRUE(setup->db.exec(
        "INSERT INTO settings (key, value, updated_at) VALUES ('tts.provider', 'SiliconFlow', 9) "
        "ON CONFLICT(key) DO UPDATE SET value = excluded.value, updated_at = 9"));
  }
  {
    auto setup = run_app_setup(dir);
    ASSERT_TRUE(setup) << setup.error().chain();
    const auto value = [&](const char* key) {
      auto stmt = setup->db.prepare("SELECT value FROM settings WHERE key = ?1");
      EXPECT_TRUE(stmt);
      stmt->bind(1, std::string_view(key));
      // An error and a missing row both count as false, so an absent key is reported here and not
      // just as a wrong value.
      EXPECT_TRUE(stmt->step().value_or(false));
      return stmt->text(0);
    };
    EXPECT_EQ(value("tts.provider"), "custom");
    EXPECT_EQ(value("tts.base_url"), "https://api.siliconflow.cn/v1");
    // The trigger refuses only updates that write 'custom', so other updates of settings by the
    // next start still pass. 'openai' gives that start something to rewrite, and its failure then
    // carries the trigger's message.
    ASSERT_TRUE(
        setup->db.exec("UPDATE settings SET value = 'openai' WHERE key = 'tts.provider';"
                       "CREATE TRIGGER refuse BEFORE UPDATE ON settings WHEN NEW.value = 'custom' "
                       "BEGIN SELECT RAISE(ABORT, 'settings are read-only'); END"));
  }
  auto refused = run_app_setup(dir);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().chain().find("settings are read-only"), std::string::npos)
      << refused.error().chain();
}

// What writes cut off by a kill left is removed by the next start, in the
// data folder and in the cache, but only by a start that finds no other
// process of the program holding the data folder: there, a staged file or a
// folder no row names yet may be that process's write in flight.
TEST_F(SetupTest, TheStartRemovesWhatCutOffWritesLeftOnlyWhenNoOtherProcessUsesTheDataFolder) {
  const fs::path app = root_ / "app";
  const fs::path cache = root_ / "cache";
  // left_by_a_kill marks what a lone start must delete; the rest must survive both rounds. The
  // near misses fix the pattern of staged names: ".tmpA1b2C3" has six characters after ".tmp",
  // while ".tmpA1b2C" has five and "tmpA1b2C3" lacks the dot. The entries under "gone" and the
  // font are leftovers because the test adds no row that names them.
  const struct {
    fs::path path;
    bool left_by_a_kill;
  } cases[] = {
      {app / ".tmpA1b2C3", true},
      {app / "ReaderThemeAssets" / ".tmpzzzzzz", true},
      {app / "DefaultCoverImages" / ".tmp000000", true},
      {cache / "online-library-covers-v1" / ".tmpQwErTy", true},
      {cache / "linux-update" / ".tmp9x8Y7w", true},
      {app / "src" / "gone" / "gone.source.epub", true},
      {app / "covers" / "gone" / ".cover.jpg.0f8fad5b-d9cb-469f-a165-70867728950e.tmp", true},
      {app / "UserFonts" / "0f8fad5b-d9cb-469f-a165-70867728950e.ttf", true},
      {app / "cache" / "tts" / (std::string(64, 'e') + ".0f8fad5b-d9cb-469f-a165-70867728950e.tmp"),
       true},
      // The update the desktop's installer was given, and names only like a
      // staged file's.
      {cache / "linux-update" / "Brindlequay.deb", false},
      {app / "cache" / "tts" / (std::string(64, 'e') + ".mp3"), false},
      {cache / "linux-update" / ".tmpA1b2C", false},
      {app / "ReaderThemeAssets" / "tmpA1b2C3", false},
  };
  for (const bool alone : {false, true}) {
    // The files are written anew in each round, before the start, so the second round does not
    // depend on what the first one kept.
    for (const auto& c : cases) {
      fs::create_directories(c.path.parent_path());
      std::ofstream(c.path) << "bytes";
    }
    // Declared outside the inner block so that the hold covers the whole set-up and the checks,
    // and ends with the round.
    std::optional<data_export::HeldLock> other;
    if (!alone) other = session_of_another_process(app);
    {
      auto setup = run_app_setup(app, {}, cache);
      ASSERT_TRUE(setup) << setup.error().chain();
    }
    for (const auto& c : cases) {
      // Beside another process the right side is true for all thirteen paths. Alone it is false
      // for the nine marked ones and true for the other four.
      EXPECT_EQ(fs::exists(c.path), !(alone && c.left_by_a_kill))
          << (alone ? "alone: " : "beside another process: ") << c.path;
    }
  }
}

// An import or index job that is running by its row was cut off by a kill
// only when no other process holds the data folder: beside one, it may be
// that process's job at work, and a start that put it back in the queue
// would have it run twice. The next start alone puts it back.
TEST_F(SetupTest, TheStartPutsRunningJobsBackOnlyWhenNoOtherProcessUsesTheDataFolder) {
  const fs::path app = root_ / "app";
  const fs::path cache = root_ / "cache";
  // Gives the import status first and the index status second. A failed read leaves an empty
  // string in its place, so the comparison below still shows which of the two is wrong.
  auto statuses = [&](db::Connection& conn) {
    std::vector<std::string> found;
    for (const char* sql : {"SELECT status FROM book_import_jobs WHERE uuid = 'import-1'",
                            "SELECT status FROM book_index_jobs WHERE uuid = 'index-1'"}) {
      auto stmt = conn.prepare(sql);
      EXPECT_TRUE(stmt && stmt->step().value_or(false)) << sql;
      found.push_back(stmt ? stmt->text(0).value_or("") : "");
    }
    return found;
  };
  {
    // This first start only creates the job tables. The rows go in afterwards, so the next start
    // is the first to find them.
    auto setup = run_app_setup(app, {}, cache);
    ASSERT_TRUE(setup) << setup.error().chain();
    // Both rows look claimed and at work: the import is 'ingesting', the index job 'running'. The
    // index row also names this data folder, as a job of this folder would.
    ASSERT_TRUE(setup->db.exec(
        "INSERT INTO book_import_jobs (uuid, book_uuid, source_kind, input_json, status, "
        "queued_at, claimed_at, ingest_started_at, updated_at) VALUES ('import-1', 'b1', "
        "'local_file', '{}', 'ingesting', 1, 2, 2, 2);"
        "INSERT INTO book_index_jobs (uuid, book_uuid, app_directory, status, attempt_count, "
        "queued_at, claimed_at, updated_at) VALUES ('index-1', 'b2', '" +
        app.string() + "', 'running', 1, 1, 2, 2)"));
  }
  // The order matters: the round beside another process must leave the rows running, or the lone
  // round would find nothing to put back.
  for (const bool alone : {false, true}) {
    std::optional<data_export::HeldLock> other;
    if (!alone) other = session_of_another_process(app);
    auto setup = run_app_setup(app, {}, cache);
    ASSERT_TRUE(setup) << setup.error().chain();
    EXPECT_EQ(setup->other_process_at_start, !alone);
    EXPECT_EQ(statuses(setup->db), alone ? (std::vector<std::string>{"queued", "queued"})
                                         : (std::vector<std::string>{"ingesting", "running"}))
        << (alone ? "alone" : "beside another process");
  }
}

}  // namespace
}  // namespace bq::app

namespace bq::app {
namespace {

// A handle without windows or a main loop. Events are dropped, and a task meant for the main
// thread runs at once on the calling thread, so a test never has to wait for it.
class FakeHandle : public AppHandle {
 public:
  explicit FakeHandle(std::filesystem::path dir) : dir_(std::move(dir)) {}
  const std::filesystem::path& app_data_dir() const override { return dir_; }
  void emit(std::string_view, const nlohmann::json&) override {}
  void emit_to(std::string_view, std::string_view, const nlohmann::json&) override {}
  void run_on_main(std::function<void()> task) override { task(); }

 private:
  std::filesystem::path dir_;
};

TEST_F(SetupTest, OpensTheReadOnlySecondConnection) {
  auto setup = run_app_setup(root_ / "app");
  ASSERT_TRUE(setup) << setup.error().chain();
  // Checked first because a connection that never opened would refuse the write as well, and the
  // next line would then prove nothing.
  ASSERT_TRUE(setup->read_only);
  EXPECT_FALSE(setup->read_only.exec("CREATE TABLE x(y)"));
}

// Two of the clean-ups report failures, yet the set-up succeeds and the later services still run.
TEST_F(SetupTest, RunsTheWiredServicesInOrderAndOnlyLogsTheCleanUps) {
  std::vector<std::string> calls;
  SetupServices services;
  services.migrate_tts_provider_settings = [&](db::Connection&) -> Status {
    calls.push_back("tts");
    return {};
  };
  services.cleanup_cloud_buffer_import_orphans = [&](db::Connection&, const std::string& dir,
                                                     int64_t) -> Status {
    // Recording the last part of the path shows that the service was given the data folder: root_
    // / "app" yields "orphans app".
    calls.push_back("orphans " + std::filesystem::path(dir).filename().string());
    return fail("orphan repair broke");
  };
  services.cleanup_data_export_staging = [&](const std::string&) -> std::optional<std::string> {
    calls.push_back("export");
    // This service reports failure as a text, not as a Status.
    return "export staging broke";
  };
  services.maintain_import_staging = [&](db::Connection&, const std::string&,
                                         int64_t) -> Result<uint64_t> {
    calls.push_back("staging");
    return 3;
  };
  services.repair_import_jobs = [&](db::Connection&, int64_t) -> Status {
    calls.push_back("repair");
    return {};
  };
  services.requeue_interrupted_index_jobs = [&](db::Connection&, const std::string&,
                                                int64_t) -> Status {
    calls.push_back("index");
    return {};
  };
  services.requeue_interrupted_import_jobs = [&](db::Connection&, int64_t) -> Status {
    calls.push_back("import");
    return {};
  };
  auto setup = run_app_setup(root_ / "app", services);
  ASSERT_TRUE(setup) << setup.error().chain();
  // The whole list is compared, so a service that is skipped, called twice or moved fails the
  // test. "staging" after "export" shows that neither failure cut the sequence short.
  EXPECT_EQ(calls, (std::vector<std::string>{"tts", "orphans app", "export", "staging", "repair",
                                             "index", "import"}));
}

TEST_F(SetupTest, TheStartUpMaintenanceRunsAtTheClockOfTheEnvironment) {
  // Only the clock is replaced. The services keep a pointer to it, so it has to live until the
  // set-up is done.
  class FixedClock : public Env {
   public:
    uint64_t now_unix_secs() override { return 1'700'000'000; }
  } clock;
  // Gets one entry from each of the two callbacks. Equal values show that both were handed the
  // environment's time and not the system's.
  std::vector<int64_t> seen;
  SetupServices services;
  services.env = &clock;
  services.repair_import_jobs = [&](db::Connection&, int64_t now) -> Status {
    seen.push_back(now);
    return {};
  };
  services.requeue_interrupted_import_jobs = [&](db::Connection&, int64_t now) -> Status {
    seen.push_back(now);
    return {};
  };
  auto setup = run_app_setup(root_ / "app", services);
  ASSERT_TRUE(setup) << setup.error().chain();
  EXPECT_EQ(seen, (std::vector<int64_t>{1'700'000'000, 1'700'000'000}));
}

// Unlike the clean-ups, an error from the job repair ends the start, and display() gives its
// message with nothing added.
TEST_F(SetupTest, AFailingJobRepairFailsTheSetUp) {
  SetupServices services;
  services.repair_import_jobs = [](db::Connection&, int64_t) -> Status {
    return fail("repair failed");
  };
  auto setup = run_app_setup(root_ / "app", services);
  ASSERT_FALSE(setup);
  EXPECT_EQ(setup.error().display(), "repair failed");
}

TEST_F(SetupTest, ApplicationSetUpRegistersTheJobQueueAndStartsItsWorker) {
  // Declared before everything that uses it, so it is destroyed last.
  runtime::Runtime runtime(runtime::Runtime::Options{1, 1, 1});
  FakeHandle app(root_ / "data");
  SetupEnvironment environment = environment_on(runtime);
  std::vector<std::filesystem::path> allowed;
  environment.allow_asset_directory = [&](const std::filesystem::path& dir) -> Status {
    allowed.push_back(dir);
    return {};
  };
  bool states_registered = false;
  SetupServices services;
  services.register_states = [&](AppHandle&, AppSetup& db_setup,
                                 const std::filesystem::path& cache) -> Status {
    // Judged at the moment of the call: the database must already be open and the cache folder
    // must be the one from the environment.
    states_registered = db_setup.db && cache == root_ / "cache";
    return {};
  };
  auto setup = setup_application(app, environment, std::move(services));
  ASSERT_TRUE(setup) << setup.error().chain();
  EXPECT_TRUE(states_registered);
  ASSERT_NE(app.try_state<jobs::JobQueue>(), nullptr);
  // The handle and the set-up result must share one queue; two queues would split the jobs between
  // them.
  EXPECT_EQ(app.try_state<jobs::JobQueue>(), setup->job_queue);
  // Comparing the whole list also shows that no other folder was opened to the pages.
  EXPECT_EQ(allowed,
            (std::vector<std::filesystem::path>{root_ / "cache" / "BookCoverThumbnails" / "v3"}));
  auto resources = app.try_state<reader_resource_transport::ReaderResourceTransportState>();
  ASSERT_NE(resources, nullptr);
  // The port can differ from run to run, so only the text before it is compared.
  EXPECT_TRUE(resources->base_url().starts_with("http://127.0.0.1:")) << resources->base_url();
  // The lease folder lies one level below "reader-resource-v1". Its own name is left out of the
  // check.
  EXPECT_EQ(resources->service()->lease_dir.parent_path(), root_ / "cache" / "reader-resource-v1");
  // The worker is stopped while the runtime and the handle still exist.
  setup->job_worker->stop();
}

// The cover housekeeping waits for the window: the set-up hands it on and
// does not run it.
TEST_F(SetupTest, ApplicationSetUpLeavesTheCoverHousekeepingToTheCaller) {
  runtime::Runtime runtime(runtime::Runtime::Options{1, 1, 1});
  FakeHandle app(root_ / "data");
  int started = 0;
  SetupServices services;
  // Adds one only when the callback gets this very handle, so a call with another handle would
  // leave the count at 0.
  services.start_cover_maintenance = [&](AppHandle& handle) { started += &handle == &app; };
  auto setup = setup_application(app, environment_on(runtime), std::move(services));
  ASSERT_TRUE(setup) << setup.error().chain();
  EXPECT_EQ(started, 0);
  ASSERT_TRUE(setup->start_deferred_work);
  // The caller decides when this runs. The count going from 0 to 1 shows that the work was kept
  // for this call and done once.
  setup->start_deferred_work(app);
  EXPECT_EQ(started, 1);
  setup->job_worker->stop();
}

TEST_F(SetupTest, ApplicationSetUpFailsWhenTheReaderResourcesCannotStart) {
  runtime::Runtime runtime(runtime::Runtime::Options{1, 1, 1});
  FakeHandle app(root_ / "data");
  SetupEnvironment environment = environment_on(runtime);
  // The cache folder has to exist first, since opening a file for writing does not create its
  // parents. The file then takes the name the transport needs for its folder.
  fs::create_directories(environment.cache_dir);
  std::ofstream(environment.cache_dir / "reader-resource-v1") << "x";
  auto setup = setup_application(app, environment, {});
  ASSERT_FALSE(setup);
  // A start that fails here must leave neither state on the handle, where other code could find it
  // and take the program for running.
  EXPECT_EQ(app.try_state<reader_resource_transport::ReaderResourceTransportState>(), nullptr);
  EXPECT_EQ(app.try_state<jobs::JobQueue>(), nullptr);
}

TEST_F(SetupTest, ApplicationSetUpFailsWithoutACacheDirectory) {
  FakeHandle app(root_ / "data");
  // The environment keeps its defaults and names no cache folder, so the set-up must refuse before
  // it registers a queue.
  auto setup = setup_application(app, SetupEnvironment{}, {});
  ASSERT_FALSE(setup);
  EXPECT_EQ(app.try_state<jobs::JobQueue>(), nullptr);
}

}  // namespace
}  // namespace bq::app
