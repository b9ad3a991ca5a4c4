/*
 * Runs the update commands against a mock update service and a fake pkcon script, through a
 * headless app whose main loop the test pumps by hand. The suite shares one mock and one client,
 * while each test gets its own app, cache directory and script. A handler is started with a reply
 * callback that posts to the main loop, so a reply becomes visible only while the test pumps.
 * Progress is read separately, from the events the app has gathered.
 */
#include "app/linux_updates/linux_update_commands.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app/ipc/channel.h"
#include "app/ipc/headless_app_handle.h"
#include "testing/diagnostics/service_mock.h"

namespace bq::app::commands {
namespace {

namespace fs = std::filesystem;
namespace lu = linux_updates;
using diagnostics::testing::ServiceMock;

// A fixed target keeps the tests independent of how the machine running them installs packages.
constexpr const char* kTarget = "linux_x86_64_deb";

class LinuxUpdateCommandsTest : public ::testing::Test {
 protected:
  // The process id in the directory name keeps test processes running side by side apart, and the
  // removal clears what an earlier process with the same id left.
  static void SetUpTestSuite() {
    root_ = fs::temp_directory_path() / ("bq-update-commands-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    auto started = ServiceMock::start(root_ / "service");
    ASSERT_TRUE(started) << started.error().display();
    // Ownership passes to raw static pointers, which TearDownTestSuite deletes.
    mock_ = started->release();
    client_ = new lu::UpdateServiceClient(lu::UpdateServiceOptions{
        .base_url = mock_->base_url() + "/app-updates/v1/", .ca_file = mock_->ca_file()});
  }
  static void TearDownTestSuite() {
    // The client goes before the service it talks to. Both pointers may still be null when the
    // set-up failed, and deleting null does nothing.
    delete client_;
    delete mock_;
    fs::remove_all(root_);
  }
  void SetUp() override {
    // If the suite's set-up failed, each test stops here instead of using a null mock.
    ASSERT_TRUE(mock_);
    ASSERT_TRUE(mock_->control("reset"));
    // The counter gives each test a fresh directory, app-1 for the first, so a log or download of
    // one test cannot be found by the next.
    const auto dir = root_ / ("app-" + std::to_string(++counter_));
    fs::create_directories(dir / "data");
    cache_ = dir / "cache";
    ::setenv("XDG_CACHE_HOME", cache_.c_str(), 1);
    app_ = std::make_unique<HeadlessAppHandle>(dir / "data");
    pkcon_ = dir / "pkcon";
    // The script writes its arguments, joined by spaces, to pkcon.log and exits with 0, so an
    // install succeeds without touching the system and the test can read how it was called.
    std::ofstream(pkcon_) << "#!/bin/sh\necho \"$*\" >" << (dir / "pkcon.log").string()
                          << "\nexit 0\n";
    fs::permissions(pkcon_, fs::perms::owner_all);
    LinuxUpdateServices services;
    services.client = [] { return Result<const lu::UpdateServiceClient*>(client_); };
    services.download.ca_file = mock_->ca_file();
    services.detect_target = [] { return Result<std::string>(kTarget); };
    services.pkcon = pkcon_.string();
    // The version that offers are compared with: 9.9.9 is newer, 1.9.3 is the same.
    services.program_version = "1.9.3";
    services.open_with_default_app = [](const fs::path&) { return Status(); };
    register_linux_update_state(*app_, std::move(services));
  }

  // Calls a handler as the dispatcher does and waits for its reply.
  struct Reply {
    bool ok = false;
    std::string json;
  };
  // Returns at once with an optional that stays empty until the reply arrives. Use it where
  // something must happen while the command runs; call() is for the rest.
  std::shared_ptr<std::optional<Reply>> start(void (*handler)(AppHandle&, InvokeRequest),
                                              const std::string& command, nlohmann::json payload) {
    // Shared with the callback, so a reply that comes after the test stopped waiting still has a
    // place to go.
    auto reply = std::make_shared<std::optional<Reply>>();
    InvokeRequest request;
    request.command = command;
    request.payload = std::move(payload);
    request.window_label = "main";
    request.webview_label = "main";
    HeadlessAppHandle* app = app_.get();
    // The reply may come from a worker thread. Posting it to the main loop means that the optional
    // is written and read on the same thread and needs no lock.
    request.reply = [app, reply](InvokeReply r) {
      app->run_on_main([reply, r = std::move(r)] { *reply = Reply{r.ok, r.json}; });
    };
    handler(*app_, std::move(request));
    return reply;
  }
  // After 30 seconds without a reply the expectation fails and a default Reply with ok false is
  // returned, so the caller's checks fail too instead of reading an empty optional.
  Reply wait(const std::shared_ptr<std::optional<Reply>>& reply) {
    EXPECT_TRUE(app_->pump_until([&] { return reply->has_value(); }, std::chrono::seconds(30)));
    return reply->value_or(Reply{});
  }
  Reply call(void (*handler)(AppHandle&, InvokeRequest), const std::string& command,
             nlohmann::json payload = nlohmann::json::object()) {
    return wait(start(handler, command, std::move(payload)));
  }
  // The messages sent to `channel`, as JSON text, in order.
  std::vector<std::string> channel_messages(const std::string& channel) {
    std::vector<std::string> out;
    for (const auto& event : app_->take_events()) {
      if (event.event == kChannelEvent && event.payload["channel"] == channel) {
        out.push_back(event.payload["message"].dump());
      }
    }
    return out;
  }
  // The file names in the download directory. A directory that was never created counts as empty.
  std::vector<std::string> leftovers() {
    std::vector<std::string> names;
    const auto dir = cache_ / "com.morvai.brindlequay" / "linux-update";
    if (!fs::exists(dir)) return names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
    return names;
  }

  static inline fs::path root_;
  static inline ServiceMock* mock_ = nullptr;
  static inline lu::UpdateServiceClient* client_ = nullptr;
  static inline int counter_ = 0;
  fs::path cache_;
  fs::path pkcon_;
  std::unique_ptr<HeadlessAppHandle> app_;
};

// The service offers a share address of its own, and the reply must hold the one built from the
// client's base address and target instead.
TEST_F(LinuxUpdateCommandsTest, CheckOffersANewerReleaseWithTheProgramsShareAddress) {
  auto offered = mock_->offer({{"archive", "one_deb"},
                               {"version", "9.9.9"},
                               {"build", 42},
                               {"share_url", "https://stranger.invalid/page"}});
  ASSERT_TRUE(offered);
  auto reply = call(linux_update_check, "linux_update_check");
  ASSERT_TRUE(reply.ok) << reply.json;
  EXPECT_EQ(reply.json, "{\"shareUrl\":\"" + mock_->base_url() +
                            "/app-updates/v1/share?target=linux_x86_64_deb\",\"release\":"
                            "{\"version\":\"9.9.9\",\"build\":42,\"sha256\":\"" +
                            (*offered)["sha256"].get<std::string>() +
                            "\",\"size\":" + std::to_string((*offered)["size"].get<uint64_t>()) +
                            ",\"inApp\":true}}");

  const char* none = R"({"shareUrl":null,"release":null})";
  // Equal, older, and a version with higher numbers but a pre-release suffix: none of them may be
  // offered to 1.9.3.
  for (const char* version : {"1.9.3", "1.9.2", "1.10.0-beta"}) {
    ASSERT_TRUE(mock_->offer({{"archive", "one_deb"}, {"version", version}}));
    auto same = call(linux_update_check, "linux_update_check");
    ASSERT_TRUE(same.ok) << same.json;
    EXPECT_EQ(same.json, none) << version;
  }
  ASSERT_TRUE(mock_->control("reset"));
  EXPECT_EQ(call(linux_update_check, "linux_update_check").json, none);
}

// The new app replaces the one from SetUp and has no registered state, so the first command makes
// the default one.
TEST_F(LinuxUpdateCommandsTest, WithoutAnUpdateAddressTheBuildSaysItIsNotConfigured) {
  // This build's own services: no update address is compiled in.
  app_ = std::make_unique<HeadlessAppHandle>(root_ / "plain");
  auto reply = call(linux_update_check, "linux_update_check");
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.json,
            R"({"code":"not_configured_in_this_build","message":"not configured in this build"})");
}

TEST_F(LinuxUpdateCommandsTest, InstallSendsProgressAndRepliesNull) {
  auto offered = mock_->offer({{"archive", "one_deb"}, {"build", 42}});
  ASSERT_TRUE(offered);
  const uint64_t size = (*offered)["size"];
  auto reply = call(linux_update_install, "linux_update_install",
                    {{"requestId", "r1"}, {"build", 42}, {"progress", {{"channel", "c1"}}}});
  ASSERT_TRUE(reply.ok) << reply.json;
  EXPECT_EQ(reply.json, "null");
  const auto messages = channel_messages("c1");
  // The first message, the last one and at least one between them.
  ASSERT_GE(messages.size(), 3u);
  EXPECT_EQ(messages.front(),
            R"({"phase":"downloading","downloaded":0,"total":)" + std::to_string(size) + "}");
  EXPECT_EQ(messages.back(), R"({"phase":"preparing"})");
  // The package is gone after a successful install as well, although pkcon was given its path.
  EXPECT_TRUE(leftovers().empty());
  std::ifstream log(pkcon_.parent_path() / "pkcon.log");
  std::string line;
  std::getline(log, line);
  EXPECT_EQ(line,
            "install-local " +
                (cache_ / "com.morvai.brindlequay" / "linux-update" / "Brindlequay.deb").string());
}

TEST_F(LinuxUpdateCommandsTest, OneInstallAtATimeAndACancelDuringTheDownloadLeavesNothing) {
  // The stalled archive keeps the first install in its download, which leaves time to try a second
  // one and to cancel.
  ASSERT_TRUE(mock_->offer({{"archive", "one_deb"}, {"build", 42}, {"stall_after", 1000}}));
  auto first = start(linux_update_install, "linux_update_install",
                     {{"requestId", "r1"}, {"build", 42}, {"progress", {{"channel", "c1"}}}});
  // Wait for the download to begin.
  std::vector<std::string> seen;
  // Events wake no pump: poll for them.
  for (int i = 0; i < 2000 && seen.empty(); ++i) {
    app_->pump_for(std::chrono::milliseconds(10));
    for (auto& m : channel_messages("c1")) seen.push_back(m);
  }
  ASSERT_FALSE(seen.empty());
  // Refused because r1 holds the slot; the refusal must not disturb the first install.
  auto second = call(linux_update_install, "linux_update_install",
                     {{"requestId", "r2"}, {"build", 42}, {"progress", {{"channel", "c2"}}}});
  EXPECT_FALSE(second.ok);
  EXPECT_EQ(second.json, R"({"code":"unexpected","message":"An update is already running"})");
  // Another id cancels nothing.
  EXPECT_EQ(call(linux_update_cancel, "linux_update_cancel", {{"requestId", "r2"}}).json, "null");
  // Pumping for 300 ms without a reply shows that the cancel for r2 did not end r1.
  EXPECT_FALSE(
      app_->pump_until([&] { return first->has_value(); }, std::chrono::milliseconds(300)));
  EXPECT_EQ(call(linux_update_cancel, "linux_update_cancel", {{"requestId", "r1"}}).json, "null");
  auto cancelled = wait(first);
  // A cancelled install replies like a finished one, with null and no error.
  EXPECT_TRUE(cancelled.ok);
  EXPECT_EQ(cancelled.json, "null");
  for (auto& m : channel_messages("c1")) seen.push_back(m);
  // No message of another phase was sent, so the run ended before it reached the package tool.
  for (const auto& m : seen) EXPECT_NE(m.find("downloading"), std::string::npos) << m;
  EXPECT_TRUE(leftovers().empty());
  // The slot is free again.
  ASSERT_TRUE(mock_->offer({{"archive", "one_deb"}, {"build", 42}}));
  auto again = call(linux_update_install, "linux_update_install",
                    {{"requestId", "r3"}, {"build", 42}, {"progress", {{"channel", "c3"}}}});
  EXPECT_EQ(again.json, "null");
}

TEST_F(LinuxUpdateCommandsTest, ArgumentsAreChecked) {
  // In order: no request id, a negative build that does not fit an unsigned number, no progress
  // channel, and a channel given as a bare string.
  const nlohmann::json payloads[] = {
      {{"build", 42}, {"progress", {{"channel", "c"}}}},
      {{"requestId", "r"}, {"build", -1}, {"progress", {{"channel", "c"}}}},
      {{"requestId", "r"}, {"build", 42}},
      {{"requestId", "r"}, {"build", 42}, {"progress", "c"}},
  };
  for (const auto& payload : payloads) {
    auto reply = call(linux_update_install, "linux_update_install", payload);
    EXPECT_FALSE(reply.ok) << payload.dump();
    EXPECT_NE(reply.json.find("invalid args"), std::string::npos) << reply.json;
  }
  // The mock saw no request, so the arguments were refused before the service was contacted.
  auto requests = mock_->requests();
  ASSERT_TRUE(requests);
  EXPECT_TRUE(requests->empty());
}

}  // namespace
}  // namespace bq::app::commands
