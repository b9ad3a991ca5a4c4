// The content-object store over the real servers a user may sync through:
// lighttpd's and rclone's WebDAV, s3rver with and without our middleware,
// and the OneDrive store on the Graph mock. Objects are named by their digest (a 100 MB book, a
// font, a cover), an upload into an empty account makes its folders, a cover changed on the server
// is refused and current-layout content is never deleted directly.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "core/services/cloud_sync/onedrive_auth/onedrive_storage_factory.h"
#include "core/sync/log/objects/object_store.h"
#include "core/sync/providers/s3/s3_client.h"
#include "core/sync/providers/webdav/webdav_client.h"
#include "core/utils/sha256.h"
#include "core/utils/uuid.h"
#include "testing/secrets/memory_secret_store.h"
#include "testing/sync/onedrive_mock_signin.h"
#include "testing/sync/s3_servers.h"
#include "testing/sync/webdav_servers.h"

namespace bq::sync::log::objects {
namespace {

namespace fs = std::filesystem;
using sync::testing::S3ServerOptions;
using sync::testing::S3TestServer;
using sync::testing::WebDavServerKind;
using sync::testing::WebDavTestServer;

// The strict variant is s3rver with the middleware, the plain one is s3rver alone. SetUp turns
// each value into a running server and a provider.
enum class Store { kLighttpd, kRclone, kS3Plain, kS3Strict, kGraphMock };

struct Case {
  Store store;
  std::string_view name;
};

// The names become test name suffixes and part of the work directory, so they must be unique and
// hold only letters, digits and underscores, as GoogleTest requires.
const Case kCases[] = {{Store::kLighttpd, "lighttpd"},
                       {Store::kRclone, "rclone"},
                       {Store::kS3Plain, "s3rver"},
                       {Store::kS3Strict, "s3rver_with_middleware"},
                       {Store::kGraphMock, "graph_mock"}};

// `megabytes` of bytes that do not repeat, from a fixed seed.
CloudObjectUpload write_upload(const fs::path& path, int megabytes) {
  // The seed depends on the size alone: 100 gives 100 * 7919 = 791900, so each run writes the same
  // book and gets the same digest.
  std::mt19937_64 random(static_cast<uint64_t>(megabytes) * 7919);
  std::string block(1 << 20, '\0');
  std::ofstream out(path, std::ios::binary);
  Sha256 digest;
  for (int i = 0; i < megabytes; ++i) {
    // The block of 1048576 bytes is a multiple of 8, so the copies of 8 bytes fill it exactly,
    // with 131072 words, and never run past its end.
    for (size_t at = 0; at < block.size(); at += 8) {
      const uint64_t word = random();
      std::memcpy(block.data() + at, &word, 8);
    }
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
    // The digest grows block by block along with the file, so the whole book is never held in
    // memory.
    digest.update(block);
  }
  // Shifting by 20 turns megabytes into bytes: 100 becomes 104857600. The cast comes first so that
  // the shift is done in 64 bits.
  return {path, digest.finish_hex(), static_cast<int64_t>(megabytes) << 20};
}

CloudObjectUpload write_small(const fs::path& path, std::string_view bytes) {
  // The stream is a temporary that closes at the end of this statement, so the bytes are in the
  // file before the upload is handed out.
  std::ofstream(path, std::ios::binary) << bytes;
  return {path, sha256_hex(bytes), static_cast<int64_t>(bytes.size())};
}

// Runs the same test body over each server. SetUp fills exactly one of webdav_, s3_ and graph_,
// and the helpers use which one is set to decide how to reach the server's copy.
class ObjectStoreOnServers : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    const Case& c = GetParam();
    // The random part keeps parallel or repeated runs out of each other's files.
    work_ = fs::temp_directory_path() / fmt::format("bq-objects-{}-{}", c.name, new_uuid_string());
    fs::create_directories(work_ / "local");
    auto governor = storage::unrestricted_request_governor();
    if (c.store == Store::kLighttpd || c.store == Store::kRclone) {
      auto started = WebDavTestServer::start(
          c.store == Store::kLighttpd ? WebDavServerKind::kLighttpd : WebDavServerKind::kRclone,
          work_ / "server");
      // A fatal failure in SetUp makes GoogleTest skip the test body, so the body can rely on
      // provider_ and store_ being set.
      ASSERT_TRUE(started) << started.error().chain();
      webdav_ = std::move(*started);
      provider_ = providers::webdav::new_webdav_client(webdav_->url(), webdav_->user(),
                                                       webdav_->password(), std::nullopt, governor);
    } else if (c.store == Store::kGraphMock) {
      fs::create_directories(work_ / "mock");
      auto started = sync::testing::MicrosoftMock::start(work_ / "mock");
      ASSERT_TRUE(started) << started.error().chain();
      graph_ = std::move(*started);
      const auto context = sync::testing::onedrive_mock_context(*graph_, work_ / "data", &secrets_);
      // The sign-in has to come before the storage is made, as both work from the same context,
      // with its secrets kept in secrets_.
      auto signed_in = sync::testing::sign_in_onedrive_through_mock(context, *graph_);
      ASSERT_TRUE(signed_in) << signed_in.error().chain();
      provider_ = cloud_sync::onedrive_auth::onedrive_storage_for_run(context, governor);
    } else {
      S3ServerOptions options;
      options.plain = c.store == Store::kS3Plain;
      auto started = S3TestServer::start(work_, options);
      ASSERT_TRUE(started) << started.error().chain();
      s3_ = std::move(*started);
      auto client = providers::s3::new_s3_client(s3_->connection(), governor, s3_->http_options());
      ASSERT_TRUE(client) << client.error().chain();
      provider_ = std::move(*client);
    }
    store_ = std::make_unique<FileBackedV3ObjectStore>(
        work_ / "downloads", "account", *provider_,
        webdav_  ? domain::CloudSyncProviderPresetId::Webdav
        : graph_ ? domain::CloudSyncProviderPresetId::OneDrive
                 : domain::CloudSyncProviderPresetId::S3);
  }
  void TearDown() override {
    // Taken down in order of dependence: the store refers to the provider, and the provider talks
    // to the server. After a failed SetUp some of these are null, and resetting them does nothing.
    store_.reset();
    provider_.reset();
    webdav_.reset();
    s3_.reset();
    graph_.reset();
    std::error_code ec;
    // With an error code the removal does not throw, so a leftover file cannot fail a test that
    // has passed.
    fs::remove_all(work_, ec);
  }

