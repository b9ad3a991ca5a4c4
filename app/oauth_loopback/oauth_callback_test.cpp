/*
 * Drives a real loopback listener through plain sockets and checks what the callback wait answers,
 * returns and leaves behind, then checks the response writer and the result page by themselves.
 * The fixture opens a listener and registers a waiting session; a test starts the wait on another
 * thread, plays the browser with Client, and collects the outcome from the future. That outcome
 * has three shapes: a callback with its URL and open connection, an empty optional after a cancel,
 * or an error after the deadline. Session state is shared between the fixture's handle, the
 * runtime and the waiting thread, which is how a cancel reaches the wait.
 */
#include "app/oauth_loopback/oauth_callback.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "app/oauth_loopback/oauth_result_page.h"

namespace bq::app::oauth_loopback {
namespace {

using namespace std::chrono_literals;

// A client connection to the listener; `send_all` writes the bytes and
// `read_reply` reads until the server closes.
class Client {
 public:
  // Connects in the constructor, so a Client that exists may already occupy the listener before it
  // has sent a byte. Port and address go in network byte order.
  explicit Client(uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~Client() { ::close(fd_); }
  bool connected() const { return connected_; }
  void send_all(std::string_view bytes) {
    while (!bytes.empty()) {
      // send may take only part of the bytes, so the loop drops what was taken and goes on.
      // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a
      // SIGPIPE that would end the test process.
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
  }
  std::string read_reply() {
    std::string reply;
    char buffer[4096];
    while (true) {
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) return reply;
      reply.append(buffer, static_cast<size_t>(n));
    }
  }

 private:
  int fd_;
  bool connected_ = false;
};

// One full exchange on its own connection. It returns only when the server has closed its side, so
// it suits requests the listener answers itself, not a valid callback whose connection is handed
// to the test.
std::string send_request(uint16_t port, std::string_view request) {
  Client client(port);
  EXPECT_TRUE(client.connected());
  client.send_all(request);
  return client.read_reply();
}

class OAuthCallbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = start_local_oauth_listener();
    ASSERT_TRUE(started) << started.error().display();
    listener = std::move(*started);
    // The runtime is new for each test and its slot is empty, so there is no completing session
    // that could make the registration fail.
    session = *runtime.register_oauth_session(OAuthLoopbackProvider::kGoogleDrive);
  }
  // Runs the wait on its own thread, as it blocks until a callback, a cancel or the deadline. The
  // task uses the fixture's members through `this`; a future from std::async blocks in its
  // destructor, so even a test that leaves early on a failed ASSERT does not tear down the fixture
  // under a running wait.
  std::future<Result<std::optional<OAuthCallback>>> wait(CallbackWaitLimits limits = {}) {
    return std::async(std::launch::async,
                      [this, limits] { return read_oauth_callback(listener, session, limits); });
  }

