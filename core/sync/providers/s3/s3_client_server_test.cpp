// The S3 client against the loopback S3 server, plain (conditional headers
// ignored, only the key id checked) and behind the middleware (signatures
// checked, conditional writes enforced under a per-key lock).
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "core/sync/providers/s3/s3_client.h"
#include "core/sync/storage/remote_errors.h"
#include "core/utils/error_record.h"
#include "core/utils/sha256.h"
#include "core/utils/unix_clock.h"
#include "core/utils/uuid.h"
#include "testing/sync/local_ca.h"
#include "testing/sync/s3_servers.h"
#include "testing/sync/server_process.h"

namespace bq::sync::providers::s3 {
namespace {

using records::CloudFileBackedObjectMetadata;
using storage::ConditionalGetState;
using testing::S3TestServer;

// The UUID keeps folders with the same name apart, both within one run and between runs at the
// same time: "work" gives bq-s3-work-<uuid>. The folder exists when this returns, and removing it
// is the caller's job.
std::filesystem::path fresh_dir(std::string_view name) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / fmt::format("bq-s3-{}-{}", name, new_uuid_string());
  std::filesystem::create_directories(dir);
  return dir;
}

// One server of each kind for the whole binary, stopped at its end.
class Servers : public ::testing::Environment {
 public:
  // A bool argument picks this overload and a Kind argument the private one, because a bool does
  // not convert to an enum implicitly: true means kPlain, false means kStrict.
  static S3TestServer& get(bool plain) { return get(plain ? kPlain : kStrict); }
  // s3rver with its own listings, as users meet it.
  static S3TestServer& as_shipped() { return get(kAsShipped); }

 private:
  // The order matters: the values index kNames in get, so a new kind needs its name at the same
  // position there.
  enum Kind { kStrict, kPlain, kAsShipped };
  // Starts the server on first use, so a filtered run pays only for the kinds it touches. The lock
  // covers the start as well, so two callers cannot start the same kind twice. If the start fails,
  // the exception leaves the slot empty and the next call tries again. The returned reference
  // stays valid while other kinds are added, since std::map does not move its elements, and it
  // ends with TearDown.
  static S3TestServer& get(Kind kind) {
    std::lock_guard lock(mutex_);
    auto& slot = servers_[kind];
    if (!slot) {
      testing::S3ServerOptions options;
      // The as-shipped server is a plain one too: kStrict gives plain=false, as_shipped=false;
      // kPlain gives true, false; kAsShipped gives true, true.
      options.plain = kind != kStrict;
      options.as_shipped = kind == kAsShipped;
      static constexpr const char* kNames[] = {"strict", "plain", "as-shipped"};
      auto started = S3TestServer::start(fresh_dir(kNames[kind]), options);
      if (!started) throw std::runtime_error(started.error().chain());
      slot = std::move(*started);
    }
    return *slot;
  }

 public:
  // GoogleTest calls this after the last test. Destroying the servers here ends them before the
  // destructors of static objects run, when other globals may already be gone.
  void TearDown() override { servers_.clear(); }

 private:
  static inline std::mutex mutex_;
  static inline std::map<Kind, std::unique_ptr<S3TestServer>> servers_;
};
// GoogleTest takes ownership of the environment and deletes it, so nothing here may. The variable
// exists only because a call at namespace scope must initialise something; that also registers the
// environment before main runs the tests.
const auto* const kServers = ::testing::AddGlobalTestEnvironment(new Servers);

// Counts what the client reports, and can block like a throttled account.
class CountingGovernor : public storage::CloudRequestGovernor {
 public:
  // The call is counted before the block is looked at, so checks includes refused calls.
  Status check_not_blocked(std::string_view) override {
    ++checks;
    if (blocked) return fail(storage::provider_blocked_error());
    return {};
  }
  // Tests read this counter as the number of answers the client got, which is how they tell a
  // cached result from a new request.
  void observe_response(std::string_view, uint16_t, std::optional<uint64_t>,
                        const std::optional<std::string>&) override {
    ++responses;
  }
  // Calls may come from several threads, so the vector is guarded. Tests read it without the lock,
  // which holds only once the client call that fills it has returned.
  void record_failure(const domain::CloudRemoteError& error) override {
    std::lock_guard lock(mutex);
    failures.push_back(error);
  }
  void record_transport_event(const storage::TransportEvent&) override {}

  std::atomic<bool> blocked = false;
  std::atomic<int> checks = 0;
  std::atomic<int> responses = 0;
  std::mutex mutex;
  std::vector<domain::CloudRemoteError> failures;
};

// Throws instead of returning an error, so tests can use the pointer unchecked; GoogleTest turns
// the exception into a failure of the running test. Without a governor the client gets a null one,
// as the fixture's clients do.
std::unique_ptr<S3Client> make_client(
    const domain::S3ConnectionInput& record, net::HttpClientOptions options,
    std::shared_ptr<storage::CloudRequestGovernor> governor = nullptr) {
  auto client = new_s3_client(record, std::move(governor), std::move(options));
  if (!client) throw std::runtime_error(client.error().chain());
  return std::move(*client);
}

// The pointer does not own the record. Tests therefore keep the failed result in a named variable
// for as long as they look at the record.
const domain::FileBackedStoreError* store_error(const Error& error) {
  return find_error_record<domain::FileBackedStoreError>(error);
}
// An error without a store record, or with a record of another kind, gives false. A network
// failure is thus never mistaken for a lost compare-and-swap.
bool is_precondition_failed(const Error& error) {
  const auto* record = store_error(error);
  return record && std::holds_alternative<domain::file_backed::PreconditionFailed>(*record);
}
// Goes two levels down: from the error to its store record, then to the remote failure inside it.
// Null means that either level is absent, so callers assert on the pointer before they read its
// fields.
const domain::CloudRemoteError* remote_error(const Error& error) {
  const auto* record = store_error(error);
  if (!record) return nullptr;
  const auto* failure = std::get_if<domain::file_backed::RemoteFailure>(record);
  return failure ? &failure->error : nullptr;
}

// A file that cannot be opened reads as an empty string, so comparing with expected non-empty
// bytes also proves that the file exists. Binary mode keeps line ends as they are.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
// The stream is a temporary, so it is flushed and closed at the end of the statement and the next
// line can already read the file. Existing content is replaced; the parent folder must exist.
void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// One way of running the suite. The two values in use are opposites: {true, false} for the plain
// server, {false, true} for the one behind the middleware.
struct Mode {
  bool plain;
  bool conditional;  // what the probe must find
};

class S3ServerTest : public ::testing::TestWithParam<Mode> {
 protected:
  // Each test gets a new client and work folder but shares the server of its mode, so the key
  // prefix alone separates the tests' objects. Listings can therefore be compared exactly, without
  // allowing for leftovers.
  void SetUp() override {
    server_ = &Servers::get(GetParam().plain);
    // A prefix of its own per test: the objects of one test never meet another's.
    prefix_ = "t-" + new_uuid_string().substr(0, 8);
    client_ = make_client(server_->connection(prefix_), server_->http_options());
    work_ = fresh_dir("work");
  }
  void TearDown() override { std::filesystem::remove_all(work_); }