  // The digest of the object as the server holds it: its file for WebDAV,
  // a fresh download for the others.
  std::string stored_digest(const std::string& path) {
    // Reading the file in the document root bypasses the provider, so an upload is not judged by
    // the same client that made it.
    if (webdav_) {
      auto digest = sha256_file(webdav_->document_root() / path);
      return digest ? *digest : digest.error().display();
    }
    const fs::path copy = work_ / "local" / "stored-copy";
    // Clears the copy of an earlier call, so that old bytes cannot be taken for this object's.
    fs::remove(copy);
    auto fetched = provider_->get_to_file(path, copy, storage::kSizeUnknown);
    // Neither placeholder can equal a digest of 64 hex digits, so a failed fetch shows up as a
    // mismatch in the caller's comparison.
    if (!fetched || !*fetched) return "<not fetched>";
    return sha256_file(copy).value_or("<unreadable>");
  }

  // Replaces the object's bytes on the server, behind the store's back.
  void change_on_server(const std::string& path, std::string_view bytes) {
    if (webdav_) {
      std::ofstream(webdav_->document_root() / path, std::ios::binary | std::ios::trunc) << bytes;
      return;
    }
    // On the mock a second put_immutable to the same path is expected to replace the bytes, so no
    // deletion is needed first.
    if (graph_) {
      ASSERT_TRUE(provider_->put_immutable(path, bytes));
      return;
    }
    // The middleware keeps an object from being overwritten: replace it.
    const CloudObjectUpload other = write_small(work_ / "local" / "other", bytes);
    // A failed ASSERT returns from this helper only; the test itself goes on and then meets the
    // unchanged object.
    ASSERT_TRUE(provider_->delete_object(path));
    ASSERT_TRUE(provider_->put_file(path, other.source, other.size_bytes, other.sha256));
  }

