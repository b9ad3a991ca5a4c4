// Another device of the account as a hostile or broken peer would be: it
// publishes, through the real engine and a lighttpd WebDAV server, records
// that read but lie (ids that are no file name, files whose bytes are not
// their digest). The device that pulls them keeps its own books and files,
// writes nothing outside its data directory, sets the bad records aside
// with a reason its run names, and takes everything else.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "core/services/cloud_sync/scan/scan_run.h"
#include "core/sync/engine/head_anchors.h"
#include "core/sync/local_state/local_state_test_support.h"
#include "core/sync/log/log_test_support.h"
#include "core/sync/records/catalog_records.h"
#include "core/utils/sha256.h"
#include "core/utils/unix_clock.h"
#include "testing/sync/lighttpd_devices.h"

namespace bq::cloud_sync {
namespace {

namespace fs = std::filesystem;
using sync::records::CloudBookCatalogEntry;
using sync::records::CloudBookFileCatalogEntry;
using testing::Device;

class HostilePeerOnServer : public testing::LighttpdDevicesTest {
 protected:
  // A uploads its book bk-1 and B restores it; the file record B learnt is
  // kept, so that the peer's lies can point at a real object.
  void share_first_book() {
    fs::create_directories(a_->dir / "books");
    std::ofstream(a_->dir / "books" / "one.epub", std::ios::binary) << "PK\x03\x04 the first book";
    auto uploaded = a_->run("manual", {}, true);
    ASSERT_TRUE(uploaded) << uploaded.error().chain();
    ASSERT_EQ(uploaded->upload.uploaded, 1);
    auto restored = b_->run("manual", {}, true);
    ASSERT_TRUE(restored) << restored.error().chain();
    ASSERT_EQ(b_->queued_imports, std::vector<std::string>{"bk-1"});
    b_->queued_imports.clear();
    auto catalog = b_->engine->pull_catalog_entries(std::nullopt);
    ASSERT_TRUE(catalog) << catalog.error().chain();
    ASSERT_EQ(catalog->view.files.size(), 1u);
    first_file_ = catalog->view.files.front();
  }

  // The peer publishes book `uuid` with a file record built from bk-1's,
  // changed by `edit`.
  void publish_book(const std::string& uuid, int64_t at,
                    const std::function<void(CloudBookFileCatalogEntry&)>& edit = {}) {
    CloudBookCatalogEntry book;
    book.book_uuid = uuid;
    book.title = "Book " + uuid;
    book.source_type = "local";
    book.source_updated_at = at;
    book.last_uploaded_at = at;
    ASSERT_TRUE(a_->engine->commit_book_catalog_entry(book));
    CloudBookFileCatalogEntry file = first_file_;
    file.uuid = uuid + ":source";
    file.book_uuid = uuid;
    file.source_updated_at = at;
    file.uploaded_at = at;
    if (edit) edit(file);
    ASSERT_TRUE(a_->engine->commit_book_file_catalog_entry(file));
  }

  // Every file under the test's directory that lies outside the devices'
  // and the server's own folders.
  std::vector<std::string> strays() {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root_)) {
      const fs::path relative = e.path().lexically_relative(root_);
      const std::string top = relative.begin()->string();
      if (top != "a" && top != "b" && top != "server") out.push_back(relative.string());
    }
    return out;
  }

  CloudBookFileCatalogEntry first_file_;
};

// A run of `d` that ends "partial" with a sentence naming each of `parts`.
void run_partial_naming(Device& d, std::string_view who, const std::vector<std::string>& parts) {
  SCOPED_TRACE(who);
  auto ran = d.run("manual", {}, true);
  ASSERT_TRUE(ran) << ran.error().chain();
  EXPECT_EQ(ran->completion, "partial") << ran->user_message_en.value_or("");
  const std::string message = ran->user_message_en.value_or("");
  for (const std::string& part : parts) {
    EXPECT_NE(message.find(part), std::string::npos) << message;
  }
}