  S3TestServer* server_ = nullptr;
  std::string prefix_;
  std::unique_ptr<S3Client> client_;
  std::filesystem::path work_;
};

// One long scenario whose steps build on each other: objects written early are read, listed and
// deleted later, and the final listing names every key that should exist. Adding, removing or
// moving a write means updating expected_all. The differences between the two modes all hang on
// `cas`.
TEST_P(S3ServerTest, EveryStorageOperation) {
  const bool cas = GetParam().conditional;
  S3Client& c = *client_;
  // An assertion rather than an expectation, because every later branch on `cas` would be
  // meaningless if the probe disagreed with the mode.
  ASSERT_EQ(c.probe_conditional_writes().value(), cas);
  EXPECT_EQ(c.probe_state(), cas ? S3ProbeState::Supported : S3ProbeState::Unsupported);

  // 9: immutable writes; the same bytes again succeed, other bytes are
  // refused only where create-only writes are enforced.
  const std::string obj = "Brindlequay/v3/objects/a b+é.json";
  const auto first = c.put_immutable(obj, "immutable");
  ASSERT_TRUE(first) << first.error().chain();
  ASSERT_TRUE(first->etag);
  EXPECT_EQ(first->size_bytes, 9);
  const auto again = c.put_immutable(obj, "immutable");
  ASSERT_TRUE(again) << again.error().chain();
  // Writing equal bytes again must hand back the ETag of the first write, so a caller that repeats
  // a write after a lost answer ends up with the same metadata.
  EXPECT_EQ(again->etag, first->etag);
  if (cas) EXPECT_TRUE(again->updated_at) << "read back from the store";
  const auto other = c.put_immutable(obj, "different");
  if (cas) {
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error().display(), "S3 immutable object content mismatch");
  } else {
    ASSERT_TRUE(other) << other.error().chain();
    // The plain server has just overwritten the object with "different". This puts the first bytes
    // back, which the reads below expect in both modes.
    ASSERT_TRUE(c.put_immutable(obj, "immutable"));
  }

  // 1, 21: reads and metadata; absent objects are not found.
  const auto got = c.get(obj).value();
  // value() has already unwrapped the request's result. What remains is an optional, and empty
  // means that the object is absent, which is an answer and not an error.
  ASSERT_TRUE(got);
  EXPECT_EQ(got->bytes, "immutable");
  EXPECT_EQ(got->metadata.size_bytes, 9);
  ASSERT_TRUE(got->metadata.updated_at);
  // The time is set by the server when it stores the object, so it cannot equal the time of this
  // check. Two minutes leave room for a slow machine and still catch a wrong unit or time zone.
  EXPECT_NEAR(static_cast<double>(*got->metadata.updated_at), static_cast<double>(unix_now_secs()),
              120.0);
  const auto stat = c.stat(obj).value();
  ASSERT_TRUE(stat);
  EXPECT_EQ(stat->etag, got->metadata.etag);
  EXPECT_EQ(stat->size_bytes, 9);
  EXPECT_EQ(c.get("Brindlequay/v3/objects/none").value(), std::nullopt);
  EXPECT_EQ(c.stat("Brindlequay/v3/objects/none").value(), std::nullopt);

  // 3, 4: conditional reads answered 304 for the known ETag.
  auto unchanged = c.get_if_changed(obj, got->metadata).value();
  EXPECT_EQ(unchanged.state, ConditionalGetState::NotModified);
  EXPECT_EQ(unchanged.metadata.etag, got->metadata.etag);
  // Only the ETag is altered, and its quotes are part of the value as HTTP sends it. It matches no
  // stored object, so the server has to send the whole body.
  CloudFileBackedObjectMetadata stale = got->metadata;
  stale.etag = "\"0000\"";
  auto changed = c.get_if_changed(obj, stale).value();
  EXPECT_EQ(changed.state, ConditionalGetState::Changed);
  EXPECT_EQ(changed.bytes, "immutable");
  // With no ETag there is nothing to compare against, so the object must come back as Changed
  // although its bytes are the same.
  CloudFileBackedObjectMetadata no_etag = got->metadata;
  no_etag.etag.reset();
  EXPECT_EQ(c.get_if_changed(obj, no_etag).value().state, ConditionalGetState::Changed);
  EXPECT_EQ(c.get_if_changed("Brindlequay/v3/objects/none", stale).value().state,
            ConditionalGetState::NotFound);

