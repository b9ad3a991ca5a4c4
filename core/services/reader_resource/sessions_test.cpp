/*
 * Drives the session table and the source checks against real files in a temporary directory.
 * Sessions are opened with a lease in the reader cache and a manifest on disk, then closed, and
 * the tests look at the table, the files and the reference counts that remain. An orphaned lock
 * file serves as the sign of a cache trim: it survives when no trim ran and is gone after one. The
 * source checks record a fingerprint first, then change or delete the file and compare the
 * resulting error.
 */
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "core/services/reader_resource/reader_resource_service.h"
#include "testing/mobi/mobi_test_writer.h"
#include "testing/reader_resource/reader_resource_test_support.h"

namespace bq::reader_resource {
namespace {

using namespace testing;
namespace zip = formats::archive::testing;
namespace mobi = formats::mobi::testing;

// The two keys differ from the first character, so neither is a prefix of the other. That matters
// because closing a book drops materializations by key prefix.
const std::string kBookKey(64, 'a');
const std::string kOtherBookKey(64, 'b');

TEST(ResourceIdTest, IsThirtyTwoHexDigitsOfARandomVersionFourUuid) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string id = new_resource_id();
    ASSERT_EQ(id.size(), 32u) << id;
    for (char c : id) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << id;
    EXPECT_EQ(id[12], '4') << id;
    // Digit 16 opens the fourth UUID group. Its top two bits are fixed at 10, which leaves 1000 to
    // 1011, that is 8, 9, a or b.
    EXPECT_NE(std::string_view("89ab").find(id[16]), std::string_view::npos) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 200u);
}

class SessionsTest : public ::testing::Test {
 protected:
  fs::path cache_dir() const { return dir_.path() / reader_resource_cache::kReaderCacheDir; }

  // A session leased in the reader cache, with its manifest written, and
  // registered with the service.
  std::shared_ptr<ReaderResourceSession> open_session(const std::string& key) {
    // Returns a shared pointer next to the table's own, so a test can still inspect the session
    // after it is closed.
    auto lease = reader_resource_cache::lock_reader_resource_gate(dir_.path(), key);
    EXPECT_TRUE(lease) << lease.error().display();
    auto session = new_session(key, lease->directory() / "entries");
    // The lease is moved only after `directory()` has been read from it for the session above.
    session->book_cache =
        std::make_shared<reader_resource_cache::BookCacheLease>(std::move(*lease));
    zip::write_file(session_manifest_path(*service_, session->session_id), to_bytes("{}"));
    insert_session(*service_, session);
    return session;
  }

  // `dir_` must be declared before `service_`: the service's initializer reads its path, and
  // members are destroyed in reverse order, so the directory outlives the service.
  TempDir dir_;
  std::shared_ptr<ReaderResourceService> service_ = make_service(dir_.path());
};

TEST_F(SessionsTest, ManifestPathIsInTheLeaseDirectory) {
  EXPECT_EQ(session_manifest_path(*service_, "0123"),
            service_->lease_dir / "manifests" / "0123.json");
}

TEST_F(SessionsTest, InsertingUnderAnUsedIdReplacesTheSession) {
  auto first = new_session(kBookKey, dir_.path() / "e");
  auto second = new_session(kBookKey, dir_.path() / "e");
  second->session_id = first->session_id;
  insert_session(*service_, first);
  insert_session(*service_, second);
  EXPECT_EQ(find_session(*service_, first->session_id), second);
  // Only the test's own pointer is left, so the table dropped the first session when the second
  // took its slot.
  EXPECT_EQ(first.use_count(), 1);
  EXPECT_EQ(find_session(*service_, new_resource_id()), nullptr);
}

