/*
 * Exercises the content object store against an in-memory provider that refuses writes into
 * missing folders. The store talks to a fault-injecting wrapper, which counts calls and fails
 * chosen ones, while the tests seed, change and inspect the memory store beneath it directly, so
 * that their own steps neither count nor hit a fault. Each test calls use_strict_provider before
 * anything else, since the store does not exist until then. Expected paths and error texts are
 * literals, which fixes the remote layout and the messages.
 */
#include "core/sync/log/objects/object_store.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <memory>
#include <variant>

#include "core/domain/cloud_errors.h"
#include "core/sync/log/objects/object_paths.h"
#include "core/sync/records/remote_listing.h"
#include "core/sync/storage/fault_provider.h"
#include "core/sync/storage/memory_provider.h"
#include "core/utils/error_record.h"
#include "core/utils/sha256.h"
#include "core/utils/text.h"

namespace bq::sync::log::objects {
namespace {

namespace fs = std::filesystem;
using storage::FaultAction;
using storage::FaultInjectingProvider;
using storage::MemoryProviderOptions;
using storage::MemoryStorageProvider;
using storage::StorageFault;

// Searches the error for the provider's own record, so the tests tell a missing folder from other
// failures by type and not by message text.
bool parent_missing(const Error& error) {
  const auto* record = find_error_record<domain::FileBackedStoreError>(error);
  return record && std::holds_alternative<domain::file_backed::ParentCollectionMissing>(*record);
}

// Gives each test its own temporary directory for local files. The members are declared so that
// store_ is destroyed before the provider it refers to.
class ObjectStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "bq_object_store_XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so it needs a writable buffer, and tmpl
    // holds the real directory name only after this call.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A WebDAV-like store that refuses writes into folders never made.
  void use_strict_provider(std::vector<StorageFault> faults = {}) {
    MemoryProviderOptions options;
    // Makes the first upload into an empty account fail, which is what drives the store to create
    // folders.
    options.refuse_missing_parent = true;
    memory_ = std::make_shared<MemoryStorageProvider>(options);
    // Both pointers share one memory store: calls through provider_ are counted and may fail,
    // calls through memory_ reach the data directly.
    provider_ = std::make_shared<FaultInjectingProvider>(memory_, std::move(faults));
    // Replaces the previous store, so a test may call this again for a fresh, empty account with
    // new faults and call counts at zero.
    store_ = std::make_unique<FileBackedV3ObjectStore>(dir_ / "downloads", "user@example.org",
                                                       *provider_,
                                                       domain::CloudSyncProviderPresetId::Webdav);
  }

  CloudObjectUpload upload(std::string_view name, std::string_view bytes) {
    const fs::path path = dir_ / std::string(name);
    // The temporary stream closes with this statement, so the file is complete before its digest
    // and size are handed to the store.
    std::ofstream(path, std::ios::binary) << bytes;
    return {path, sha256_hex(bytes), static_cast<int64_t>(bytes.size())};
  }

  // Puts an object straight into the remote store, folders and all.
  void seed(const std::string& path, std::string_view bytes) {
    // The strict store would refuse the put below without these folders.
    ASSERT_TRUE(records::ensure_parent_collections(*memory_, path));
    ASSERT_TRUE(memory_->put_immutable(path, bytes));
  }

  std::string remote_bytes(const std::string& path) {
    const auto object = memory_->object(path);
    // An absent object gets a marker text instead of an empty string, so that it is not mistaken
    // for an object of no bytes.
    return object ? object->bytes : "<absent>";
  }

