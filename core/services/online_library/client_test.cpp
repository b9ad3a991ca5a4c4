/*
 * Checks catalogue fetching, downloading, staging, search and discovery against a running server
 * process, and checks challenge handling and the request registry in memory. The fixture gives
 * each test its own work directory, server, client and cancel flag; a test requests a path with a
 * known behaviour and compares the error's display text with an exact string. The server's request
 * log shows what was really sent, such as which requests carried an Authorization header. Tests
 * that cancel do so from a second thread, joined before its results are read.
 */
#include "core/services/online_library/client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/services/online_library/browse.h"
#include "core/services/online_library/runtime.h"
#include "core/services/online_library/staging.h"
#include "testing/online_library/catalog_server_process.h"
#include "testing/sync/local_ca.h"

namespace bq::online_library {
namespace {

namespace fs = std::filesystem;
namespace req = domain::online_request;

class CatalogClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    work_ = fs::temp_directory_path() /
            ("catalog-client-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(work_);
    fs::create_directories(work_);
    server_ = std::make_unique<bq::testing::CatalogServerProcess>(BQ_SOURCE_DIR, work_);
    client_ = *build_online_library_client({});
    cancel_ = std::make_shared<std::atomic<bool>>(false);
  }
  void TearDown() override {
    // The server is destroyed before the directory it was given is removed, so the directory
    // outlives its user.
    server_.reset();
    fs::remove_all(work_);
  }

  // The path sets the catalogue URL the credentials belong to, and with it the only origin where
  // they may be used. The parse is dereferenced unchecked, so the path must give a valid URL.
  OnlineLibraryCredentials credentials(const std::string& path, const std::string& password) {
    return {*parse_catalog_url(server_->url(path)), "reader", password};
  }
  // The display text of the fetch, "ok" on success.
  std::string fetch(const std::string& url, const OnlineLibraryCredentials* credentials = nullptr) {
    auto fetched = fetch_catalog_document(*client_, url, credentials, cancel_);
    return fetched ? "ok" : domain::display(fetched.error());
  }
  size_t requests_with_authorization(std::string_view host_prefix) {
    size_t n = 0;
    for (const auto& r : server_->requests()) {
      n += r["authorization"].get<bool>() && r["host"].get<std::string>().starts_with(host_prefix);
    }
    return n;
  }