// Book ids that are no single safe file name: one that the library's file
// names would fold onto bk-1's own ("bk.1" and "bk-1" both name src/bk-1/),
// one that climbs out, an absolute one, one with a NUL, one of 200
// characters. Each is set aside with its reason and none is fetched or
// handed to the import; a good book published with them arrives.
TEST_F(HostilePeerOnServer, BookIdsThatAreNoSafeNameAreSetAsideAndTheOtherBooksArrive) {
  share_first_book();
  const int64_t t = static_cast<int64_t>(unix_now_secs());
  const std::vector<std::string> hostile = {"bk.1", "../../escape", "/tmp/bq-hostile-book",
                                            std::string("bk-\0nul", 7), std::string(200, 'x')};
  for (const std::string& uuid : hostile) publish_book(uuid, t);
  publish_book("bk-2", t);

  // Each book and its file; the sentence names the first three.
  const std::vector<std::string> named = {"10 synced items could not be applied and were set aside",
                                          "book ../../escape (invalid book uuid)",
                                          "book /tmp/bq-hostile-book (invalid book uuid)"};
  run_partial_naming(*b_, "B pulls the peer's books", named);
  EXPECT_EQ(b_->queued_imports, std::vector<std::string>{"bk-2"});
  EXPECT_EQ(b_->count("SELECT COUNT(*) FROM cloud_sync_deferred_remote_records WHERE scope = "
                      "'catalog' AND last_error = 'invalid book uuid'"),
            10);
  EXPECT_EQ(b_->count("SELECT COUNT(*) FROM cloud_book_buffer WHERE book_uuid <> 'bk-2' AND "
                      "book_uuid <> 'bk-1'"),
            0);
  EXPECT_EQ(b_->text("SELECT title FROM books WHERE uuid = 'bk-1'"), "One");
  EXPECT_EQ(strays(), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists("/tmp/bq-hostile-book"));

  // The next run still works, and keeps them aside once they are due again.
  b_->exec("UPDATE cloud_sync_deferred_remote_records SET next_attempt_at = 0");
  run_partial_naming(*b_, "B runs again", named);
  EXPECT_EQ(b_->queued_imports, std::vector<std::string>{"bk-2"});
}

// File records that lie about the object they name: a digest that is not
// the bytes', a size that is not the object's. Neither is installed, the
// failure is the book's own, and a good book published beside them is
// fetched.
TEST_F(HostilePeerOnServer, AFileWhoseBytesAreNotItsDigestIsNeverInstalled) {
  share_first_book();
  const int64_t t = static_cast<int64_t>(unix_now_secs());
  publish_book("bk-digest", t,
               [](CloudBookFileCatalogEntry& file) { file.sha256 = sha256_hex("other bytes"); });
  publish_book("bk-size", t, [](CloudBookFileCatalogEntry& file) { file.size_bytes += 1000; });
  // Shorter than the object: its download stops at the size given.
  publish_book("bk-short", t, [](CloudBookFileCatalogEntry& file) { file.size_bytes = 10; });
  publish_book("bk-2", t);

  auto ran = b_->run("manual", {}, true);
  ASSERT_TRUE(ran) << ran.error().chain();
  EXPECT_NE(ran->completion, "failed") << ran->user_message_en.value_or("");
  std::sort(b_->queued_imports.begin(), b_->queued_imports.end());
  EXPECT_EQ(b_->queued_imports, std::vector<std::string>{"bk-2"});
  EXPECT_EQ(b_->count("SELECT COUNT(*) FROM cloud_book_buffer_files WHERE book_uuid IN "
                      "('bk-digest', 'bk-size', 'bk-short') AND status = 'downloaded'"),
            0);
  EXPECT_EQ(strays(), std::vector<std::string>{});
  // What is left of the three on B says why.
  const std::string object = *first_file_.cloud_path;
  EXPECT_EQ(b_->text("SELECT group_concat(book_uuid || ': ' || last_error, '; ') FROM (SELECT * "
                     "FROM cloud_book_buffer WHERE book_uuid IN ('bk-digest', 'bk-size', "
                     "'bk-short') ORDER BY book_uuid)"),
            fmt::format("bk-digest: file-backed book file sha256 mismatch for {0}: expected {1}, "
                        "got {2}; bk-short: file-backed book file size mismatch for {0}: "
                        "expected 10, got more; bk-size: file-backed book file size mismatch "
                        "for {0}: expected {3}, got {4}",
                        object, sha256_hex("other bytes"), first_file_.sha256,
                        first_file_.size_bytes + 1000, first_file_.size_bytes));
}

