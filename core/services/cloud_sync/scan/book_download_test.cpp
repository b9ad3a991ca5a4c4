// The download of one book file: where it lands in each mode, which bytes
// it accepts, and that a refused or missing download leaves nothing behind
// while an accepted one replaces the file at its destination.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "core/services/cloud_sync/scan/book_phases.h"
#include "core/sync/log/objects/object_store.h"
#include "core/sync/storage/memory_provider.h"
#include "core/utils/error_codes.h"
#include "core/utils/sha256.h"

namespace bq::cloud_sync {
namespace {

namespace fs = std::filesystem;

// These 13 bytes open with the ZIP local header signature but are shorter than the 30-byte fixed
// header, so no first entry name can be read from them. That is why a record without a MIME type
// is expected to land as "book.source.partial" further down.
constexpr std::string_view kBytes = "PK\x03\x04 the book";
constexpr std::string_view kBooks = "Brindlequay/v3/objects/books/";

// Gives each test its own temporary data directory and an in-memory provider shared by the engine
// and the object store. Members are destroyed in reverse order, so provider_, declared before
// both, outlives the store_ that was built on a plain dereference of it.
class BookDownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the six X characters in place, so the template must be a mutable string and
    // dir_ can be taken from it only after the call.
    std::string tmpl = (fs::temp_directory_path() / "bq_book_download_XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    provider_ = std::make_shared<sync::storage::MemoryStorageProvider>();
    engine_ = std::make_unique<FileBackedV3Store>(
        FileBackedV3Store::open("writer", "epoch", provider_, nullptr).value());
    store_ = std::make_unique<ContentObjectStore>(dir_, "webdav:reader", *provider_,
                                                  domain::CloudSyncProviderPresetId::Webdav);
    digest_ = sha256_hex(kBytes);
  }
  void TearDown() override {
    // The error_code overload keeps a failed cleanup from throwing out of the teardown.
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  sync::records::CloudBookFileCatalogEntry entry(std::string book, std::string path,
                                                 std::optional<std::string> mime) const {
    sync::records::CloudBookFileCatalogEntry e;
    e.uuid = "f-1";
    e.book_uuid = std::move(book);
    e.cloud_path = std::move(path);
    // The digest of kBytes is filled in by default. A test that stores other bytes has to
    // overwrite it, or the download is refused as a mismatch.
    e.sha256 = digest_;
    e.mime = std::move(mime);
    return e;
  }

  // Every regular file under the data directory, relative to it.
  std::vector<std::string> files() const {
    std::vector<std::string> out;
    for (const auto& it : fs::recursive_directory_iterator(dir_)) {
      if (it.is_regular_file()) out.push_back(fs::relative(it.path(), dir_).string());
    }
    // Directory iteration has no specified order, so sorting makes the list comparable between
    // runs.
    std::sort(out.begin(), out.end());
    return out;
  }

  fs::path dir_;
  std::shared_ptr<sync::storage::MemoryStorageProvider> provider_;
  std::unique_ptr<FileBackedV3Store> engine_;
  std::unique_ptr<ContentObjectStore> store_;
  std::string digest_;
};

// Walks one table through both modes. In cache mode the MIME type picks the extension (epub, txt,
// else source), and the book uuid becomes one folder name: "a/b" turns into "a_b" and ".." into
// "item", so neither can add a level or climb out of the account folder.
TEST_F(BookDownloadTest, TheDestinationFollowsTheModeTheBookAndTheFileKind) {
  ASSERT_TRUE(provider_->put_immutable(std::string(kBooks) + digest_, kBytes));
  // The same bytes are stored under a name ending in ".zip" to show that the object's extension
  // does not decide the cached kind: that case still expects "source".
  ASSERT_TRUE(provider_->put_immutable(std::string(kBooks) + "name.zip", kBytes));
  const std::string account = store_->account_folder();
  struct Case {
    std::string book;
    std::string path;
    std::optional<std::string> mime;
    bool cache;
    std::string expected;
  };
  const std::string object = std::string(kBooks) + digest_;
  const Case cases[] = {
      {"B", object, "application/epub+zip", false,
       "CloudBookDownloads/" + account + "/B/" + digest_ + "-" + digest_},
      {"B", object, "application/epub+zip", true,
       "cloud-cache/" + account + "/B/" + digest_ + "/book.epub.partial"},
      {"B", object, "text/plain", true,
       "cloud-cache/" + account + "/B/" + digest_ + "/book.txt.partial"},
      {"B", std::string(kBooks) + "name.zip", std::nullopt, true,
       "cloud-cache/" + account + "/B/" + digest_ + "/book.source.partial"},
      {"a/b", object, std::nullopt, true,
       "cloud-cache/" + account + "/a_b/" + digest_ + "/book.source.partial"},
      {"..", object, std::nullopt, true,
       "cloud-cache/" + account + "/item/" + digest_ + "/book.source.partial"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    auto got =
        download_file_backed_book_files(*engine_, *store_, entry(c.book, c.path, c.mime), c.cache);
    ASSERT_TRUE(got) << got.error().chain();
    EXPECT_EQ(fs::relative(got->local_path, dir_).string(), c.expected);
    EXPECT_EQ(got->sha256, digest_);
    EXPECT_EQ(got->size_bytes, kBytes.size());
    // Every case expects a different destination, so no earlier iteration can have left a file
    // there to reuse.
    EXPECT_FALSE(got->reused_existing_file);
  }
}

// The head of a ZIP archive whose first entry, stored, is `name`.
std::string zip_with_first_entry(std::string_view name, std::string_view data) {
  // The explicit length fixes the signature at four bytes. With the 22 zero bytes after it, the
  // name length falls at offset 26, where a ZIP local header keeps it; the zeros also cover the
  // compression method, and zero means stored.
  std::string bytes("PK\x03\x04", 4);
  bytes.append(22, '\0');
  // The length is little-endian: "Story.FB2" has 9 characters, giving the bytes 9 and 0.
  bytes.push_back(static_cast<char>(name.size() & 0xff));
  bytes.push_back(static_cast<char>(name.size() >> 8));
  // A zero extra-field length completes the 30-byte header, so the name starts right after it.
  bytes.append(2, '\0');
  bytes.append(name);
  bytes.append(data);
  return bytes;
}

TEST_F(BookDownloadTest, AnFbzBookWithoutNameOrTypeIsCachedUnderItsOwnKind) {
  // Content objects are named by digest, and an FBZ book has no MIME type
  // of its own: the cached file must still say FBZ to the import.
  struct Case {
    std::string bytes;
    std::string kind;
  };
  // The first entry's name decides, in any letter case: ".FB2" gives fbz. A PNG entry, a bare
  // "fb2" with no dot before it, and bytes without a ZIP signature all fall back to source.
  const Case cases[] = {
      {zip_with_first_entry("Story.FB2", "<FictionBook/>"), "fbz"},
      {zip_with_first_entry("pages/001.png", "png"), "source"},
      {zip_with_first_entry("fb2", "no extension"), "source"},
      {"plain text", "source"},
  };
  const std::string account = store_->account_folder();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind + " " + c.bytes);
    const std::string digest = sha256_hex(c.bytes);
    ASSERT_TRUE(provider_->put_immutable(std::string(kBooks) + digest, c.bytes));
    auto e = entry("B", std::string(kBooks) + digest, "application/octet-stream");
    // entry() put in the digest of kBytes, which none of these objects has. Without this line
    // every case would fail the digest check before its kind could be compared.
    e.sha256 = digest;
    auto got = download_file_backed_book_files(*engine_, *store_, e, true);
    ASSERT_TRUE(got) << got.error().chain();
    EXPECT_EQ(fs::relative(got->local_path, dir_).string(),
              "cloud-cache/" + account + "/B/" + digest + "/book." + c.kind + ".partial");
  }
}

TEST_F(BookDownloadTest, BytesThatDoNotMatchTheCatalogAreRefusedAndLeaveNothingBehind) {
  const std::string object = std::string(kBooks) + digest_;
  // The object's name carries the digest of kBytes while its content hashes to something else, so
  // a check that trusted the name would wrongly pass.
  ASSERT_TRUE(provider_->put_immutable(object, "other bytes"));
  struct Case {
    std::string sha256;
    bool accepted;
  };
  std::string upper = digest_;
  // Passing a negative char to toupper is undefined, hence the detour through unsigned char.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The catalog's digest, the same in capitals, and none at all.
  const Case cases[] = {{digest_, false}, {upper, false}, {"", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sha256);
    auto e = entry("B", object, "application/epub+zip");
    e.sha256 = c.sha256;
    auto got = download_file_backed_book_files(*engine_, *store_, e, true);
    EXPECT_EQ(got.has_value(), c.accepted);
    if (c.accepted) {
      // The accepted file is removed here so that the final emptiness check speaks only of what
      // refused downloads left. That check counts regular files, so leftover empty directories do
      // not fail it.
      fs::remove(got->local_path);
    } else {
      // The message quotes the expected digest exactly as the catalog spelled it, capitals
      // included, next to the computed one.
      EXPECT_EQ(got.error().display(), "file-backed book file sha256 mismatch for " + object +
                                           ": expected " + c.sha256 + ", got " +
                                           sha256_hex("other bytes"));
      // The interface says the server's copy is not the book, in its own
      // words rather than these, which name the server's path.
      EXPECT_EQ(got.error().code, error_code::kRemoteBookUnavailable);
    }
  }
  EXPECT_TRUE(files().empty());
}

// Separates the two error codes: a well-formed path whose object is absent is
// kRemoteBookUnavailable, while no path at all or one outside the content roots is
// kRemoteBookPathInvalid.
TEST_F(BookDownloadTest, AMissingObjectOrAPathOutsideTheContentRootsFetchesNothing) {
  auto missing = download_file_backed_book_files(
      *engine_, *store_, entry("B", std::string(kBooks) + digest_, std::nullopt), true);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(),
            "file-backed book file not found: " + std::string(kBooks) + digest_);
  EXPECT_EQ(missing.error().code, error_code::kRemoteBookUnavailable);