  // 2, 4: downloads into new folders, replacing what was there.
  const auto local = work_ / "down" / "a.json";
  // The folder "down" does not exist yet, so the download has to create it.
  ASSERT_TRUE(c.get_to_file(obj, local, storage::kSizeUnknown).value());
  EXPECT_EQ(read_file(local), "immutable");
  // The file now differs from the stored object, which makes any write to it visible: a
  // NotModified answer must leave "old" in place, and the stale ETag after it must bring back
  // "immutable".
  write_file(local, "old");
  EXPECT_EQ(c.get_to_file_if_changed(obj, got->metadata, local).value().state,
            ConditionalGetState::NotModified);
  EXPECT_EQ(read_file(local), "old");
  const auto fetched = c.get_to_file_if_changed(obj, stale, local).value();
  EXPECT_EQ(fetched.state, ConditionalGetState::Changed);
  // The body went to the file, so the result carries only state and metadata.
  EXPECT_TRUE(fetched.bytes.empty());
  EXPECT_EQ(read_file(local), "immutable");
  EXPECT_EQ(
      c.get_to_file("Brindlequay/v3/objects/none", work_ / "none", storage::kSizeUnknown).value(),
      std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(work_ / "none"));
  // Three download calls have used this folder, and a.json must be its only entry.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(work_ / "down"), {}), 1)
      << "no staging file left behind";