// The record of a book B holds, with a review whose rating this version
// does not know (a later version's, or a peer's mistake), beside a new
// book: the review is not taken, B's own stays, and the new book arrives.
// Before, the rating failed the whole catalog apply of every run.
TEST_F(HostilePeerOnServer, AReviewWithAnUnknownRatingHoldsBackNoBook) {
  share_first_book();
  const int64_t t = static_cast<int64_t>(unix_now_secs());
  b_->exec(
      "INSERT INTO book_stats (book_uuid, user_rating, user_state_updated_at, updated_at) "
      "VALUES ('bk-1', 'good', 10, 10)");
  CloudBookCatalogEntry reviewed;
  reviewed.book_uuid = "bk-1";
  reviewed.title = "One";
  reviewed.source_type = "local";
  reviewed.source_updated_at = t;
  reviewed.last_uploaded_at = t;
  reviewed.user_rating = "excellent";
  reviewed.user_comment = "from a later version";
  reviewed.user_state_updated_at = t;
  ASSERT_TRUE(a_->engine->commit_book_catalog_entry(reviewed));
  publish_book("bk-2", t);

  auto ran = b_->run("manual", {}, true);
  ASSERT_TRUE(ran) << ran.error().chain();
  EXPECT_EQ(b_->queued_imports, std::vector<std::string>{"bk-2"})
      << ran->user_message_en.value_or("");
  EXPECT_EQ(b_->text("SELECT user_rating FROM book_stats WHERE book_uuid = 'bk-1'"), "good");
}

// Two books whose files are the same bytes (an honest case too: one text
// filed twice under two ids), the later-published file record naming the
// other book. Each book is fetched under its own file record and handed to
// the import with a file of its own. Before, the book whose record was
// older was described by the other book's record: its rows went to the
// other book, and it was handed to the import with no file at all.
TEST_F(HostilePeerOnServer, TwoBooksOfTheSameBytesEachFetchTheirOwnFile) {
  share_first_book();
  const int64_t t = static_cast<int64_t>(unix_now_secs());
  publish_book("bk-early", t - 50);
  publish_book("bk-late", t - 10);

  auto ran = b_->run("manual", {}, true);
  ASSERT_TRUE(ran) << ran.error().chain();
  EXPECT_EQ(ran->completion, "completed") << ran->user_message_en.value_or("");
  std::sort(b_->queued_imports.begin(), b_->queued_imports.end());
  EXPECT_EQ(b_->queued_imports, (std::vector<std::string>{"bk-early", "bk-late"}));
  for (const std::string book : {"bk-early", "bk-late"}) {
    SCOPED_TRACE(book);
    EXPECT_EQ(b_->text(fmt::format("SELECT group_concat(status || ' ' || json_extract(file_json, "
                                   "'$.uuid')) FROM cloud_book_buffer_files WHERE book_uuid = "
                                   "'{}'",
                                   book)),
              "downloaded " + book + ":source");
    const std::string staged = b_->text(fmt::format(
        "SELECT staging_path FROM cloud_book_buffer_files WHERE book_uuid = '{}'", book));
    EXPECT_NE(staged.find("/" + book + "/"), std::string::npos) << staged;
    EXPECT_EQ(sha256_file(staged).value(), first_file_.sha256);
  }
}

