// The storage operations against real WebDAV servers: lighttpd (conditional
// PUT honoured, over http and https), rclone (conditional headers ignored)
// and Apache's httpd (conditional PUT honoured, no ETag in a PUT's answer).
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cstring>
#include <fstream>
#include <set>
#include <thread>
#include <vector>

#include "core/sync/providers/webdav/webdav_client.h"
#include "core/sync/providers/webdav/webdav_errors.h"
#include "core/sync/providers/webdav/webdav_probe.h"
#include "core/utils/error_record.h"
#include "core/utils/sha256.h"
#include "testing/sync/webdav_servers.h"

namespace bq::sync::providers::webdav {
namespace {

using bq::sync::testing::WebDavServerKind;
using bq::sync::testing::WebDavTestServer;
using records::CloudFileBackedObjectMetadata;
using storage::ConditionalGetState;

std::filesystem::path make_temp_dir(const char* name) {
  // mkdtemp needs a writable name that ends in six X's and replaces them in place, so the string
  // returned is the name of the folder it made.
  std::string pattern = (std::filesystem::temp_directory_path() / name).string() + "XXXXXX";
  EXPECT_NE(mkdtemp(pattern.data()), nullptr);
  return pattern;
}

// True when the error carries a store error record of the PreconditionFailed kind for exactly this
// path. A network failure or a refusal of another path gives false, so a test cannot take it for a
// lost write.
bool is_precondition_failed(const Error& error, const std::string& path) {
  const auto* record = find_error_record<domain::FileBackedStoreError>(error);
  const auto* failed =
      record ? std::get_if<domain::file_backed::PreconditionFailed>(record) : nullptr;
  return failed && failed->path == path;
}

// Binary mode keeps the bytes as they are. A file that cannot be opened reads as an empty string.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// One row of expectations per server. The tests branch on the two flags and not on the kind, so a
// new server needs a row with the right flags.
struct ServerCase {
  WebDavServerKind kind;
  const char* name;
  // The server honours If-Match and If-None-Match "*" on PUT and DELETE.
  bool conditional_writes;
  // The server's answer to a PUT carries the new ETag (Apache's does not).
  bool put_etag;
};

// Each test gets a server, a client and a scratch folder of its own, so objects left by one test
// are not seen by the next.
class WebDavProviderTest : public ::testing::TestWithParam<ServerCase> {
 protected:
  void SetUp() override {
    dir_ = make_temp_dir("bq_webdav_provider_");
    auto server = WebDavTestServer::start(GetParam().kind, dir_ / "server");
    // A fatal failure here keeps the test body from running, but TearDown still runs, with both
    // pointers null; resetting a null unique_ptr does nothing.
    ASSERT_TRUE(server) << server.error().chain();
    server_ = std::move(*server);
    // The URL and the CA file are known once the server runs, so both are read before connect()
    // uses them.
    url_ = server_->url();
    options_.ca_file = server_->ca_file();
    client_ = connect();
  }
  void TearDown() override {
    // The client goes first, while its server still runs; the folder goes last because the server
    // works inside it.
    client_.reset();
    server_.reset();
    std::filesystem::remove_all(dir_);
  }
  // A root path of the server kind's own, so that the process-wide probe
  // cache never answers for another server that got the same port.
  std::unique_ptr<WebDavClient> connect() {
    return new_webdav_client(url_, "reader", "bq-secret", std::string("files/") + GetParam().name,
                             nullptr, options_);
  }
  // The metadata of a write, with the ETag that a listing gives where the
  // server sends none with its answer to the PUT. Apache's ETag is weak
  // ("W/...") for a second after a write, and a weak ETag matches no
  // If-Match: the listing is asked until it gives the strong one.
  void learn_etag(CloudFileBackedObjectMetadata& written) {
    // Also checks the table row itself: a server that sends an ETag where the row says it does
    // not, or the other way round, fails here.
    EXPECT_EQ(written.etag.has_value(), GetParam().put_etag);
    if (written.etag) return;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
      auto stat = client_->stat(written.path);
      // A fatal check in a helper ends the helper, not the calling test, so a test that cannot go
      // on without the ETag has to assert it afterwards.
      ASSERT_TRUE(stat && *stat) << (stat ? "not found" : stat.error().chain());
      written.etag = (*stat)->etag;
      // Also returns when the listing has no ETag at all, which leaves the field empty.
      if (!written.etag || !written.etag->starts_with("W/")) return;
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the ETag stays weak";
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

  // Holds the server's folder as well as the source files and downloads of the test.
  std::filesystem::path dir_;
  // A copy, so that connect() can still build a client for the same address after server_ is gone;
  // the cache test does this.
  std::string url_;
  net::HttpClientOptions options_;
  std::unique_ptr<WebDavTestServer> server_;
  std::unique_ptr<WebDavClient> client_;
};

TEST_P(WebDavProviderTest, ProbeTellsWhetherConditionalWritesHoldAndIsCached) {
  // The probe takes the ETag of its first write from the answer: without
  // one it counts the server as one that does not honour them.
  const bool expected = GetParam().conditional_writes && GetParam().put_etag;
  // By the table both lighttpd rows expect true, rclone false because it ignores the headers, and
  // Apache false because its PUT answer has no ETag.
  auto answer = client_->probe_conditional_writes();
  ASSERT_TRUE(answer) << answer.error().chain();
  EXPECT_EQ(*answer, expected);
  auto left = client_->list_all("Brindlequay/v3/heads");
  ASSERT_TRUE(left) << left.error().chain();
  EXPECT_TRUE(left->empty()) << "the probe object stays behind";
  // The answer is kept for the account: a new client asks no server.
  server_.reset();
  // The new client has the same URL, root path and user, hence the same cache key. With the server
  // stopped, a probe sent over the network would fail.
  auto cached = connect()->probe_conditional_writes();
  ASSERT_TRUE(cached) << cached.error().chain();
  EXPECT_EQ(*cached, expected);
}

TEST_P(WebDavProviderTest, ConnectionProbeWritesReadsAndRemovesItsObject) {
  auto probed = probe_webdav_connection(*client_);
  ASSERT_TRUE(probed) << probed.error().chain();
  auto left = client_->list_children("Brindlequay");
  ASSERT_TRUE(left) << left.error().chain();
  // The message is evaluated just when the check fails, so front() is not called on an empty list.
  EXPECT_TRUE(left->empty()) << left->front().path;
}

TEST_P(WebDavProviderTest, ReadsAndConditionalReads) {
  WebDavClient& c = *client_;
  const std::string path = "Brindlequay/v3/objects/ab/one";
  auto first = c.put_immutable(path, "first");
  ASSERT_TRUE(first) << first.error().chain();
  learn_etag(*first);
  ASSERT_TRUE(first->etag);
  EXPECT_EQ(first->size_bytes, 5);

  // The leading slash is dropped on the way: the metadata below comes back with the plain path.
  auto got = c.get("/" + path);
  ASSERT_TRUE(got && *got) << (got ? "not found" : got.error().chain());
  EXPECT_EQ((*got)->bytes, "first");
  EXPECT_EQ((*got)->metadata.path, path);
  EXPECT_EQ((*got)->metadata.etag, first->etag);
  auto missing = c.get("Brindlequay/v3/objects/ab/none");
  // An absent object is a success that holds an empty optional, not an error. The two checks keep
  // these cases apart.
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);