  // 8, 12, 13: compare-and-swap heads.
  const std::string head = "Brindlequay/v3/heads/w1.json";
  // No expected state means create-only: the write succeeds only if the head does not exist yet.
  const auto created = c.update_head(head, "h1", std::nullopt);
  const auto file = work_ / "head.json";
  write_file(file, "h3");
  // Without enforced conditions a head write could silently overwrite another writer's, so all
  // three ways of writing a head must be refused before a request goes out. The stat at the end
  // shows that the key was never created.
  if (!cas) {
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().display(), "S3 conditional writes unsupported");
    EXPECT_EQ(c.put_conditional(head, "x", std::nullopt).error().display(),
              "S3 conditional writes unsupported");
    EXPECT_EQ(
        c.put_file_conditional(head, file, 2, sha256_hex("h3"), std::nullopt).error().display(),
        "S3 conditional writes unsupported");
    EXPECT_EQ(c.stat(head).value(), std::nullopt) << "nothing was sent";
  } else {
    ASSERT_TRUE(created) << created.error().chain();
    // The head already exists, so a second create must lose, and with a precondition failure, the
    // one error that tells a caller that somebody else was first.
    const auto lost_create = c.put_conditional(head, "h1b", std::nullopt);
    ASSERT_FALSE(lost_create);
    EXPECT_TRUE(is_precondition_failed(lost_create.error())) << lost_create.error().chain();
    // From here each write names the ETag of the one before: h1, h2, h3 from the file, h4. Any
    // ETag used after its successor was written must lose, as h2b does with that of h1.
    const auto second = c.update_head(head, "h2", *created);
    ASSERT_TRUE(second) << second.error().chain();
    EXPECT_NE(second->etag, created->etag);
    const auto lost_update = c.update_head(head, "h2b", *created);
    ASSERT_FALSE(lost_update);
    EXPECT_TRUE(is_precondition_failed(lost_update.error()));
    // A size of -1 and an empty hash mean that the caller does not know them, and the write goes
    // ahead. The size returned is then taken from the real content: "h3" is 2 bytes.
    const auto third = c.put_file_conditional(head, file, -1, "", second->etag);
    ASSERT_TRUE(third) << third.error().chain();
    EXPECT_EQ(third->size_bytes, 2);
    EXPECT_EQ(c.get(head).value()->bytes, "h3");
    // Size and hash describe the file correctly, so only the outdated ETag can be the reason for
    // the refusal: the head moved on with the third write.
    const auto stale_file = c.put_file_conditional(head, file, 2, sha256_hex("h3"), second->etag);
    EXPECT_TRUE(is_precondition_failed(stale_file.error()));
    const auto swapped = c.put_conditional(head, "h4", third->etag);
    ASSERT_TRUE(swapped) << swapped.error().chain();
  }
  // The ETag is present but empty, and this must count as missing. The same message is expected in
  // both modes, so this check comes before the one for conditional write support.
  CloudFileBackedObjectMetadata without_etag;
  without_etag.path = head;
  without_etag.etag = "";
  EXPECT_EQ(c.update_head(head, "x", without_etag).error().display(),
            "S3 head update requires ETag");

  // 10: content-addressed writes check the hash first.
  const std::string content = "content";
  // The expected hash may be given in upper case; the comparison must ignore case. Further down,
  // the message for "ABC" quotes the caller's text unchanged, and the stat after it shows that
  // nothing was stored.
  std::string upper = sha256_hex(content);
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  ASSERT_TRUE(c.put_content_addressed("Brindlequay/v3/objects/c", content, upper));
  EXPECT_EQ(c.put_content_addressed("Brindlequay/v3/objects/d", content, "ABC").error().display(),
            "content-addressed object hash mismatch for Brindlequay/v3/objects/d: expected ABC, "
            "got " +
                sha256_hex(content));
  EXPECT_EQ(c.stat("Brindlequay/v3/objects/d").value(), std::nullopt);

  // 5, 6, 7: temporary objects, and no rename.
  EXPECT_FALSE(c.put_temp("Brindlequay/v3/x", "t"));
  ASSERT_TRUE(c.put_temp("Brindlequay/tmp/t1", "t"));
  write_file(work_ / "t2", "temp file");
  ASSERT_TRUE(c.put_temp_file("Brindlequay/tmp/t2", work_ / "t2", 9, sha256_hex("temp file")));
  // "temp file" is 9 bytes, so 8 fails on size. With the right size the wrong hash is what fails.
  // Neither call may leave an object at t3, which the full listing below confirms.
  EXPECT_EQ(c.put_temp_file("Brindlequay/tmp/t3", work_ / "t2", 8, "").error().display(),
            "S3 source size mismatch");
  EXPECT_EQ(
      c.put_temp_file("Brindlequay/tmp/t3", work_ / "t2", 9, sha256_hex("x")).error().display(),
      "S3 source hash mismatch");
  // The refusal must leave the source alone: t1 is still in the full listing.
  EXPECT_EQ(c.promote_temp("Brindlequay/tmp/t1", "Brindlequay/v3/y").error().display(),
            "S3 has no atomic rename; use v3 immutable objects and conditional heads");

  // 11: whole files.
  write_file(work_ / "book", "book bytes");
  const auto book =
      c.put_file("Brindlequay/books/b1", work_ / "book", 10, sha256_hex("book bytes"));
  ASSERT_TRUE(book) << book.error().chain();
  EXPECT_EQ(book->size_bytes, 10);
  const auto book_again =
      c.put_file("Brindlequay/books/b1", work_ / "book", 10, sha256_hex("book bytes"));
  ASSERT_TRUE(book_again) << book_again.error().chain();
  // "other book" has 10 bytes, just like "book bytes", so the length cannot give the difference
  // away and the content itself has to be compared.
  write_file(work_ / "other", "other book");
  const auto other_book =
      c.put_file("Brindlequay/books/b1", work_ / "other", 10, sha256_hex("other book"));
  if (cas) {
    EXPECT_EQ(other_book.error().display(), "S3 immutable file content mismatch");
  } else {
    EXPECT_TRUE(other_book);
  }

  // 16, 19: folders are only key checks; no object ids.
  EXPECT_TRUE(c.ensure_collection("Brindlequay/v3/new"));
  // Keys outside the root folder "Brindlequay" are refused.
  EXPECT_FALSE(c.ensure_collection("Elsewhere/x"));
  EXPECT_EQ(c.provider_object_id(obj).value(), std::nullopt);

  // 17, 18, 20: listings. (s3rver names a child folder only when it holds
  // an object of its own.)
  ASSERT_TRUE(c.put_immutable("Brindlequay/v3/objects/deep/y", "y"));
  // This key lies two folders down. A one-level page must fold it into "deep" and must not mention
  // "deep/er".
  ASSERT_TRUE(c.put_immutable("Brindlequay/v3/objects/deep/er/x", "x"));
  const auto page = c.list_page("Brindlequay/v3/objects", std::nullopt).value();
  std::vector<std::string> page_paths;
  for (const auto& entry : page.entries) page_paths.push_back(entry.path);
  // Only direct children appear, sorted by key. The name with a space, a plus sign and an accented
  // letter has to survive URL encoding, signing and the listing's XML unchanged.
  EXPECT_EQ(page_paths, (std::vector<std::string>{"Brindlequay/v3/objects/a b+é.json",
                                                  "Brindlequay/v3/objects/c"}));
  EXPECT_EQ(page.collections, std::vector<std::string>{"Brindlequay/v3/objects/deep"});
  EXPECT_EQ(page.next_cursor, std::nullopt);
  const auto children = c.list_children("Brindlequay/v3/objects").value();
  // Two objects; the folder "deep" is not counted as a child.
  EXPECT_EQ(children.size(), 2u);
  std::vector<std::string> all;
  const auto listed = c.list_all("Brindlequay").value();
  for (const auto& entry : listed) all.push_back(entry.path);
  std::vector<std::string> expected_all = {
      "Brindlequay/books/b1",         "Brindlequay/tmp/t1",
      "Brindlequay/tmp/t2",           "Brindlequay/v3/objects/a b+é.json",
      "Brindlequay/v3/objects/c",     "Brindlequay/v3/objects/deep/er/x",
      "Brindlequay/v3/objects/deep/y"};
  // The head exists only where the store accepted it. Keys are sorted, and "v3/heads" comes after
  // "tmp/t2" and before "v3/objects", hence index 3: b1 is 0, t1 is 1, t2 is 2.
  if (cas) expected_all.insert(expected_all.begin() + 3, head);
  // An exact comparison, so it also proves what is absent: the refused writes to v3/x,
  // v3/objects/d and tmp/t3, the refused rename's target v3/y, and anything the probe wrote.
  EXPECT_EQ(all, expected_all);

  // 14, 15: deletes; an absent object counts as deleted.
  ASSERT_TRUE(c.delete_object(obj));
  EXPECT_EQ(c.stat(obj).value(), std::nullopt);
  EXPECT_TRUE(c.delete_object(obj));
  // Conditional deletes are unsupported in both modes, even where conditional writes work. The
  // object must still be there afterwards, so the refusal may not turn into a plain delete.
  EXPECT_EQ(c.delete_conditional("Brindlequay/v3/objects/c", *stat).value(),
            storage::ConditionalDeleteOutcome::Unsupported);
  EXPECT_TRUE(c.stat("Brindlequay/v3/objects/c").value());
}

// Sends 200 MiB up and down through files and compares hashes. The content is pseudo-random, so a
// part that is lost, repeated or swapped changes the hash, which uniform content could hide.
TEST_P(S3ServerTest, LargeFileBothWaysKeepsEveryByte) {
  constexpr size_t kSize = 200u << 20;
  const auto source = work_ / "large.bin";
  {
    std::mt19937_64 random(42);
    // 65,536 words of 8 bytes make a block of 512 KiB, and 400 such blocks are exactly kSize. The
    // loop adds whole blocks, so a size that is not a multiple of the block would make the file
    // longer than the size passed to put_file.
    std::vector<uint64_t> block(1 << 16);
    // The enclosing braces close the stream before the hash is taken; otherwise the last buffered
    // bytes could be missing from the file.
    std::ofstream out(source, std::ios::binary);
    for (size_t written = 0; written < kSize; written += block.size() * 8) {
      for (auto& word : block) word = random();
      out.write(reinterpret_cast<const char*>(block.data()),
                static_cast<std::streamsize>(block.size() * 8));
    }
  }
  const std::string digest = sha256_file(source).value();
  const std::string path = "Brindlequay/books/large.bin";
  const auto put = client_->put_file(path, source, kSize, digest);
  ASSERT_TRUE(put) << put.error().chain();
  EXPECT_EQ(put->size_bytes, static_cast<int64_t>(kSize));
  // With the source gone, the downloaded bytes can only come from the server.
  std::filesystem::remove(source);
  const auto target = work_ / "back" / "large.bin";
  const auto got = client_->get_to_file(path, target, static_cast<int64_t>(kSize));
  // Tells two failures apart: the request itself failed, or it succeeded and the object was not
  // there.
  ASSERT_TRUE(got && *got) << (got ? "not found" : got.error().chain());
  EXPECT_EQ((*got)->size_bytes, static_cast<int64_t>(kSize));
  EXPECT_EQ(sha256_file(target).value(), digest);
  // Frees the space on the server, which lives on until the end of the whole run.
  ASSERT_TRUE(client_->delete_object(path));
}

