/*
 * Checks the path from a book row to a thumbnail file: choosing a size bucket, building names and
 * cache keys, preparing a request, generating the image, committing it and discarding it. The
 * fixture keeps an in-memory library database and temporary data and cache directories, so covers
 * are real files and a row can change behind a request. Its helpers follow the two-step protocol
 * in which preparation returns either a finished result or a plan, and a plan then goes on to
 * generation. Tests of refusals compare the exact error text, so rewording a message breaks them.
 */
#include "core/services/covers/thumbnail_cache.h"
#include "core/services/covers/svg_cover.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "core/db/schema.h"
#include "core/services/covers/cover_image.h"
#include "core/services/covers/cover_test_support.h"
#include "core/services/covers/thumbnail_generation.h"
#include "core/utils/sha256.h"

namespace bq::covers {
namespace {

namespace fs = std::filesystem;
using test_support::jpeg_bytes;
using test_support::png_bytes;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

constexpr const char* kBook = "5a0c3a52-4c7e-4f6b-9e0d-2b9b0a1c3d4e";

// GoogleTest builds a new fixture object for each test, so the database and both directories start
// empty every time and tests can share kBook.
class ThumbnailCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = tmp_.path() / "data";
    cache_ = tmp_.path() / "cache";
    fs::create_directories(data_);
    conn_ = std::move(*db::Connection::open_in_memory());
    ASSERT_TRUE(db::initialize_library_schema(conn_));
  }

  // A book whose cover is stored at covers/<name>.
  CoverThumbnailSource add_book(const std::string& uuid, const std::string& name,
                                const std::string& bytes, const std::string& mime) {
    // The file and the digest in the row come from the same bytes, so the row describes the stored
    // cover correctly until a test changes one of them.
    write_file(data_ / "covers" / name, bytes);
    // OR REPLACE lets a test add the same UUID again with another cover, which is how a cover
    // change is played out further down.
    auto stmt = conn_.prepare(
        "INSERT OR REPLACE INTO books (uuid, title, cover_path, cover_sha256, cover_mime) VALUES "
        "(?1, 'T', ?2, ?3, ?4)");
    stmt->bind_all(uuid, "covers/" + name, sha256_hex(bytes), mime);
    EXPECT_TRUE(stmt->run());
    // The row is read back through the production loader and dereferenced at once, so this helper
    // suits only covers the loader accepts, not data URLs or blank paths.
    return *load_cover_thumbnail_source(conn_, uuid).value();
  }

  // Returns a callback that queries the database afresh on each call, which lets preparation
  // notice that the row it was given has gone out of date. The UUID is captured by value, but the
  // fixture by pointer, so the callback must not outlive the test.
  CoverSourceReread reread(const std::string& uuid) {
    return [this, uuid] { return load_cover_thumbnail_source(conn_, uuid); };
  }

  Result<CoverThumbnailPreparation> prepare(const CoverThumbnailSource& row, uint32_t edge) {
    return prepare_cover_thumbnail(data_, cache_, reread(row.uuid), row, edge);
  }

  // Prepares and, on a miss, generates; returns the result.
  CoverThumbnailResult resolve(const CoverThumbnailSource& row, uint32_t edge,
                               bool* hit = nullptr) {
    // The prepared value is a variant: a CoverThumbnailResult means the cache already had a usable
    // file, a CoverThumbnailPlan means one has to be made. Tests learn which it was through `hit`.
    auto prepared = prepare(row, edge);
    // GoogleTest evaluates the streamed message only when the check fails, so error() is not
    // called on a success.
    EXPECT_TRUE(prepared) << prepared.error().display();
    if (auto* ready = std::get_if<CoverThumbnailResult>(&*prepared)) {
      if (hit) *hit = true;
      return *ready;
    }
    if (hit) *hit = false;
    auto made = generate_cover_thumbnail(std::get<CoverThumbnailPlan>(*prepared), cache_);
    EXPECT_TRUE(made) << made.error().display();
    return *made;
  }