  fs::path work_;
  std::unique_ptr<WebDavTestServer> webdav_;
  std::unique_ptr<S3TestServer> s3_;
  std::unique_ptr<sync::testing::MicrosoftMock> graph_;
  bq::testing::MemorySecretStore secrets_;
  std::shared_ptr<storage::FileBackedStorageProvider> provider_;
  std::unique_ptr<FileBackedV3ObjectStore> store_;
};

TEST_P(ObjectStoreOnServers, ContentObjectsAreNamedByTheDigestOfTheirBytes) {
  // The account is empty: the first upload also makes every folder.
  const CloudObjectUpload book = write_upload(work_ / "local" / "book.epub", 100);
  // At 100 MB this also covers large transfers, and the folders have to be made before the book
  // can be stored.
  const auto book_receipt = store_->put_book_object(book);
  ASSERT_TRUE(book_receipt) << book_receipt.error().chain();
  EXPECT_EQ(book_receipt->cloud_path, "Brindlequay/v3/objects/books/" + book.sha256);

  const CloudObjectUpload font =
      write_small(work_ / "local" / "font.otf", "OTTO font \xE4\xB9\xA6");
  // The empty entry names no digest, so the check against the upload's digest is passed over.
  const auto font_receipt = store_->put_font_object({}, font);
  ASSERT_TRUE(font_receipt) << font_receipt.error().chain();
  const CloudObjectUpload cover = write_small(work_ / "local" / "cover.png", "\x89PNG cover");
  const auto cover_receipt = store_->put_cover_object("book-1", cover);
  ASSERT_TRUE(cover_receipt) << cover_receipt.error().chain();

  for (const std::string& path :
       {book_receipt->cloud_path, font_receipt->cloud_path, cover_receipt->cloud_path}) {
    // The last path segment is the expected digest. Comparing it with the digest of the server's
    // bytes proves both the naming and an unharmed transfer.
    EXPECT_EQ(stored_digest(path), path.substr(path.rfind('/') + 1)) << path;
    EXPECT_TRUE(store_->object_exists(path).value()) << path;
  }

  // A direct delete of current-layout content deletes nothing.
  auto refused = store_->delete_content_objects({book_receipt->cloud_path});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "v3_content_delete_requires_reference_aware_gc");
  EXPECT_TRUE(store_->book_object_exists(book_receipt->cloud_path).value());

  // The cover checks out until the server's copy changes.
  records::CloudCoverObject object{cover.sha256, "image/png", cover.size_bytes,
                                   cover_receipt->cloud_path};
  const fs::path fetched = work_ / "local" / "fetched-cover.png";
  auto verified = store_->verify_cover_object(object, fetched);
  EXPECT_TRUE(verified) << verified.error().chain();
  // The new bytes are 18 long where the record says 10, so the download may be refused for its
  // length or for its digest. The store reports the same mismatch for both.
  change_on_server(cover_receipt->cloud_path, "\x89PNG another cover");
  auto changed = store_->verify_cover_object(object, fetched);
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().display(), "cloud cover hash mismatch");
}

// Makes one test per entry of kCases, with the server's name as the suffix, so that a failure
// shows which store it came from.
INSTANTIATE_TEST_SUITE_P(Stores, ObjectStoreOnServers, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace bq::sync::log::objects