  // The downloads folder does not exist yet, so this also checks that the client makes the parents
  // of a local target.
  const std::filesystem::path local = dir_ / "downloads" / "one";
  auto to_file = c.get_to_file(path, local, storage::kSizeUnknown);
  ASSERT_TRUE(to_file && *to_file) << (to_file ? "not found" : to_file.error().chain());
  EXPECT_EQ(read_file(local), "first");
  EXPECT_EQ((*to_file)->size_bytes, 5);
  EXPECT_EQ((*to_file)->etag, first->etag);

  // The server answers 304 to the known ETag.
  auto same = c.get_if_changed(path, *first);
  ASSERT_TRUE(same) << same.error().chain();
  EXPECT_EQ(same->state, ConditionalGetState::NotModified);
  EXPECT_EQ(same->metadata.etag, first->etag);
  // An answer of "not modified" must not leave an empty file at the target.
  const std::filesystem::path untouched = dir_ / "downloads" / "untouched";
  auto same_file = c.get_to_file_if_changed(path, *first, untouched);
  ASSERT_TRUE(same_file) << same_file.error().chain();
  EXPECT_EQ(same_file->state, ConditionalGetState::NotModified);
  EXPECT_FALSE(std::filesystem::exists(untouched));

  // The new bytes differ in length too, 7 against 5, so the size checks below can tell the
  // versions apart.
  auto second = c.put_immutable(path, "second!");
  ASSERT_TRUE(second) << second.error().chain();
  learn_etag(*second);
  EXPECT_NE(second->etag, first->etag);
  auto changed = c.get_if_changed(path, *first);
  ASSERT_TRUE(changed) << changed.error().chain();
  EXPECT_EQ(changed->state, ConditionalGetState::Changed);
  EXPECT_EQ(changed->bytes, "second!");
  EXPECT_EQ(changed->metadata.etag, second->etag);
  // The target still holds "first" from the download above and must be replaced. The content goes
  // to the file, which is why bytes stays empty.
  auto changed_file = c.get_to_file_if_changed(path, *first, local);
  ASSERT_TRUE(changed_file) << changed_file.error().chain();
  EXPECT_EQ(changed_file->state, ConditionalGetState::Changed);
  EXPECT_TRUE(changed_file->bytes.empty());
  EXPECT_EQ(changed_file->metadata.size_bytes, 7);
  EXPECT_EQ(read_file(local), "second!");
  auto gone = c.get_if_changed("Brindlequay/v3/objects/ab/none", *first);
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->state, ConditionalGetState::NotFound);

