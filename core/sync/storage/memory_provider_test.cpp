/*
 * Drives the in-memory store through its public calls, once as a WebDAV-like server and once as an
 * S3-like one. Most tests build a fresh store, write something, pass the returned metadata to a
 * later conditional call, and judge the outcome by the result, the error record or the store's own
 * listing of what it holds. The helpers supply options with a fixed clock, a temporary directory,
 * and a check for a precondition failure inside an error. No store is shared between tests, so
 * their order does not matter.
 */
#include "core/sync/storage/memory_provider.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "core/domain/cloud_errors.h"
#include "core/sync/records/remote_listing.h"
#include "core/utils/error_record.h"
#include "core/utils/sha256.h"

namespace bq::sync::storage {
namespace {

namespace fs = std::filesystem;
using domain::FileBackedStoreError;

// Accepts the error only if its record is a precondition failure for exactly this path. An error
// without a record, or with one of another kind, gives false, so a write refused for some other
// reason cannot pass for a lost race.
bool is_precondition_failed(const Error& error, const std::string& path) {
  const auto* record = find_error_record<FileBackedStoreError>(error);
  if (!record) return false;
  const auto* failed = std::get_if<domain::file_backed::PreconditionFailed>(record);
  return failed && failed->path == path;
}

// The fixed clock makes S3-like update times predictable; FlavourDifferences compares against this
// exact value. A store built without these options is WebDAV-like with conditional writes on.
MemoryProviderOptions options(MemoryStoreFlavor flavor, bool conditional) {
  MemoryProviderOptions o;
  o.flavor = flavor;
  o.conditional_writes = conditional;
  o.clock = [] { return int64_t{1'700'000'000}; };
  return o;
}

class TempDir {
 public:
  TempDir() {
    // mkdtemp overwrites the six X characters in place, so it needs a writable string, and the
    // path may be taken from that buffer only after the call.
    std::string tmpl = (fs::temp_directory_path() / "bq_memory_provider_XXXXXX").string();
    EXPECT_NE(mkdtemp(tmpl.data()), nullptr);
    path_ = tmpl;
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Binary mode keeps the bytes as stored, since the result is also hashed. A file that cannot be
// opened reads as an empty string.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

constexpr const char* kHead = "Brindlequay/v3/heads/w1.json";

TEST(MemoryProvider, ConditionalWritesHonouredOrIgnored) {
  struct Case {
    MemoryStoreFlavor flavor;
    bool conditional;
  };
  // S3-like with conditions off is left out of the table because even its first guarded write
  // fails; it is checked after the loop.
  for (const Case c :
       {Case{MemoryStoreFlavor::WebDavLike, true}, Case{MemoryStoreFlavor::WebDavLike, false},
        Case{MemoryStoreFlavor::S3Like, true}}) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.flavor)) + (c.conditional ? " on" : " off"));
    MemoryStorageProvider store(options(c.flavor, c.conditional));
    EXPECT_EQ(store.probe_conditional_writes().value(), c.conditional);
    auto first = store.update_head(kHead, "one", std::nullopt);
    ASSERT_TRUE(first) << first.error().display();
    // Create-only of an object that exists is refused either way.
    auto again = store.update_head(kHead, "two", std::nullopt);
    ASSERT_FALSE(again);
    EXPECT_TRUE(is_precondition_failed(again.error(), kHead));

    // The ETag from the first write is still current here, so this update succeeds whether or not
    // conditions are honoured.
    auto second = store.update_head(kHead, "two", *first);
    ASSERT_TRUE(second);
    EXPECT_NE(second->etag, first->etag);
    // A write with a stale ETag loses only where conditions are honoured.
    auto stale = store.update_head(kHead, "three", *first);
    // The second write has replaced the ETag that the stale metadata carries. With conditions on
    // the write is refused and "two" stays; with them off "three" replaces it.
    EXPECT_EQ(stale.has_value(), !c.conditional);
    if (!stale) {
      EXPECT_TRUE(is_precondition_failed(stale.error(), kHead));
    }
    EXPECT_EQ(store.object(kHead)->bytes, c.conditional ? "two" : "three");
  }
  // Without conditional writes the S3-like store refuses even a create-only put to a free path,
  // and stores nothing instead of writing unguarded.
  MemoryStorageProvider s3_off(options(MemoryStoreFlavor::S3Like, false));
  EXPECT_FALSE(s3_off.put_conditional(kHead, "x", std::nullopt));
  EXPECT_TRUE(s3_off.object_paths().empty());
}

// Twelve threads update from the same base metadata. With conditions on, the first to get through
// changes the ETag and the other eleven fail; with them off all twelve report success, each over
// the one before.
TEST(MemoryProvider, OneOfManyConcurrentUpdatesWins) {
  for (bool conditional : {true, false}) {
    MemoryStorageProvider store(options(MemoryStoreFlavor::WebDavLike, conditional));
    const auto base = store.update_head(kHead, "base", std::nullopt).value();
    std::atomic<int> wins{0};
    std::vector<std::thread> writers;
    for (int i = 0; i < 12; ++i) {
      // The index is captured by value because the loop goes on changing it while the thread runs.
      // The rest may be captured by reference, as every thread is joined before the store and
      // counter go out of scope.
      writers.emplace_back([&, i] {
        if (store.update_head(kHead, "w" + std::to_string(i), base)) ++wins;
      });
    }
    for (auto& t : writers) t.join();
    EXPECT_EQ(wins.load(), conditional ? 1 : 12);
  }
}

TEST(MemoryProvider, EveryWriteChangesTheEtag) {
  MemoryStorageProvider store;
  // The same bytes are written twice, so a differing ETag shows that it follows the write and not
  // the content.
  const auto a = store.put_immutable("Brindlequay/v3/objects/x", "same").value();
  const auto b = store.put_immutable("Brindlequay/v3/objects/x", "same").value();
  EXPECT_NE(a.etag, b.etag);
  EXPECT_EQ(b.size_bytes, 4);
  EXPECT_FALSE(b.updated_at);
}

TEST(MemoryProvider, ConditionalReads) {
  TempDir dir;
  MemoryStorageProvider store;
  const auto meta = store.put_conditional(kHead, "abc", std::nullopt).value();
  // The folder "sub" does not exist yet, so reading the file back later also shows that the
  // download creates missing parent folders.
  const fs::path local = dir.path() / "sub" / "head.json";

  auto same = store.get_to_file_if_changed(kHead, meta, local).value();
  EXPECT_EQ(same.state, ConditionalGetState::NotModified);
  EXPECT_FALSE(fs::exists(local));

  // Only the ETag is altered; that alone must turn the answer from NotModified into Changed.
  auto stale = meta;
  stale.etag = "\"old\"";
  auto changed = store.get_to_file_if_changed(kHead, stale, local).value();
  EXPECT_EQ(changed.state, ConditionalGetState::Changed);
  EXPECT_EQ(changed.metadata.etag, meta.etag);
  // The body goes to the file, so the result carries metadata and no bytes. The in-memory variant
  // below returns the bytes instead.
  EXPECT_TRUE(changed.bytes.empty());
  EXPECT_EQ(read_file(local), "abc");
  EXPECT_EQ(store.get_if_changed(kHead, stale)->bytes, "abc");
  EXPECT_EQ(store.get_if_changed("Brindlequay/none", meta)->state, ConditionalGetState::NotFound);

  // A missing object is a successful result holding no metadata, not an error, and no local file
  // is left behind.
  EXPECT_EQ(store.get_to_file("Brindlequay/none", dir.path() / "none", kSizeUnknown).value(),
            std::nullopt);
  EXPECT_FALSE(fs::exists(dir.path() / "none"));
  // The leading space and slash and the doubled slash are normalised away, so the metadata comes
  // back under the plain path.
  const auto fetched =
      store.get_to_file(" /Brindlequay//v3/heads/w1.json", dir.path() / "b", kSizeUnknown);
  ASSERT_TRUE(fetched && *fetched);
  EXPECT_EQ((*fetched)->path, kHead);
  EXPECT_EQ((*fetched)->sha256, sha256_hex(read_file(dir.path() / "b")));
  EXPECT_FALSE(store.get("brindlequay/v3"));
}

TEST(MemoryProvider, ListingPagesAndChildPrefixes) {
  for (MemoryStoreFlavor flavor : {MemoryStoreFlavor::WebDavLike, MemoryStoreFlavor::S3Like}) {
    MemoryStorageProvider store(options(flavor, true));
    for (int i = 0; i < 2500; ++i) {
      char name[32];
      // Five padded digits make the order of the names match the numbers, so the second page must
      // start at 01000.
      snprintf(name, sizeof name, "Brindlequay/v3/tx/%05d", i);
      ASSERT_TRUE(store.put_immutable(name, "x"));
    }
    // One object lies a level deeper, and one merely shares the leading characters "tx". The first
    // must show up as a child prefix and the second not at all.
    ASSERT_TRUE(store.put_immutable("Brindlequay/v3/tx/sub/deep", "y"));
    ASSERT_TRUE(store.put_immutable("Brindlequay/v3/txt", "z"));

    std::vector<ListingPage> pages;
    std::optional<std::string> cursor;
    do {
      pages.push_back(store.list_page("Brindlequay/v3/tx", cursor).value());
      cursor = pages.back().next_cursor;
      // The bound ends the test if the cursor never runs out; three pages are expected.
      ASSERT_LT(pages.size(), 10u);
    } while (cursor);
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_EQ(pages[0].entries.size(), 1000u);
    // 2500 direct objects at 1000 a page leave 500 for the third. The deeper object is not among
    // them, as it counts only through its collection.
    EXPECT_EQ(pages[2].entries.size(), 500u);
    EXPECT_EQ(pages[2].collections, std::vector<std::string>{"Brindlequay/v3/tx/sub"});
    EXPECT_EQ(pages[1].entries.front().path, "Brindlequay/v3/tx/01000");

    const auto all = store.list_all("Brindlequay/v3/tx").value();
    // The full listing descends, so it has the 2500 objects plus the deep one. Listing children,
    // checked below, stays at 2500.
    EXPECT_EQ(all.size(), 2501u);
    EXPECT_EQ(all.back().path, "Brindlequay/v3/tx/sub/deep");
    auto walked = records::list_all_remote_paths(store, "Brindlequay/v3/tx").value();
    ASSERT_EQ(walked.size(), all.size());
    EXPECT_EQ(store.list_children("Brindlequay/v3/tx")->size(), 2500u);
  }
}

TEST(MemoryProvider, WebDavCollections) {
  MemoryStorageProvider store;
  // A collection is made one level at a time, so this fails until both parents exist.
  auto orphan = store.ensure_collection("Brindlequay/v3/heads");
  ASSERT_FALSE(orphan);
  const auto* record = find_error_record<FileBackedStoreError>(orphan.error());
  ASSERT_NE(record, nullptr);
  EXPECT_TRUE(std::holds_alternative<domain::file_backed::ParentCollectionMissing>(*record));
  ASSERT_TRUE(store.ensure_collection("Brindlequay"));
  ASSERT_TRUE(store.ensure_collection("Brindlequay/v3"));
  ASSERT_TRUE(store.ensure_collection("Brindlequay/v3/empty"));
  const auto page = store.list_page("Brindlequay/v3", std::nullopt).value();
  EXPECT_EQ(page.collections, std::vector<std::string>{"Brindlequay/v3/empty"});
  // The folder "a" was never made, yet the write succeeds because missing parents are refused only
  // on request.
  ASSERT_TRUE(store.put_immutable("Brindlequay/v3/empty/a/b", "x"));
  // Deleting a collection takes everything below it along, leaving just its two ancestors.
  ASSERT_TRUE(store.delete_object("Brindlequay/v3/empty"));
  EXPECT_TRUE(store.object_paths().empty());
  EXPECT_EQ(store.collection_paths(), (std::vector<std::string>{"Brindlequay", "Brindlequay/v3"}));

  MemoryStorageProvider s3(options(MemoryStoreFlavor::S3Like, true));
  // The S3-like store accepts the call but records no collection.
  EXPECT_TRUE(s3.ensure_collection("Brindlequay/v3/heads"));
  EXPECT_TRUE(s3.collection_paths().empty());
}

TEST(MemoryProvider, TemporaryObjectsAndPromotion) {
  MemoryStorageProvider dav;
  EXPECT_FALSE(dav.put_temp("Brindlequay/v3/x", "x"));
  ASSERT_TRUE(dav.put_temp("Brindlequay/tmp/up1", "bytes"));
  // A temporary name already in use is refused, not overwritten.
  EXPECT_FALSE(dav.put_temp("Brindlequay/tmp/up1", "again"));
  const auto promoted = dav.promote_temp("Brindlequay/tmp/up1", "Brindlequay/books/b1").value();
  EXPECT_EQ(promoted.path, "Brindlequay/books/b1");
  EXPECT_EQ(dav.object_paths(), std::vector<std::string>{"Brindlequay/books/b1"});
  // The first promotion moved the object, so the source is gone and a repeat fails.
  EXPECT_FALSE(dav.promote_temp("Brindlequay/tmp/up1", "Brindlequay/books/b1"));

  MemoryStorageProvider s3(options(MemoryStoreFlavor::S3Like, true));
  ASSERT_TRUE(s3.put_temp("Brindlequay/tmp/up1", "bytes"));
  auto refused = s3.promote_temp("Brindlequay/tmp/up1", "Brindlequay/books/b1");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(),
            "S3 has no atomic rename; use v3 immutable objects and conditional heads");
}

TEST(MemoryProvider, FlavourDifferences) {
  MemoryStorageProvider s3(options(MemoryStoreFlavor::S3Like, true));
  const auto meta = s3.put_immutable("Brindlequay/v3/objects/a", "one").value();
  EXPECT_EQ(meta.updated_at, 1'700'000'000);
  // Repeating the same bytes keeps the existing ETag here, whereas the WebDAV-like store gives a
  // new one for each write.
  EXPECT_EQ(s3.put_immutable("Brindlequay/v3/objects/a", "one")->etag, meta.etag);
  EXPECT_FALSE(s3.put_immutable("Brindlequay/v3/objects/a", "two"));
  // The refusal comes back as an outcome inside a successful result, so a caller has to look at
  // the value and not only at success.
  EXPECT_EQ(s3.delete_conditional("Brindlequay/v3/objects/a", meta).value(),
            ConditionalDeleteOutcome::Unsupported);
  auto no_etag = meta;
  no_etag.etag.reset();
  auto refused = s3.update_head("Brindlequay/v3/objects/a", "x", no_etag);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "S3 head update requires ETag");

  MemoryStorageProvider dav;
  const auto first = dav.put_immutable("Brindlequay/v3/objects/a", "one").value();
  ASSERT_TRUE(dav.put_immutable("Brindlequay/v3/objects/a", "two"));
  EXPECT_EQ(dav.delete_conditional("Brindlequay/v3/objects/a", first).value(),
            ConditionalDeleteOutcome::PreconditionFailed);
  // Metadata without an ETag cannot guard a delete, so the answer is Unsupported and the object
  // stays for the next step.
  EXPECT_EQ(dav.delete_conditional("Brindlequay/v3/objects/a", no_etag).value(),
            ConditionalDeleteOutcome::Unsupported);
  const auto current = dav.stat("Brindlequay/v3/objects/a")->value();
  EXPECT_EQ(dav.delete_conditional("Brindlequay/v3/objects/a", current).value(),
            ConditionalDeleteOutcome::Deleted);
  EXPECT_EQ(dav.stat("Brindlequay/v3/objects/a").value(), std::nullopt);
  // Deleting an object that is already gone counts as success.
  EXPECT_TRUE(dav.delete_object("Brindlequay/v3/objects/a"));
  EXPECT_EQ(dav.provider_object_id("Brindlequay/v3/objects/a").value(), std::nullopt);
}

TEST(MemoryProvider, FileUploadsAreChecked) {
  TempDir dir;
  const fs::path source = dir.path() / "book.epub";
  // The stream is a temporary, closed at the end of this statement, so the bytes are on file
  // before the store reads them.
  std::ofstream(source, std::ios::binary) << "abc";
  const std::string sha = sha256_hex(std::string_view("abc"));
  MemoryStorageProvider store;
  // The file has 3 bytes but 4 are announced; in the next call the digest belongs to "abc" and not
  // "abd". Both must fail before anything is stored.
  EXPECT_FALSE(store.put_file("Brindlequay/books/b", source, 4, sha));
  EXPECT_FALSE(store.put_content_addressed("Brindlequay/v3/objects/c", "abd", sha));
  EXPECT_TRUE(store.object_paths().empty());
  EXPECT_EQ(store.put_file("Brindlequay/books/b", source, 3, sha)->size_bytes, 3);
  ASSERT_TRUE(store.put_content_addressed("Brindlequay/v3/objects/c", "abc", sha));
  ASSERT_TRUE(store.put_temp_file("Brindlequay/tmp/t", source, -1, ""));
  // The path is already taken by the earlier upload, so the create-only condition is what refuses
  // this write.
  auto cond = store.put_file_conditional("Brindlequay/books/b", source, -1, sha, std::nullopt);
  ASSERT_FALSE(cond);
  EXPECT_TRUE(is_precondition_failed(cond.error(), "Brindlequay/books/b"));
}

TEST(MemoryProvider, WritesBelowAMissingCollectionRefusedWhenAsked) {
  MemoryProviderOptions strict;
  strict.refuse_missing_parent = true;
  MemoryStorageProvider dav(strict);
  auto refused = dav.put_immutable("Brindlequay/v3/objects/books/a", "x");
  ASSERT_FALSE(refused);
  const auto* record = find_error_record<FileBackedStoreError>(refused.error());
  ASSERT_NE(record, nullptr);
  EXPECT_TRUE(std::holds_alternative<domain::file_backed::ParentCollectionMissing>(*record));
  EXPECT_TRUE(dav.object_paths().empty());
  // Parents come before children, since each level can be made only once the one above it exists.
  for (const char* folder : {"Brindlequay", "Brindlequay/v3", "Brindlequay/v3/objects",
                             "Brindlequay/v3/objects/books"}) {
    ASSERT_TRUE(dav.ensure_collection(folder));
  }
  EXPECT_TRUE(dav.put_immutable("Brindlequay/v3/objects/books/a", "x"));

  // Without the option, and for the S3-like flavour, the folders follow the write.
  MemoryStorageProvider lenient;
  EXPECT_TRUE(lenient.put_immutable("Brindlequay/v3/objects/books/a", "x"));
  // The store took its own copy of the options, so changing the flavour here does not affect the
  // one built earlier.
  strict.flavor = MemoryStoreFlavor::S3Like;
  MemoryStorageProvider s3(strict);
  EXPECT_TRUE(s3.put_immutable("Brindlequay/v3/objects/books/a", "x"));
}

}  // namespace
}  // namespace bq::sync::storage
