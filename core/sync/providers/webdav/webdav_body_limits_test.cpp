// What the provider holds of a server's answer: documents and PROPFIND
// replies are read whole into memory, so a broken or hostile server that
// announces or sends far too much must be refused before or while the body
// arrives, never after the whole of it has been held. A loopback server of
// the test's own sends the answers and counts what it could send.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio.hpp>
#include <string>
#include <thread>
#include <vector>

#include "core/sync/providers/webdav/webdav_client.h"
#include "core/sync/providers/webdav/webdav_collections.h"
#include "testing/memory/peak_rss.h"

namespace bq::sync::providers::webdav {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

constexpr uint64_t kMiB = uint64_t{1} << 20;

enum class Framing { kAnnounced, kCloseDelimited };

// Answers every request with a head and then `body_bytes` of `filler`
// bytes, either announced by Content-Length or ended by closing the
// connection, until the client goes away; counts the body bytes it managed
// to hand to the kernel.
class FloodServer {
 public:
  FloodServer(Framing framing, uint64_t body_bytes, std::string filler)
      : framing_(framing),
        body_bytes_(body_bytes),
        block_(kMiB, '\0'),
        acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    for (size_t i = 0; i < block_.size(); ++i) block_[i] = filler[i % filler.size()];
    thread_ = std::thread([this] { serve(); });
  }
  ~FloodServer() {
    stop_ = true;
    // A connection of our own ends the wait in accept.
    boost::system::error_code ec;
    tcp::socket wake(io_);
    wake.connect(acceptor_.local_endpoint(), ec);
    thread_.join();
  }

  std::string url() const {
    return fmt::format("http://127.0.0.1:{}/", acceptor_.local_endpoint().port());
  }
  uint64_t sent() const { return sent_.load(); }

 private:
  void serve() {
    while (!stop_) {
      boost::system::error_code ec;
      tcp::socket socket = acceptor_.accept(ec);
      if (ec || stop_) return;
      // The request head; PROPFIND's small body may follow it unread.
      asio::streambuf request;
      asio::read_until(socket, request, "\r\n\r\n", ec);
      if (ec) continue;
      std::string head = "HTTP/1.1 207 Multi-Status\r\nContent-Type: application/xml\r\n";
      if (framing_ == Framing::kAnnounced) {
        head += fmt::format("Content-Length: {}\r\n", body_bytes_);
      }
      head += "Connection: close\r\n\r\n";
      asio::write(socket, asio::buffer(head), ec);
      for (uint64_t left = body_bytes_; left > 0 && !ec && !stop_;) {
        const size_t piece = static_cast<size_t>(std::min<uint64_t>(left, block_.size()));
        const size_t wrote = asio::write(socket, asio::buffer(block_.data(), piece), ec);
        sent_ += wrote;
        left -= wrote;
      }
    }
  }

  Framing framing_;
  uint64_t body_bytes_;
  std::string block_;
  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> sent_{0};
  std::thread thread_;
};

TEST(WebDavBodyLimits, AnAnswerBeyondItsLimitIsRefusedWithoutBeingHeld) {
  struct Case {
    const char* name;
    bool propfind;
    Framing framing;
    std::string error;
    // What the server may have sent at most: the limit when the body had
    // to be read to find it too long, and the kernel's and the client's
    // buffers in any case.
    uint64_t most_sent;
    uint64_t most_held;
  };
  const uint64_t buffers = 24 * kMiB;
  const Case cases[] = {
      {"announced reply", true, Framing::kAnnounced,
       "WebDAV PROPFIND response of 314572800 bytes exceeds the limit of 67108864 bytes", buffers,
       buffers},
      {"unannounced reply", true, Framing::kCloseDelimited,
       "WebDAV PROPFIND response exceeds the limit of 67108864 bytes", 64 * kMiB + buffers,
       64 * kMiB + 16 * kMiB},
      {"announced document", false, Framing::kAnnounced,
       "WebDAV GET response of 314572800 bytes exceeds the limit of 134217728 bytes", buffers,
       buffers},
      {"unannounced document", false, Framing::kCloseDelimited,
       "WebDAV GET response exceeds the limit of 134217728 bytes", 128 * kMiB + buffers,
       128 * kMiB + 16 * kMiB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FloodServer server(c.framing, 300 * kMiB, "<x/>");
    auto client = new_webdav_client(server.url(), "reader", "secret", std::nullopt, nullptr);
    ASSERT_TRUE(test_memory::reset_peak_resident_bytes());
    const uint64_t before = test_memory::resident_bytes("VmRSS");
    std::string error;
    if (c.propfind) {
      auto listed = webdav_propfind(*client, "Brindlequay/v3/heads", "1");
      ASSERT_FALSE(listed);
      error = listed.error().display();
    } else {
      auto got = client->get("Brindlequay/v3/heads/writer.json");
      ASSERT_FALSE(got);
      error = got.error().display();
    }
    const uint64_t peak = test_memory::resident_bytes("VmHWM");
    client.reset();
    EXPECT_EQ(error, c.error);
    EXPECT_LT(server.sent(), c.most_sent) << "the rest of the body was read";
    EXPECT_LT(peak - before, c.most_held) << "peak growth " << (peak - before);
  }
}

}  // namespace
}  // namespace bq::sync::providers::webdav