// An unknown id must return early: the orphan stays, and the session that is open is neither
// removed nor marked closed.
TEST_F(SessionsTest, ClosingAnUnknownIdDoesNotTrimTheCache) {
  auto session = open_session(kBookKey);
  const fs::path orphan = cache_dir() / "locks" / "orphan";
  zip::write_file(orphan, {});

  close_resource_session(*service_, new_resource_id());

  EXPECT_TRUE(fs::exists(orphan));
  EXPECT_EQ(find_session(*service_, session->session_id), session);
  EXPECT_FALSE(session->closed);
}

TEST_F(SessionsTest, ClosingDeletesTheManifestRenewsAccessAndTrims) {
  auto session = open_session(kBookKey);
  const fs::path manifest = session_manifest_path(*service_, session->session_id);
  // The path is taken before closing, while the lease is at hand. The `access` file already exists
  // at this point, or setting its time below would throw.
  const fs::path access = session->book_cache->directory() / "access";
  const auto old_stamp = fs::file_time_type::clock::now() - std::chrono::hours(24);
  // The stamp is set back a whole day, so a renewal stands out clearly. The later check asks for a
  // gain of more than one hour, which coarse file times cannot blur.
  fs::last_write_time(access, old_stamp);
  const fs::path orphan = cache_dir() / "locks" / "orphan";
  zip::write_file(orphan, {});

  close_resource_session(*service_, session->session_id);

  EXPECT_TRUE(session->closed);
  EXPECT_EQ(find_session(*service_, session->session_id), nullptr);
  EXPECT_FALSE(fs::exists(manifest));
  EXPECT_GT(fs::last_write_time(access), old_stamp + std::chrono::hours(1));
  // The orphan's removal shows that closing a known session ran the trim.
  EXPECT_FALSE(fs::exists(orphan));
}

// Two sessions share one book and a third has another, so the test can tell the close of a session
// from the close of a book's last session.
TEST_F(SessionsTest, BookStateGoesWithTheLastSessionOfTheBook) {
  auto first = open_session(kBookKey);
  auto second = open_session(kBookKey);
  auto other = open_session(kOtherBookKey);
  auto publication = std::make_shared<const publication::Fb2Publication>();
  service_->book_entries[kBookKey] = publication;
  service_->book_entries[kOtherBookKey] = publication;
  // Two entries belong to the first book and one to the other, so the count should go from 3 to 1
  // once the first book has no session.
  for (const std::string& key : {kBookKey + "-1-raw", kBookKey + "-2-raw", kOtherBookKey + "-1"}) {
    service_->materializations[key] = std::make_shared<MaterializationEntry>();
  }
  // This second reference stands for work that still uses an entry while the table drops it.
  auto held = service_->materializations[kBookKey + "-1-raw"];

  close_resource_session(*service_, first->session_id);
  // The second session still has the book open, so the first close removes no book state at all.
  EXPECT_EQ(service_->book_entries.size(), 2u);
  EXPECT_EQ(service_->materializations.size(), 3u);

  close_resource_session(*service_, second->session_id);
  EXPECT_FALSE(service_->book_entries.contains(kBookKey));
  EXPECT_TRUE(service_->book_entries.contains(kOtherBookKey));
  // Both entries that begin with the first book's key went together; the other book's entry stays,
  // although it was never asked for by name.
  EXPECT_EQ(service_->materializations.size(), 1u);
  EXPECT_TRUE(service_->materializations.contains(kOtherBookKey + "-1"));
  // A holder keeps a removed entry alive.
  EXPECT_EQ(held.use_count(), 1);
}

