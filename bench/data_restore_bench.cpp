// Restore speed: one archive restored into an empty library and then again
// over the library it made, beside `unzip -q` of the same archive.
//   bq_data_restore_bench SCRATCH_DIR [BOOKS [SOURCE_KIB]]   (default 5000 books of 200 KiB)
//   bq_data_restore_bench SCRATCH_DIR --archive ARCHIVE      (an archive made elsewhere)
// Without an archive it generates a library of BOOKS books (an incompressible
// source and a 16 KiB cover each, a note and a highlight per book) and
// exports it with the program's export. Prints the three times and the
// bounds they are held to: into an empty library at most 1.5 x unzip + 15 s,
// the second restore under 20 s.
#include <fmt/format.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "core/db/schema.h"
#include "core/services/data_export/data_export.h"
#include "core/services/data_export/restore/restore_archive.h"

namespace fs = std::filesystem;
using namespace bq;

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Both the generated source library and the restore target are opened here, so they get the same
// journal mode and schema. The directory has to exist first, since SQLite creates a missing
// database file but not its parent. A failing step returns its error early, while a failing
// create_directories throws instead.
Result<db::Connection> open_library(const fs::path& dir) {
  fs::create_directories(dir);
  auto conn = BQ_TRY(db::Connection::open(dir / "data.db"));
  // An immediate transaction takes SQLite's write lock when it begins, not at its first write. The
  // raw "BEGIN" in generate_library is SQL text of its own and starts a deferred one.
  conn.set_default_transaction_kind(db::TransactionKind::kImmediate);
  BQ_CHECK(db::set_wal_journal_mode(conn));
  BQ_CHECK(db::initialize_library_schema(conn));
  return conn;
}

// Random bytes keep deflate from shrinking the files, so the archive stays about as large as the
// library. Whole 8-byte words are filled and a remainder would stay zero; both callers pass
// multiples of 1024, so there is none.
void write_random(const fs::path& path, size_t bytes, std::mt19937_64& rng) {
  fs::create_directories(path.parent_path());
  std::string data(bytes, '\0');
  for (size_t i = 0; i + 8 <= bytes; i += 8) {
    const uint64_t v = rng();
    std::memcpy(data.data() + i, &v, 8);
  }
  std::ofstream(path, std::ios::binary) << data;
}

// The rows of all books go into one transaction, so there is one commit and not three per book. An
// error returns before COMMIT and leaves the rows uncommitted, but the files written so far stay
// on disk until run() clears the directory the next time.
Status generate_library(const fs::path& dir, int books, size_t source_bytes) {
  auto conn = BQ_TRY(open_library(dir));
  // The fixed seed gives the same file contents for the same arguments, so runs can be compared.
  std::mt19937_64 rng(42);
  BQ_CHECK(conn.exec("BEGIN"));
  auto book = BQ_TRY(conn.prepare(
      "INSERT INTO books (uuid, title, author, path, cover_path, cover_source_type, size, "
      "added_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, 'native', ?6, 1, 10)"));
  auto note = BQ_TRY(conn.prepare(
      "INSERT INTO notes (uuid, content, related_book_uuid, created_at, updated_at) VALUES (?1, "
      "?2, ?3, 1, 10)"));
  auto highlight = BQ_TRY(conn.prepare(
      "INSERT INTO book_highlights (uuid, book_uuid, cfi_range, text, color, created_at, "
      "updated_at) VALUES (?1, ?2, ?3, 'marked words', 'yellow', 1, 10)"));
  for (int i = 0; i < books; ++i) {
    const std::string uuid = fmt::format("bench-book-{:05}", i);
    // The uuid appears twice, as directory and as file stem: book 42 gets
    // src/bench-book-00042/bench-book-00042.source.epub. The rows hold these relative paths and
    // the files are written at the same paths under the library directory.
    const std::string source = fmt::format("src/{0}/{0}.source.epub", uuid);
    const std::string cover = fmt::format("covers/{0}/{0}.cover-x.jpg", uuid);
    write_random(dir / source, source_bytes, rng);
    write_random(dir / cover, 16 << 10, rng);
    // SQLite refuses new bindings on a statement that has been stepped and not reset, so each of
    // the three statements is reset before it is bound again. On the first pass this changes
    // nothing.
    BQ_CHECK(book.reset());
    book.bind_all(uuid, fmt::format("Book {}", i), fmt::format("Author {}", i % 97), source, cover,
                  static_cast<int64_t>(source_bytes));
    BQ_CHECK(book.run());
    BQ_CHECK(note.reset());
    // The note and highlight ids are the book's uuid with a prefix, which keeps them unique, and
    // both rows point back to the book inserted just above.
    note.bind_all("note-" + uuid, fmt::format("A note on book {}", i), uuid);
    BQ_CHECK(note.run());
    BQ_CHECK(highlight.reset());
    highlight.bind_all("hl-" + uuid, uuid, fmt::format("epubcfi(/6/{})", i));
    BQ_CHECK(highlight.run());
  }
  return conn.exec("COMMIT");
}

