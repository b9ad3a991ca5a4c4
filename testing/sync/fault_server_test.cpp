/*
 * Tests the fault server from the client's side, first answering alone, then in front of a small
 * Python echo server, then with TLS on both sides. A test sends its rules over the control
 * channel, makes requests with a separate HTTP client, and compares what arrives with the rules
 * and, in several tests, with the server's access log. Rule uses, sequence numbers and the log
 * live in the server process, so each test starts its own and counts from the beginning. The order
 * of requests within a test matters, because rules with "times" are used up as requests match
 * them.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "core/net/http_client.h"
#include "core/utils/files.h"
#include "core/utils/sha256.h"
#include "testing/sync/fault_server_control.h"

namespace bq::sync::testing {
namespace {

using nlohmann::json;

// An upstream server that answers every method with what it received: the
// method, target, Host and Destination headers, body length and digest;
// given a certificate and its key, over TLS.
constexpr std::string_view kEchoServer = R"(
import hashlib, http.server, json, sys
class Echo(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'
    def __getattr__(self, name):
        if not name.startswith('do_'): raise AttributeError(name)
        return self.echo
    def echo(self):
        if self.headers.get('X-Interim'):
            self.wfile.write(b'HTTP/1.1 103 Early Hints\r\nLink: </x>\r\n\r\n')
        body = self.rfile.read(int(self.headers.get('Content-Length', 0)))
        reply = json.dumps({'method': self.command, 'target': self.path,
                            'host': self.headers.get('Host'),
                            'destination': self.headers.get('Destination'),
                            'length': len(body), 'sha256': hashlib.sha256(body).hexdigest()})
        reply = (reply + ' ' * int(self.headers.get('X-Pad', 0))).encode()
        self.send_response(200)
        self.send_header('ETag', '"up"')
        self.send_header('Content-Length', str(len(reply)))
        self.end_headers()
        if self.command != 'HEAD': self.wfile.write(reply)
    def log_message(self, *args): pass
server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Echo)
if len(sys.argv) == 3:
    import ssl
    tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    tls.load_cert_chain(sys.argv[1], sys.argv[2])
    server.socket = tls.wrap_socket(server.socket, server_side=True)
print('listening', server.server_address[1], flush=True)
server.serve_forever()
)";

class FaultServerTest : public ::testing::Test {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, so the tests can use server_ without
  // checking it for null.
  void SetUp() override {
    auto started = FaultServer::start();
    ASSERT_TRUE(started) << started.error().display();
    server_ = std::move(*started);
  }

  // ASSERT_TRUE returns from this helper only. A refused rule set marks the test as failed, but
  // the lines after the call still run.
  void set_rules(const json& rules) {
    auto done = server_->set_rules(rules);
    ASSERT_TRUE(done) << done.error().display();
  }

  // Sends one request to the fault server with a limit of 2 seconds. That limit is what ends the
  // stalled answers in CutsStallsAndResetsAnswers, so each of those costs about that long.
  net::HttpResult<std::unique_ptr<net::HttpResponse>> send(std::string method,
                                                           std::string_view target,
                                                           net::HttpBody body = {}) {
    net::HttpRequest request;
    request.method = std::move(method);
    request.url = server_->url(target);
    request.body = std::move(body);
    request.timeout = std::chrono::milliseconds(2000);
    return client_.send(std::move(request));
  }

  std::unique_ptr<FaultServer> server_;
  net::HttpClient client_;
};

// Covers how a rule is chosen: method and path must both fit, a path also covers what lies below
// it ("/down" takes "/down/x"), the query plays no part, and a rule whose "times" are spent is
// passed over. With no upstream, a request left without a rule gets 404.
TEST_F(FaultServerTest, AnswersTheFirstRuleThatMatchesAndHasUsesLeft) {
  set_rules(json::parse(R"([
    {"method": "PUT", "path": "/full/", "action": "respond", "status": 507},
    {"path": "/busy", "times": 2, "action": "respond", "status": 429,
     "headers": {"Retry-After": "120"}},
    {"path": "/down", "action": "respond", "status": 503,
     "headers": {"Retry-After": "Wed, 21 Oct 2026 07:28:00 GMT"}, "body": "later"},
    {"path": "/private", "action": "respond", "status": 401,
     "headers": {"WWW-Authenticate": "Basic realm=\"dav\""}}
  ])"));
  struct Case {
    std::string method;
    std::string target;
    uint16_t status;
    std::string header;
    std::string value;
    std::string body;
  };
  // The order of the rows is part of the test. "/busy" has two uses: row 3 takes the first,
  // "/busy?again" takes the second, and the next GET finds none left.
  const std::vector<Case> cases = {
      {"PUT", "/full/a", 507, "", "", ""},
      {"GET", "/full/a", 404, "", "", ""},  // another method: no rule, no upstream
      {"GET", "/busy", 429, "Retry-After", "120", ""},
      {"GET", "/busy?again", 429, "Retry-After", "120", ""},
      {"GET", "/busy", 404, "", "", ""},  // both uses spent
      {"DELETE", "/down/x", 503, "Retry-After", "Wed, 21 Oct 2026 07:28:00 GMT", "later"},
      {"PROPFIND", "/private/", 401, "WWW-Authenticate", "Basic realm=\"dav\"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    auto sent = send(c.method, c.target,
                     c.method == "PUT" ? net::HttpBody(std::string("data")) : net::HttpBody());
    ASSERT_TRUE(sent) << sent.error().message;
    EXPECT_EQ((*sent)->status(), c.status);
    // An empty header name in a row means that no header is checked for it.
    if (!c.header.empty()) {
      EXPECT_EQ((*sent)->header(c.header), c.value);
    }
    EXPECT_EQ((*sent)->read_all().value_or("?"), c.body);
  }
  auto log = server_->log();
  ASSERT_TRUE(log) << log.error().display();
  // Equal sizes also show that the control requests which set the rules and fetch the log are not
  // logged themselves.
  ASSERT_EQ(log->size(), cases.size()) << log->dump();
  for (size_t i = 0; i < cases.size(); ++i) {
    // Sequence numbers start at 1, so the entry at index 0 has seq 1. The target is logged with
    // its query, as in "/busy?again".
    EXPECT_EQ((*log)[i]["seq"], i + 1);
    EXPECT_EQ((*log)[i]["method"], cases[i].method);
    EXPECT_EQ((*log)[i]["target"], cases[i].target);
    EXPECT_EQ((*log)[i]["status"], cases[i].status);
  }
  // Entry 1 (GET /full/a) met no rule and logs null. Entry 2 (GET /busy) was taken by the second
  // rule in the array, logged as 1 because rules are numbered from 0.
  EXPECT_EQ((*log)[1]["rule"], nullptr);
  EXPECT_EQ((*log)[2]["rule"], 1);

  ASSERT_TRUE(server_->reset());
  // The fallback is an array with one element, so a failing log() cannot pass for the empty log
  // expected here.
  EXPECT_EQ(server_->log().value_or(json::array({1})), json::array());
  // The same PUT was answered 507 before the reset; 404 shows that the rule is gone.
  auto after_reset = send("PUT", "/full/a", std::string("x"));
  ASSERT_TRUE(after_reset);
  EXPECT_EQ((*after_reset)->status(), 404);
}

TEST_F(FaultServerTest, CountsTheHopsOfARedirectChain) {
  // {hop} becomes the number of the rule's current use. The first three requests get 307 with
  // hop=1, 2 and 3; the fourth finds that rule spent and falls to the second one, which answers
  // 200.
  set_rules(json::parse(R"([
    {"path": "/r", "times": 3, "action": "respond", "status": 307,
     "headers": {"Location": "/r?hop={hop}"}},
    {"path": "/r", "action": "respond", "status": 200, "body": "arrived"}
  ])"));
  std::string target = "/r";
  std::vector<std::string> locations;
  // Four requests complete the chain. The bound of five stops the loop if the server keeps
  // redirecting, and the comparison of locations then fails.
  for (int i = 0; i < 5; ++i) {
    auto sent = send("GET", target);
    ASSERT_TRUE(sent) << sent.error().message;
    // The test follows each Location itself, so it relies on client_ handing back the 307 instead
    // of following it.
    if ((*sent)->status() != 307) {
      EXPECT_EQ((*sent)->status(), 200);
      EXPECT_EQ((*sent)->read_all().value_or(""), "arrived");
      break;
    }
    target = std::string((*sent)->header("Location").value_or(""));
    locations.push_back(target);
  }
  EXPECT_EQ(locations, (std::vector<std::string>{"/r?hop=1", "/r?hop=2", "/r?hop=3"}));
}

TEST_F(FaultServerTest, CutsStallsAndResetsAnswers) {
  set_rules(json::parse(R"([
    {"path": "/reset", "action": "reset"},
    {"path": "/cut", "action": "cut", "status": 200, "headers": {"ETag": "\"c\""},
     "content_length": 100000, "send_bytes": 4000},
    {"path": "/no-head", "action": "stall", "stage": "head"},
    {"path": "/no-body", "action": "stall", "stage": "body", "content_length": 50}
  ])"));

  auto cut = send("GET", "/cut");
  ASSERT_TRUE(cut) << cut.error().message;
  EXPECT_EQ((*cut)->header("ETag"), "\"c\"");
  EXPECT_EQ((*cut)->header("Content-Length"), "100000");
  std::string got;
  // The piece is smaller than the 4000 bytes sent, so reading them takes several calls and the
  // error comes only after good reads.
  std::vector<char> piece(1000);
  net::HttpResult<size_t> n;
  while ((n = (*cut)->read(piece)) && *n > 0) got.append(piece.data(), *n);
  // The read loop stops on an error or on a read of 0 bytes, which is a normal end. Only the error
  // is right here: 4000 of the announced 100000 bytes came, and a client that took this for a
  // complete body would keep a truncated file.
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().failure_class, net::HttpFailureClass::Body) << n.error().message;
  EXPECT_EQ(got, std::string(4000, 'x'));

  // Without a head, send() itself has to time out. The connection was accepted, so connect_failed
  // must stay false; the two cases call for different handling in a client.
  auto no_head = send("GET", "/no-head");
  ASSERT_FALSE(no_head);
  EXPECT_EQ(no_head.error().failure_class, net::HttpFailureClass::Timeout);
  EXPECT_FALSE(no_head.error().connect_failed);

  // Here the head arrives, so send() succeeds and the timeout shows up only when the body is read.
  auto no_body = send("GET", "/no-body");
  ASSERT_TRUE(no_body) << no_body.error().message;
  EXPECT_EQ((*no_body)->status(), 200);
  auto body = (*no_body)->read_all();
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error().failure_class, net::HttpFailureClass::Timeout);

  // The request is read whole, body and all, then dropped without a head.
  auto reset = send("PUT", "/reset", net::HttpBody(std::string(50000, 'b')));
  ASSERT_FALSE(reset);
  // Time-out is the one class ruled out: a dropped connection has to be noticed when it happens,
  // not after the 2 seconds have passed.
  EXPECT_NE(reset.error().failure_class, net::HttpFailureClass::Timeout) << reset.error().message;
  EXPECT_FALSE(reset.error().connect_failed);
}

TEST_F(FaultServerTest, RefusesRulesItDoesNotKnow) {
  // An unknown action, an unknown key, an object where an array belongs, and an unknown stage. The
  // misspelt "paht" is deliberate: it must be refused, not ignored. All four are valid JSON, so
  // json::parse accepts them and the refusal comes from the server.
  for (const auto* rules : {R"([{"action": "explode"}])", R"([{"paht": "/x"}])",
                            R"({"action": "respond"})", R"([{"action": "stall", "stage": "x"}])"}) {
    SCOPED_TRACE(rules);
    auto done = server_->set_rules(json::parse(rules));
    ASSERT_FALSE(done);
    // control() puts the reply's status into its error text, which is where the 400 is found.
    EXPECT_NE(done.error().display().find("400"), std::string::npos) << done.error().display();
  }
}

// In front of a real server: requests and bodies pass both ways, names of
// this server in Host and Destination become the upstream's, and held
// requests reach the upstream only once released.
class FaultProxyTest : public ::testing::Test {
 protected:
  // The echo server has to run first, since its port is chosen at start and the proxy needs the
  // finished URL. Members are destroyed in reverse order, so the proxy goes before its upstream.
  void SetUp() override {
    ServerCommand echo;
    echo.program = "python3";
    // With -c and no further arguments, sys.argv has length 1 and the script stays on plain HTTP.
    // The TLS test adds two file names, which makes the length 3.
    echo.arguments = {"-c", std::string(kEchoServer)};
    auto upstream = ServerProcess::start(echo, WaitForListeningLine{});
    ASSERT_TRUE(upstream) << upstream.error().display();
    upstream_ = std::move(*upstream);
    auto proxy = FaultServer::start(upstream_->url());
    ASSERT_TRUE(proxy) << proxy.error().display();
    proxy_ = std::move(*proxy);
  }

  net::HttpRequest request(std::string method, std::string_view target, net::HttpBody body = {}) {
    net::HttpRequest r;
    r.method = std::move(method);
    r.url = proxy_->url(target);
    r.body = std::move(body);
    r.timeout = std::chrono::seconds(10);
    return r;
  }

  // Sends a request through the proxy and returns the upstream's description of what it received.
  // ASSERT macros need a void function, so failures are recorded with EXPECT and a null JSON value
  // is returned, which then fails the caller's comparisons.
  json echoed(net::HttpRequest r) {
    auto sent = client_.send(std::move(r));
    EXPECT_TRUE(sent) << sent.error().message;
    if (!sent) return json();
    EXPECT_EQ((*sent)->status(), 200);
    EXPECT_EQ((*sent)->header("ETag"), "\"up\"");
    auto text = (*sent)->read_all();
    EXPECT_TRUE(text) << text.error().message;
    return text ? json::parse(*text) : json();
  }

  std::unique_ptr<ServerProcess> upstream_;
  std::unique_ptr<FaultServer> proxy_;
  net::HttpClient client_;
};

TEST_F(FaultProxyTest, ForwardsRequestsAndAnswersBothWays) {
  const std::string upstream_authority = "127.0.0.1:" + std::to_string(upstream_->port());
  std::string large(3u << 20, '\0');
  // 7 * 256 is a multiple of 256, so i * 7 alone would repeat every 256 bytes. The i / 251 term
  // shifts the pattern: byte 0 is 0, byte 256 is 1793 mod 256 = 1. Blocks that are swapped or
  // repeated on the way therefore tend to change the digest.
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 7 + i / 251);

  auto put = echoed(request("PUT", "/dir/file%20a?x=1", large));
  EXPECT_EQ(put["method"], "PUT");
  // The escape and the query must arrive as sent; decoding %20 on the way would change the target.
  EXPECT_EQ(put["target"], "/dir/file%20a?x=1");
  EXPECT_EQ(put["host"], upstream_authority);
  EXPECT_EQ(put["length"], large.size());
  EXPECT_EQ(put["sha256"], sha256_hex(large));

  // Interim heads, whether the client asked for one or the upstream sends
  // one unasked, never pass for the final answer.
  auto expecting = request("PUT", "/dir/e", std::string(5000, 'e'));
  expecting.headers = {{"Expect", "100-continue"}};
  EXPECT_EQ(echoed(expecting)["length"], 5000);
  auto interim = request("GET", "/dir/i");
  // This header makes the echo server write a 103 head before its 200; echoed() accepts only the
  // 200.
  interim.headers = {{"X-Interim", "1"}};
  EXPECT_EQ(echoed(interim)["target"], "/dir/i");

  auto move = request("MOVE", "/dir/a");
  move.headers = {{"Destination", proxy_->url("/dir/b")}};
  EXPECT_EQ(echoed(move)["destination"], "http://" + upstream_authority + "/dir/b");

  // An answer larger than one read passes whole.
  auto padded = request("GET", "/dir/");
  // The echo server appends this many spaces to its JSON, which the parser skips, so the reply
  // grows without changing its meaning.
  padded.headers = {{"X-Pad", "2000000"}};
  auto get = echoed(padded);
  EXPECT_EQ(get["method"], "GET");

  // A HEAD answer carries the Content-Length of a body that is not sent. A proxy waiting for those
  // bytes would hang until the time-out.
  auto head = client_.send(request("HEAD", "/dir/file"));
  ASSERT_TRUE(head) << head.error().message;
  EXPECT_EQ((*head)->status(), 200);
  EXPECT_EQ((*head)->read_all().value_or("?"), "");

  auto log = proxy_->log();
  ASSERT_TRUE(log);
  // Two PUTs, the GET with an interim head, the MOVE, the padded GET and the HEAD. An interim head
  // adds no entry and is not logged as the status.
  ASSERT_EQ(log->size(), 6u);
  for (const auto& entry : *log) {
    EXPECT_EQ(entry["action"], "proxy");
    EXPECT_EQ(entry["status"], 200) << entry.dump();
  }
}

// The upstream head and the first bytes of its body pass; then the
// connection is closed ("cut") or stays open and silent ("stall", a body
// that stops half-way, which only a time-out ends).
TEST_F(FaultProxyTest, CutsOrStallsTheUpstreamAnswer) {
  for (const auto& [action, failure_class] : {std::pair{"cut", net::HttpFailureClass::Body},
                                              std::pair{"stall", net::HttpFailureClass::Timeout}}) {
    SCOPED_TRACE(action);
    json rules = json::parse(
        R"([{"method": "GET", "path": "/big", "upstream": true, "send_bytes": 100, "times": 1}])");
    rules[0]["action"] = action;
    ASSERT_TRUE(proxy_->set_rules(rules));
    auto r = request("GET", "/big");
    // With 50000 bytes of padding the upstream body is far longer than the 100 bytes let through,
    // so the answer really is broken off.
    r.headers = {{"X-Pad", "50000"}};
    r.timeout = std::chrono::milliseconds(1500);
    // r is copied, not moved, because the same request is sent again below.
    auto sent = client_.send(r);
    ASSERT_TRUE(sent) << sent.error().message;
    EXPECT_EQ((*sent)->header("ETag"), "\"up\"");
    std::string got;
    std::vector<char> piece(4096);
    net::HttpResult<size_t> n;
    while ((n = (*sent)->read(piece)) && *n > 0) got.append(piece.data(), *n);
    ASSERT_FALSE(n);
    EXPECT_EQ(n.error().failure_class, failure_class) << n.error().message;
    EXPECT_EQ(got.size(), 100u);
    // The rule is spent: the same request now passes whole.
    r.timeout = std::chrono::seconds(10);
    EXPECT_EQ(echoed(r)["target"], "/big");
  }
}

TEST_F(FaultProxyTest, HoldsChosenRequestsUntilReleased) {
  ASSERT_TRUE(
      proxy_->set_rules(json::parse(R"([{"method": "PUT", "path": "/held/", "hold": true}])")));
  // Sized before the threads start, so each one writes to its own element and the vector never
  // reallocates under them.
  std::vector<json> answers(2);
  {
    // The jthreads join when this block ends, so answers is read only after both requests are
    // done. This also holds when an ASSERT returns early; the 10 second request limit then ends
    // the wait.
    std::vector<std::jthread> clients;
    for (int i = 0; i < 2; ++i) {
      clients.emplace_back([&, i] {
        answers[i] = echoed(request("PUT", "/held/" + std::to_string(i), std::string(10 + i, 'h')));
      });
    }
    // Until both requests have arrived, neither the log size nor the release counts below are
    // settled.
    auto held = proxy_->wait_for_held(2);
    ASSERT_TRUE(held) << held.error().display();

    // Others pass while those wait; the held ones have not reached upstream.
    EXPECT_EQ(echoed(request("PUT", "/free/x", std::string("f")))["target"], "/free/x");
    auto log = proxy_->log();
    ASSERT_TRUE(log);
    ASSERT_EQ(log->size(), 3u);
    for (const auto& entry : *log) {
      const bool is_held = entry["target"].get<std::string>().rfind("/held/", 0) == 0;
      EXPECT_EQ(entry["held"], is_held);
      // A held request has no answer yet, which the log shows as status 0.
      EXPECT_EQ(entry["status"], is_held ? 0 : 200);
    }

    // The first value belongs to whichever client arrived first, so it need not be "/held/0".
    // Releasing it leaves one request, which is why the release of all then reports 1 and not 2.
    EXPECT_EQ(proxy_->release((*held)[0]).value_or(0), 1u);
    EXPECT_EQ(proxy_->release().value_or(0), 1u);
  }
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(answers[i]["target"], "/held/" + std::to_string(i));
    EXPECT_EQ(answers[i]["length"], 10 + i);
  }
  // Entries are updated in place: the two that showed held and status 0 now show their final
  // state.
  auto log = proxy_->log();
  ASSERT_TRUE(log);
  for (const auto& entry : *log) {
    EXPECT_EQ(entry["held"], false);
    EXPECT_EQ(entry["status"], 200);
  }
}

// Over TLS on both sides, as in front of the S3 test server: bodies pass
// both ways, the client's Host header goes on as it came (a signature
// covers it), and a rule cuts an upstream answer as it does in the clear.
TEST(FaultProxyTlsTest, ForwardsKeepingTheHostAndCutsAnAnswer) {
  auto made = create_temp_directory(std::filesystem::temp_directory_path(), "bq-fault-proxy-tls-");
  ASSERT_TRUE(made) << made.error().display();
  const std::filesystem::path dir = *made;
  auto ca = make_local_ca(dir);
  ASSERT_TRUE(ca) << ca.error().display();
  ServerCommand echo;
  echo.program = "python3";
  echo.arguments = {"-c", std::string(kEchoServer), ca->server_cert.string(),
                    ca->server_key.string()};
  auto upstream = ServerProcess::start(echo, WaitForListeningLine{});
  ASSERT_TRUE(upstream) << upstream.error().display();
  // The last argument keeps the client's Host header. start() copies the paths it needs out of the
  // CA object.
  auto proxy = FaultServer::start((*upstream)->url("", true), &*ca, true);
  ASSERT_TRUE(proxy) << proxy.error().display();
  // Only a GET matches, so the PUT below passes untouched and leaves the single use for the GET
  // after it.
  ASSERT_TRUE((*proxy)->set_rules(json::parse(
      R"([{"method": "GET", "action": "cut", "upstream": true, "send_bytes": 100, "times": 1}])")));

  net::HttpClient client(net::HttpClientOptions{.ca_file = ca->ca_cert});
  const auto request = [&](std::string method, net::HttpBody body = {}) {
    net::HttpRequest r;
    r.method = std::move(method);
    r.url = (*proxy)->url("/dir/file");
    r.body = std::move(body);
    r.headers = {{"X-Pad", "50000"}};
    r.timeout = std::chrono::seconds(10);
    return r;
  };
  // Makes sure that the requests below really go over TLS.
  ASSERT_EQ((*proxy)->url().rfind("https://", 0), 0u);
  const std::string body(200000, 'b');
  auto put = client.send(request("PUT", body));
  ASSERT_TRUE(put) << put.error().message;
  EXPECT_EQ((*put)->status(), 200);
  const json echoed = json::parse((*put)->read_all().value_or("{}"));
  // The proxy's own port, where ForwardsRequestsAndAnswersBothWays expects the upstream's: with
  // keep_host the Host header is not rewritten.
  EXPECT_EQ(echoed["host"], "127.0.0.1:" + std::to_string((*proxy)->port()));
  EXPECT_EQ(echoed["sha256"], sha256_hex(body));

  auto cut = client.send(request("GET"));
  ASSERT_TRUE(cut) << cut.error().message;
  std::string got;
  std::vector<char> piece(4096);
  net::HttpResult<size_t> n;
  while ((n = (*cut)->read(piece)) && *n > 0) got.append(piece.data(), *n);
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().failure_class, net::HttpFailureClass::Body) << n.error().message;
  EXPECT_EQ(got.size(), 100u);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace bq::sync::testing