  auto none = entry("B", "", std::nullopt);
  // entry() always sets a path, so it has to be cleared to reach the case with neither identifier;
  // file_id is never set by the helper.
  none.cloud_path.reset();
  auto unnamed = download_file_backed_book_files(*engine_, *store_, none, true);
  ASSERT_FALSE(unnamed);
  EXPECT_EQ(unnamed.error().display(), "file-backed book file has no cloud_path or file_id");
  EXPECT_EQ(unnamed.error().code, error_code::kRemoteBookPathInvalid);

  // An object really exists at the place the path points to, so the refusal below must come from
  // the path and not from a failed lookup.
  ASSERT_TRUE(provider_->put_immutable("Brindlequay/v3/heads/writer.json", kBytes));
  auto outside = download_file_backed_book_files(
      *engine_, *store_, entry("B", "../Brindlequay/v3/heads/writer.json", std::nullopt), true);
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error().code, error_code::kRemoteBookPathInvalid);
  EXPECT_TRUE(files().empty());
}

TEST_F(BookDownloadTest, AVerifiedDownloadReplacesTheFileAtItsDestinationInOneStep) {
  const std::string object = std::string(kBooks) + digest_;
  ASSERT_TRUE(provider_->put_immutable(object, kBytes));
  auto first = download_file_backed_book_files(*engine_, *store_,
                                               entry("B", object, "application/pdf"), true);
  ASSERT_TRUE(first) << first.error().chain();
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the second download begins.
  std::ofstream(first->local_path, std::ios::trunc) << "stale partial bytes";

  auto second = download_file_backed_book_files(*engine_, *store_,
                                                entry("B", object, "application/pdf"), true);
  ASSERT_TRUE(second) << second.error().chain();
  EXPECT_EQ(second->local_path, first->local_path);
  EXPECT_EQ(sha256_file(second->local_path).value(), digest_);
  // A single file shows that the staged copy was moved onto the destination and not left beside
  // it.
  EXPECT_EQ(files().size(), 1u);
}

}  // namespace
}  // namespace bq::cloud_sync