  // Counts every directory entry, so a leftover temporary file would show up as well as a second
  // thumbnail. A directory that was never created counts as 0.
  size_t files_in_book_dir(const std::string& uuid) {
    const fs::path dir = cover_thumbnail_cache_dir(cache_) / book_thumbnail_dir_name(uuid);
    if (!fs::exists(dir)) return 0;
    return static_cast<size_t>(
        std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
  }

  TempDir tmp_;
  fs::path data_, cache_;
  db::Connection conn_;
};

// The cases sit on both sides of each step. An edge of 216 gives 216 x 1.18 = 254.88 and fits 256,
// while 217 gives 256.06 and moves up to 512. Likewise 867 gives 1023.06 and 868 gives 1024.24.
// Beyond the last step everything lands in 1400, and UINT32_MAX checks that the multiplication
// does not wrap round to a small bucket.
TEST(ThumbnailBuckets, FollowTheDisplayEdgeTimesOnePointOneEight) {
  const std::pair<uint32_t, uint32_t> cases[] = {
      {0, 256},    {100, 256},  {200, 256},  {216, 256},   {217, 512},        {433, 512},
      {434, 1024}, {867, 1024}, {868, 1400}, {5000, 1400}, {UINT32_MAX, 1400}};
  for (auto [edge, bucket] : cases) EXPECT_EQ(select_thumbnail_bucket(edge), bucket) << edge;
}

TEST(ThumbnailNames, BookDirectoriesKeepSafeCharactersAndADigestOfTheUuid) {
  // Outer spaces are trimmed before both the readable part and the digest are made, so a padded
  // UUID shares its directory with the plain one.
  EXPECT_EQ(book_thumbnail_dir_name("  abc-1_2  "),
            "abc-1_2--" + sha256_hex(std::string("abc-1_2")));
  EXPECT_EQ(book_thumbnail_dir_name("   "), "book--" + sha256_hex(std::string("")));
  // The slash becomes one dash and the two bytes of the accented letter together become another,
  // while the digest still covers the original bytes. The literal is split because a hex escape
  // takes every hex digit after it, and the "c" would otherwise be read as part of \xA9.
  EXPECT_EQ(book_thumbnail_dir_name("a/b\xC3\xA9"
                                    "c"),
            "a-b-c--" + sha256_hex(std::string("a/b\xC3\xA9"
                                               "c")));
  // The readable part is cut to 48 characters but the digest covers all 100, so long UUIDs that
  // share a beginning still get different directories.
  const std::string longer(100, 'x');
  EXPECT_EQ(book_thumbnail_dir_name(longer), std::string(48, 'x') + "--" + sha256_hex(longer));
}

TEST(ThumbnailNames, TheIdentityNormalisesDigestAndMediaType) {
  struct Case {
    CoverThumbnailSource source;
    std::string identity;
  };
  const std::string digest(64, 'a');
  // The first case trims and lowercases the digest and media type. In the second the digest is
  // blank, so the path takes its place in the identity with the backslash turned into a slash, and
  // the absent media type becomes application/octet-stream.
  const Case cases[] = {
      {{" u1 ", "covers/a.jpg", " " + std::string(64, 'A') + " ", std::string("Image/JPEG ")},
       "cover-v3|u1|" + digest + "|image/jpeg"},
      {{"u1", "covers\\a.jpg", std::string("  "), std::nullopt},
       "cover-v3|u1|covers/a.jpg|application/octet-stream"},
  };
  for (const Case& c : cases) {
    auto plan = build_cover_thumbnail_plan(c.source, 300);
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->identity, c.identity);
    // An edge of 300 gives 300 x 1.18 = 354, which needs the 512 bucket. The bucket is part of the
    // cache key but not of the identity, so all sizes of one cover share an identity.
    EXPECT_EQ(plan->bucket, 512u);
    EXPECT_EQ(plan->cache_key, c.identity + "|thumbnail|512");
  }
  const std::pair<CoverThumbnailSource, const char*> failures[] = {
      {{" ", "covers/a.jpg", std::nullopt, std::nullopt},
       "cover thumbnail book UUID cannot be empty"},
      {{"u", "  ", std::nullopt, std::nullopt},
       "cover thumbnail source must be a stored file path"},
      {{"u", "data:image/png;base64,AA", std::nullopt, std::nullopt},
       "cover thumbnail source must be a stored file path"},
  };
  for (const auto& [source, message] : failures) {
    EXPECT_EQ(build_cover_thumbnail_plan(source, 300).error().display(), message);
  }
}