// Opening the library and creating its schema happen before the clock starts, so the time covers
// the restore call alone. If the directory is absent, open_library makes an empty library;
// otherwise the restore runs over what is there. A failed restore returns its error and yields no
// time.
Result<double> timed_restore(const fs::path& library, const fs::path& archive, int64_t now) {
  auto conn = BQ_TRY(open_library(library));
  const auto start = Clock::now();
  auto outcome =
      BQ_TRY(services::data_export::restore::restore_app_data_archive(conn, library, archive, now));
  const double took = seconds_since(start);
  std::printf("  restored %llu books, %llu files, %llu warnings\n",
              static_cast<unsigned long long>(outcome.restored_books),
              static_cast<unsigned long long>(outcome.restored_files),
              static_cast<unsigned long long>(outcome.warning_count));
  return took;
}

// Returns 2 for missing arguments, 1 when a step fails or a bound is missed, and 0 when both
// restores are within their bounds, so a script can use the exit status.
int run(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s SCRATCH_DIR [BOOKS [SOURCE_KIB]] | --archive ARCHIVE\n",
                 argv[0]);
    return 2;
  }
  const fs::path scratch = argv[1];
  fs::create_directories(scratch);
  fs::path archive;
  if (argc >= 4 && std::string(argv[2]) == "--archive") {
    archive = argv[3];
  } else {
    const int books = argc >= 3 ? std::atoi(argv[2]) : 5000;
    const size_t kib = argc >= 4 ? std::strtoull(argv[3], nullptr, 10) : 200;
    const fs::path source = scratch / "source";
    // The generated uuids are the same in every run, so a library left from an earlier one would
    // already hold these books.
    fs::remove_all(source);
    std::printf("generating %d books of %zu KiB in %s\n", books, kib, source.c_str());
    // The shift turns KiB into bytes: the default 200 becomes 204,800. The connection used for
    // generating is local to the call, so the export below opens its own.
    if (auto st = generate_library(source, books, kib << 10); !st) {
      std::fprintf(stderr, "%s\n", st.error().chain().c_str());
      return 1;
    }
    archive = scratch / "library.zip";
    fs::remove(archive);
    auto conn = db::Connection::open(source / "data.db");
    // A failed open is passed on as the export's error, so the one check below covers both.
    auto exported = conn ? data_export::export_app_data_archive(*conn, source, archive, 1)
                         : tl::unexpected(conn.error());
    if (!exported) {
      std::fprintf(stderr, "export: %s\n", exported.error().chain().c_str());
      return 1;
    }
  }
  std::printf("archive %s, %.1f MiB\n", archive.c_str(),
              static_cast<double>(fs::file_size(archive)) / (1 << 20));

  const fs::path unzipped = scratch / "unzip";
  // unzip asks before it overwrites a file, which would stall the run, so it has to start with an
  // empty directory.
  fs::remove_all(unzipped);
  fs::create_directories(unzipped);
  // The caches are as warm for unzip as for the restores after it.
  auto start = Clock::now();
  const std::string command =
      fmt::format("unzip -q '{}' -d '{}'", archive.string(), unzipped.string());
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "unzip failed\n");
    return 1;
  }
  // The time is taken before the extracted files are deleted, so the deletion does not count.
  const double unzip_s = seconds_since(start);
  fs::remove_all(unzipped);

  const fs::path library = scratch / "restored";
  // This is what makes the first restore one into an empty library. Nothing is removed between the
  // two restores, because the second has to find the books of the first.
  fs::remove_all(library);
  auto first = timed_restore(library, archive, 2);
  if (!first) {
    std::fprintf(stderr, "restore: %s\n", first.error().chain().c_str());
    return 1;
  }
  auto second = timed_restore(library, archive, 3);
  if (!second) {
    std::fprintf(stderr, "second restore: %s\n", second.error().chain().c_str());
    return 1;
  }
  // The peak covers this whole process, including generation and export when they ran here. unzip
  // is a child process and is not counted. Linux gives ru_maxrss in KiB, hence the division by
  // 1024 for MiB.
  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  // The first bound scales with the machine: if unzip takes 10 s, the restore may take 1.5 x 10 +
  // 15 = 30 s. It is inclusive, whereas the second restore must stay strictly below a fixed 20 s.
  const double bound = 1.5 * unzip_s + 15.0;
  std::printf("unzip -q:                  %7.2f s\n", unzip_s);
  std::printf("restore into empty:        %7.2f s (bound %.2f s: %s)\n", *first, bound,
              *first <= bound ? "within" : "OVER");
  std::printf("restore again over it:     %7.2f s (bound 20 s: %s)\n", *second,
              *second < 20.0 ? "within" : "OVER");
  std::printf("peak resident memory:      %7.1f MiB\n", usage.ru_maxrss / 1024.0);
  return *first <= bound && *second < 20.0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) { return run(argc, argv); }