// A reading slice published under the id of a slice B holds, naming other
// facts of its session (here its start), beside a setting. B sets the slice
// aside with its reason, keeps its own, and takes the setting. Before, the
// slice failed every account page it came in, and with it every account
// record of every run.
TEST_F(HostilePeerOnServer, ASliceThatContradictsTheStoredOneIsSetAsideAndTheAccountArrives) {
  share_first_book();
  using sync::local_state::test_support::session_slice;
  const auto held = session_slice("bk-1", "device-b", 100, 5, 100);
  const std::string& id = held.uuid;
  b_->exec(sync::local_state::test_support::insert_session_slice_sql(held));
  const int64_t t = static_cast<int64_t>(unix_now_secs());
  domain::AccountScopeEntries lies;
  lies.settings.push_back({"cloud.device_kind.d9", "tablet", t, {}});
  lies.reading_session_slices.push_back(session_slice("bk-1", "device-b", 101, 50, t));
  ASSERT_TRUE(a_->engine->commit_account_changes(lies));

  run_partial_naming(*b_, "B pulls the peer's account records",
                     {"1 synced item could not be applied and was set aside",
                      "reading_session_slice_identity_mismatch"});
  EXPECT_EQ(b_->text("SELECT value FROM settings WHERE key = 'cloud.device_kind.d9'"), "tablet");
  EXPECT_EQ(b_->text("SELECT started_at || '/' || read_seconds FROM book_reading_session_slices "
                     "WHERE uuid = '" +
                     id + "'"),
            "100/5");
  // The book opened: its own pull of the account's progress goes on too.
  b_->exec("DELETE FROM cloud_sync_state WHERE key = 'cloud.sync.account_progress.session'");
  auto opened = targeted_book_pull(*b_->host, *b_->engine, "bk-1");
  EXPECT_TRUE(opened) << opened.error().chain();
  EXPECT_EQ(strays(), std::vector<std::string>{});
}

// A run of `d` that must end completed.
void run_completed(Device& d, std::string_view who) {
  SCOPED_TRACE(who);
  auto ran = d.run();
  ASSERT_TRUE(ran) << ran.error().chain();
  EXPECT_EQ(ran->completion, "completed") << ran->user_message_en.value_or("");
}

// A note as the library writes it.
void note(Device& d, std::string_view uuid, std::string_view text, int64_t at) {
  d.exec(fmt::format(
      "INSERT INTO notes (uuid, title, content, related_book_uuid, created_at, updated_at) VALUES "
      "('{0}', 'Note', '{1}', 'bk-1', {2}, {2})",
      uuid, text, at));
}

// Objects on the server that no writer made, planted beside A's log: head
// documents that are not JSON, cut short or empty (of writers with no
// generation and no transaction), generation anchors of no writer, names of
// other shapes, two thousand junk keys among the transactions. B's runs
// complete and take A's notes, and B's notes reach A. Before, on lighttpd,
// each junk head held every run of every device back as "deferred",
// retried for good, since no writer would ever mend it.
void junk_holds_back_no_run(Device& a, Device& b, const fs::path& v3,
                            const std::function<void()>& plant_more = {}) {
  const int64_t t = static_cast<int64_t>(unix_now_secs());
  note(a, "n1", "first", t - 100);
  run_completed(a, "A publishes");
  run_completed(a, "A publishes its book");
  const auto plant = [&](const fs::path& relative, std::string_view bytes) {
    fs::create_directories((v3 / relative).parent_path());
    std::ofstream(v3 / relative, std::ios::binary) << bytes;
  };
  plant("heads/junk.json", "not json at all");
  plant("heads/cut.json", R"({"format":"brindlequay.cloud.v3.head","writer_id":"cut",)");
  plant("heads/empty.json", "");
  plant("heads/not an id.json", "{}");
  plant("heads/README", "hello");
  plant("head-generations/junk/epoch-1/00000000000000000001-committed-" + std::string(64, 'a') +
            ".json",
        "not json");
  plant("head-generations/junk/README", "hello");
  for (int i = 0; i < 2000; ++i) plant(fmt::format("transactions/junk-{:04}.json", i), "[]");
  plant("checkpoints/catalog/junk.json", "{{{");
  if (plant_more) plant_more();

  run_completed(b, "B pulls beside the junk");
  EXPECT_EQ(b.text("SELECT content FROM notes WHERE uuid = 'n1'"), "first");
  note(a, "n2", "second", t - 50);
  run_completed(a, "A publishes beside the junk");
  run_completed(b, "B pulls again");
  EXPECT_EQ(b.text("SELECT content FROM notes WHERE uuid = 'n2'"), "second");
  note(b, "n3", "from b", t - 20);
  run_completed(b, "B publishes");
  run_completed(a, "A pulls");
  EXPECT_EQ(a.text("SELECT content FROM notes WHERE uuid = 'n3'"), "from b");
}

