/*
 * Runs the cover cache against a catalogue server process and a real directory, and judges it by
 * what shows outside: the start of the returned text, the requests the server received and the
 * entry files on disk. The fixture gives each test its own work directory, server and client, so
 * the counts start at zero. Expiry is tested by moving file times back, not by waiting.
 */
#include "core/services/online_library/covers.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "testing/online_library/catalog_server_process.h"

namespace bq::online_library {
namespace {

namespace fs = std::filesystem;

class CatalogCoversTest : public ::testing::Test {
 protected:
  void SetUp() override {
    work_ = fs::temp_directory_path() /
            ("catalog-covers-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(work_);
    fs::create_directories(work_);
    server_ = std::make_unique<bq::testing::CatalogServerProcess>(BQ_SOURCE_DIR, work_ / "server");
    client_ = *build_online_library_client({});
    cancel_ = std::make_shared<std::atomic<bool>>(false);
    source_ = {"source-1", "Covers", "opds", server_->url("/opds"), 1, 7, 0};
  }
  void TearDown() override {
    // The server works in a directory under work_, so it goes before the tree is removed.
    server_.reset();
    fs::remove_all(work_);
  }
  fs::path cover_dir() const { return work_ / "cache" / kCoverCacheDirName; }
  std::string load(const std::string& path, std::optional<std::string> modified = std::nullopt) {
    auto cover = load_online_library_cover(work_ / "cache", *client_, source_, server_->url(path),
                                           modified, nullptr, cancel_);
    // The 22 characters are exactly "data:image/png;base64,"; an error comes back as its whole
    // text, so one comparison covers both outcomes.
    return cover ? cover->substr(0, 22) : cover.error().display();
  }
  size_t hits(const std::string& path) {
    size_t n = 0;
    // The query counts as part of the path, so "/flaky503?a" and "/flaky503" are different here.
    for (const auto& r : server_->requests()) n += r["path"] == path;
    return n;
  }
  size_t entries() {
    std::error_code ec;
    // directory_iterator would throw on a missing directory or a plain file; both count as no
    // entries.
    if (!fs::is_directory(cover_dir(), ec)) return 0;
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(cover_dir())) n += e.path().extension() == ".json";
    return n;
  }
  // Every entry file's modification and access time moved `age` seconds back.
  void age_entries(int64_t age) {
    for (const auto& e : fs::directory_iterator(cover_dir())) {
      const time_t when = time(nullptr) - age;
      const struct timespec times[2] = {{when, 0}, {when, 0}};
      ::utimensat(AT_FDCWD, e.path().c_str(), times, 0);
    }
  }