  // Without a known ETag the metadata decides; the modification time comes
  // only from PROPFIND.
  auto stat = c.stat(path);
  ASSERT_TRUE(stat && *stat) << (stat ? "not found" : stat.error().chain());
  EXPECT_EQ((*stat)->etag, second->etag);
  EXPECT_EQ((*stat)->size_bytes, 7);
  EXPECT_TRUE((*stat)->updated_at);
  // The object has not changed since the stat, yet Changed and the full bytes are expected: with
  // no ETag to compare, the caller gets the content again.
  CloudFileBackedObjectMetadata no_etag = **stat;
  no_etag.etag.reset();
  auto by_stat = c.get_if_changed(path, no_etag);
  ASSERT_TRUE(by_stat) << by_stat.error().chain();
  EXPECT_EQ(by_stat->state, ConditionalGetState::Changed);
  EXPECT_EQ(by_stat->bytes, "second!");

  auto folder = c.stat("Brindlequay/v3/objects/ab");
  ASSERT_TRUE(folder);
  EXPECT_FALSE(*folder) << "a folder is no object";
  // The object exists, and the call still succeeds with no id.
  auto id = c.provider_object_id(path);
  ASSERT_TRUE(id);
  EXPECT_FALSE(*id);
}

TEST_P(WebDavProviderTest, WritesTemporaryObjectsFilesAndDeletes) {
  WebDavClient& c = *client_;
  // Content-addressed: the hash is compared whatever its case; a wrong one
  // sends nothing.
  const std::string bytes = "content";
  std::string upper = sha256_hex(bytes);
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  // The leading space and the capitals must both be tolerated, so the hash is tidied before it is
  // compared.
  auto addressed = c.put_content_addressed("Brindlequay/v3/objects/cd/c1", bytes, " " + upper);
  ASSERT_TRUE(addressed) << addressed.error().chain();
  auto wrong = c.put_content_addressed("Brindlequay/v3/objects/cd/c2", bytes, "00");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().display(),
            "WebDAV content-addressed object hash mismatch for Brindlequay/v3/objects/cd/c2: "
            "expected 00, got " +
                sha256_hex(bytes));
  EXPECT_FALSE(*c.get("Brindlequay/v3/objects/cd/c2"));