// Writes 2,500 keys and checks that paging by cursor returns each page once and that the calls
// without a cursor walk all the pages themselves. The eight writers share one client, so this also
// exercises concurrent use of it.
TEST_P(S3ServerTest, ListsTwoAndAHalfThousandKeysInThreePages) {
  constexpr int kKeys = 2500;
  std::atomic<int> next = 0;
  std::atomic<int> failures = 0;
  std::vector<std::thread> writers;
  for (int t = 0; t < 8; ++t) {
    writers.emplace_back([&] {
      // The atomic counter hands each index to one thread only. Each thread stops when it draws a
      // number of 2,500 or more, so the counter ends above kKeys but no extra key is written.
      for (int i = next++; i < kKeys; i = next++) {
        // Five digits with leading zeros make the order of the keys as text equal to the order of
        // the numbers, on which the checks of the first and last child rely.
        if (!client_->put_immutable(fmt::format("Brindlequay/v3/tx/{:05}", i), "t")) ++failures;
      }
    });
  }
  for (auto& writer : writers) writer.join();
  ASSERT_EQ(failures, 0);

  std::vector<size_t> page_sizes;
  std::optional<std::string> cursor;
  // An empty cursor asks for the first page, and each page gives the cursor for the next. The
  // limit of ten pages stops the loop if a cursor never runs out; the comparison of sizes then
  // fails instead of the test hanging.
  do {
    const auto page = client_->list_page("Brindlequay/v3/tx", cursor);
    ASSERT_TRUE(page) << page.error().chain();
    page_sizes.push_back(page->entries.size());
    cursor = page->next_cursor;
  } while (cursor && page_sizes.size() < 10);
  EXPECT_EQ(page_sizes, (std::vector<size_t>{1000, 1000, 500}));
  const auto children = client_->list_children("Brindlequay/v3/tx").value();
  ASSERT_EQ(children.size(), static_cast<size_t>(kKeys));
  EXPECT_EQ(children.front().path, "Brindlequay/v3/tx/00000");
  EXPECT_EQ(children.back().path, "Brindlequay/v3/tx/02499");
  EXPECT_EQ(client_->list_all("Brindlequay/v3").value().size(), static_cast<size_t>(kKeys));
}

// The names become part of the test names, as in Stores/S3ServerTest.EveryStorageOperation/Plain,
// so they have to be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Stores, S3ServerTest,
                         ::testing::Values(Mode{true, false}, Mode{false, true}),
                         [](const auto& info) {
                           return std::string(info.param.plain ? "Plain" : "WithMiddleware");
                         });

