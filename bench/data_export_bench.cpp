// Exports a generated library and compares the time with Info-ZIP and tar
// over the same files, and reports the export's peak memory.
//   bq_data_export_bench [BOOKS] [WORK_DIR]   (default 5000 books of about
//   200 KB each, which with covers is about 1 GB; WORK_DIR defaults to a
//   fresh directory under TMPDIR, removed at the end)
// The export runs in a child process so that its peak resident size is its
// own. `zip -1 -r -n <stored types>` deflates at level 1 and leaves the
// compressed formats stored, as the export does; `tar cf` only copies.
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "core/db/connection.h"
#include "core/db/schema.h"
#include "core/services/data_export/data_export.h"

namespace fs = std::filesystem;
using namespace bq;

namespace {

// Half prose that deflates, half noise that does not: an EPUB's text and
// its pictures.
std::string book_bytes(size_t size, std::mt19937& rng) {
  std::string out;
  out.reserve(size);
  while (out.size() < size / 2)
    out += fmt::format("<p>Sentence {} of a generated chapter.</p>", rng() % 100000);
  while (out.size() < size) out.push_back(static_cast<char>(rng()));
  return out;
}

bool build_library(const fs::path& data_dir, int books) {
  fs::create_directories(data_dir);
  auto conn = db::Connection::open(data_dir / "data.db");
  if (!conn || !db::initialize_library_schema(*conn)) return false;
  std::mt19937 rng(42);
  if (!conn->exec("BEGIN")) return false;
  auto insert = conn->prepare(
      "INSERT INTO books(uuid, title, path, cover_path, size) VALUES (?1, ?2, ?3, ?4, ?5)");
  if (!insert) return false;
  for (int i = 0; i < books; ++i) {
    const std::string uuid = fmt::format("00000000-0000-4000-8000-{:012d}", i);
    // One book in ten is plain text, which the export deflates.
    const std::string name = i % 10 == 0 ? "book.txt" : "book.epub";
    const std::string source = fmt::format("src/{}/{}", uuid, name);
    const std::string cover = fmt::format("covers/{}.jpg", uuid);
    const std::string bytes = book_bytes(200 * 1024, rng);
    fs::create_directories(data_dir / "src" / uuid);
    std::ofstream(data_dir / source, std::ios::binary) << bytes;
    fs::create_directories(data_dir / "covers");
    std::ofstream(data_dir / cover, std::ios::binary) << bytes.substr(bytes.size() - 12 * 1024);
    (void)insert->reset();
    insert->bind_all(uuid, fmt::format("Book {}", i), source, cover,
                     static_cast<int64_t>(bytes.size()));
    if (!insert->run()) return false;
  }
  return static_cast<bool>(conn->exec("COMMIT"));
}

double seconds_of(const std::string& command) {
  const auto start = std::chrono::steady_clock::now();
  if (std::system(command.c_str()) != 0) fmt::print(stderr, "failed: {}\n", command);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The export in a child: its time and its peak resident size in KiB.
bool timed_export(const fs::path& data_dir, const fs::path& target, double& seconds,
                  long& peak_kib) {
  std::fflush(stdout);
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    auto conn = db::Connection::open_read_only(data_dir / "data.db");
    if (!conn) ::_exit(2);
    auto result = data_export::export_app_data_archive(*conn, data_dir, target, 1700000000);
    if (!result) {
      fmt::print(stderr, "export failed: {}\n", result.error().chain());
      ::_exit(1);
    }
    fmt::print("exported files={} bytes={} warnings={}\n", result->files, result->bytes,
               result->warning_count);
    std::fflush(stdout);
    ::_exit(0);
  }
  int status = 0;
  rusage usage{};
  ::wait4(child, &status, 0, &usage);
  seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  peak_kib = usage.ru_maxrss;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int books = argc > 1 ? std::atoi(argv[1]) : 5000;
  const bool own_dir = argc <= 2;
  fs::path work = own_dir
                      ? fs::temp_directory_path() / fmt::format("bq-export-bench-{}", ::getpid())
                      : fs::path(argv[2]);
  const fs::path data = work / "data";
  if (!fs::exists(data / "data.db")) {
    fmt::print("generating {} books in {}\n", books, data.string());
    if (!build_library(data, books)) {
      fmt::print(stderr, "cannot build the library\n");
      return 1;
    }
  }
  // The files the archive holds, for the two tools.
  const std::string files = "data.db src covers";
  // Drop what the page cache holds of earlier runs' outputs, and read the
  // inputs once so that every run starts from the same cache.
  fs::remove(work / "export.zip");
  fs::remove(work / "info.zip");
  fs::remove(work / "plain.tar");
  (void)seconds_of(fmt::format("cd {} && tar cf /dev/null {}", data.string(), files));

  double export_seconds = 0;
  long peak_kib = 0;
  if (!timed_export(data, work / "export.zip", export_seconds, peak_kib)) return 1;
  const double zip_seconds = seconds_of(fmt::format(
      "cd {} && zip -q -1 -r -n .zip:.cbz:.fbz:.pdf:.jpg:.png:.gif:.epub:.jpeg:.webp:.avif:.heic:"
      ".woff:.woff2 {} {}",
      data.string(), (work / "info.zip").string(), files));
  const double tar_seconds = seconds_of(
      fmt::format("cd {} && tar cf {} {}", data.string(), (work / "plain.tar").string(), files));
  fmt::print("export        {:.2f} s  archive {} bytes\n", export_seconds,
             fs::file_size(work / "export.zip"));
  fmt::print("zip -1 -r -n  {:.2f} s  archive {} bytes\n", zip_seconds,
             fs::file_size(work / "info.zip"));
  fmt::print("tar cf        {:.2f} s  archive {} bytes\n", tar_seconds,
             fs::file_size(work / "plain.tar"));
  fmt::print("export / zip  {:.2f}\n", export_seconds / zip_seconds);
  fmt::print("export peak   {} MiB\n", peak_kib / 1024);
  if (own_dir) fs::remove_all(work);
  return 0;
}
