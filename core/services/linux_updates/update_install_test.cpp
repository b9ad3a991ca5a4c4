/*
 * Drives the update check, download and install against a local mock service, with a small shell
 * script in place of pkcon. The suite shares one server; SetUp resets it for each test and gives
 * the test a new cache folder, a new client and a script that succeeds. A test then sets the
 * mock's offer or reply and calls the client or install(), which collects the progress messages.
 * The checks compare the outcome with what the run left behind: requests seen by the mock, the
 * script's log and the files in linux-update. The slot test at the end needs none of the network
 * state.
 */
#include "core/services/linux_updates/update_install.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <thread>

#include "core/services/linux_updates/update_client.h"
#include "testing/diagnostics/service_mock.h"

namespace bq::linux_updates {
namespace {

using diagnostics::testing::ServiceMock;
namespace fs = std::filesystem;

// The version the runs claim to have. The fault table offers this same 1.9.3 to show that an equal
// version counts as no update.
constexpr ProgramVersion kProgram{1, 9, 3};
// resolve_target returns this in environment(), so it reappears in the target query of the
// expected request paths.
constexpr const char* kTarget = "linux_x86_64_deb";

// One mock service for the whole suite: starting it makes a CA.
class UpdateServiceTest : public ::testing::Test {
 protected:
  // The process id in the folder name keeps test processes that run at the same time apart, and
  // remove_all clears what an earlier process with the same id may have left.
  static void SetUpTestSuite() {
    root_ = fs::temp_directory_path() / ("bq-linux-updates-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    auto started = ServiceMock::start(root_ / "service");
    ASSERT_TRUE(started) << started.error().display();
    // The fixture owns the raw pointer from here until TearDownTestSuite deletes it. If the start
    // failed, the assertion above has returned, mock_ is still null and SetUp fails each test
    // before using it.
    mock_ = started->release();
  }
  static void TearDownTestSuite() {
    // The server goes before its folder, which lies under root_. Deleting a null pointer after a
    // failed start does nothing.
    delete mock_;
    mock_ = nullptr;
    fs::remove_all(root_);
  }
  void SetUp() override {
    ASSERT_TRUE(mock_);
    ASSERT_TRUE(mock_->control("reset"));
    // The counter is static, so it goes on rising from test to test, and files one test leaves in
    // its cache cannot show up in the leftovers of the next. Several installs inside one test do
    // share the folder.
    cache_ = root_ / ("cache-" + std::to_string(++counter_));
    client_ = std::make_unique<UpdateServiceClient>(UpdateServiceOptions{
        .base_url = mock_->base_url() + "/app-updates/v1/", .ca_file = mock_->ca_file()});
    write_pkcon(0);
  }

  // A pkcon that records its arguments and whether the package was there.
  void write_pkcon(int status) {
    pkcon_ = root_ / "pkcon";
    // The script is called as `install-local <package>`, so $2 is the package path. The log gets
    // the argument line and then, if the file exists, its first 8 bytes; for a Debian package
    // these are "!<arch>" and a newline. The temporary stream closes at the end of the statement,
    // so the script is complete before it can be run.
    std::ofstream(pkcon_) << "#!/bin/sh\n{ echo \"$*\"; test -f \"$2\" && head -c 8 \"$2\"; } >"
                          << (root_ / "pkcon.log").string() << "\nexit " << status << "\n";
    fs::permissions(pkcon_, fs::perms::owner_all);
    // Without an old log, an empty pkcon_log() means that the script has not run since this call.
    fs::remove(root_ / "pkcon.log");
  }
  // A missing log cannot be opened and reads as an empty string, which the tests use as proof that
  // pkcon was not started.
  std::string pkcon_log() {
    std::ifstream in(root_ / "pkcon.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Built anew for each install(), so a test can change pkcon_ or rewrite the script beforehand
  // and the next run picks it up. The client pointer and the captured `this` are borrowed from the
  // fixture, which outlives the run.
  InstallEnvironment environment() {
    InstallEnvironment env;
    env.service = client_.get();
    env.resolve_target = [] { return Result<std::string>(kTarget); };
    env.program_version = kProgram;
    env.cache_dir = cache_;
    env.download.ca_file = mock_->ca_file();
    env.pkcon = pkcon_.string();
    // Records the path and reports success instead of starting a desktop application.
    env.open_with_default_app = [this](const fs::path& path) -> Status {
      opened_.push_back(path);
      return {};
    };
    return env;
  }

  // Keeps the progress beside the outcome, so that a failed run can still be asked how far it got.
  struct Run {
    Result<InstallOutcome> outcome;
    std::vector<nlohmann::ordered_json> progress;
  };
  // `heard` is called after each progress report, on the installing thread.
  Run install(
      uint64_t build = 42, const CancelFlag& cancel = [] { return false; },
      const std::function<void()>& heard = {}) {
    // The sink fills this local list by reference. That works because the install call returns
    // only when the run is over, and the list is moved out after that.
    std::vector<nlohmann::ordered_json> progress;
    auto outcome = download_and_install_linux_update(
        environment(), build,
        [&](const nlohmann::ordered_json& m) {
          progress.push_back(m);
          if (heard) heard();
        },
        cancel);
    return {std::move(outcome), std::move(progress)};
  }

  // The files left in linux-update.
  std::vector<std::string> leftovers() {
    std::vector<std::string> names;
    // A run that ended before the folder was made counts as leaving nothing; directory_iterator
    // would throw on the missing path.
    if (!fs::exists(cache_ / "linux-update")) return names;
    for (const auto& entry : fs::directory_iterator(cache_ / "linux-update")) {
      names.push_back(entry.path().filename().string());
    }
    // Directory iteration has no fixed order, so the names are sorted to compare with a fixed
    // list.
    std::sort(names.begin(), names.end());
    return names;
  }

  static inline fs::path root_;
  static inline ServiceMock* mock_ = nullptr;
  static inline int counter_ = 0;
  fs::path cache_;
  fs::path pkcon_;
  std::unique_ptr<UpdateServiceClient> client_;
  std::vector<fs::path> opened_;
};

TEST_F(UpdateServiceTest, CheckAsksForTheTargetAndDecodesTheOffer) {
  ASSERT_TRUE(mock_->offer({{"archive", "one_deb"}, {"version", "9.9.9"}, {"build", 42}}));
  auto check = client_->check(kTarget);
  ASSERT_TRUE(check) << check.error().display();
  ASSERT_TRUE(check->release);
  EXPECT_EQ(check->release->version, "9.9.9");
  EXPECT_EQ(check->release->build, 42u);
  EXPECT_TRUE(check->release->in_app);
  auto requests = mock_->requests();
  ASSERT_TRUE(requests);
  ASSERT_EQ(requests->size(), 1u);
  EXPECT_EQ((*requests)[0].method, "GET");
  EXPECT_EQ((*requests)[0].path, "/app-updates/v1/check?target=linux_x86_64_deb");
  // No user agent, no authentication: only what the HTTP client itself adds.
  EXPECT_EQ((*requests)[0].header("User-Agent"), "");
  EXPECT_EQ((*requests)[0].header("Authorization"), "");
  EXPECT_EQ(client_->share_url(kTarget),
            mock_->base_url() + "/app-updates/v1/share?target=linux_x86_64_deb");
}

TEST_F(UpdateServiceTest, CheckFailsOnErrorStatusesRedirectsAndBadBodies) {
  // The 302 row expects a decoding error and not a status error: the redirect is taken as the
  // final answer and its body is no release. The last row is valid JSON whose release lacks fields
  // such as the build.
  const struct {
    nlohmann::json reply;
    const char* starts_with;
  } cases[] = {
      {{{"status", 503}}, "HTTP status 503 for "},
      {{{"status", 404}}, "HTTP status 404 for "},
      {{{"status", 302}, {"location", "https://127.0.0.1:1/elsewhere"}},
       "error decoding response body"},
      {{{"status", 200}, {"body", R"({"release":{"version":"9.9.9"}})"}},
       "error decoding response body"},
  };
  for (const auto& c : cases) {
    // The table is const, so the path shared by the rows is added to a copy.
    auto reply = c.reply;
    reply["path"] = "/app-updates/v1/check";
    ASSERT_TRUE(mock_->reply(reply));
    auto check = client_->check(kTarget);
    ASSERT_FALSE(check) << reply.dump();
    EXPECT_TRUE(check.error().display().starts_with(c.starts_with)) << check.error().display();
    // Status errors also carry a code and the status as a text field; dump() turns the number 503
    // into "503" for the comparison. The decoding rows are checked by their text alone.
    if (reply["status"] == 503 || reply["status"] == 404) {
      EXPECT_EQ(check.error().code, "service_http_status");
      EXPECT_EQ(check.error().fields, (std::vector<std::pair<std::string, std::string>>{
                                          {"http_status", reply["status"].dump()}}));
    }
  }
  // The redirect was not followed.
  auto requests = mock_->requests();
  ASSERT_TRUE(requests);
  for (const auto& request : *requests)
    EXPECT_EQ(request.path.rfind("/app-updates/v1/check", 0), 0u);
}

TEST_F(UpdateServiceTest, CheckGivesUpAfterItsTimeOut) {
  ASSERT_TRUE(mock_->reply({{"path", "/app-updates/v1/check"}, {"stall", 5}}));
  // A client of its own with a 500 ms limit, so the test needn't sit through the fixture client's
  // time-out.
  UpdateServiceClient quick(UpdateServiceOptions{.base_url = mock_->base_url() + "/app-updates/v1/",
                                                 .ca_file = mock_->ca_file(),
                                                 .timeout = std::chrono::milliseconds(500)});
  auto check = quick.check(kTarget);
  ASSERT_FALSE(check);
  // Leaves out the first letter, so both "Timed out" and "timed out" match.
  EXPECT_NE(check.error().display().find("imed out"), std::string::npos) << check.error().display();
}

// The full good path: the package reaches pkcon under its final path, is readable at that moment
// and is gone afterwards.
TEST_F(UpdateServiceTest, InstallVerifiesAndHandsThePackageToPkcon) {
  auto offered = mock_->offer({{"archive", "one_deb"}, {"build", 42}});
  ASSERT_TRUE(offered);
  auto run = install();
  ASSERT_TRUE(run.outcome) << run.outcome.error().display();
  EXPECT_EQ(*run.outcome, InstallOutcome::kInstalled);
  const auto package = cache_ / "linux-update" / "Brindlequay.deb";
  EXPECT_EQ(pkcon_log(), "install-local " + package.string() + "\n!<arch>\n");
  EXPECT_TRUE(leftovers().empty());
  // The mock reports the real size of the archive, from which the expected progress texts are
  // built.
  const uint64_t size = (*offered)["size"];
  // Three messages are certain: the start at 0, the full size and "preparing". How many come
  // between depends on timing, so only the two ends are compared. This assertion also keeps the
  // index size() - 2 below in range.
  ASSERT_GE(run.progress.size(), 3u);
  // ordered_json prints keys in the order they were added, so comparing the text also checks that
  // "phase" comes first.
  EXPECT_EQ(run.progress.front().dump(),
            R"({"phase":"downloading","downloaded":0,"total":)" + std::to_string(size) + "}");
  EXPECT_EQ(run.progress[run.progress.size() - 2].dump(),
            R"({"phase":"downloading","downloaded":)" + std::to_string(size) + R"(,"total":)" +
                std::to_string(size) + "}");
  EXPECT_EQ(run.progress.back().dump(), R"({"phase":"preparing"})");
  auto requests = mock_->requests();
  ASSERT_TRUE(requests);
  std::vector<std::string> paths;
  for (const auto& r : *requests) paths.push_back(r.path);
  // Fixes the order of the requests: the run checks the offer again, then asks for the download of
  // that target and build, then fetches the file.
  EXPECT_EQ(paths,
            (std::vector<std::string>{"/app-updates/v1/check?target=linux_x86_64_deb",
                                      "/app-updates/v1/download?target=linux_x86_64_deb&build=42",
                                      "/files/update.zip"}));
}

TEST_F(UpdateServiceTest, EachFaultOfTheOfferTheArchiveOrTheDownloadHasItsText) {
  // The rows follow the run's stages. An empty phase means refusal before the download began. A
  // size of 268435456 passes the limit and fails later at the URL, while 268435457 fails at the
  // size. With size_delta -1 the archive is one byte longer than registered and is stopped as too
  // large; with +1 it ends one byte short and fails verification. An upper-case digest fails too,
  // so the comparison respects case. Rows ending in "preparing" passed verification and failed on
  // the archive's contents.
  const struct {
    nlohmann::json offer;
    // The build the caller asks for, which may differ from the offered one: the first row offers
    // 41 while 42 is wanted.
    uint64_t build;
    const char* error;
    // The phase of the last progress message; empty for none.
    const char* last_phase;
  } cases[] = {
      {{{"archive", "one_deb"}, {"build", 41}}, 42, "Update is unavailable", ""},
      {{{"archive", "one_deb"}, {"omit_build", true}}, 42, "Update is unavailable", ""},
      {{{"archive", "one_deb"}, {"inApp", false}}, 42, "Update is unavailable", ""},
      {{{"archive", "one_deb"}, {"version", "1.9.3"}}, 42, "Update is unavailable", ""},
      {{{"release", nullptr}}, 42, "Update is unavailable", ""},
      {{{"archive", "one_deb"}, {"omit_size", true}}, 42, "Invalid update size", ""},
      {{{"raw_check",
         R"({"release":{"version":"9.9.9","build":42,"inApp":true,"size":0,"sha256":"00"}})"}},
       42,
       "Invalid update size",
       ""},
      {{{"raw_check",
         R"({"release":{"version":"9.9.9","build":42,"inApp":true,"size":268435457,"sha256":"00"}})"}},
       42,
       "Invalid update size",
       ""},
      {{{"raw_check",
         R"({"release":{"version":"9.9.9","build":42,"inApp":true,"size":268435456,"sha256":"00"}})"},
        {"url", "http"}},
       42,
       "Invalid download URL",
       ""},
      {{{"archive", "one_deb"}, {"omit_sha256", true}}, 42, "Missing update checksum", ""},
      {{{"archive", "one_deb"}, {"url", "http"}}, 42, "Invalid download URL", ""},
      {{{"archive", "one_deb"}, {"url", "userinfo"}}, 42, "Invalid download URL", ""},
      {{{"archive", "one_deb"}, {"size_delta", -1}},
       42,
       "Update archive exceeds its registered size",
       "downloading"},
      {{{"archive", "one_deb"}, {"size_delta", 1}},
       42,
       "Update verification failed",
       "downloading"},
      {{{"archive", "one_deb"}, {"sha256", "upper"}},
       42,
       "Update verification failed",
       "downloading"},
      {{{"archive", "one_deb"}, {"sha256", "wrong"}},
       42,
       "Update verification failed",
       "downloading"},
      {{{"archive", "two_entries"}}, 42, "Unexpected update archive", "preparing"},
      {{{"archive", "one_rpm"}}, 42, "Invalid update package", "preparing"},
      {{{"archive", "symlink"}}, 42, "Invalid update package", "preparing"},
      {{{"archive", "directory"}}, 42, "Invalid update package", "preparing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offer.dump());
    // The rows share one test and thus one SetUp, so the mock is reset here to keep one row's
    // offer from reaching the next.
    ASSERT_TRUE(mock_->control("reset"));
    auto offer = c.offer;
    // Rows that don't test the build get the one they ask for; otherwise they would stop at
    // "Update is unavailable" before reaching their own fault.
    if (!offer.contains("build") && !offer.contains("omit_build")) offer["build"] = 42;
    ASSERT_TRUE(mock_->offer(offer));
    auto run = install(c.build);
    ASSERT_FALSE(run.outcome);
    EXPECT_EQ(run.outcome.error().display(), c.error);
    EXPECT_EQ(run.progress.empty() ? "" : run.progress.back()["phase"].get<std::string>(),
              c.last_phase);
    EXPECT_TRUE(leftovers().empty());
    // Holds for the "preparing" rows as well: a faulty archive is refused before pkcon is started.
    EXPECT_EQ(pkcon_log(), "");
  }
}

TEST_F(UpdateServiceTest, DownloadRedirectsAreFollowedToHttpsOnly) {
  // The first address passes the URL check and the refusal comes at the redirect, hence a
  // different text from "Invalid download URL".
  ASSERT_TRUE(mock_->offer({{"archive", "one_deb"}, {"build", 42}, {"url", "redirect_http"}}));
  auto refused = install();
  ASSERT_FALSE(refused.outcome);
  EXPECT_TRUE(
      refused.outcome.error().display().starts_with("refusing a download from a non-HTTPS address"))
      << refused.outcome.error().display();
  EXPECT_TRUE(leftovers().empty());

  ASSERT_TRUE(mock_->offer({{"archive", "one_deb"}, {"build", 42}, {"url", "redirect_https"}}));
  auto followed = install();
  ASSERT_TRUE(followed.outcome) << followed.outcome.error().display();
  EXPECT_EQ(*followed.outcome, InstallOutcome::kInstalled);
}

TEST_F(UpdateServiceTest, ACancelDuringTheDownloadEndsItAndLeavesNothing) {
  // The body stops after 1000 bytes, sent at once, and the server then
  // holds the line. The cancel comes once the body has begun (its first
  // progress report) and the download has looked at the cancel flag three
  // times more: it is then waiting on the held line, where the flag must
  // end it. (The download's file exists before the request is sent, so
  // waiting for the file alone let a loaded machine cancel before the
  // answer came, with nothing reported.)
  ASSERT_TRUE(mock_->offer({{"archive", "one_deb"}, {"build", 42}, {"stall_after", 1000}}));
  // Atomic because two threads share them: the run's callbacks set body, count looks and read
  // cancel, while the canceller reads the first two and sets the third.
  std::atomic<bool> cancel{false};
  std::atomic<bool> body{false};
  std::atomic<int> looks{0};
  std::thread canceller([&] {
    // Bounded, so that a download that never gets there fails the checks
    // below instead of hanging.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Both waits share the one deadline, so together they last about 30 seconds at the longest.
    const auto waited = [&](const auto& done) {
      while (!done() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    };
    waited([&] { return body.load(); });
    // Sampled after the body has begun, so that earlier looks don't count: if 5 were seen by then,
    // the cancel waits for the eighth.
    const int seen = looks.load();
    waited([&] { return looks.load() >= seen + 3; });
    cancel = true;
  });
  const auto started = std::chrono::steady_clock::now();
  auto run = install(
      42,
      [&] {
        ++looks;
        return cancel.load();
      },
      [&] { body = true; });
  // Joined before the first assertion, since a failing ASSERT returns, and destroying a joinable
  // thread ends the process.
  canceller.join();
  // A cancelled run is a successful result with its own outcome, not an error.
  ASSERT_TRUE(run.outcome) << run.outcome.error().display();
  EXPECT_EQ(*run.outcome, InstallOutcome::kCancelled);
  // Shows that the flag ended the wait. Had the canceller run into its 30-second deadline, this
  // would fail.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  ASSERT_FALSE(run.progress.empty());
  for (const auto& m : run.progress) EXPECT_EQ(m["phase"], "downloading");
  EXPECT_TRUE(leftovers().empty());
  EXPECT_EQ(pkcon_log(), "");
}

TEST_F(UpdateServiceTest, ACancelBeforeTheRunStartsSendsNothing) {
  ASSERT_TRUE(mock_->offer({{"archive", "one_deb"}, {"build", 42}}));
  // The flag is set from the first look, so not even the repeated check may be sent.
  auto run = install(42, [] { return true; });
  ASSERT_TRUE(run.outcome);
  EXPECT_EQ(*run.outcome, InstallOutcome::kCancelled);
  EXPECT_TRUE(run.progress.empty());
  auto requests = mock_->requests();
  ASSERT_TRUE(requests);
  EXPECT_TRUE(requests->empty());
}

TEST_F(UpdateServiceTest, WithoutPkconThePackageStaysForTheDefaultApplication) {
  ASSERT_TRUE(mock_->offer({{"archive", "one_deb"}, {"build", 42}}));
  // environment() reads pkcon_ at the install below, so the run gets a path where no program
  // exists.
  pkcon_ = root_ / "no-such-pkcon";
  auto run = install();
  ASSERT_TRUE(run.outcome) << run.outcome.error().display();
  EXPECT_EQ(*run.outcome, InstallOutcome::kOpenedWithDefaultApp);
  // The package has to outlive the run here because the application it was given to still needs
  // the file; the archive is gone all the same.
  EXPECT_EQ(leftovers(), std::vector<std::string>{"Brindlequay.deb"});
  ASSERT_EQ(opened_.size(), 1u);
  EXPECT_EQ(opened_[0], cache_ / "linux-update" / "Brindlequay.deb");
}

TEST_F(UpdateServiceTest, AFailedPkconRemovesThePackageAndSaysSo) {
  ASSERT_TRUE(mock_->offer({{"archive", "one_deb"}, {"build", 42}}));
  // pkcon starts but reports failure, unlike the test above where it cannot start. The package is
  // removed and no default application is tried as a second way.
  write_pkcon(4);
  auto run = install();
  ASSERT_FALSE(run.outcome);
  EXPECT_EQ(run.outcome.error().display(), "PackageKit did not install the update");
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(UpdateServiceTest, TheSlotAdmitsOneRunAndCancelsOnlyItsOwnId) {
  LinuxUpdateSlot slot;
  auto first = slot.acquire("a");
  ASSERT_TRUE(first);
  auto second = slot.acquire("b");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().display(), "An update is already running");
  // An id that doesn't hold the slot leaves the running install's signal alone.
  slot.cancel("b");
  EXPECT_FALSE((*first)->load());
  slot.cancel("a");
  EXPECT_TRUE((*first)->load());
  slot.release();
  // Reusing the id "a" must give a new signal: the first one is still set and still held here, and
  // sharing it would cancel the new run at once.
  auto third = slot.acquire("a");
  ASSERT_TRUE(third);
  EXPECT_FALSE((*third)->load());
}

}  // namespace
}  // namespace bq::linux_updates