TEST_F(ThumbnailCacheTest, RowsWithDataUrlsAreLeftOutOfTheList) {
  add_book("a", "a.jpg", jpeg_bytes(10, 10), "image/jpeg");
  ASSERT_TRUE(conn_.exec(
      "INSERT INTO books (uuid, title, cover_path) VALUES ('b', 'T', 'DATA:image/png;base64,AA'), "
      "('c', 'T', 'data:x'), ('d', 'T', '  '), ('e', 'T', NULL)"));
  EXPECT_TRUE(load_cover_thumbnail_source(conn_, "b").value());  // the check is case-sensitive
  EXPECT_FALSE(load_cover_thumbnail_source(conn_, "c").value());
  EXPECT_FALSE(load_cover_thumbnail_source(conn_, "d").value());
  EXPECT_FALSE(load_cover_thumbnail_source(conn_, "missing").value());
  // The list leaves out "b" as well, although the single-row loader above accepts its upper-case
  // DATA: prefix.
  EXPECT_EQ(list_books_with_stored_covers(conn_).value(), std::vector<std::string>{"a"});
}

// A path that climbs out with ".." is reported as missing even though the file exists beside the
// data directory, and so is a directory with an image name. The link has a proper name inside
// covers but a target outside, and gets the separate "escaped" message.
TEST_F(ThumbnailCacheTest, TheSourceMustStayInsideTheDataDirectory) {
  write_file(data_ / "covers" / "in.jpg", "x");
  write_file(tmp_.path() / "outside.jpg", "x");
  fs::create_symlink(tmp_.path() / "outside.jpg", data_ / "covers" / "link.jpg");
  fs::create_directories(data_ / "covers" / "dir.jpg");
  const std::pair<const char*, const char*> refused[] = {
      {"../outside.jpg", "cover thumbnail source does not exist in the app data directory"},
      {"covers/missing.jpg", "cover thumbnail source does not exist in the app data directory"},
      {"covers/dir.jpg", "cover thumbnail source does not exist in the app data directory"},
      {"covers/link.jpg", "cover thumbnail source escaped app data directory"},
  };
  for (const auto& [stored, message] : refused) {
    EXPECT_EQ(resolve_cover_thumbnail_source(data_, stored).error().display(), message) << stored;
  }
  // Spaces around the stored path are trimmed, and the answer is the canonical path, with links
  // resolved.
  EXPECT_EQ(resolve_cover_thumbnail_source(data_, " covers/in.jpg ").value(),
            fs::canonical(data_ / "covers" / "in.jpg"));
}

TEST_F(ThumbnailCacheTest, ARepeatedRequestIsACacheHit) {
  const auto row = add_book(kBook, "a.jpg", jpeg_bytes(600, 900), "image/jpeg");
  // Starts as true so that the miss has to write false for the next check to pass.
  bool hit = true;
  const auto first = resolve(row, 200, &hit);
  EXPECT_FALSE(hit);
  EXPECT_EQ(first.bucket, 256u);
  EXPECT_EQ(first.mime, "image/jpeg");
  ASSERT_TRUE(fs::is_regular_file(first.path));
  const auto second = resolve(row, 200, &hit);
  EXPECT_TRUE(hit);
  EXPECT_EQ(second, first);
  EXPECT_EQ(files_in_book_dir(kBook), 1u);
}