// Runs the same layout against both servers and demands the same answer. Only the second one
// leaves the folders out of its own listing, so there the client has to find them by other means.
TEST(S3ListingQuirks, ALevelHoldingOnlyFoldersListsItsFoldersOnEveryServer) {
  // s3rver as shipped names a child folder in a delimited listing only when
  // an object lies directly in it: a level of folders of folders (the head
  // generations' layout) comes back empty there, and must not read so.
  struct Case {
    const char* name;
    S3TestServer* server;
  };
  const Case cases[] = {{"middleware", &Servers::get(false)},
                        {"as shipped", &Servers::as_shipped()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto client = make_client(c.server->connection("quirk-" + new_uuid_string().substr(0, 8)),
                              c.server->http_options());
    // Two keys share w1, which must be named once and not once per generation. "heads" begins with
    // the same letters as "head-generations" and must not leak into its listing.
    for (const char* path :
         {"Brindlequay/v3/head-generations/w1/g1/head.json",
          "Brindlequay/v3/head-generations/w1/g2/head.json",
          "Brindlequay/v3/head-generations/w2/g1/head.json", "Brindlequay/v3/heads/w1.json"}) {
      ASSERT_TRUE(client->put_immutable(path, "{}")) << path;
    }
    const auto page = client->list_page("Brindlequay/v3/head-generations", std::nullopt);
    ASSERT_TRUE(page) << page.error().chain();
    // No object lies directly at this level, so the folders are all there is to find.
    EXPECT_TRUE(page->entries.empty());
    EXPECT_EQ(page->collections, (std::vector<std::string>{"Brindlequay/v3/head-generations/w1",
                                                           "Brindlequay/v3/head-generations/w2"}));
    EXPECT_EQ(page->next_cursor, std::nullopt);
    const auto listed = client->list_all("Brindlequay/v3/head-generations");
    ASSERT_TRUE(listed) << listed.error().chain();
    std::vector<std::string> all;
    for (const auto& entry : *listed) all.push_back(entry.path);
    EXPECT_EQ(all, (std::vector<std::string>{"Brindlequay/v3/head-generations/w1/g1/head.json",
                                             "Brindlequay/v3/head-generations/w1/g2/head.json",
                                             "Brindlequay/v3/head-generations/w2/g1/head.json"}));
    // An empty folder stays empty.
    const auto nothing = client->list_children("Brindlequay/v3/nothing-here");
    ASSERT_TRUE(nothing) << nothing.error().chain();
    EXPECT_TRUE(nothing->empty());
  }
}

// Twelve threads try to replace the same version of a head, fifty times over. Exactly one may win
// each round, and its metadata is the starting point of the next round.
TEST(S3StrictServer, ConcurrentHeadUpdatesWithOneEtagHaveOneWinner) {
  S3TestServer& server = Servers::get(false);
  auto client = make_client(server.connection("race"), server.http_options());
  const std::string head = "Brindlequay/v3/heads/race.json";
  // This create succeeds only while the head does not exist. The prefix "race" is used by this
  // test alone, on a server that began with an empty folder.
  auto current = client->update_head(head, "round-start", std::nullopt);
  ASSERT_TRUE(current) << current.error().chain();
  for (int round = 0; round < 50; ++round) {
    std::atomic<int> wins = 0;
    std::atomic<int> lost = 0;
    // One slot per writer, so the threads never touch the same element and need no lock. `current`
    // is shared by reference, which works because it is only assigned after all of them have been
    // joined.
    std::vector<std::optional<CloudFileBackedObjectMetadata>> results(12);
    std::vector<std::thread> writers;
    for (int w = 0; w < 12; ++w) {
      writers.emplace_back([&, w] {
        auto written =
            client->update_head(head, fmt::format("round {} writer {}", round, w), *current);
        if (written) {
          ++wins;
          results[w] = *written;
        } else if (is_precondition_failed(written.error())) {
          // Any other error is counted on neither side, so the sum falls short of twelve and the
          // round fails. A time-out therefore cannot pass for a lost race.
          ++lost;
        }
      });
    }
    for (auto& writer : writers) writer.join();
    ASSERT_EQ(wins, 1) << "round " << round;
    ASSERT_EQ(lost, 11) << "round " << round;
    for (auto& result : results) {
      if (result) current = *result;
    }
  }
  const auto stored = client->get(head).value();
  ASSERT_TRUE(stored);
  // The store must hold the last round's winner: no losing write may have got through after it.
  EXPECT_EQ(stored->metadata.etag, current->etag);
}

// Needs the strict server, since the plain one looks only at the key id, which is correct here.
// The error must come out as a matter of configuration and not as retryable, because the same
// request would be refused again.
TEST(S3StrictServer, WrongSecretIsAConfigurationError) {
  S3TestServer& server = Servers::get(false);
  domain::S3ConnectionInput record = server.connection("wrong");
  record.secret_access_key = "not-the-secret";
  auto governor = std::make_shared<CountingGovernor>();
  auto client = make_client(record, server.http_options(), governor);
  const auto result = client->get("Brindlequay/v3/heads/w1.json");
  ASSERT_FALSE(result);
  const domain::CloudRemoteError* error = remote_error(result.error());
  ASSERT_NE(error, nullptr) << result.error().chain();
  EXPECT_EQ(error->provider_code, "SignatureDoesNotMatch");
  EXPECT_EQ(error->kind, domain::CloudRemoteErrorKind::InvalidConfiguration);
  EXPECT_EQ(error->http_status, 403);
  EXPECT_FALSE(error->retryable);
  EXPECT_TRUE(error->request_id);
  // A single answer shows that the client did not repeat the request by itself, and that refused
  // requests are reported to the governor too.
  EXPECT_EQ(governor->responses, 1);
}

// The prefix "probe-cache" belongs to this test alone. With one already probed in this process,
// the first client could be answered from the cache and the count would not reach six.
TEST(S3StrictServer, ProbeAnswerIsCachedPerClientAndPerProcess) {
  S3TestServer& server = Servers::get(false);
  const domain::S3ConnectionInput record = server.connection("probe-cache");
  auto governor = std::make_shared<CountingGovernor>();
  auto first = make_client(record, server.http_options(), governor);
  ASSERT_TRUE(first->probe_conditional_writes().value());
  // first, duplicate, second, stale, read-back, delete.
  EXPECT_EQ(governor->responses, 6);
  EXPECT_TRUE(first->probe_conditional_writes().value());
  // A separate client for the same connection: its answer has to come from what the process
  // remembers, as the count stays at six.
  auto second = make_client(record, server.http_options(), governor);
  EXPECT_TRUE(second->probe_conditional_writes().value());
  EXPECT_EQ(governor->responses, 6);
  // Comes last because the listing is a request too and would raise the count checked above.
  EXPECT_TRUE(first->list_children("Brindlequay/tmp").value().empty())
      << "the probe object is deleted";
}

TEST(S3StrictServer, ProbeTellsHowAStoreHandlesConditionalWrites) {
  S3TestServer& server = Servers::get(false);
  // A case expects either an answer or an error: with `answer` empty the probe must fail with
  // `status` and `code`, otherwise those two are not looked at.
  struct Case {
    std::string fault;  // the key prefix that makes the server answer so
    std::optional<bool> answer;
    std::optional<uint16_t> status;  // of the error, when the probe fails
    std::string code;                // its provider code
    int requests;                    // sent by the probe
  };
  const std::vector<Case> cases = {
      // Refused as not implemented: a plain write of "second", read back, deleted.
      {"fault-501", false, std::nullopt, "", 4},
      {"fault-400-notimplemented", false, std::nullopt, "", 4},
      // A refusal with a retry time, or another code, is an error; the probe
      // object is deleted all the same.
      {"fault-501-retry", std::nullopt, 501, "NotImplemented", 2},
      {"fault-400-invalidargument", std::nullopt, 400, "InvalidArgument", 2},
      // No ETag on the first conditional write: unsupported.
      {"fault-no-etag", false, std::nullopt, "", 4},
      // The clean-up fails: the answer is an error and nothing is cached.
      {"fault-delete", std::nullopt, 500, "InternalError", 6},
  };
  for (const Case& c : cases) {
    auto governor = std::make_shared<CountingGovernor>();
    auto client = make_client(server.connection(c.fault), server.http_options(), governor);
    const auto answer = client->probe_conditional_writes();
    // Checked straight after the probe, before the calls below add answers of their own. For
    // fault-501 the four are the refused write, the plain write, the read and the delete; for
    // fault-501-retry the two are the refused write and the delete.
    EXPECT_EQ(governor->responses, c.requests) << c.fault;
    if (c.answer) {
      ASSERT_TRUE(answer) << c.fault << ": " << answer.error().chain();
      EXPECT_EQ(*answer, *c.answer) << c.fault;
      EXPECT_EQ(client->probe_state(), S3ProbeState::Unsupported) << c.fault;
      // A store without conditional writes must still serve ordinary reads.
      EXPECT_EQ(client->get_if_changed("Brindlequay/tmp/x", {}).value().state,
                ConditionalGetState::NotFound);
      EXPECT_TRUE(client->list_children("Brindlequay/tmp").value().empty()) << c.fault;
      EXPECT_EQ(
          client->put_conditional("Brindlequay/v3/heads/h", "x", std::nullopt).error().display(),
          "S3 conditional writes unsupported");
    } else {
      ASSERT_FALSE(answer) << c.fault;
      const domain::CloudRemoteError* error = remote_error(answer.error());
      ASSERT_NE(error, nullptr) << c.fault << ": " << answer.error().chain();
      EXPECT_EQ(error->http_status, c.status) << c.fault;
      EXPECT_EQ(error->provider_code, c.code) << c.fault;
      EXPECT_EQ(client->probe_state(), S3ProbeState::Unknown) << c.fault;
      // In that case the delete itself is what fails, so the probe object may remain.
      if (c.fault != "fault-delete") {
        EXPECT_TRUE(client->list_children("Brindlequay/tmp").value().empty()) << c.fault;
      }
      // Errors are not cached: the next call probes again.
      const int before = governor->responses;
      EXPECT_FALSE(client->probe_conditional_writes()) << c.fault;
      EXPECT_GT(governor->responses, before) << c.fault;
    }
  }
}

// The governor is asked before anything is sent. The refusal is the account's own state and not an
// answer of the store, so it counts neither as a response nor as a remote failure.
TEST(S3Client, BlockedGovernorSendsNothing) {
  S3TestServer& server = Servers::get(false);
  auto governor = std::make_shared<CountingGovernor>();
  governor->blocked = true;
  auto client = make_client(server.connection("blocked"), server.http_options(), governor);
  const auto result = client->get("Brindlequay/v3/heads/w1.json");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, "cloud_provider_blocked");
  EXPECT_EQ(governor->responses, 0);
  EXPECT_TRUE(governor->failures.empty());
}

