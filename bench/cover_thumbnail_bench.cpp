// Cover thumbnails at library scale, run by hand on a Release build:
//
//   bq_cover_thumbnail_bench [--books N] [--library M] [--threads T]
//
// 1. Cold thumbnails: N books (default 1,000) whose covers have no thumbnail
//    yet get one each, on T threads (default: every core), each thread with
//    its own connection: the fast-path preparation, decoding, scaling,
//    encoding and the atomic commit. Reports thumbnails per second, and the
//    time of one thumbnail on one thread (the program runs two at a time).
// 2. The first screen of the grid in a library of M books (default 10,000):
//    the first shelf page and the thumbnail of each book on it, with the
//    thumbnails already cached (a later start) and without (the first
//    start: the tiles near the view, generated two at a time as the program
//    does). Reports the median of several runs.
//
// Covers are JPEGs of 1000 by 1500 pixels and, for a fifth of the books,
// PNGs of 900 by 1350 (generated covers); the files are hard links to a few
// distinct pictures, so that the library costs little disk.
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/db/connection.h"
#include "core/db/schema.h"
#include "core/library/queries/library_shelf_page.h"
#include "core/services/covers/cover_image.h"
#include "core/services/covers/thumbnail_cache.h"
#include "core/services/covers/thumbnail_generation.h"
#include "core/utils/files.h"
#include "core/utils/sha256.h"

namespace bq::covers {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kDistinctPictures = 24;
// A grid tile of the library view is about 212 CSS pixels high; a window of
// 1280 by 800 shows three rows of five, and the grid asks for the next rows
// as they come within 400 pixels.
constexpr uint32_t kTileEdge = 212;
constexpr size_t kTilesInView = 25;

[[noreturn]] void die(const Error& error) {
  fmt::print(stderr, "cover_thumbnail_bench: {}\n", error.chain());
  std::exit(1);
}
template <class T>
T must(Result<T> r) {
  if (!r) die(r.error());
  return std::move(*r);
}
void must(Status s) {
  if (!s) die(s.error());
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A picture with a gradient and fine detail, so that it compresses like a
// real cover does.
CoverImage picture(uint32_t w, uint32_t h, int seed) {
  CoverImage image = CoverImage::blank(w, h, false);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = image.pixel(x, y);
      const double wave = std::sin((x + seed * 37) * 0.05) * std::cos((y + seed * 11) * 0.03);
      p[0] = static_cast<uint8_t>((x * 255 / w + seed * 40) % 256);
      p[1] = static_cast<uint8_t>(std::clamp(128 + 100 * wave, 0.0, 255.0));
      p[2] = static_cast<uint8_t>((y * 255 / h + ((x ^ y) & 15)) % 256);
      p[3] = 255;
    }
  }
  return image;
}

struct Picture {
  fs::path path;
  std::string sha256;
  std::string mime;
};

std::vector<Picture> make_pictures(const fs::path& dir) {
  fs::create_directories(dir);
  std::vector<Picture> out(kDistinctPictures);
  std::vector<std::thread> threads;
  for (int i = 0; i < kDistinctPictures; ++i) {
    threads.emplace_back([&, i] {
      const bool png = i % 5 == 4;
      const CoverImage image = png ? picture(900, 1350, i) : picture(1000, 1500, i);
      const std::string bytes =
          png ? must(encode_cover_png(image)) : must(encode_cover_jpeg(image, 85));
      out[i].path = dir / fmt::format("p{}.{}", i, png ? "png" : "jpg");
      out[i].sha256 = sha256_hex(bytes);
      out[i].mime = png ? "image/png" : "image/jpeg";
      must(write_file_atomically(out[i].path, bytes));
    });
  }
  for (auto& t : threads) t.join();
  return out;
}

std::string book_uuid(int i) { return fmt::format("00000000-0000-4000-8000-{:012d}", i); }

// A library of `books` books, each with a cover file (a hard link).
void build_library(const fs::path& data, int books, const std::vector<Picture>& pictures) {
  fs::create_directories(data / "covers");
  db::Connection conn = must(db::Connection::open(data / "data.db"));
  must(conn.exec("PRAGMA journal_mode=WAL"));
  must(conn.exec("PRAGMA synchronous=OFF"));
  must(db::initialize_library_schema(conn));
  must(conn.exec("BEGIN IMMEDIATE"));
  auto insert = must(conn.prepare(
      "INSERT INTO books (uuid, title, author, path, cover_path, cover_sha256, cover_mime, "
      "cover_source_type, added_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 'native', ?8, "
      "?8)"));
  for (int i = 0; i < books; ++i) {
    const Picture& p = pictures[i % pictures.size()];
    const std::string uuid = book_uuid(i);
    const std::string cover = fmt::format("covers/{}{}", uuid, p.path.extension().string());
    fs::create_hard_link(p.path, data / cover);
    must(insert.reset());
    insert.bind_all(uuid, fmt::format("Book {}", i), fmt::format("Author {}", i % 300),
                    fmt::format("books/{}.epub", uuid), cover, p.sha256, p.mime, int64_t(i));
    must(insert.run());
  }
  must(conn.exec("COMMIT"));
}