  // Temporary objects: only below the tmp folder, then moved into place.
  auto outside = c.put_temp("Brindlequay/v3/t1", "x");
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error().display(), "cloud path Brindlequay/v3/t1 is not under Brindlequay/tmp");
  ASSERT_TRUE(c.put_temp("Brindlequay/tmp/t1", "staged"));
  // Temporary writes are create-only: the second one fails even though its bytes are the same, and
  // on rclone too.
  auto again = c.put_temp("Brindlequay/tmp/t1", "staged");
  ASSERT_FALSE(again);
  EXPECT_TRUE(is_precondition_failed(again.error(), "Brindlequay/tmp/t1"));
  auto promoted = c.promote_temp("Brindlequay/tmp/t1", "Brindlequay/v3/transactions/a/tx1");
  ASSERT_TRUE(promoted) << promoted.error().chain();
  EXPECT_EQ(promoted->path, "Brindlequay/v3/transactions/a/tx1");
  EXPECT_EQ(promoted->size_bytes, 6);
  // Promotion is a move, so the temporary name must be gone while the target holds its 6 bytes.
  EXPECT_FALSE(*c.stat("Brindlequay/tmp/t1"));
  EXPECT_EQ((*c.get("Brindlequay/v3/transactions/a/tx1"))->bytes, "staged");

  // Files: checked before anything is sent, then streamed.
  const std::filesystem::path source = dir_ / "source.bin";
  write_file(source, "file bytes");
  const std::string hash = sha256_hex(std::string_view("file bytes"));
  // The hash is right and the size is one too many, so the size check alone can refuse this.
  auto bad_size = c.put_file("Brindlequay/books/b1", source, 11, hash);
  ASSERT_FALSE(bad_size);
  EXPECT_EQ(bad_size.error().display(),
            "WebDAV upload source size mismatch for " + source.string() + ": expected 11, got 10");
  // Now the size is right and the hash is not. "AB" appears as "ab" in the message, since the
  // expected hash is put in lower case first.
  auto bad_hash = c.put_file("Brindlequay/books/b1", source, 10, "AB");
  ASSERT_FALSE(bad_hash);
  EXPECT_EQ(bad_hash.error().display(), "WebDAV upload source sha256 mismatch for " +
                                            source.string() + ": expected ab, got " + hash);
  auto not_file = c.put_file("Brindlequay/books/b1", dir_, 0, "");
  ASSERT_FALSE(not_file);
  EXPECT_EQ(not_file.error().display(), "WebDAV upload source is not a file: " + dir_.string());
  // None of the three refused uploads may have left an object behind.
  EXPECT_FALSE(*c.stat("Brindlequay/books/b1"));
  auto uploaded = c.put_file("Brindlequay/books/b1", source, 10, hash);
  ASSERT_TRUE(uploaded) << uploaded.error().chain();
  EXPECT_EQ(uploaded->size_bytes, 10);
  EXPECT_EQ((*c.get("Brindlequay/books/b1"))->bytes, "file bytes");

  // A negative expected size is not compared by the conditional upload.
  ASSERT_TRUE(c.put_temp_file("Brindlequay/tmp/f1", source, -1, hash));
  // No ETag means create-only, so the same call repeated below fails its precondition, and the
  // third call replaces the object by passing the ETag of the first.
  auto file_created =
      c.put_file_conditional("Brindlequay/fonts/f1", source, -1, hash, std::nullopt);
  ASSERT_TRUE(file_created) << file_created.error().chain();
  EXPECT_EQ(file_created->size_bytes, 10);
  learn_etag(*file_created);
  auto file_exists = c.put_file_conditional("Brindlequay/fonts/f1", source, 10, hash, std::nullopt);
  ASSERT_FALSE(file_exists);
  EXPECT_TRUE(is_precondition_failed(file_exists.error(), "Brindlequay/fonts/f1"));
  auto file_replaced =
      c.put_file_conditional("Brindlequay/fonts/f1", source, 10, hash, file_created->etag);
  ASSERT_TRUE(file_replaced) << file_replaced.error().chain();

  // Deletes: an absent object counts as removed; without an ETag a
  // conditional delete cannot be sent.
  EXPECT_TRUE(c.delete_object("Brindlequay/books/b1"));
  EXPECT_FALSE(*c.stat("Brindlequay/books/b1"));
  EXPECT_TRUE(c.delete_object("Brindlequay/books/b1"));
  auto head = c.update_head("Brindlequay/v3/heads/w1.json", "{}", std::nullopt);
  ASSERT_TRUE(head) << head.error().chain();
  learn_etag(*head);
  CloudFileBackedObjectMetadata without_etag = *head;
  without_etag.etag.reset();
  // Unsupported is an outcome, not an error, and the object must survive it: the next delete, with
  // the ETag, expects to find it.
  EXPECT_EQ(*c.delete_conditional("Brindlequay/v3/heads/w1.json", without_etag),
            storage::ConditionalDeleteOutcome::Unsupported);
  EXPECT_EQ(*c.delete_conditional("Brindlequay/v3/heads/w1.json", *head),
            storage::ConditionalDeleteOutcome::Deleted);
  EXPECT_FALSE(*c.stat("Brindlequay/v3/heads/w1.json"));
}