// Covers both directions of sharing between sizes. A larger file answers a smaller request, while
// a request for a larger size generates a new file and removes the smaller one, leaving one
// thumbnail per book.
TEST_F(ThumbnailCacheTest, ALargerThumbnailServesSmallerRequestsAndASmallerOneIsReplaced) {
  const auto row = add_book(kBook, "a.png", png_bytes(1500, 2000), "image/png");
  // 900 x 1.18 = 1062 is more than 1024, so the large thumbnail is made for the 1400 bucket.
  const auto large = resolve(row, 900);
  EXPECT_EQ(large.bucket, 1400u);
  bool hit = false;
  const auto small = resolve(row, 100, &hit);
  EXPECT_TRUE(hit);
  // The result reports the bucket of the file that is served, not the 256 that an edge of 100
  // would choose.
  EXPECT_EQ(small.bucket, 1400u);
  EXPECT_EQ(small.path, large.path);

  const auto other = add_book("other", "b.png", png_bytes(300, 400), "image/png");
  const auto tiny = resolve(other, 100);
  EXPECT_EQ(tiny.bucket, 256u);
  const auto bigger = resolve(other, 300, &hit);
  EXPECT_FALSE(hit);
  EXPECT_EQ(bigger.bucket, 512u);
  EXPECT_FALSE(fs::exists(tiny.path));
  EXPECT_EQ(files_in_book_dir("other"), 1u);
}

TEST_F(ThumbnailCacheTest, AChangedRowIsNoLongerCurrent) {
  const auto row = add_book(kBook, "a.jpg", jpeg_bytes(40, 60), "image/jpeg");
  // Only the table changes, so the row held by the test is now older than what the reread callback
  // returns, and preparation refuses it.
  ASSERT_TRUE(conn_.exec("UPDATE books SET cover_mime = 'image/png'"));
  EXPECT_EQ(prepare(row, 200).error().display(), "cover thumbnail source is no longer current");
}

TEST_F(ThumbnailCacheTest, ABlankDigestIsTakenFromTheFile) {
  auto row = add_book(kBook, "a.jpg", jpeg_bytes(40, 60), "image/jpeg");
  ASSERT_TRUE(conn_.exec("UPDATE books SET cover_sha256 = '  '"));
  // The copy is blanked in the same way as the table; otherwise the two would differ and the
  // request would be refused as out of date.
  row.cover_sha256 = "  ";
  auto prepared = prepare(row, 200);
  ASSERT_TRUE(prepared);
  const auto& plan = std::get<CoverThumbnailPlan>(*prepared);
  // With no digest in the row, the identity carries the hash of the file's contents. The check
  // relies on jpeg_bytes giving the same bytes for the same size.
  EXPECT_NE(plan.identity.find(sha256_hex(jpeg_bytes(40, 60))), std::string::npos);
}