TEST_F(HostilePeerOnServer, JunkObjectsInTheRemoteFolderHoldBackNoRun) {
  const fs::path v3 = server_->document_root() / "Brindlequay" / "v3";
  // Also a head document that is no head beside an anchor that reads, whose
  // history names a transaction that was never stored. Before, it held
  // every run back: only a junk head with no anchor that read was passed
  // over.
  const auto anchored_junk = [&] {
    namespace lt = sync::log::testing;
    const auto empty = lt::empty_head("anchored", "e");
    const auto missing = lt::sealed(
        lt::transaction_of({lt::note("n9", "never stored")}, 1, "anchored-t1", "anchored"));
    auto head = lt::with_tail(empty, missing.reference);
    head.generation = 1;
    head.parent_generation_sha256s = {empty.content_sha256};
    head.last_commit_id = missing.reference.commit_id;
    sync::records::refresh_writer_head_digest(head);
    auto context = sync::engine::make_engine_context("anchored", "e", provider(), nullptr, false);
    ASSERT_TRUE(context) << context.error().chain();
    auto anchor = sync::engine::publish_head_anchor(*context, head, 100);
    ASSERT_TRUE(anchor) << anchor.error().chain();
    std::ofstream(v3 / "heads" / "anchored.json", std::ios::binary) << "not json either";
  };
  junk_holds_back_no_run(*a_, *b_, v3, anchored_junk);
  EXPECT_EQ(b_->count("SELECT COUNT(*) FROM notes WHERE uuid = 'n9'"), 0);
  EXPECT_EQ(strays(), std::vector<std::string>{});
}

// A's head document torn after B read it, and its anchors gone: B's run is
// held back, naming the damaged document once (it was said twice, the
// error wrapped in its own words).
TEST_F(HostilePeerOnServer, AReadWritersTornHeadHoldsTheRunBackNamingItOnce) {
  const int64_t t = static_cast<int64_t>(unix_now_secs());
  note(*a_, "n1", "first", t - 100);
  run_completed(*a_, "A publishes");
  run_completed(*b_, "B pulls");
  const fs::path v3 = server_->document_root() / "Brindlequay" / "v3";
  fs::remove_all(v3 / "head-generations" / "writer-a");
  std::ofstream(v3 / "heads" / "writer-a.json", std::ios::binary | std::ios::trunc) << "{\"cut";
  // lighttpd may answer from the size it noted before, for a second.
  const auto served = [client = provider()] {
    auto got = client->get("Brindlequay/v3/heads/writer-a.json");
    return got && *got && (*got)->bytes == "{\"cut";
  };
  while (!served()) std::this_thread::sleep_for(std::chrono::milliseconds(100));

  auto held = b_->run();
  ASSERT_TRUE(held) << held.error().chain();
  EXPECT_EQ(held->completion, "deferred");
  // Named in words, once; the path the storage keeps it under goes to the
  // log, not into the message.
  const std::string named = "a device record of the sync data on the server is damaged";
  const std::string message = held->user_message_en.value_or("");
  EXPECT_NE(message.find("What failed: " + named + "."), std::string::npos) << message;
  EXPECT_EQ(message.find(named), message.rfind(named)) << message;
  EXPECT_EQ(message.find("Brindlequay/"), std::string::npos) << message;
  EXPECT_EQ(b_->text("SELECT content FROM notes WHERE uuid = 'n1'"), "first");
}

// The same on rclone, whose heads are the generation anchors (no
// compare-and-swap).
class HostilePeerOnRclone : public testing::LighttpdDevicesTest {
 protected:
  sync::testing::WebDavServerKind server_kind() const override {
    return sync::testing::WebDavServerKind::kRclone;
  }
};

TEST_F(HostilePeerOnRclone, JunkObjectsInTheRemoteFolderHoldBackNoRun) {
  junk_holds_back_no_run(*a_, *b_, server_->document_root() / "Brindlequay" / "v3");
}

}  // namespace
}  // namespace bq::cloud_sync