  OAuthLoopbackRuntime runtime{[](const std::string&) { return Status{}; }};
  OAuthLoopbackListener listener;
  OAuthLoopbackSession session;
};

TEST_F(OAuthCallbackTest, ListensOnLoopbackAndNamesLocalhostInTheRedirect) {
  EXPECT_NE(listener.port, 0);
  EXPECT_EQ(loopback_redirect_uri(listener.port),
            "http://localhost:" + std::to_string(listener.port));
}

// Each bad request is answered with 400 and the wait goes on, so the valid
// callback that follows still completes the sign-in.
TEST_F(OAuthCallbackTest, BadRequestsGet400AndTheWaitGoesOn) {
  // One reason to refuse per entry: wrong method, lower-case method, wrong version, a space inside
  // the target, a target starting with two slashes, one without a leading slash, and a byte
  // outside ASCII. In the last, "GET /" is 5 bytes, so 16384 - 5 letters bring the request to
  // exactly 16384.
  const std::string bad[] = {
      "POST /?code=a&state=b HTTP/1.1\r\nHost: localhost\r\n\r\n",
      "get /?code=a HTTP/1.1\r\n\r\n",
      "GET /?code=a HTTP/2\r\n\r\n",
      "GET /a b HTTP/1.1\r\n\r\n",
      "GET //evil.example/ HTTP/1.1\r\n\r\n",
      "GET ?code=a HTTP/1.1\r\n\r\n",
      "GET /\xff HTTP/1.1\r\n\r\n",
      // 16384 bytes without a header end.
      "GET /" + std::string(16384 - 5, 'a'),
  };
  auto pending = wait();
  for (const auto& request : bad) {
    const std::string reply = send_request(listener.port, request);
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 400 Bad Request\r\n")) << request.substr(0, 40);
    EXPECT_NE(reply.find(kInvalidCallbackPage), std::string::npos);
  }
  // Kept open, unlike the clients above, because the reply to a valid callback is written further
  // down by the test itself.
  Client good(listener.port);
  good.send_all("GET /?code=a&state=b HTTP/1.1\r\nHost: localhost\r\n\r\n");
  auto result = pending.get();
  ASSERT_TRUE(result) << result.error().display();
  ASSERT_TRUE(*result);
  EXPECT_EQ((*result)->url,
            "http://localhost:" + std::to_string(listener.port) + "/?code=a&state=b");
  // Taking a valid callback moves the session out of kWaiting, so from here on a cancel no longer
  // succeeds.
  EXPECT_EQ(session.load(), OAuthSessionState::kCompleting);
  ASSERT_TRUE(write_loopback_response((*result)->connection, "200 OK", "done"));
  (*result)->connection.close();
  EXPECT_TRUE(good.read_reply().ends_with("\r\n\r\ndone"));
}

TEST_F(OAuthCallbackTest, TheRootTargetAloneIsAValidCallback) {
  auto pending = wait();
  Client client(listener.port);
  // Neither a query nor a Host header is needed, HTTP/1.0 is accepted, and bytes after the blank
  // line do not spoil the request.
  client.send_all("GET / HTTP/1.0\r\n\r\nignored body");
  auto result = pending.get();
  ASSERT_TRUE(result && *result);
  EXPECT_EQ((*result)->url, "http://localhost:" + std::to_string(listener.port) + "/");
}

TEST_F(OAuthCallbackTest, AClientThatSendsNothingIsAnsweredAfterTheReceiveTimeOut) {
  CallbackWaitLimits limits;
  // Short, so the silent client is given up quickly; the overall deadline keeps its default and
  // does not end the wait first.
  limits.io_timeout = 200ms;
  auto pending = wait(limits);
  Client silent(listener.port);
  const std::string reply = silent.read_reply();
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 400 Bad Request\r\n"));
  // A zero wait only looks at the future: timeout here means the task still runs, so the silent
  // client cost one connection and not the sign-in.
  EXPECT_EQ(pending.wait_for(0ms), std::future_status::timeout);
  ASSERT_TRUE(runtime.cancel_oauth_session(OAuthLoopbackProvider::kGoogleDrive));
  auto result = pending.get();
  ASSERT_TRUE(result);
  // A cancel is a success without a callback, unlike the deadline, which is an error.
  EXPECT_FALSE(*result);
}

TEST_F(OAuthCallbackTest, ACancellationIsNoticedWithinAPollInterval) {
  auto pending = wait();
  // Most likely the wait is polling by now; a cancel made before it began
  // must be noticed all the same.
  std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(*runtime.cancel_oauth_session(OAuthLoopbackProvider::kGoogleDrive));
  // Only the cancel can end the wait this side of its ten-minute deadline.
  ASSERT_EQ(pending.wait_for(60s), std::future_status::ready);
  auto result = pending.get();
  ASSERT_TRUE(result);
  EXPECT_FALSE(*result);
}

TEST_F(OAuthCallbackTest, TheDeadlineEndsTheWaitWithATimeOut) {
  CallbackWaitLimits limits;
  // No client connects and nothing cancels, so the deadline is the one way out.
  limits.deadline = 150ms;
  auto result = wait(limits).get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(), "authorization timed out");
}