TEST_F(ThumbnailCacheTest, CommitRefusesBadPlansAndEncodings) {
  const auto row = add_book(kBook, "a.jpg", jpeg_bytes(40, 60), "image/jpeg");
  // An edge of 1000 gives 1180 and so the 1400 bucket, the limit that the "too tall" case below
  // exceeds by one.
  auto prepared = prepare(row, 1000);
  ASSERT_TRUE(prepared);
  const auto plan = std::get<CoverThumbnailPlan>(*prepared);
  const std::string jpeg = jpeg_bytes(10, 10);
  const std::string png = png_bytes(10, 10);
  CoverThumbnailPlan wrong_quality = plan;
  wrong_quality.jpeg_quality = 90;
  CoverThumbnailPlan wrong_dir = plan;
  wrong_dir.book_dir_name = "x";
  struct Case {
    const char* name;
    CoverThumbnailPlan plan;
    EncodedCoverThumbnail encoded;
    const char* message;
  };
  // Each case spoils one thing in an otherwise acceptable commit. The huge one is 16 x 1024 x 1024
  // + 1 = 16777217 bytes, one over 16 MiB. The dimension cases use an ordinary 10 by 10 picture,
  // so it is the declared size that is refused, and the last two pair real image bytes with the
  // wrong is_png flag.
  const Case cases[] = {
      {"quality", wrong_quality, {jpeg, 10, 10, false}, "invalid cover thumbnail generation plan"},
      {"directory", wrong_dir, {jpeg, 10, 10, false}, "invalid cover thumbnail generation plan"},
      {"empty", plan, {"", 10, 10, false}, "encoded cover thumbnail has an invalid byte length"},
      {"huge",
       plan,
       {std::string(16777217, 'x'), 10, 10, false},
       "encoded cover thumbnail has an invalid byte length"},
      {"too tall",
       plan,
       {jpeg, 1400, 1401, false},
       "encoded cover thumbnail dimensions exceed the requested bucket"},
      {"zero wide",
       plan,
       {jpeg, 0, 10, false},
       "encoded cover thumbnail dimensions exceed the requested bucket"},
      {"png as jpeg",
       plan,
       {png, 10, 10, false},
       "encoded cover thumbnail does not match its declared encoding"},
      {"jpeg as png",
       plan,
       {jpeg, 10, 10, true},
       "encoded cover thumbnail does not match its declared encoding"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(commit_cover_thumbnail(cache_, c.plan, c.encoded).error().display(), c.message)
        << c.name;
  }

  // A directory where the file belongs.
  const fs::path target = cover_thumbnail_artifact_path(cover_thumbnail_cache_dir(cache_),
                                                        plan.book_dir_name, plan.cache_key, false);
  // The nested directory makes the target non-empty, and commit must report it instead of deleting
  // what is inside.
  fs::create_directories(target / "inside");
  EXPECT_EQ(commit_cover_thumbnail(cache_, plan, {jpeg, 10, 10, false}).error().display(),
            "cannot replace invalid " + target.string());
}

// Plays out a cover change between preparing and generating. The old a.jpg is still on disk
// because the new cover has another name, so the old plan can be read and encoded, and it is the
// commit that turns it away.
TEST_F(ThumbnailCacheTest, AGenerationForAnOlderCoverIsNotCommitted) {
  auto row = add_book(kBook, "a.jpg", jpeg_bytes(40, 60), "image/jpeg");
  auto old_plan = std::get<CoverThumbnailPlan>(*prepare(row, 200));
  row = add_book(kBook, "b.jpg", jpeg_bytes(50, 60), "image/jpeg");
  // Preparing the new row makes its identity the current one for the book, which is what puts the
  // old plan out of date.
  ASSERT_TRUE(prepare(row, 200));
  EXPECT_EQ(generate_cover_thumbnail(old_plan, cache_).error().display(),
            "cover thumbnail generation is no longer current");
  EXPECT_EQ(files_in_book_dir(kBook), 0u);
}

TEST_F(ThumbnailCacheTest, GenerationFitsOrientsAndChoosesTheEncoding) {
  struct Case {
    const char* name;
    std::string bytes;
    uint32_t edge;
    uint32_t width, height;
    const char* mime;
  };
  // The longer side is scaled to the bucket and the other follows. For 100 by 150 in the 256
  // bucket the width is 100 x 256 / 150 = 170.67, rounded to 171. For 3000 by 1000 in the 512
  // bucket the height is 1000 x 512 / 3000, also 171. Pixels that are not fully opaque turn the
  // output into PNG.
  const Case cases[] = {
      {"small cover enlarged", jpeg_bytes(100, 150), 200, 171, 256, "image/jpeg"},
      {"wide cover", jpeg_bytes(3000, 1000), 300, 512, 171, "image/jpeg"},
      {"transparent", png_bytes(100, 150, {0, 0, 0, 0}), 200, 171, 256, "image/png"},
      {"half transparent", png_bytes(100, 150, {9, 9, 9, 128}), 200, 171, 256, "image/png"},
  };
  int n = 0;
  for (const Case& c : cases) {
    // A separate book per case keeps an earlier thumbnail from answering a later request. The
    // media type image/x is deliberately useless, since decoding and the choice of output go by
    // the bytes and the pixels.
    const auto row = add_book("book-" + std::to_string(n++), "c.img", c.bytes, "image/x");
    const auto result = resolve(row, c.edge);
    EXPECT_EQ(result.mime, c.mime) << c.name;
    auto image = decode_cover_image(read_file(result.path));
    ASSERT_TRUE(image) << c.name;
    EXPECT_EQ(image->width, c.width) << c.name;
    EXPECT_EQ(image->height, c.height) << c.name;
  }
  // Bytes that are no image must come back as an error, with no thumbnail made.
  EXPECT_FALSE(encode_cover_thumbnail(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>("nope"), 4), 256, 86));

  // A cover stored as SVG is drawn straight to the bucket.
  if (!svg_helper_program()) GTEST_SKIP() << "built without gdk-pixbuf";
  const std::string svg =
      R"(<svg xmlns="http://www.w3.org/2000/svg" width="600" height="900">)"
      R"(<rect width="600" height="900" fill="#204060"/></svg>)";
  // The stored name ends in .jpg, yet the SVG is recognised from its content. 600 by 900 has the
  // same 2:3 shape as the first case, so it also comes out at 171 by 256.
  const auto result = resolve(add_book("book-svg", "c.jpg", svg, "image/svg+xml"), 200);
  EXPECT_EQ(result.mime, "image/jpeg");
  auto image = decode_cover_image(read_file(result.path));
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 171u);
  EXPECT_EQ(image->height, 256u);
}