// Nothing listens on the chosen port, so the connection fails before the request leaves. That is
// why even a delete has a known outcome: it cannot have taken effect, and repeating it is
// harmless.
TEST(S3Client, RefusedConnectionIsARetryableNetworkErrorWithKnownOutcome) {
  domain::S3ConnectionInput record;
  record.config = {fmt::format("https://127.0.0.1:{}", testing::free_loopback_port()), "books",
                   "us-east-1", "", true};
  record.access_key_id = "key";
  record.secret_access_key = "secret";
  auto governor = std::make_shared<CountingGovernor>();
  auto client = make_client(record, {}, governor);
  const auto result = client->delete_object("Brindlequay/v3/x");
  ASSERT_FALSE(result);
  const domain::CloudRemoteError* error = remote_error(result.error());
  ASSERT_NE(error, nullptr) << result.error().chain();
  EXPECT_EQ(error->provider, "s3");
  EXPECT_EQ(error->operation, "delete_object");
  EXPECT_EQ(error->kind, domain::CloudRemoteErrorKind::NetworkUnavailable);
  EXPECT_TRUE(error->retryable);
  EXPECT_FALSE(error->outcome_unknown);
  EXPECT_EQ(error->http_status, std::nullopt);
  // One failed call must be reported once, under the name of the operation that the caller asked
  // for.
  ASSERT_EQ(governor->failures.size(), 1u);
  EXPECT_EQ(governor->failures[0].operation, "delete_object");
}

// A Python server over TLS, with a certificate of a CA of the test's own,
// whose requests the class `Handler` of the script answers, and the S3
// connection that points at it.
constexpr std::string_view kServeHandlerOverTls = R"(
server = http.server.ThreadingHTTPServer(("127.0.0.1", int(sys.argv[1])), Handler)
server.daemon_threads = True
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(sys.argv[2], sys.argv[3])
server.socket = context.wrap_socket(server.socket, server_side=True)
server.serve_forever()
)";

// Owns the Python process together with what a client needs to reach it, so the server lives as
// long as this object does.
struct ScriptedServer {
  std::unique_ptr<testing::ServerProcess> process;
  domain::S3ConnectionInput record;
  net::HttpClientOptions options;

  // The script comes first because the serving part uses its Handler and its imports. With
  // `python3 -c`, sys.argv[0] is "-c", so the port is argv[1], the certificate argv[2] and the key
  // argv[3]. Returning only once the port answers keeps a test's first request from meeting a
  // closed port.
  static Result<ScriptedServer> start(const std::filesystem::path& dir, std::string_view script) {
    const testing::LocalCa ca = BQ_TRY(testing::make_local_ca(dir));
    const uint16_t port = testing::free_loopback_port();
    ScriptedServer server;
    server.process = BQ_TRY(testing::ServerProcess::start(
        {"python3",
         {"-c", std::string(script) + std::string(kServeHandlerOverTls), std::to_string(port),
          ca.server_cert.string(),
          ca.server_key.string()}},
        testing::WaitForPort{port}));
    server.record.config = {fmt::format("https://127.0.0.1:{}", port), "books", "us-east-1", "",
                            true};
    server.record.access_key_id = "key";
    server.record.secret_access_key = "secret";
    // The client must trust the test's own CA; otherwise the TLS handshake would fail and the
    // handler would never be asked.
    server.options.ca_file = ca.ca_cert;
    return server;
  }
};