  fs::path dir_;
  std::shared_ptr<MemoryStorageProvider> memory_;
  std::shared_ptr<FaultInjectingProvider> provider_;
  std::unique_ptr<FileBackedV3ObjectStore> store_;
};

TEST_F(ObjectStoreTest, ObjectsAreNamedByTheDigestOfTheirBytes) {
  use_strict_provider();
  // The @ is not allowed in a safe file component and becomes an underscore.
  EXPECT_EQ(store_->account_folder(), "user_example.org");
  // A digest in capitals: the name is lower case, the provider's own check
  // still gets the digest as given.
  CloudObjectUpload book = upload("book.epub", "PK\x03\x04 a small book \xE4\xB9\xA6");
  book.sha256 = ascii_lower(book.sha256);
  // Remembered before the digest is put in capitals, as the stored name is expected in lower case.
  const std::string book_name = book.sha256;
  for (char& c : book.sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const auto book_receipt = store_->put_book_object(book).value();
  EXPECT_EQ(book_receipt, (CloudObjectReceipt{"Brindlequay/v3/objects/books/" + book_name,
                                              "Brindlequay/v3/objects/books/" + book_name, true}));

  const CloudObjectUpload font = upload("font.otf", "OTTO font bytes");
  domain::CloudUserFontEntry entry;  // no digest of its own: the upload's is used
  const auto font_receipt = store_->put_font_object(entry, font).value();
  EXPECT_EQ(font_receipt.cloud_path, "Brindlequay/v3/objects/fonts/" + font.sha256);
  EXPECT_EQ(font_receipt.file_id, font_receipt.cloud_path);

  const CloudObjectUpload cover = upload("cover.png", "\x89PNG cover");
  const auto cover_receipt = store_->put_cover_object("book 1/ü", cover).value();
  // The space, the slash and the two-byte letter each become one dash, so book 1/ü turns into
  // book-1-- and the slash opens no further folder.
  EXPECT_EQ(cover_receipt.cloud_path, "Brindlequay/v3/objects/covers/book-1--/" + cover.sha256);

  for (const auto& path :
       {book_receipt.cloud_path, font_receipt.cloud_path, cover_receipt.cloud_path}) {
    const std::string name = path.substr(path.rfind('/') + 1);
    // Compares the digest of the stored bytes with the last path segment, so a right name over
    // wrong bytes would fail too.
    EXPECT_EQ(sha256_hex(remote_bytes(path)), name) << path;
    EXPECT_EQ(content_object_path(path), path);
    EXPECT_TRUE(store_->object_exists(path).value());
  }
  EXPECT_FALSE(
      store_->book_object_exists("Brindlequay/v3/objects/books/" + std::string(64, '0')).value());
  // A path outside the content roots is an error and not a plain false, so a caller cannot take it
  // for an absent object.
  auto heads = store_->object_exists("Brindlequay/v3/heads/w.json");
  ASSERT_FALSE(heads);
  EXPECT_EQ(heads.error().display(),
            "cloud path Brindlequay/v3/heads/w.json is not under Brindlequay/books");
}

TEST_F(ObjectStoreTest, AnUploadIntoAnEmptyAccountMakesTheFoldersAndTriesOnceMore) {
  use_strict_provider();
  const CloudObjectUpload book = upload("book.epub", "book");
  ASSERT_TRUE(store_->put_book_object(book));
  // The first put is refused for want of a folder, the second follows once the folders are made.
  EXPECT_EQ(provider_->calls("put_file"), 2);
  // The strict store refuses a folder whose parent is missing, so the four
  // folders were made outermost first.
  EXPECT_EQ(provider_->calls("ensure_collection"), 4);
  EXPECT_EQ(memory_->collection_paths(),
            (std::vector<std::string>{"Brindlequay", "Brindlequay/v3", "Brindlequay/v3/objects",
                                      "Brindlequay/v3/objects/books"}));
  // The folders now exist: the next upload goes through at once.
  ASSERT_TRUE(store_->put_book_object(upload("other.epub", "other")));
  // Only one more than before: with the folders in place there is no refusal and no retry.
  EXPECT_EQ(provider_->calls("put_file"), 3);
}

// Each case breaks a different step of the upload. The call counts show where it stopped, and the
// kind of error shows that the failure of that very step came back.
TEST_F(ObjectStoreTest, UploadFailuresOtherThanAMissingFolderAreReturnedAsTheyAre) {
  struct Case {
    const char* name;
    std::vector<StorageFault> faults;
    int put_calls;
    int folder_calls;
    bool parent_missing;
  };
  // The number is the call that fails. The strict store refuses the first put by itself, so this
  // fault strikes the retry, and the test shows that no third attempt follows.
  StorageFault second_refusal{"put_file", 2, FaultAction::Fail,
                              domain::file_backed::ParentCollectionMissing{"x"}};
  StorageFault remote_failure{"put_file", 1, FaultAction::Fail,
                              domain::file_backed::RemoteFailure{}};
  // Lets the outermost folder be made and fails on the next one, so the count stops at 2 of the 4
  // folders and the upload is not tried again.
  StorageFault folder_failure{"ensure_collection", 2, FaultAction::Fail,
                              domain::file_backed::RemoteFailure{}};
  // Expected counts in order: uploads, then folder creations. An ordinary remote failure gives 1
  // and 0, as only a missing folder starts the recovery.
  const Case cases[] = {
      {"second refusal", {second_refusal}, 2, 4, true},
      {"other failure", {remote_failure}, 1, 0, false},
      {"folder failure", {folder_failure}, 1, 2, false},
  };
  for (const Case& c : cases) {
    // A fresh account for each case, or folders made by an earlier case would let the first upload
    // through.
    use_strict_provider(c.faults);
    auto result = store_->put_book_object(upload("book.epub", "book"));
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(parent_missing(result.error()), c.parent_missing) << c.name;
    EXPECT_EQ(provider_->calls("put_file"), c.put_calls) << c.name;
    EXPECT_EQ(provider_->calls("ensure_collection"), c.folder_calls) << c.name;
    // None of the failures may leave an object behind.
    EXPECT_TRUE(memory_->object_paths().empty()) << c.name;
  }
}

TEST_F(ObjectStoreTest, AFontWhoseEntryNamesAnotherDigestIsRefused) {
  use_strict_provider();
  const CloudObjectUpload font = upload("font.ttf", "font");
  domain::CloudUserFontEntry entry;
  // A well-formed digest, so that the refusal comes from the disagreement and not from the form.
  entry.sha256 = ascii_lower(std::string(64, 'B'));
  auto result = store_->put_font_object(entry, font);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(), "file-backed user font metadata sha256 mismatch: expected " +
                                          entry.sha256 + ", got " + font.sha256);
  // No call of any kind reached the provider: the check comes before the upload and before folders
  // are made.
  EXPECT_EQ(provider_->calls(), 0);
}

TEST_F(ObjectStoreTest, CoversAreCheckedByDigestAfterDownload) {
  use_strict_provider();
  const CloudObjectUpload cover = upload("cover.png", "cover image");
  const auto receipt = store_->put_cover_object("b1", cover).value();
  // Size and digest come from the upload, so the record describes the true cover and later
  // failures stem from the changes made below.
  records::CloudCoverObject object{cover.sha256, "image/png", cover.size_bytes, receipt.cloud_path};
  const fs::path local = dir_ / "fetched" / "cover.png";
  EXPECT_TRUE(store_->verify_cover_object(object, local));

  // Changed on the server: refused, and the downloaded file stays for the caller.
  ASSERT_TRUE(memory_->put_immutable(receipt.cloud_path, "another image"));
  auto changed = store_->verify_cover_object(object, local);
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().display(), "cloud cover hash mismatch");
  EXPECT_TRUE(fs::exists(local));