TEST_P(WebDavProviderTest, LostWritesFailTheirPrecondition) {
  WebDavClient& c = *client_;
  const std::string path = "Brindlequay/v3/heads/writer.json";
  auto created = c.update_head(path, R"({"g":1})", std::nullopt);
  ASSERT_TRUE(created) << created.error().chain();
  learn_etag(*created);
  // A lost create-only write, on every server (the object is there).
  auto lost_create = c.put_conditional(path, R"({"g":9})", std::nullopt);
  ASSERT_FALSE(lost_create);
  EXPECT_TRUE(is_precondition_failed(lost_create.error(), path));

  auto updated = c.update_head(path, R"({"g":2})", *created);
  ASSERT_TRUE(updated) << updated.error().chain();
  learn_etag(*updated);
  ASSERT_NE(updated->etag, created->etag);
  // A write with the stale ETag is lost where the server honours If-Match.
  auto stale = c.update_head(path, R"({"g":3})", *created);
  // Sent right after the stale write and with the same old ETag. Where If-Match holds, both are
  // refused and {"g":2} stays; on rclone the write lands and the delete then removes it.
  auto stale_delete = c.delete_conditional(path, *created);
  ASSERT_TRUE(stale_delete) << stale_delete.error().chain();
  if (GetParam().conditional_writes) {
    ASSERT_FALSE(stale);
    EXPECT_TRUE(is_precondition_failed(stale.error(), path));
    EXPECT_EQ((*c.get(path))->bytes, R"({"g":2})");
    EXPECT_EQ(*stale_delete, storage::ConditionalDeleteOutcome::PreconditionFailed);
  } else {
    EXPECT_TRUE(stale) << stale.error().chain();
    EXPECT_EQ(*stale_delete, storage::ConditionalDeleteOutcome::Deleted);
  }
}

TEST_P(WebDavProviderTest, ImmutableWritesOfEqualAndDifferentBytes) {
  WebDavClient& c = *client_;
  const std::string path = "Brindlequay/v3/objects/ef/immutable";
  struct Write {
    const char* bytes;
  };
  // A first write, a repeat of equal bytes and a write of different bytes. All three succeed and
  // the last bytes win: the call does not refuse to replace an object.
  for (const Write& w : {Write{"same"}, Write{"same"}, Write{"other bytes"}}) {
    auto put = c.put_immutable(path, w.bytes);
    ASSERT_TRUE(put) << put.error().chain();
    EXPECT_EQ(put->size_bytes, static_cast<int64_t>(std::string_view(w.bytes).size()));
    EXPECT_EQ((*c.get(path))->bytes, w.bytes);
  }
}