// A web server at the address, as a network's sign-in page or a website
// is: every request, whatever its method, is answered 200 with an HTML page
// over TLS. No operation takes the page for an object, a listing or a
// stored write: each fails as an answer that is no storage server's, the
// account's governor is told, and the class says so.
constexpr std::string_view kWebPageServer = R"(
import http.server, ssl, sys
class Page(http.server.BaseHTTPRequestHandler):
    def answer(self):
        self.rfile.read(int(self.headers.get("Content-Length") or 0))
        page = b"<!DOCTYPE html><html><body>Sign in to the network</body></html>"
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(page)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(page)
    do_GET = do_PUT = do_HEAD = do_DELETE = do_POST = answer
    def log_message(self, *args):
        pass
Handler = Page
)";

TEST(S3Client, AWebPageForEveryRequestIsNoStorageServersAnswer) {
  const std::filesystem::path dir = fresh_dir("web-page");
  auto web = ScriptedServer::start(dir, kWebPageServer);
  ASSERT_TRUE(web) << web.error().chain();
  const domain::S3ConnectionInput& record = web->record;
  const net::HttpClientOptions& options = web->options;
  using Operation = std::function<Status(S3Client&)>;
  // The operations return different types. Each lambda drops the value and keeps the error, so
  // that one loop can check them all.
  const std::vector<std::pair<const char*, Operation>> operations = {
      {"get",
       [](S3Client& c) -> Status {
         return c.get("Brindlequay/v3/heads/w.json").map([](auto&&) {});
       }},
      {"stat",
       [](S3Client& c) -> Status {
         return c.stat("Brindlequay/v3/heads/w.json").map([](auto&&) {});
       }},
      {"list",
       [](S3Client& c) -> Status { return c.list_all("Brindlequay/v3/heads").map([](auto&&) {}); }},
      {"probe",
       [](S3Client& c) -> Status { return c.probe_conditional_writes().map([](bool) {}); }},
      {"put",
       [](S3Client& c) -> Status {
         return c.put_immutable("Brindlequay/v3/objects/o", "bytes").map([](auto&&) {});
       }},
  };
  for (const auto& [name, run] : operations) {
    SCOPED_TRACE(name);
    // A new governor and client for every operation, so the failures looked at below belong to
    // that operation alone and no earlier probe answer is reused.
    auto governor = std::make_shared<CountingGovernor>();
    auto client = make_client(record, options, governor);
    const Status outcome = run(*client);
    ASSERT_FALSE(outcome);
    const domain::CloudRemoteError* error = remote_error(outcome.error());
    ASSERT_NE(error, nullptr) << outcome.error().chain();
    EXPECT_EQ(error->provider_code, storage::kUnexpectedReplyCode) << outcome.error().chain();
    // The status is a success, so the client can only have refused the reply for what it
    // contained. The error still reports the 200 as it came.
    EXPECT_EQ(error->http_status, 200);
    EXPECT_TRUE(error->retryable);
    // The probe's clean-up meets the page too.
    ASSERT_FALSE(governor->failures.empty());
    for (const domain::CloudRemoteError& failure : governor->failures) {
      EXPECT_EQ(failure.provider_code, storage::kUnexpectedReplyCode);
    }
  }
  std::filesystem::remove_all(dir);
}

// A server whose object answer announces ten bytes and then sends a chunked
// body that does not end (a chunked body is not held to the Content-Length
// beside it). The download stops as soon as the body runs past the length
// it announced, long before the time-outs, and leaves no file behind; the
// server here stops after 256 MB and then holds the connection open.
constexpr std::string_view kEndlessObjectServer = R"(
import http.server, ssl, sys, time
class Endless(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("ETag", '"e"')
        self.send_header("Content-Length", "10")
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        piece = b"x" * 65536
        try:
            for _ in range(4096):
                self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
            time.sleep(600)
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            pass
    def log_message(self, *args):
        pass
Handler = Endless
)";

TEST(S3Client, ADownloadThatRunsPastItsAnnouncedLengthStopsThere) {
  const std::filesystem::path dir = fresh_dir("endless-object");
  auto endless = ScriptedServer::start(dir, kEndlessObjectServer);
  ASSERT_TRUE(endless) << endless.error().chain();
  auto governor = std::make_shared<CountingGovernor>();
  auto client = make_client(endless->record, endless->options, governor);
  // The folder "downloads" does not exist beforehand, so anything found in it at the end was put
  // there by this download.
  const std::filesystem::path local = dir / "downloads" / "book.epub";
  const auto started = std::chrono::steady_clock::now();
  // No size is passed in, which leaves the announced length of ten bytes as the only limit the
  // client can hold the body to.
  const auto fetched =
      client->get_to_file("Brindlequay/v3/objects/books/o", local, storage::kSizeUnknown);
  ASSERT_FALSE(fetched) << "a body longer than announced was taken";
  const domain::CloudRemoteError* error = remote_error(fetched.error());
  ASSERT_NE(error, nullptr) << fetched.error().chain();
  EXPECT_EQ(error->operation, "get_object");
  EXPECT_TRUE(error->retryable);
  EXPECT_FALSE(governor->failures.empty());
  // Before the idle time-out of 30 s that would end it once the server
  // fell silent after its 256 MB.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  std::error_code ec;
  // is_empty sets ec and returns false when the folder does not exist. Both outcomes are accepted:
  // a folder that was never created, or one with nothing left in it.
  EXPECT_TRUE(std::filesystem::is_empty(local.parent_path(), ec) || ec);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace bq::sync::providers::s3