TEST_F(SessionsTest, SourceCheckFollowsTheSessionsSource) {
  const fs::path archive = dir_.write("book.epub", zip::make_epub({{"a.xhtml", "<p/>"}}).bytes);
  const fs::path mobi_file = dir_.write("book.mobi", mobi::palmdb({mobi::bytes_of("rec0")}));
  const fs::path fb2 = dir_.write("book.fb2", to_bytes("<FictionBook/>"));
  const fs::path gone = dir_.path() / "gone.fb2";
  zip::write_file(gone, to_bytes("<FictionBook/>"));
  // The fingerprint is read while the file exists. Its case deletes the file afterwards, which
  // must give "io_error" and not "source_changed", since there is nothing left to compare.
  const auto gone_fingerprint = *formats::archive::read_file_fingerprint(gone, "source");
  // The publication is filled in while mutable and then handed out as a pointer to const, the type
  // that the session stores.
  auto fb2_publication = [](const fs::path& path, const formats::archive::SourceFingerprint& fp) {
    auto publication = std::make_shared<publication::Fb2Publication>();
    publication->source_path = path;
    publication->fingerprint = fp;
    return std::shared_ptr<const publication::Fb2Publication>(publication);
  };

  // The two flags and `fb2` choose which sources the session gets, `change` acts on the files, and
  // an empty `expected` means that the check must pass.
  struct Case {
    const char* what;
    bool archive = false;
    bool mobi = false;
    std::optional<fs::path> fb2;
    std::function<void()> change;
    std::optional<ReaderResourceError> expected;
  };
  const Case cases[] = {
      {"archive unchanged", true, false, {}, [] {}, std::nullopt},
      {"archive touched",
       true,
       false,
       {},
       [&] { touch(archive); },
       ReaderResourceError{"source_changed", "source"}},
      {"mobi touched",
       false,
       true,
       {},
       [&] { touch(mobi_file); },
       ReaderResourceError{"source_changed", "source"}},
      {"fb2 unchanged", false, false, fb2, [] {}, std::nullopt},
      {"fb2 touched", false, false, fb2, [&] { touch(fb2); },
       ReaderResourceError{"source_changed", "source"}},
      {"fb2 deleted", false, false, gone, [&] { fs::remove(gone); },
       ReaderResourceError{"io_error", "source"}},
      {"archive first, fb2 not looked at", true, false, fb2, [] {}, std::nullopt},
      {"no source", false, false, {}, [] {}, ReaderResourceError{"unknown_resource", "source"}},
  };
  // The cases share files, so a touch in one is still there in the next. That does no harm,
  // because fingerprints are compared with the state at the start of each case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from fresh fingerprints of the files it looks at.
    ReaderResourceSession session;
    if (c.archive) session.archive_source = open_book_archive(archive);
    if (c.mobi) session.mobi_source = mobi_index_of(mobi_file, 0);
    if (c.fb2) {
      session.fb2_source = fb2_publication(
          *c.fb2, *c.fb2 == gone ? gone_fingerprint
                                 : *formats::archive::read_file_fingerprint(*c.fb2, "source"));
    }
    // The change must come after the sources are recorded; made earlier, it would be part of the
    // fingerprint and go unnoticed.
    c.change();
    EXPECT_EQ(check_session_source(session), c.expected);
  }
}

// Calls the check directly, since a session's error keeps only code and phase and would hide the
// message tested here.
TEST(Fb2SourceCheckTest, NamesTheChangeAfterConversion) {
  TempDir dir;
  const fs::path fb2 = dir.write("book.fb2", to_bytes("<FictionBook/>"));
  const auto recorded = *formats::archive::read_file_fingerprint(fb2, "source");
  EXPECT_TRUE(check_fb2_source(fb2, recorded));

  touch(fb2);
  auto changed = check_fb2_source(fb2, recorded);
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().code, "source_changed");
  EXPECT_EQ(changed.error().phase, "source");
  // This wording comes from the wrapper, which replaces the message of a changed source.
  EXPECT_EQ(changed.error().display(), "FB2 source changed after conversion");

  auto missing = check_fb2_source(dir.path() / "missing.fb2", recorded);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "io_error");
  EXPECT_EQ(missing.error().phase, "source");
  // The text of a passed-through error is not fixed here, only that there is one.
  EXPECT_FALSE(missing.error().display().empty());
}

}  // namespace
}  // namespace bq::reader_resource