  ASSERT_TRUE(memory_->delete_object(receipt.cloud_path));
  auto missing = store_->verify_cover_object(object, local);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "cloud cover object not visible");

  // The path is well formed and has the right digest but lies under the books root. It is refused
  // for its place, which the message shows, and not for being absent.
  object.cloud_path = "Brindlequay/v3/objects/books/" + cover.sha256;
  auto outside = store_->verify_cover_object(object, local);
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error().display(),
            "cloud path " + object.cloud_path + " is not under Brindlequay/v3/objects/covers");
}

// Shows which field of the entry is followed: cloud_path when it is set, file_id otherwise, and an
// error when both are missing.
TEST_F(ObjectStoreTest, FontDownloadsFollowTheEntrysPath) {
  use_strict_provider();
  const CloudObjectUpload font = upload("font.ttf", "font bytes");
  const auto receipt = store_->put_font_object({}, font).value();
  const fs::path local = dir_ / "font-copy.ttf";
  struct Case {
    std::optional<std::string> cloud_path;
    std::optional<std::string> file_id;
    std::string outcome;
  };
  // The first and third cases are mirror images. With a good cloud_path a dead file_id does no
  // harm, but a dead cloud_path is not rescued by a good file_id.
  const Case cases[] = {
      {receipt.cloud_path, "Brindlequay/fonts/gone.ttf", ""},
      {std::nullopt, receipt.cloud_path, ""},
      {"Brindlequay/fonts/gone.ttf", receipt.cloud_path,
       "file-backed user font not found: Brindlequay/fonts/gone.ttf"},
      {std::nullopt, std::nullopt, "file-backed user font has no cloud_path or file_id"},
  };
  for (const Case& c : cases) {
    // Removes the previous case's copy, so that the digest check below can only pass on a fresh
    // download.
    fs::remove(local);
    domain::CloudUserFontEntry entry;
    entry.cloud_path = c.cloud_path;
    entry.file_id = c.file_id;
    auto result = store_->download_font_object(entry, local);
    // An empty outcome stands for success, so one comparison covers both results.
    EXPECT_EQ(result ? "" : result.error().display(), c.outcome);
    if (c.outcome.empty()) {
      EXPECT_EQ(sha256_file(local).value(), font.sha256);
    }
  }
}

