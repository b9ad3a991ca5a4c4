/*
 * Drives whole sign-ins over real loopback sockets: the fixture starts the thread with a canned
 * completion result, the test plays the browser, and the emitted events are then compared. The
 * callbacks record what they were given, so a test can tell which steps ran. Events and recorded
 * URLs are read after the runtime has been shut down, when the sign-in threads no longer add to
 * them.
 */
#include "app/oauth_loopback/oauth_signin_thread.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "app/ipc/headless_app_handle.h"

namespace bq::app::oauth_loopback {
namespace {

using namespace std::chrono_literals;

// Sends one request to the listener and reads the answer to its end.
std::string get(uint16_t port, std::string_view target) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  std::string reply;
  // A refused connection leaves the reply empty, which is how the tests recognize a closed
  // listener.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    const std::string request = "GET " + std::string(target) + " HTTP/1.1\r\nHost: x\r\n\r\n";
    (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    // Reading goes on until the peer closes, so a non-empty answer also means the thread has
    // finished with this connection.
    char buffer[4096];
    ssize_t n;
    while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) reply.append(buffer, size_t(n));
  }
  ::close(fd);
  return reply;
}

// True once nothing listens on `port` any more.
bool refused(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return !connected;
}

// Polls every 10 ms for up to 10 s, then asks one last time so that a change during the final
// sleep still counts.
template <class Predicate>
bool eventually(Predicate predicate) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (predicate()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return predicate();
}

class SignInThreadTest : public ::testing::Test {
 protected:
  // Starts a sign-in whose completion answers `outcome`; gives the port.
  uint16_t start(Result<nlohmann::ordered_json> outcome, CallbackWaitLimits limits = {}) {
    auto listener = start_local_oauth_listener();
    EXPECT_TRUE(listener);
    // Read before the listener is moved into the context.
    const uint16_t port = listener->port;
    OAuthSignInContext context;
    context.app = &app;
    context.runtime = &runtime;
    // German is chosen so that the page assertions also show that the language reaches the page.
    context.language = "de";
    context.listener = std::move(*listener);
    context.session = *runtime.register_oauth_session(OAuthLoopbackProvider::kGoogleDrive);
    context.row.provider = OAuthLoopbackProvider::kGoogleDrive;
    context.row.complete = [this, outcome](const std::string& url) {
      completed_urls.push_back(url);
      return outcome;
    };
    context.row.clear_pending = [this] { ++cleared; };
    context.limits = limits;
    EXPECT_TRUE(run_oauth_auth_thread(std::move(context), "https://auth.example/authorize"));
    return port;
  }
  // Shutting down first matters: events taken earlier could miss one that a thread has yet to
  // emit. A sign-in still waiting at that point is cancelled, so a test that expects its outcome
  // must wait for it first.
  std::vector<EmittedEvent> events_after_threads_end() {
    runtime.shutdown();
    return app.take_events();
  }

  HeadlessAppHandle app{std::filesystem::temp_directory_path()};
  std::vector<std::string> opened;
  OAuthLoopbackRuntime runtime{[this](const std::string& url) {
    opened.push_back(url);
    return Status{};
  }};
  std::vector<std::string> completed_urls;
  // Atomic because a test polls it while the sign-in thread may be incrementing it.
  std::atomic<int> cleared{0};
};

TEST_F(SignInThreadTest, ASuccessfulCallbackEmitsOneCompletedEventAfterAnsweringTheBrowser) {
  nlohmann::ordered_json status = {{"connected", true}, {"account_id", "sub-1"}};
  const uint16_t port = start(status);
  // The opener runs on the calling thread inside start, so this needs no waiting.
  EXPECT_EQ(opened, std::vector<std::string>{"https://auth.example/authorize"});
  const std::string page = get(port, "/?code=c&state=s");
  EXPECT_NE(page.find("Google Drive-Authentifizierung erfolgreich"), std::string::npos);
  const auto events = events_after_threads_end();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].event, "brindle-quay:google-drive-auth-completed");
  // Comparing the dumped text also checks key order: "connected" has to stay ahead of
  // "account_id", which sorted keys would reverse.
  EXPECT_EQ(events[0].payload.dump(), status.dump());
  EXPECT_EQ(completed_urls, std::vector<std::string>{"http://localhost:" + std::to_string(port) +
                                                     "/?code=c&state=s"});
  // The success path leaves clear_pending alone; only failures call it.
  EXPECT_EQ(cleared, 0);
  // The sign-in has ended: its listener is closed.
  EXPECT_EQ(get(port, "/?code=again"), "");
}