  fs::path work_;
  std::unique_ptr<bq::testing::CatalogServerProcess> server_;
  std::shared_ptr<const OnlineLibraryClient> client_;
  CancelFlag cancel_;
  db::OnlineLibrarySource source_;
};

TEST_F(CatalogCoversTest, ACoverIsFetchedOncePerSourceUrlAndStamp) {
  // The PNG is served as text/plain: its bytes decide its type.
  EXPECT_EQ(load("/cover.png"), "data:image/png;base64,");
  for (const std::optional<std::string>& same :
       {std::optional<std::string>(""), std::optional<std::string>("  ")}) {
    EXPECT_EQ(load("/cover.png", same), "data:image/png;base64,");
  }
  EXPECT_EQ(load("/cover.png", "2024-01-01"), "data:image/png;base64,");
  EXPECT_EQ(load("/cover.png", " 2024-01-01 "), "data:image/png;base64,");
  // Five loads make two requests: an absent, empty or blank stamp is one key, and the date with or
  // without spaces around it is the other.
  EXPECT_EQ(hits("/cover.png"), 2u);
  EXPECT_EQ(entries(), 2u);
  // A source saved again (new updated_at) makes every entry a miss.
  source_.updated_at = 8;
  EXPECT_EQ(load("/cover.png"), "data:image/png;base64,");
  EXPECT_EQ(hits("/cover.png"), 3u);
  // A day-old entry is fetched again.
  age_entries(25 * 3600);
  // 25 hours are 90000 seconds, past the 86400 of kCoverFreshSeconds.
  EXPECT_EQ(load("/cover.png"), "data:image/png;base64,");
  EXPECT_EQ(hits("/cover.png"), 4u);
}

TEST_F(CatalogCoversTest, RefusedImagesAndRetries) {
  struct Case {
    std::string path;
    std::string expected;
  } cases[] = {
      {"/html", "online library returned an invalid download"},
      {"/status/500", "online library HTTP status 500"},
      {"/flaky503?a", "data:image/png;base64,"},
      {"/always503", "online library HTTP status 503"},
  };
  for (const Case& c : cases) EXPECT_EQ(load(c.path), c.expected) << c.path;
  EXPECT_EQ(hits("/status/500"), 1u) << "500 is not retried";
  // A 503 is tried once more: the flaky path succeeds on its second request, the other fails after
  // two.
  EXPECT_EQ(hits("/flaky503?a"), 2u);
  EXPECT_EQ(hits("/always503"), 2u);
}

TEST_F(CatalogCoversTest, AStaleEntryStandsInWhileTheCatalogueIsDown) {
  // An entry for /always503 written as if it had been fetched 4 days ago.
  EXPECT_EQ(load("/flaky503?stale"), "data:image/png;base64,");
  // Stops the test here if nothing was stored, since the iterator below is dereferenced unchecked.
  ASSERT_EQ(entries(), 1u);
  const fs::path entry = fs::directory_iterator(cover_dir())->path();
  // Without a stamp the file name is the digest of source id and full URL, so a rename is enough
  // to make the entry answer for another URL.
  const std::string key_of_down =
      cover_cache_digest({source_.id, server_->url("/always503")}) + ".json";
  fs::rename(entry, cover_dir() / key_of_down);
  age_entries(4 * 86400);
  // Four days are 345600 seconds, between the fresh limit of 86400 and the stale limit of 604800:
  // the old cover covers for the 503. Nine days are 777600, so below the error comes through.
  EXPECT_EQ(load("/always503"), "data:image/png;base64,");
  age_entries(9 * 86400);
  EXPECT_EQ(load("/always503"), "online library HTTP status 503");
}

TEST_F(CatalogCoversTest, PruningKeepsTheMostRecentlyUsed512) {
  fs::create_directories(cover_dir());
  for (int i = 0; i < 513; ++i) {
    std::ofstream(cover_dir() / (std::to_string(i) + ".json")) << "{}";
    const time_t now = time(nullptr);
    // Access times rise with i while modification times stay ten seconds back, so 0.json is the
    // least recently used by access time alone. The 513 files of two bytes exceed the entry limit
    // by one and come nowhere near the byte limit.
    const struct timespec times[2] = {{now - 1000 + i, 0}, {now - 10, 0}};
    ::utimensat(AT_FDCWD, (cover_dir() / (std::to_string(i) + ".json")).c_str(), times, 0);
  }
  std::ofstream(cover_dir() / ".tmpAAAAAA") << "left";
  ASSERT_TRUE(prune_cover_cache(cover_dir()));
  EXPECT_EQ(entries(), 512u);
  EXPECT_FALSE(fs::exists(cover_dir() / "0.json"));
  EXPECT_TRUE(fs::exists(cover_dir() / ".tmpAAAAAA"));
}

TEST_F(CatalogCoversTest, NothingIsStoredWhenTheCacheIsAFileOrIsClearedMeanwhile) {
  fs::create_directories(cover_dir().parent_path());
  std::ofstream(cover_dir()) << "not a directory";
  EXPECT_EQ(load("/cover.png"), "data:image/png;base64,");
  EXPECT_TRUE(fs::is_regular_file(cover_dir()));
  fs::remove(cover_dir());

  // Waiting for the request puts the clearing between the start of the fetch and its answer. A
  // clearing that ran before the load would let the cover be stored.
  std::thread clearer([&] {
    // While the server holds the answer (half a second after the request).
    EXPECT_TRUE(server_->wait_for_request("/slowcover"));
    clear_cover_cache(cover_dir(), [&] { fs::remove_all(cover_dir()); });
  });
  EXPECT_EQ(load("/slowcover"), "data:image/png;base64,");
  // Joined before counting, so that the removal cannot run during the count.
  clearer.join();
  EXPECT_EQ(entries(), 0u);
}

}  // namespace
}  // namespace bq::online_library