// Follows a repair from start to end: the request, its listing, the removal of the damaged object,
// the new upload and the clearing of the request.
TEST_F(ObjectStoreTest, ARepairRequestIsLeftOnceAndAnsweredWithTheWholeBook) {
  use_strict_provider();
  // No request folder yet: nothing is asked.
  EXPECT_EQ(store_->book_repair_requests().value(), std::vector<std::string>{});
  const CloudObjectUpload book = upload("book.epub", "PK\x03\x04 the whole book");
  const std::string path = "Brindlequay/v3/objects/books/" + book.sha256;
  seed(path, "PK\x03");  // cut short

  // Asked twice, in capitals the second time, the request is one; a text
  // that is no digest asks nothing.
  ASSERT_TRUE(store_->request_book_repair(book.sha256));
  std::string upper = book.sha256;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  ASSERT_TRUE(store_->request_book_repair(upper));
  // Both calls succeed although they ask nothing, and the listing below proves that they left no
  // request.
  ASSERT_TRUE(store_->request_book_repair("../heads/w.json"));
  ASSERT_TRUE(store_->request_book_repair(""));
  // A single entry in lower case shows that both spellings led to the same request.
  EXPECT_EQ(store_->book_repair_requests().value(), std::vector<std::string>{book.sha256});

  ASSERT_TRUE(store_->remove_damaged_book_object(book.sha256));
  EXPECT_EQ(remote_bytes(path), "<absent>");
  ASSERT_TRUE(store_->remove_damaged_book_object(book.sha256));  // absent counts as removed
  // Removal is stricter than asking: a text that is no digest fails here, so that it cannot lead
  // to the deletion of some other object.
  EXPECT_FALSE(store_->remove_damaged_book_object("../heads/w.json"));
  // Comes after the removal, as the repair needs in a store that does not replace existing
  // objects.
  ASSERT_TRUE(store_->put_book_object(book));
  EXPECT_EQ(sha256_hex(remote_bytes(path)), book.sha256);
  ASSERT_TRUE(store_->clear_book_repair_request(book.sha256));
  // Uploading the book does not end the request by itself; the list is empty only because of the
  // clearing call above.
  EXPECT_EQ(store_->book_repair_requests().value(), std::vector<std::string>{});
}

TEST_F(ObjectStoreTest, CurrentLayoutContentIsNeverDeletedDirectly) {
  use_strict_provider();
  const auto book = store_->put_book_object(upload("book.epub", "book")).value();
  // Two objects of the earlier layout, one to stand before the current-layout path in the list and
  // one after it.
  seed("Brindlequay/books/old.epub", "old");
  seed("Brindlequay/books/older.epub", "older");

  auto direct = store_->delete_content_objects({book.cloud_path});
  ASSERT_FALSE(direct);
  EXPECT_EQ(direct.error().display(), "v3_content_delete_requires_reference_aware_gc");
  EXPECT_EQ(provider_->calls("delete"), 0);

  // An earlier-layout object before it is deleted; the one after it is not reached.
  auto mixed = store_->delete_content_objects(
      {"/Brindlequay/books/old.epub", book.cloud_path, "Brindlequay/books/older.epub"});
  ASSERT_FALSE(mixed);
  EXPECT_EQ(mixed.error().display(), "v3_content_delete_requires_reference_aware_gc");
  // The first of the three paths was deleted in spite of its leading slash, which normalisation
  // removes. The call then ended at the current-layout book, so the book and the path behind it
  // are still there.
  EXPECT_EQ(memory_->object_paths(),
            (std::vector<std::string>{"Brindlequay/books/older.epub", book.cloud_path}));
}

// Puts something under every root the call empties, plus one object outside them that has to
// survive.
TEST_F(ObjectStoreTest, DeletingAllContentEmptiesEveryContentRootAndNothingElse) {
  use_strict_provider();
  const CloudObjectUpload uploaded = upload("book.epub", "book");
  const auto book = store_->put_book_object(uploaded).value();
  ASSERT_TRUE(store_->put_font_object({}, upload("font.ttf", "font")));
  ASSERT_TRUE(store_->put_cover_object("b1", upload("cover.png", "cover")));
  // A request for a book's repair goes with the book's content.
  ASSERT_TRUE(store_->request_book_repair(uploaded.sha256));
  // The two earlier-layout roots can only be filled by seeding, as uploads go to the current
  // layout. The head is the object that must stay.
  for (const char* path :
       {"Brindlequay/books/a.epub", "Brindlequay/fonts/f.ttf", "Brindlequay/v3/heads/w.json"}) {
    seed(path, "x");
  }
  ASSERT_TRUE(store_->delete_all_content_objects());
  // Comparing the full list catches both a content object left behind and a deletion that went too
  // far.
  EXPECT_EQ(memory_->object_paths(), std::vector<std::string>{"Brindlequay/v3/heads/w.json"});
}

}  // namespace
}  // namespace bq::sync::log::objects