db::Connection open_library(const fs::path& data) {
  db::Connection conn = must(db::Connection::open(data / "data.db"));
  must(conn.set_busy_timeout_ms(5000));
  return conn;
}

// The preparation and, on a miss, the generation of one book's thumbnail.
void thumbnail_for(db::Connection& conn, const fs::path& data, const fs::path& cache,
                   const std::string& uuid, uint32_t edge) {
  auto row = must(load_cover_thumbnail_source(conn, uuid));
  if (!row) die(Error("no cover row for " + uuid));
  const auto reread = [&] { return load_cover_thumbnail_source(conn, uuid); };
  auto prepared = must(prepare_cover_thumbnail(data, cache, reread, *row, edge));
  if (auto* plan = std::get_if<CoverThumbnailPlan>(&prepared)) {
    must(generate_cover_thumbnail(*plan, cache));
  }
}

// Thumbnails of `uuids` on `threads` threads; returns the wall time in ms.
double run_on_threads(const fs::path& data, const fs::path& cache,
                      const std::vector<std::string>& uuids, unsigned threads, uint32_t edge) {
  std::atomic<size_t> next{0};
  const auto start = Clock::now();
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) {
    pool.emplace_back([&] {
      db::Connection conn = open_library(data);
      for (size_t i; (i = next.fetch_add(1)) < uuids.size();) {
        thumbnail_for(conn, data, cache, uuids[i], edge);
      }
    });
  }
  for (auto& t : pool) t.join();
  return ms_since(start);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

int run(int argc, char** argv) {
  int books = 1000, library = 10000;
  unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    if (arg == "--books") books = std::atoi(argv[i + 1]);
    if (arg == "--library") library = std::atoi(argv[i + 1]);
    if (arg == "--threads") threads = static_cast<unsigned>(std::atoi(argv[i + 1]));
  }
  std::string pattern = (fs::temp_directory_path() / "bq-cover-bench-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return 1;
  const fs::path root = pattern;
  const auto pictures = make_pictures(root / "pictures");

  // 1. Cold thumbnails.
  {
    const fs::path data = root / "cold" / "data", cache = root / "cold" / "cache";
    build_library(data, books, pictures);
    std::vector<std::string> uuids;
    for (int i = 0; i < books; ++i) uuids.push_back(book_uuid(i));
    const double one = run_on_threads(data, cache, {uuids[0]}, 1, kTileEdge);
    const double ms = run_on_threads(data, cache, uuids, threads, kTileEdge);
    fmt::print(
        "cold thumbnails: {} books on {} threads in {:.0f} ms = {:.0f} thumbnails/s "
        "(one on one thread: {:.1f} ms)\n",
        books, threads, ms, books * 1000.0 / ms, one);
    const double hot = run_on_threads(data, cache, uuids, threads, kTileEdge);
    fmt::print("cached thumbnails: {} books in {:.0f} ms = {:.0f} requests/s\n", books, hot,
               books * 1000.0 / hot);
  }

  // 2. The first screen of the grid.
  {
    const fs::path data = root / "grid" / "data";
    build_library(data, library, pictures);
    db::Connection conn = open_library(data);
    const auto first_screen = [&]() {
      auto page = must(library::queries::get_library_shelf_page(
          conn, domain::LibrarySortField::kRecentRead, domain::LibrarySortOrder::kDescending,
          std::nullopt, std::nullopt));
      std::vector<std::string> uuids;
      for (const auto& entry : page.entries) {
        if (const auto* book = std::get_if<db::LibraryBook>(&entry)) uuids.push_back(book->uuid);
      }
      return uuids;
    };
    const size_t on_page = first_screen().size();
    std::vector<double> warm, cold, page_only;
    for (int run = 0; run < 7; ++run) {
      const fs::path cache = root / "grid" / fmt::format("cache-{}", run);
      auto start = Clock::now();
      auto uuids = first_screen();
      page_only.push_back(ms_since(start));
      // The first start: the thumbnails of the tiles in view (and the rows
      // the grid asks for ahead) are made, two at a time.
      start = Clock::now();
      uuids = first_screen();
      uuids.resize(std::min(uuids.size(), kTilesInView));
      run_on_threads(data, cache, uuids, 2, kTileEdge);
      cold.push_back(ms_since(start));
      // A later start: they are cached.
      start = Clock::now();
      uuids = first_screen();
      uuids.resize(std::min(uuids.size(), kTilesInView));
      for (const auto& uuid : uuids) thumbnail_for(conn, data, cache, uuid, kTileEdge);
      warm.push_back(ms_since(start));
    }
    fmt::print(
        "first grid screen of {} books: page of {} entries {:.1f} ms; with the {} covers "
        "near the view cached {:.1f} ms, made two at a time {:.0f} ms (medians of 7)\n",
        library, on_page, median(page_only), kTilesInView, median(warm), median(cold));
  }
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}

}  // namespace
}  // namespace bq::covers

int main(int argc, char** argv) { return bq::covers::run(argc, argv); }
