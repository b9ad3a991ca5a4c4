/*
 * Runs materialize_resource against real files in a temporary directory, with a small archive
 * whose entries cover the stored and the compressed path. The fixture reads the service's per-key
 * state and wait counts under the same mutexes the code uses, so the tests can wait for a known
 * moment instead of sleeping for a guessed time. Builds by another process are imitated by holding
 * a key's lock file, which stops a builder at a fixed point until the test lets go. The tests
 * cover where the bytes are served from, sharing one build, reuse and loss of cache files, which
 * errors are kept, and how soon waits end.
 */
#include "core/services/reader_resource/materialization.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <limits>
#include <thread>
#include <vector>

#include "core/services/reader_resource_cache/cache_files.h"
#include "testing/mobi/mobi_test_writer.h"
#include "testing/reader_resource/reader_resource_test_support.h"

namespace bq::reader_resource {
namespace {

using namespace testing;
using namespace std::chrono_literals;
namespace zip = formats::archive::testing;
namespace mobi = formats::mobi::testing;
using Clock = std::chrono::steady_clock;

const std::string kBookKey(64, 'c');
const std::string kText = "<html><body><p>The quay at dusk, the brindle light.</p></body></html>";

// Sorted because directory iteration has no fixed order and the names are compared as a list.
std::vector<std::string> directory_names(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The exclusive lock of a key's lock file, as a builder of another process
// would hold it.
reader_resource_cache::LockFile hold_key_lock(const fs::path& path) {
  auto lock = reader_resource_cache::open_locked(path, reader_resource_cache::LockMode::kExclusive);
  EXPECT_TRUE(lock);
  return std::move(*lock);
}

// Holds one archive, one service and one session per test. Entry indexes follow the order of
// writing: 0 is the mimetype, 1 the stored page and 2 the deflated page, both with the same text.
// The tests pass these numbers directly, so adding an entry in front would shift them.
class MaterializationTest : public ::testing::Test {
 protected:
  MaterializationTest() {
    archive_path_ = dir_.write("book.epub", zip::ZipWriter()
                                                .add_stored("mimetype", "application/epub+zip")
                                                .add_stored("OEBPS/plain.xhtml", kText)
                                                .add_deflated("OEBPS/packed.xhtml", kText)
                                                .finish()
                                                .bytes);
    session_ = archive_session(archive_path_, kBookKey, entries_dir());
  }

  fs::path entries_dir() const { return dir_.path() / "books" / kBookKey / "entries"; }
  fs::path bin(const std::string& key) const { return entries_dir() / (key + ".bin"); }

  // Uses the fixture's own session unless another one is given, and a cancel flag that stays
  // false.
  ResourceResult<FileRegion> materialize(const std::string& key, std::uint64_t entry_index,
                                         ReaderResourceSession* session = nullptr) {
    return materialize_resource(*service_, session ? *session : *session_, key,
                                publication::ArchiveEntryTarget{entry_index}, no_cancel_);
  }

  // Copies the entry pointer under the map's mutex and then locks the entry alone, as
  // materialize_resource does, so the two mutexes are never held together. A key that was never
  // requested reads as empty, without adding a slot.
  MaterializationState state_of(const std::string& key) {
    std::shared_ptr<MaterializationEntry> entry;
    {
      std::lock_guard lock(service_->materializations_mutex);
      auto it = service_->materializations.find(key);
      if (it == service_->materializations.end()) return MaterializationEmpty{};
      entry = it->second;
    }
    std::lock_guard lock(entry->mutex);
    return entry->state;
  }

  // The requests waiting for the one that builds `key`.
  std::uint32_t waiters_of(const std::string& key) {
    std::shared_ptr<MaterializationEntry> entry;
    {
      std::lock_guard lock(service_->materializations_mutex);
      auto it = service_->materializations.find(key);
      if (it == service_->materializations.end()) return 0;
      entry = it->second;
    }
    std::lock_guard lock(entry->mutex);
    return entry->waiters;
  }

  // Counts requests waiting on the service's counter only; those held up by a session's own
  // permits do not show here.
  std::uint32_t waiting_for_permits() {
    std::lock_guard lock(service_->materialization_permits.mutex);
    return service_->materialization_permits.waiting;
  }

  // Waits (up to a generous bound) until `holds` is true.
  static bool eventually(const std::function<bool()>& holds) {
    // Long enough for a slow machine, while a condition that never holds still makes the test fail
    // instead of hang.
    const auto deadline = Clock::now() + 10s;
    while (!holds()) {
      if (Clock::now() >= deadline) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }

  // Returns once some request has claimed the key. Past this point a second request for the key
  // has to wait, which fixes who is the builder and who the waiter.
  void wait_until_building(const std::string& key) {
    const auto deadline = Clock::now() + 2s;
    while (!std::holds_alternative<MaterializationBuilding>(state_of(key)) &&
           Clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(std::holds_alternative<MaterializationBuilding>(state_of(key)));
  }

  // Declared first because the service is made from its path, and members are destroyed in reverse
  // order, so the directory outlasts the service and the session.
  TempDir dir_;
  std::shared_ptr<ReaderResourceService> service_ = make_service(dir_.path());
  fs::path archive_path_;
  std::shared_ptr<ReaderResourceSession> session_;
  std::atomic<bool> no_cancel_{false};
};

TEST_F(MaterializationTest, OnlyCompressedOrTransformedEntriesAreWrittenToTheCache) {
  // Supplies the data offset that the in-place case is expected to return.
  const auto* plain = find_entry_by_name(*session_->archive_source, "OEBPS/plain.xhtml");
  ASSERT_NE(plain, nullptr);
  struct Case {
    const char* what;
    std::uint64_t entry_index;
    bool transformed;
    bool in_place;
  };
  const Case cases[] = {
      {"stored", 1, false, true},
      {"deflated", 2, false, false},
      {"stored but marked for de-obfuscation", 1, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one session, so the mark left by an earlier case must not carry over.
    session_->transform_set.clear();
    std::string expected = kText;
    if (c.transformed) {
      // The first 4 bytes are XORed with the key 1, 2, 3, repeated, which makes the masks 1, 2, 3,
      // 1. The stored text begins "<htm", so the served file must begin "=jwl" and go on unchanged
      // after that.
      session_->transform_set[c.entry_index] = publication::ObfuscatedFont{{1, 2, 3}, "t1", 4};
      for (std::size_t i = 0; i < 4; ++i)
        expected[i] = static_cast<char>(expected[i] ^ (i % 3 + 1));
    }
    // Each case has its own key, since an outcome kept from an earlier case would otherwise answer
    // this one.
    const std::string key = fmt::format("{}-{}-{}", kBookKey, c.entry_index, c.what);
    auto region = materialize(key, c.entry_index);
    ASSERT_TRUE(region) << region.error().code;
    if (c.in_place) {
      // The region points into the archive itself, and the absent lock file shows that the cache
      // path was not entered at all.
      EXPECT_EQ(*region, (FileRegion{archive_path_, plain->data_start, kText.size()}));
      EXPECT_FALSE(fs::exists(bin(key)));
      EXPECT_FALSE(fs::exists(entries_dir() / (key + ".lock")));
    } else {
      EXPECT_EQ(*region, (FileRegion{bin(key), 0, kText.size()}));
    }
    EXPECT_EQ(read_region(*region), expected);
  }
  // Successful builds must leave no staging file behind.
  for (const std::string& name : directory_names(entries_dir())) {
    EXPECT_FALSE(name.ends_with(".partial")) << name;
  }
}

TEST_F(MaterializationTest, MobiTextRunsAreJoinedIntoOneFile) {
  const fs::path path =
      dir_.write("book.mobi", mobi::palmdb({mobi::bytes_of("record0"), mobi::bytes_of("Hello, "),
                                            mobi::bytes_of("world"), mobi::bytes_of("!")}));
  auto session = new_session(kBookKey, entries_dir());
  session->mobi_source = mobi_index_of(path, 3);
  const std::string key = kBookKey + "-mobi-transform-v1-text-batch-0-2";
  auto region =
      materialize_resource(*service_, *session, key, publication::MobiTextRange{0, 2}, no_cancel_);
  ASSERT_TRUE(region) << region.error().code;
  // The range counts from the first text record, after record 0. Records 0 and 1 of the text are
  // "Hello, " and "world", 7 + 5 = 12 bytes, and the "!" of the third stays out.
  EXPECT_EQ(*region, (FileRegion{bin(key), 0, 12}));
  EXPECT_EQ(read_region(*region), "Hello, world");
}

TEST_F(MaterializationTest, TargetsTheSessionCannotServeAreUnknown) {
  // A session with none of its sources set.
  auto without_source = new_session(kBookKey, entries_dir());
  struct Case {
    const char* what;
    ReaderResourceSession* session;
    MaterializationTarget target;
  };
  // The first two rows are refused while the entry is looked up. The MOBI rows pass that step by
  // and are refused by the build itself, because an archive session has no MOBI source.
  const Case cases[] = {
      {"entry index not in the archive", session_.get(), publication::ArchiveEntryTarget{9}},
      {"no archive", without_source.get(), publication::ArchiveEntryTarget{1}},
      {"text of an archive session", session_.get(), publication::MobiTextRange{0, 1}},
      {"font of an archive session", session_.get(), publication::MobiFont{0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto region =
        materialize_resource(*service_, *c.session, kBookKey + "-" + c.what, c.target, no_cancel_);
    ASSERT_FALSE(region);
    EXPECT_EQ(region.error(), (ReaderResourceError{"unknown_resource", "materialize"}));
  }
}

TEST_F(MaterializationTest, TenConcurrentRequestsForOneKeyBuildOnce) {
  const std::string key = kBookKey + "-2-raw";
  // Taken before any request starts, so the builder is stuck at the lock file long enough for the
  // other requests to gather.
  auto other_process = hold_key_lock(entries_dir() / (key + ".lock"));
  std::vector<std::future<ResourceResult<FileRegion>>> requests;
  for (int i = 0; i < 10; ++i) {
    requests.push_back(std::async(std::launch::async, [&] { return materialize(key, 2); }));
  }
  // One builder holds one service permit and waits for the key's lock; the
  // nine others wait for it without taking a permit.
  auto available = [&] {
    std::lock_guard lock(service_->materialization_permits.mutex);
    return service_->materialization_permits.available;
  };
  // Ten requests less the one that builds. Waiting for the exact count makes sure that they all
  // met the same build.
  EXPECT_TRUE(eventually([&] { return waiters_of(key) == 9; })) << waiters_of(key);
  // Four permits less the builder's one.
  EXPECT_EQ(available(), 3u);
  EXPECT_EQ(waiting_for_permits(), 0u);

  other_process.close();
  for (auto& request : requests) {
    auto region = request.get();
    ASSERT_TRUE(region) << region.error().code;
    EXPECT_EQ(*region, (FileRegion{bin(key), 0, kText.size()}));
  }
  EXPECT_EQ(available(), 4u);
  // One result and its lock file, which stays on disk after the build.
  EXPECT_EQ(directory_names(entries_dir()),
            (std::vector<std::string>{key + ".bin", key + ".lock"}));
}

TEST_F(MaterializationTest, AFileLeftByAnotherBuilderIsReused) {
  const std::string key = kBookKey + "-2-raw";
  // The content differs from the entry's on purpose: reading it back proves that the existing file
  // was served and not built again.
  zip::write_file(bin(key), to_bytes("built elsewhere"));
  auto region = materialize(key, 2);
  ASSERT_TRUE(region);
  EXPECT_EQ(read_region(*region), "built elsewhere");
}

TEST_F(MaterializationTest, AKeptFileThatWentAwayIsLookedUpAgain) {
  // Each case spoils the cache file after a successful build, while the state in memory still says
  // ready.
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> damage;
    std::string served;
  };
  // A file found under the key's lock is taken as it is, so a shortened one
  // is served at its new length, never past its end.
  const Case cases[] = {
      {"deleted", [](const fs::path& p) { fs::remove(p); }, kText},
      {"shortened", [](const fs::path& p) { fs::resize_file(p, 3); }, kText.substr(0, 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string key = kBookKey + "-2-" + c.what;
    // Leaves the key ready with a region of the full length.
    ASSERT_TRUE(materialize(key, 2));
    c.damage(bin(key));
    // Both kinds of damage fail the check of the kept region and lead to a new build. The deleted
    // file is written again in full; the shortened one is found under the lock and taken with its
    // 3 bytes.
    auto again = materialize(key, 2);
    ASSERT_TRUE(again) << again.error().code;
    EXPECT_EQ(*again, (FileRegion{bin(key), 0, c.served.size()}));
    EXPECT_EQ(read_region(*again), c.served);
  }
}

TEST_F(MaterializationTest, BuildErrorsAreKeptExceptIoErrors) {
  // A deflated entry whose recorded CRC does not match its bytes.
  zip::ZipWriterEntry broken;
  broken.name = "OEBPS/packed.xhtml";
  broken.data = to_bytes(kText);
  broken.method = 8;
  // Flipping one bit of the right checksum guarantees a mismatch, while the data itself still
  // unpacks.
  broken.crc32 = zip::crc32_of(broken.data) ^ 1;
  const fs::path broken_path = dir_.write(
      "broken.epub",
      zip::ZipWriter().add_stored("mimetype", "application/epub+zip").add(broken).finish().bytes);
  auto session = archive_session(broken_path, kBookKey, entries_dir());
  const std::string key = kBookKey + "-1-kept";
  // Index 1 here is the broken entry, as this archive holds only the mimetype before it.
  auto first = materialize(key, 1, session.get());
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().code, "corrupt_entry");
  EXPECT_TRUE(std::holds_alternative<MaterializationFailed>(state_of(key)));
  // The session could now build the key, but the kept error answers.
  session->archive_source = session_->archive_source;
  auto second = materialize(key, 2, session.get());
  ASSERT_FALSE(second);
  // The same error comes back although index 2 of the replaced archive can be built, so no second
  // build was tried.
  EXPECT_EQ(second.error(), first.error());

  // Without its entries directory the key's lock file cannot be opened.
  const std::string retried = kBookKey + "-2-retried";
  fs::remove_all(entries_dir());
  auto failed = materialize(retried, 2);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), (ReaderResourceError{"io_error", "materialize"}));
  // An input or output error leaves the key empty, which is why the same request succeeds once the
  // directory is back.
  EXPECT_TRUE(std::holds_alternative<MaterializationEmpty>(state_of(retried)));
  fs::create_directories(entries_dir());
  EXPECT_TRUE(materialize(retried, 2));
}

TEST_F(MaterializationTest, AKeptRegionIsServedOnlyWhileItStillHolds) {
  const std::string key = kBookKey + "-2-raw";
  ASSERT_TRUE(materialize(key, 2));
  {
    auto entry = service_->materializations.at(key);
    std::lock_guard lock(entry->mutex);
    // Plants a region that no build would produce. Its offset plus 1 wraps round to 0, which a
    // plain comparison with the file size would let through.
    entry->state =
        MaterializationReady{FileRegion{bin(key), std::numeric_limits<std::uint64_t>::max(), 1}};
  }
  auto overflow = materialize(key, 2);
  ASSERT_FALSE(overflow);
  EXPECT_EQ(overflow.error(), (ReaderResourceError{"io_error", "cache"}));
  // The refusal leaves the state as it was, so the planted region is still there for the next
  // step.
  EXPECT_TRUE(std::holds_alternative<MaterializationReady>(state_of(key)));

  touch(archive_path_);
  auto changed = materialize(key, 2);
  ASSERT_FALSE(changed);
  // The planted region would give "io_error", so getting "source_changed" shows that the source is
  // checked before the kept region.
  EXPECT_EQ(changed.error(), (ReaderResourceError{"source_changed", "source"}));
}

TEST_F(MaterializationTest, WaitsEndSoonAfterTheSessionCloses) {
  const ReaderResourceError cancelled{"cancelled", "materialize"};
  // Waiting for a service permit: every permit is taken.
  {
    // A separate session takes the permits, so closing the fixture's session affects only the
    // request that waits.
    auto holder = new_session(kBookKey, entries_dir());
    // Uses up all four service permits. They are acquired by hand, without an owner that gives
    // them back.
    for (int i = 0; i < 4; ++i) {
      ASSERT_TRUE(
          acquire_materialization_permit(service_->materialization_permits, *holder, no_cancel_));
    }
    // The session must be registered first, because it is closed through its id.
    insert_session(*service_, session_);
    auto waiting = std::async(std::launch::async, [&] { return materialize(kBookKey + "-p", 2); });
    EXPECT_TRUE(eventually([&] { return waiting_for_permits() == 1; }));
    const auto closed_at = Clock::now();
    close_resource_session(*service_, session_->session_id);
    auto result = waiting.get();
    // Five wait slices of 50 ms: the waiter should notice within about one, and the rest allows
    // for a busy machine.
    EXPECT_LT(Clock::now() - closed_at, 250ms);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), cancelled);
    // Without these releases the builder in the next block would wait for a permit without end.
    for (int i = 0; i < 4; ++i) release_materialization_permit(service_->materialization_permits);
  }
  // Waiting for another request that builds the same key.
  {
    // Two sessions of the same book, so both requests meet at one entry in the service while each
    // has its own closed flag.
    auto builder = archive_session(archive_path_, kBookKey, entries_dir());
    auto waiter = archive_session(archive_path_, kBookKey, entries_dir());
    insert_session(*service_, builder);
    insert_session(*service_, waiter);
    const std::string key = kBookKey + "-2-raw";
    auto other_process = hold_key_lock(entries_dir() / (key + ".lock"));
    auto building =
        std::async(std::launch::async, [&] { return materialize(key, 2, builder.get()); });
    // Makes sure the builder has claimed the key before the second request starts; otherwise
    // either of them could become the waiter.
    wait_until_building(key);
    auto waiting =
        std::async(std::launch::async, [&] { return materialize(key, 2, waiter.get()); });
    EXPECT_TRUE(eventually([&] { return waiters_of(key) == 1; }));
    const auto closed_at = Clock::now();
    close_resource_session(*service_, waiter->session_id);
    auto result = waiting.get();
    EXPECT_LT(Clock::now() - closed_at, 250ms);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), cancelled);

    // Closing the waiter's session must not disturb the builder, which finishes normally once the
    // lock file is free.
    other_process.close();
    auto built = building.get();
    ASSERT_TRUE(built) << built.error().code;
    EXPECT_EQ(read_region(*built), kText);
  }
}

TEST_F(MaterializationTest, AClosedSessionOrARaisedCancelFlagIsNeverServed) {
  const std::string key = kBookKey + "-2-raw";
  // Builds the file first, so the refusals below cannot come from a missing result.
  ASSERT_TRUE(materialize(key, 2));
  std::atomic<bool> cancel{true};
  auto cancelled =
      materialize_resource(*service_, *session_, key, publication::ArchiveEntryTarget{2}, cancel);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error(), (ReaderResourceError{"cancelled", "materialize"}));

  session_->closed = true;
  auto closed = materialize(key, 2);
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error(), (ReaderResourceError{"cancelled", "materialize"}));
  // Permits are free at this point, so the refusal comes from the closed session alone.
  EXPECT_FALSE(
      acquire_materialization_permit(service_->materialization_permits, *session_, no_cancel_));
}

TEST(MaterializationPermitTest, ReleaseNeverRaisesAboveTheMaximum) {
  PermitCounter counter(2);
  ReaderResourceSession session;
  std::atomic<bool> cancel{false};
  ASSERT_TRUE(acquire_materialization_permit(counter, session, cancel));
  release_materialization_permit(counter);
  // The second release has no matching acquire: 2 available plus 1 is capped at the maximum of 2.
  release_materialization_permit(counter);
  EXPECT_EQ(counter.available, 2u);
}

}  // namespace
}  // namespace bq::reader_resource