TEST_F(ThumbnailCacheTest, DiscardingRemovesOnlyThumbnailsInsideTheCache) {
  const auto row = add_book(kBook, "a.jpg", jpeg_bytes(40, 60), "image/jpeg");
  const auto made = resolve(row, 200);
  const fs::path root = cover_thumbnail_cache_dir(cache_);
  write_file(root / "x" / "y.webp", "x");
  EXPECT_EQ(
      discard_cover_thumbnail_artifact(cache_, (root / "x" / "y.webp").string()).error().display(),
      "cover thumbnail artifact has an unsupported extension");
  EXPECT_EQ(discard_cover_thumbnail_artifact(
                cache_, (root / ".." / ".." / "data" / "covers" / "a.jpg").string())
                .error()
                .display(),
            "cover thumbnail artifact escaped cache directory");
  EXPECT_TRUE(discard_cover_thumbnail_artifact(cache_, made.path).value());
  // A file that is no longer there gets the same refusal as one outside the cache, so discarding
  // twice is an error.
  EXPECT_EQ(discard_cover_thumbnail_artifact(cache_, made.path).error().display(),
            "cover thumbnail artifact escaped cache directory");
  EXPECT_TRUE(fs::exists(data_ / "covers" / "a.jpg"));
  bool hit = true;
  // Once the file is gone the same request is a miss and generates it again; remembering the
  // book's identity is not enough for a hit.
  resolve(row, 200, &hit);
  EXPECT_FALSE(hit);
}

// Case does not matter, but .jpeg is refused. A name such as ".jpg" is all stem and has no
// extension, and only the last suffix of "b.tar.png" counts.
TEST(ThumbnailExtensions, OnlyJpgAndPngCount) {
  const std::pair<const char*, bool> cases[] = {
      {"a.jpg", true}, {"a.JPG", true}, {"a.Png", true}, {"a.jpeg", false},
      {".jpg", false}, {"..", false},   {"none", false}, {"dir/b.tar.png", true}};
  for (auto [name, ok] : cases) EXPECT_EQ(has_thumbnail_extension(name), ok) << name;
}

}  // namespace
}  // namespace bq::covers