TEST_P(WebDavProviderTest, ListsFoldersAndTwoThousandFiveHundredKeys) {
  WebDavClient& c = *client_;
  ASSERT_TRUE(c.put_immutable("Brindlequay/v3/objects/direct", "d"));
  ASSERT_TRUE(c.put_immutable("Brindlequay/v3/objects/gh/deeper", "e"));
  ASSERT_TRUE(c.ensure_collection("Brindlequay/v3/objects/empty"));
  auto children = c.list_children("Brindlequay/v3/objects");
  ASSERT_TRUE(children) << children.error().chain();
  // Of the three things made, "gh" and "empty" are folders and are left out, as is the object
  // inside "gh"; one entry remains.
  ASSERT_EQ(children->size(), 1u);
  EXPECT_EQ((*children)[0].path, "Brindlequay/v3/objects/direct");
  // Another client finds the folders there (lighttpd answers 405, which a
  // PROPFIND settles) and fails where a file stands in the folder's place
  // (lighttpd answers the PROPFIND of "direct/" with 403).
  auto second = connect();
  auto existing = second->ensure_collection("Brindlequay/v3/objects");
  EXPECT_TRUE(existing) << existing.error().chain();
  auto on_file = second->ensure_collection("Brindlequay/v3/objects/direct");
  ASSERT_FALSE(on_file);
  // The error must still carry the remote error record, not just a message.
  EXPECT_NE(find_remote_error(on_file.error()), nullptr) << on_file.error().chain();
  // A folder that does not exist lists as empty, not as an error.
  auto none = c.list_all("Brindlequay/v3/missing");
  ASSERT_TRUE(none) << none.error().chain();
  EXPECT_TRUE(none->empty());

  constexpr int kKeys = 2500;
  std::set<std::string> expected;
  for (int i = 0; i < kKeys; ++i) {
    // Spreads the keys over 25 folders of 100 each: i = 26 gives "01/tx-0026.json" and i = 2499
    // gives "24/tx-2499.json".
    expected.insert(fmt::format("Brindlequay/v3/transactions/{:02}/tx-{:04}.json", i % 25, i));
  }
  // The writers make the folders as they go, several at once: rclone answers
  // 423 to a MKCOL while another one of the same folder is under way.
  std::vector<std::string> keys(expected.begin(), expected.end());
  std::atomic<size_t> next{0};
  std::atomic<int> failures{0};
  std::vector<std::thread> writers;
  for (int t = 0; t < 8; ++t) {
    writers.emplace_back([&] {
      // The atomic counter hands each index to one writer; a writer stops when it draws an index
      // past the end.
      for (size_t i = next++; i < keys.size(); i = next++) {
        auto put = c.put_immutable(keys[i], keys[i]);
        // Each failure is counted, but the first alone is printed, so a broken server does not
        // flood the log.
        if (!put && failures++ == 0) ADD_FAILURE() << put.error().chain();
      }
    });
  }
  for (std::thread& w : writers) w.join();
  ASSERT_EQ(failures.load(), 0);
  auto all = c.list_all("Brindlequay/v3/transactions");
  ASSERT_TRUE(all) << all.error().chain();
  std::set<std::string> listed;
  for (const auto& item : *all) listed.insert(item.path);
  // The size is compared as well as the set, because a set would hide a key that was listed twice.
  EXPECT_EQ(all->size(), expected.size());
  EXPECT_EQ(listed, expected);
  auto page = c.list_page("Brindlequay/v3/transactions", std::nullopt);
  ASSERT_TRUE(page) << page.error().chain();
  // One page holds the whole listing and gives no cursor, so a call that does pass a cursor gets
  // an empty page.
  EXPECT_EQ(page->entries.size(), expected.size());
  EXPECT_FALSE(page->next_cursor);
  auto after = c.list_page("Brindlequay/v3/transactions", "next");
  ASSERT_TRUE(after);
  EXPECT_TRUE(after->entries.empty());
}