  fs::path work_;
  std::unique_ptr<bq::testing::CatalogServerProcess> server_;
  std::shared_ptr<const OnlineLibraryClient> client_;
  CancelFlag cancel_;
};

// Limits are tested on both sides: with max_redirects at its default of 5, /redirect/5 still
// succeeds and /redirect/6 fails.
TEST_F(CatalogClientTest, AnswersEachServerBehaviourWithItsOwnText) {
  const auto basic = credentials("/basic/opds", "s3cret-pass");
  const auto digest = credentials("/digest/opds", "s3cret-pass");
  const auto both = credentials("/both/opds", "s3cret-pass");
  const auto wrong = credentials("/basic/opds", "wrong");
  const auto always = credentials("/always401", "s3cret-pass");
  struct Case {
    std::string path;
    const OnlineLibraryCredentials* credentials;
    std::string expected;
  } cases[] = {
      {"/opds", nullptr, "ok"},
      {"/opds#fragment", nullptr, "ok"},
      {"/redirect/5", nullptr, "ok"},
      {"/redirect/6", nullptr, "online library redirect limit exceeded"},
      {"/gzip", nullptr, "online library returned an invalid download"},
      {"/identity-caps", nullptr, "ok"},
      {"/partial", nullptr, "online library returned an invalid download"},
      {"/status/404", nullptr, "online library HTTP status 404"},
      {"/status/500", nullptr, "online library HTTP status 500"},
      {"/short", nullptr, "online library request failed"},
      {"/basic/opds", nullptr, "online library authentication required or rejected"},
      {"/basic/opds", &basic, "ok"},
      {"/basic/opds", &wrong, "online library authentication required or rejected"},
      {"/digest/opds", &digest, "ok"},
      // Basic is offered first, Digest after it in the same value: Digest wins.
      {"/both/opds", &both, "ok"},
      {"/always401", &always, "online library authentication required or rejected"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fetch(server_->url(c.path), c.credentials), c.expected) << c.path;
  }
  // The first request goes out without credentials and the next two carry an answer. This path
  // refuses each of them, so without a bound on retries the client would loop here.
  size_t always_hits = 0;
  for (const auto& r : server_->requests()) always_hits += r["path"] == "/always401";
  EXPECT_EQ(always_hits, 3u) << "two answered retries, then the refusal";
  // The log holds the requests of all cases, with their redirects and retries, so these checks
  // cover the hops as well as the first requests.
  for (const auto& r : server_->requests()) {
    EXPECT_EQ(r["accept_encoding"], "identity");
    EXPECT_EQ(r["user_agent"], "Brindlequay/1.9.3");
    EXPECT_EQ(r["path"].get<std::string>().find('#'), std::string::npos);
  }
}

// The credentials belong to the first server's origin, while /away leads to the host 127.0.0.2.
// The challenge met there has to be reported as a refusal instead of being answered.
TEST_F(CatalogClientTest, CredentialsNeverFollowARedirectToAnotherOrigin) {
  const auto creds = credentials("/away", "s3cret-pass");
  EXPECT_EQ(fetch(server_->url("/away"), &creds),
            "online library authentication required or rejected");
  // The display text would also fit a password that was sent and rejected, so the log has to prove
  // that none was sent.
  EXPECT_EQ(requests_with_authorization("127.0.0.2"), 0u);
  // Nor are they sent before the catalogue asks for them.
  const auto basic = credentials("/basic/opds", "s3cret-pass");
  ASSERT_EQ(fetch(server_->url("/basic/opds"), &basic), "ok");
  // The log still holds the /away requests, so this exchange is read from its end: first the try
  // without credentials, then the answer to the challenge.
  const auto log = server_->requests();
  ASSERT_GE(log.size(), 2u);
  EXPECT_FALSE(log[log.size() - 2]["authorization"].get<bool>());
  EXPECT_TRUE(log.back()["authorization"].get<bool>());
}

// The limit is inclusive: a body of 4096 bytes passes a limit of 4096 and fails one of 4095. It is
// passed to read_limited_body directly first, then set as document_limit, which
// fetch_catalog_document applies by itself.
TEST_F(CatalogClientTest, BodiesAreBoundedByTheirLimitToTheByte) {
  for (const auto& [limit, expected] : {std::pair<uint64_t, std::string>{4096, "ok"},
                                        {4095, "online library response exceeds size limit"}}) {
    auto response = send_catalog_request(*client_, server_->url("/exact?n=4096"), nullptr, cancel_,
                                         kCatalogAccept);
    ASSERT_TRUE(response);
    auto body = read_limited_body(*response, cancel_, limit);
    EXPECT_EQ(body ? "ok" : domain::display(body.error()), expected) << limit;
  }
  OnlineLibraryTransportOptions small;
  small.document_limit = 100;
  auto limited = *build_online_library_client(small);
  auto refused = fetch_catalog_document(*limited, server_->url("/opds"), nullptr, cancel_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(domain::display(refused.error()), "online library response exceeds size limit");
}

TEST_F(CatalogClientTest, ACancelEndsAStalledRequestAtOnce) {
  std::chrono::steady_clock::time_point cancelled_at;
  std::thread canceller([&] {
    // Once the server holds the request (it answers after 30 s).
    EXPECT_TRUE(server_->wait_for_request("/stall"));
    // Taken just before the flag is set, so the measured span can be too long but not too short.
    // The join below makes the write visible to the main thread.
    cancelled_at = std::chrono::steady_clock::now();
    cancel_->store(true);
  });
  EXPECT_EQ(fetch(server_->url("/stall")), "online library request cancelled");
  // Read before the join, so waiting for the other thread does not count as fetch time.
  const auto ended = std::chrono::steady_clock::now();
  canceller.join();
  EXPECT_LT(ended - cancelled_at, std::chrono::seconds(2));
}

// Whether the status, the body or the extension causes the refusal, the incoming folder must end
// up empty. The last row uses the same book that downloads successfully below, so only its
// extension can be at fault.
TEST_F(CatalogClientTest, DownloadsLeaveNothingBehindWhenRefused) {
  const fs::path incoming = work_ / "src" / "incoming";
  fs::create_directories(incoming);
  struct Case {
    std::string path;
    std::string extension;
    std::string expected;
  } cases[] = {
      {"/html", "epub", "online library returned an invalid download"},
      {"/empty", "epub", "online library returned an invalid download"},
      {"/short", "epub", "online library request failed"},
      {"/status/404", "epub", "online library HTTP status 404"},
      {"/book.epub", "html", "unsupported online library download format"},
  };
  for (const Case& c : cases) {
    auto download = download_publication(*client_, server_->url(c.path), nullptr, cancel_,
                                         c.extension, incoming);
    ASSERT_FALSE(download) << c.path;
    EXPECT_EQ(domain::display(download.error()), c.expected) << c.path;
    EXPECT_TRUE(fs::is_empty(incoming)) << c.path;
  }
  {
    // An upper case extension is accepted and still gives a lower case file name. The inner block
    // matters: the staging directory goes when download leaves scope, and the folder is checked
    // after that.
    auto download = download_publication(*client_, server_->url("/book.epub"), nullptr, cancel_,
                                         "EPUB", incoming);
    ASSERT_TRUE(download);
    EXPECT_EQ(download->file().filename(), "book.epub");
    EXPECT_EQ(download->bytes(), fs::file_size(server_->files() / "book.epub"));
    EXPECT_TRUE(download->staging_dir().filename().string().starts_with("online-library-"));
  }
  EXPECT_TRUE(fs::is_empty(incoming)) << "the record removes its directory";
}

TEST_F(CatalogClientTest, RedirectsOutOfTheWebAndBodiesWithoutEndAreRefused) {
  const fs::path incoming = work_ / "src" / "incoming";
  fs::create_directories(incoming);
  // Both limits are 1 << 20, or 1048576 bytes. With the default download limit of 1 GiB the
  // /endless row would have to read 1024 times as much before it failed.
  OnlineLibraryTransportOptions small;
  small.document_limit = 1 << 20;
  small.download_limit = 1 << 20;
  const auto limited = *build_online_library_client(small);
  const std::string refused_url = "invalid online library URL";
  const std::string too_large = "online library response exceeds size limit";
  const std::pair<std::string, std::string> cases[] = {
      {"/leave/file", refused_url},
      {"/leave/script", refused_url},
      {"/leave/data", refused_url},
      {"/endless", too_large},
  };
  for (const auto& [path, expected] : cases) {
    auto document = fetch_catalog_document(*limited, server_->url(path), nullptr, cancel_);
    ASSERT_FALSE(document) << path;
    EXPECT_EQ(domain::display(document.error()), expected) << path;
    auto download =
        download_publication(*limited, server_->url(path), nullptr, cancel_, "epub", incoming);
    ASSERT_FALSE(download) << path;
    EXPECT_EQ(domain::display(download.error()), expected) << path;
    EXPECT_TRUE(fs::is_empty(incoming)) << path;
  }
}

// The incoming folder is a symbolic link to a directory outside the app data directory. Staging
// must refuse it without writing through the link, which the empty target proves.
TEST_F(CatalogClientTest, StagingRefusesAnIncomingFolderThatLeadsElsewhere) {
  const fs::path app = work_ / "data";
  const fs::path elsewhere = work_ / "elsewhere";
  fs::create_directories(app / "src");
  fs::create_directories(elsewhere);
  fs::create_directory_symlink(elsewhere, app / "src" / "incoming");
  CatalogEntry entry;
  entry.title = "Alpha";
  entry.links.push_back({server_->url("/book.epub"),
                         {"http://opds-spec.org/acquisition"},
                         "application/epub+zip",
                         std::nullopt,
                         false,
                         false});
  // Index 1 lies past the single link, counted from 0, and is reported as not found although the
  // folder is unacceptable too. Index 0 names a real link and so gets as far as the folder error.
  struct Case {
    uint64_t index;
    std::string expected;
  } cases[] = {{1, "acquisition link not found"},
               {0, "online library staging is outside app data directory"}};
  for (const Case& c : cases) {
    auto staged = stage_catalog_download(*client_, entry, c.index, app, nullptr, cancel_);
    ASSERT_FALSE(staged);
    EXPECT_EQ(staged.error().display(), c.expected);
  }
  EXPECT_TRUE(fs::is_empty(elsewhere));
}

// The server is paced (200 MiB take it more than six seconds) and tells how
// much of the body went out: a cancel that ends the download cuts it off
// far short of its end, however slowly a loaded machine runs the test.
TEST_F(CatalogClientTest, ACancelDuringALargeDownloadCutsItOff) {
  const fs::path app = work_ / "data";
  fs::create_directories(app);
  CatalogEntry entry;
  entry.title = "Big";
  entry.links.push_back({server_->url("/big?mb=200"),
                         {"http://opds-spec.org/acquisition"},
                         "application/epub+zip",
                         std::nullopt,
                         false,
                         false});
  // An entry in the incoming folder is the sign that staging has begun. After 1500 rounds of 20
  // ms, about 30 s, the thread cancels anyway, so the test cannot wait forever for that sign.
  std::thread canceller([&] {
    // Cancelled once the body streams into the staging directory.
    for (int i = 0; i < 1500; ++i) {
      std::error_code ec;
      if (fs::exists(app / "src" / "incoming", ec) && !fs::is_empty(app / "src" / "incoming", ec))
        break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    cancel_->store(true);
  });
  auto staged = stage_catalog_download(*client_, entry, 0, app, nullptr, cancel_);
  canceller.join();
  ASSERT_FALSE(staged);
  EXPECT_EQ(staged.error().display(), "online library request cancelled");
  EXPECT_TRUE(fs::is_empty(app / "src" / "incoming"));
  // The server's own count is used, as the client keeps no total after an error. The bound of 100
  // << 20 bytes is half of the 200 MiB on offer.
  const std::optional<int64_t> sent = server_->wait_for_sent("/big?mb=200");
  ASSERT_TRUE(sent) << "the server's body did not end after the cancel";
  EXPECT_LT(*sent, int64_t{100} << 20) << "the download ran on after the cancel";
}

// Follows a search link through its description to the result page: the terms "a b" appear in the
// final URL as a%20b. The /opds row shows that a document which is no search description is
// refused.
TEST_F(CatalogClientTest, OpenSearchDescriptionsGiveTheResultPage) {
  const db::OnlineLibrarySource source{"s", "S", "opds", server_->url("/opds"), 0, 0, 0};
  struct Case {
    std::string description;
    std::string expected;  // the result page's URL, or the error
  } cases[] = {
      {"/opensearch.xml", server_->url("/search?q=a%20b&p=1")},
      {"/os?index=0", server_->url("/search?q=a%20b&i=0")},
      {"/os?index=-1", "invalid OPDS document: invalid OpenSearch offset"},
      {"/os?noterms", "unsupported online library document"},
      {"/opds", "unsupported online library document"},
  };
  for (const Case& c : cases) {
    CatalogLink link{
        server_->url(c.description), {"search"}, std::nullopt, std::nullopt, false, false};
    auto result = search_catalog(*client_, source, link, "a b", nullptr, cancel_);
    EXPECT_EQ(result ? result->catalog.url : result.error().display(), c.expected) << c.description;
    if (!result) EXPECT_TRUE(result.error().code.starts_with("catalog_")) << c.description;
  }
}

// Text and code are both compared because different refusals can share a code: the DTD rows and
// the malformed XML row all carry catalog_invalid_document. Successful rows leave the code empty.
TEST_F(CatalogClientTest, DiscoveryReportsWhatTheTypedAddressAnswered) {
  struct Case {
    std::string path;
    std::string expected;   // the stored address, or the error
    std::string code = {};  // the error's code
  } cases[] = {
      {"/opds", server_->url("/opds")},
      // An HTML start page: the feed beside it is found.
      {"/start", server_->url("/start/opds")},
      // Documents refused for what they hold keep their own error, not the
      // 404 of the address guessed after them, under the code of a
      // document that is not a readable catalogue.
      {"/refused/external", "invalid OPDS document: DTD is not supported",
       "catalog_invalid_document"},
      {"/refused/laughs", "invalid OPDS document: DTD is not supported",
       "catalog_invalid_document"},
      {"/refused/utf8", "invalid OPDS document: malformed XML", "catalog_invalid_document"},
      {"/status/404", "online library HTTP status 404", "catalog_http_status"},
      // A file:/// acquisition is left out; the catalogue is kept.
      {"/filelink", server_->url("/filelink")},
  };
  for (const Case& c : cases) {
    auto page = discover_catalog(*client_, server_->url(c.path), nullptr, cancel_);
    EXPECT_EQ(page ? page->url : page.error().display(), c.expected) << c.path;
    EXPECT_EQ(page ? "" : page.error().code, c.code) << c.path;
  }
}

// One server offers both schemes, so a redirect can cross between them in either direction. Its
// certificate comes from a local authority that is trusted only through ca_file.
TEST(CatalogTlsTest, FollowsUpToHttpsButNeverDownToHttp) {
  const fs::path work = fs::temp_directory_path() / ("catalog-tls-" + std::to_string(::getpid()));
  fs::remove_all(work);
  fs::create_directories(work);
  auto ca = sync::testing::make_local_ca(work);
  ASSERT_TRUE(ca) << ca.error().display();
  {
    bq::testing::CatalogServerProcess server(
        BQ_SOURCE_DIR, work,
        {"--tls-cert", ca->server_cert.string(), "--tls-key", ca->server_key.string()});
    OnlineLibraryTransportOptions options;
    options.ca_file = ca->ca_cert;
    auto client = *build_online_library_client(options);
    // The same address must fail without ca_file. That proves the other client succeeds because it
    // trusts the authority, not because certificates go unchecked.
    auto untrusting = *build_online_library_client({});
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    const auto text = [&](const OnlineLibraryClient& c, const std::string& url) {
      auto fetched = fetch_catalog_document(c, url, nullptr, cancel);
      return fetched ? "ok " + fetched->url : domain::display(fetched.error());
    };
    EXPECT_EQ(text(*client, server.tls_url("/opds")), "ok " + server.tls_url("/opds"));
    EXPECT_EQ(text(*client, server.tls_url("/down")), "online library HTTPS downgrade rejected");
    EXPECT_EQ(text(*client, server.url("/up")), "ok " + server.tls_url("/opds"));
    EXPECT_EQ(text(*untrusting, server.tls_url("/opds")), "online library request failed");
  }
  fs::remove_all(work);
}

// Splitting has to tell apart several kinds of comma: those inside quotes, as in realm="a, b", and
// those between parameters stay within a challenge, while the one before Digest starts a new one.
TEST(CatalogChallengesTest, SplitsValuesAndPrefersDigest) {
  EXPECT_EQ(split_authenticate_challenges(
                {R"(Basic realm="a, b", Digest realm="x", nonce="n,1", qop="auth")"}),
            (std::vector<std::string>{R"(Basic realm="a, b")",
                                      R"(Digest realm="x", nonce="n,1", qop="auth")"}));
  EXPECT_EQ(split_authenticate_challenges({"Basic", "Digest realm=\"r\"\x01"}),
            (std::vector<std::string>{"Basic"}));
  // Digest wins even when listed second, and scheme names match in either case. The text
  // cmVhZGVyOnB3 is reader:pw in Base64. Basic without a realm, an unsupported Digest algorithm
  // and an empty list share one error.
  struct Case {
    std::vector<std::string> challenges;
    std::string expected_prefix;
  } cases[] = {
      {{R"(Basic realm="r")", R"(Digest realm="r", nonce="n", qop="auth")"}, "Digest "},
      {{R"(basic realm="r")"}, "Basic cmVhZGVyOnB3"},
      {{"Basic"}, "online library authentication scheme unsupported"},
      {{R"(Digest realm="r", nonce="n", algorithm=SHA-512-256)"},
       "online library authentication scheme unsupported"},
      {{}, "online library authentication scheme unsupported"},
  };
  for (const Case& c : cases) {
    auto value = authorization_for_challenges(c.challenges, "/opds", "reader", "pw", "c0ffee");
    const std::string text = value ? *value : domain::display(value.error());
    EXPECT_TRUE(text.starts_with(c.expected_prefix)) << text;
  }
}

// The cnonce is fixed because it goes into the digest, and a random one would change the response
// on each run. The expected value also requires that auth is chosen from the offered
// auth,auth-int.
TEST(CatalogDigestTest, ComputesTheAnswerOfTheWorkedExample) {
  // The MD5 example of RFC 2617, section 3.5.
  auto value = authorization_for_challenges(
      {R"(Digest realm="testrealm@host.com", qop="auth,auth-int", nonce="dcd98b7102dd2f0e8b11d0f600bfb0c093", opaque="5ccc069c403ebaf9f0171e9517f40e41")"},
      "/dir/index.html", "Mufasa", "Circle Of Life", "0a4f113b");
  ASSERT_TRUE(value);
  EXPECT_NE(value->find(R"(response="6629fae49393a05397450978507c4ef1")"), std::string::npos)
      << *value;
  EXPECT_NE(value->find(R"(opaque="5ccc069c403ebaf9f0171e9517f40e41")"), std::string::npos);
}

// A request object keeps its id and slot until it is destroyed. Those passed straight to text end
// with their statement, so the accepted 128 byte id takes none of the 64 slots filled below.
TEST(OnlineLibraryRuntimeTest, RegistersRequestsWithinItsLimits) {
  OnlineLibraryRuntime runtime;
  const auto text = [](const Result<OnlineLibraryRequest>& r) {
    return r ? std::string("ok") : r.error().display();
  };
  std::string three_byte_chars;
  // 43 characters of three bytes each make 129 bytes, one over the limit: ids are measured in
  // bytes, not characters.
  for (int i = 0; i < 43; ++i) three_byte_chars += "\xE2\x82\xAC";
  struct Case {
    std::string id;
    std::string expected;
  } ids[] = {{std::string(128, 'a'), "ok"},
             {std::string(129, 'a'), "invalid online library request ID"},
             {"", "invalid online library request ID"},
             {three_byte_chars, "invalid online library request ID"}};
  for (const Case& c : ids) EXPECT_EQ(text(runtime.begin_request(c.id)), c.expected);

  std::vector<std::optional<OnlineLibraryRequest>> held(64);
  for (int i = 0; i < 64; ++i) held[i].emplace(*runtime.begin_request("r" + std::to_string(i)));
  EXPECT_EQ(text(runtime.begin_request("r64")),
            "online library request already active or at capacity");
  EXPECT_EQ(text(runtime.begin_request("r0")),
            "online library request already active or at capacity");
  held[0].reset();
  // r64 takes the freed slot only until the statement ends, so r0 can have it next.
  EXPECT_EQ(text(runtime.begin_request("r64")), "ok");
  EXPECT_EQ(text(runtime.begin_request("r0")), "ok") << "an ended id can be used again";

  runtime.cancel_request("r1");
  EXPECT_TRUE(held[1]->cancelled());
  EXPECT_FALSE(held[2]->cancelled());
  runtime.cancel_all();
  EXPECT_TRUE(held[63]->cancelled());
}

// A cancel for an id not yet in use is remembered and makes the next begin_request with that id
// fail. early0 to early128 are 129 ids for 128 places, so early0 drops out and early1 is the
// oldest left.
TEST(OnlineLibraryRuntimeTest, RemembersTheLast128EarlyCancellations) {
  OnlineLibraryRuntime runtime;
  runtime.cancel_request("early0");  // twice: queued once
  for (int i = 0; i < 129; ++i) runtime.cancel_request("early" + std::to_string(i));
  // Ids of invalid length must not be remembered: either one would push out early1, and the
  // refusal expected below would not come.
  runtime.cancel_request(std::string(129, 'x'));
  runtime.cancel_request("");
  EXPECT_TRUE(runtime.begin_request("early0")) << "the oldest was dropped";
  auto second = runtime.begin_request("early1");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().display(), "online library request cancelled");
  EXPECT_TRUE(runtime.begin_request("early1")) << "an early cancellation is used once";
  { auto ended = *runtime.begin_request("ended"); }
  // The request has already ended, so there is nothing to stop and the cancel is kept like an
  // early one.
  runtime.cancel_request("ended");
  EXPECT_FALSE(runtime.begin_request("ended")) << "a cancel after the end waits for a reuse";
  EXPECT_EQ(runtime.active_count(), 0u);
}

}  // namespace
}  // namespace bq::online_library