TEST(OAuthLoopbackResponse, ContentLengthCountsBytesAndTheHeadersAreFixed) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  SocketHandle writer(fds[0]);
  // In UTF-8 this is 13 characters but 21 bytes: four of 3 bytes, a space and 8 letters. A length
  // counted in characters would cut the body short in the browser.
  const std::string body = "已连接到 OneDrive";
  ASSERT_TRUE(write_loopback_response(writer, "200 OK", body));
  // The read loop below ends when recv returns 0, which needs the writing end closed.
  writer.close();
  std::string reply;
  char buffer[1024];
  ssize_t n;
  while ((n = ::recv(fds[1], buffer, sizeof buffer, 0)) > 0) reply.append(buffer, size_t(n));
  ::close(fds[1]);
  EXPECT_EQ(reply,
            "HTTP/1.1 200 OK\r\n"
            "Content-Type: text/html; charset=utf-8\r\n"
            "Content-Length: " +
                std::to_string(body.size()) +
                "\r\n"
                "Cache-Control: no-store\r\n"
                "Content-Security-Policy: default-src 'none'; img-src data:; style-src "
                "'unsafe-inline'\r\n"
                "Referrer-Policy: no-referrer\r\n"
                "X-Content-Type-Options: nosniff\r\n"
                "Connection: close\r\n\r\n" +
                body);
}

// The rows cover separators, letter case, outer spaces and fallbacks. "zh-Hant-HK" gets zh-TW
// because the region counts only directly after "zh"; "x" is too short and "nl" has no row, so
// both get English; the last case shows that bytes after the first two are ignored.
TEST(OAuthResultPage, TheLanguageSettingChoosesTheRow) {
  const struct {
    const char* setting;
    const char* html_lang;
  } cases[] = {
      {"zh_TW", "zh-TW"},
      {"zh-Hant-HK", "zh-TW"},
      {"zh-HK", "zh-HK"},
      {"zh_mo", "zh-HK"},
      {"zh-Hans-CN", "zh-CN"},
      {"zh", "zh-CN"},
      {"pt-BR", "pt"},
      {" DE ", "de"},
      {"", "en"},
      {"x", "en"},
      {"nl", "en"},
      {"ja\xe3\x81\x82", "ja"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(choose_result_page_language(c.setting).html_lang, c.html_lang) << c.setting;
  }
}

TEST(OAuthResultPage, ThePageTellsTheOutcomeInTheChosenLanguage) {
  const std::string success = oauth_result_page(OAuthLoopbackProvider::kOneDrive, "fr", true);
  EXPECT_TRUE(success.starts_with("<!doctype html>\n<html lang=\"fr\">\n<head>\n"));
  EXPECT_NE(success.find("<title>Authentification OneDrive réussie</title>"), std::string::npos);
  EXPECT_NE(success.find("<p>Connecté à OneDrive</p>"), std::string::npos);
  EXPECT_NE(success.find("href=\"data:image/x-icon;base64,AAAB"), std::string::npos);
  EXPECT_NE(success.find("src=\"data:image/webp;base64,UklGR"), std::string::npos);
  EXPECT_FALSE(success.ends_with("\n"));

  const std::string failure = oauth_result_page(OAuthLoopbackProvider::kGoogleDrive, "ko", false);
  EXPECT_NE(failure.find("<html lang=\"ko\">"), std::string::npos);
  EXPECT_NE(failure.find("<title>Google Drive 인증에 실패했습니다</title>"), std::string::npos);
  // The success word must be absent, so a page that mixed both outcomes would fail here.
  EXPECT_EQ(failure.find("성공"), std::string::npos);
}

TEST(OAuthResultPage, EveryPlaceholderIsFilled) {
  EXPECT_EQ(fill_provider_placeholder("{provider} and {provider}", "OneDrive"),
            "OneDrive and OneDrive");
  // Without the closing brace it is no placeholder and is copied as it stands.
  EXPECT_EQ(fill_provider_placeholder("{provider", "OneDrive"), "{provider");
}

}  // namespace
}  // namespace bq::app::oauth_loopback