TEST_P(WebDavProviderTest, TwoHundredMegabyteFileBothWays) {
  WebDavClient& c = *client_;
  const std::filesystem::path source = dir_ / "big.bin";
  {
    // The inner scope closes the stream, so all bytes are in the file before it is hashed and
    // uploaded.
    std::ofstream out(source, std::ios::binary);
    std::string block(1 << 20, '\0');
    for (int mb = 0; mb < 200; ++mb) {
      for (size_t i = 0; i < block.size(); i += 8) {
        // Block number and offset make each input different, and multiplying by an odd number
        // modulo 2^64 keeps them different. No 8-byte word repeats in the file, so a lost, doubled
        // or swapped piece changes the hash.
        const uint64_t word = (uint64_t(mb) << 32 | i) * 0x9E3779B97F4A7C15ull;
        std::memcpy(block.data() + i, &word, 8);
      }
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
  }
  // 200 blocks of 2^20 bytes, 209715200 in all.
  const int64_t size = 200ll << 20;
  const std::string hash = *sha256_file(source);
  auto up = c.put_file("Brindlequay/v3/objects/books/big", source, size, hash);
  ASSERT_TRUE(up) << up.error().chain();
  EXPECT_EQ(up->size_bytes, size);
  const std::filesystem::path back = dir_ / "back" / "big.bin";
  // The expected size is passed this time, where the small download above passes kSizeUnknown.
  auto down = c.get_to_file("Brindlequay/v3/objects/books/big", back, size);
  ASSERT_TRUE(down && *down) << (down ? "not found" : down.error().chain());
  EXPECT_EQ((*down)->size_bytes, size);
  EXPECT_EQ(*sha256_file(back), hash);
}

// Runs each TEST_P once per row. The row's name ends the test's name, as in "/rclone", and
// GoogleTest takes letters, digits and underscores there, hence "lighttpd_tls".
INSTANTIATE_TEST_SUITE_P(
    Servers, WebDavProviderTest,
    ::testing::Values(ServerCase{WebDavServerKind::kLighttpd, "lighttpd", true, true},
                      ServerCase{WebDavServerKind::kLighttpdTls, "lighttpd_tls", true, true},
                      ServerCase{WebDavServerKind::kRclone, "rclone", false, true},
                      ServerCase{WebDavServerKind::kApache, "apache", true, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Twelve writers race to replace one head with the same ETag; the server
// lets exactly one through each round. The first round races create-only.
TEST(WebDavConcurrentHeads, ExactlyOneOfTwelveWritersWinsEachRound) {
  const std::filesystem::path dir = make_temp_dir("bq_webdav_heads_");
  auto server = WebDavTestServer::start(WebDavServerKind::kLighttpd, dir / "server");
  ASSERT_TRUE(server) << server.error().chain();
  auto client = new_webdav_client((*server)->url(), (*server)->user(), (*server)->password(),
                                  std::nullopt, nullptr);
  const std::string path = "Brindlequay/v3/heads/shared.json";
  // The folders are made one level at a time before the race, so the writers compete over the PUT
  // alone and not over making parents.
  ASSERT_TRUE(client->ensure_collection("Brindlequay"));
  ASSERT_TRUE(client->ensure_collection("Brindlequay/v3"));
  ASSERT_TRUE(client->ensure_collection("Brindlequay/v3/heads"));
  constexpr int kWriters = 12;
  // Empty in round 0, which makes that round create-only. The writers just read it; it changes
  // after they have been joined.
  std::optional<CloudFileBackedObjectMetadata> current;
  for (int round = 0; round < 51; ++round) {
    // Holds the writers until all twelve are ready, so that their requests overlap.
    std::barrier start(kWriters);
    std::atomic<int> won{0};
    std::atomic<int> lost{0};
    // Each writer fills its own slot and the slots are read after the join, so no lock is needed.
    std::vector<std::optional<CloudFileBackedObjectMetadata>> results(kWriters);
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
      writers.emplace_back([&, w] {
        const std::string body = fmt::format(R"({{"round":{},"writer":{}}})", round, w);
        start.arrive_and_wait();
        auto r = client->update_head(path, body, current);
        if (r) {
          ++won;
          results[w] = *r;
        } else if (is_precondition_failed(r.error(), path)) {
          // Just a failed precondition counts as a loss. Another error is reported by itself and
          // also leaves the count short of 11.
          ++lost;
        } else {
          ADD_FAILURE() << r.error().chain();
        }
      });
    }
    for (std::thread& t : writers) t.join();
    ASSERT_EQ(won.load(), 1) << "round " << round;
    ASSERT_EQ(lost.load(), kWriters - 1) << "round " << round;
    for (const auto& r : results) {
      // The single winner's metadata, with its new ETag, is what all twelve writers present in the
      // next round.
      if (r) current = r;
    }
  }
  client.reset();
  // Resets the server pointer inside the result, which stops the server before its folder is
  // removed.
  server->reset();
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace bq::sync::providers::webdav