TEST_F(SignInThreadTest, AFailedCompletionEmitsItsTextAndShowsTheFailurePage) {
  const uint16_t port = start(fail("Google Drive auth state mismatch"));
  const std::string page = get(port, "/?code=c&state=tampered");
  // The failure page is also sent with status 200; only its text tells the outcomes apart.
  EXPECT_TRUE(page.starts_with("HTTP/1.1 200 OK\r\n"));
  EXPECT_NE(page.find("Google Drive-Authentifizierung fehlgeschlagen"), std::string::npos);
  EXPECT_EQ(page.find("erfolgreich"), std::string::npos);
  const auto events = events_after_threads_end();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].event, "brindle-quay:google-drive-auth-failed");
  EXPECT_EQ(events[0].payload, "Google Drive auth state mismatch");
  // A failed completion clears once in the thread body and again when the failure is reported, so
  // the test asks for at least one call rather than an exact count.
  EXPECT_GE(cleared, 1);
}

TEST_F(SignInThreadTest, AWaitThatRunsOutReportsTheTimeOut) {
  CallbackWaitLimits limits;
  limits.deadline = 100ms;
  start(nlohmann::ordered_json::object(), limits);
  // The pending sign-in is cleared when the time-out ends the session, before
  // its event goes out; ending the threads afterwards cannot cancel it.
  ASSERT_TRUE(eventually([&] { return cleared.load() == 1; }));
  const auto events = events_after_threads_end();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].event, "brindle-quay:google-drive-auth-failed");
  EXPECT_EQ(events[0].payload, "Google Drive authorization failed: authorization timed out");
  EXPECT_EQ(cleared, 1);
}

// Three sign-ins for one provider: the second replaces the first, the third is cancelled, and only
// the second gets a callback. One event in total shows that the other two said nothing.
TEST_F(SignInThreadTest, ACancelledOrReplacedSignInEndsSilently) {
  const uint16_t first = start(nlohmann::ordered_json::object());
  const uint16_t second = start(nlohmann::ordered_json{{"connected", true}});
  // The replaced sign-in's thread ends and closes its listener.
  ASSERT_TRUE(eventually([&] { return refused(first); }));
  EXPECT_EQ(get(first, "/?code=c&state=s"), "");
  get(second, "/?code=c&state=s");
  // The second session was unregistered before its page was written, so once get has returned,
  // registering a third one cannot replace it and its completed event still arrives.
  const uint16_t third = start(nlohmann::ordered_json::object());
  ASSERT_TRUE(*runtime.cancel_oauth_session(OAuthLoopbackProvider::kGoogleDrive));
  (void)third;
  const auto events = events_after_threads_end();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].event, "brindle-quay:google-drive-auth-completed");
  EXPECT_EQ(completed_urls.size(), 1u);
}

TEST(SignInThreadStart, AFailingOpenerStartsNoThreadAndClosesTheListener) {
  HeadlessAppHandle app{std::filesystem::temp_directory_path()};
  OAuthLoopbackRuntime runtime([](const std::string&) -> Status { return fail("no browser"); });
  auto listener = start_local_oauth_listener();
  ASSERT_TRUE(listener);
  const uint16_t port = listener->port;
  OAuthSignInContext context;
  context.app = &app;
  context.runtime = &runtime;
  context.listener = std::move(*listener);
  context.session = *runtime.register_oauth_session(OAuthLoopbackProvider::kOneDrive);
  // The row's callbacks stay empty here, since with no thread started nothing calls them.
  context.row.provider = OAuthLoopbackProvider::kOneDrive;
  auto started = run_oauth_auth_thread(std::move(context), "https://auth.example/");
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().display(), "Could not open the cloud authorization page: no browser");
  EXPECT_EQ(get(port, "/"), "");
  runtime.shutdown();
  EXPECT_TRUE(app.take_events().empty());
}

}  // namespace
}  // namespace bq::app::oauth_loopback
