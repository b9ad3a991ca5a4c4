// Per-page cost of the library book pages and the shelf page over a generated
// library of 100,000 books (BQ_PAGES_BENCH_BOOKS sets another count, such as
// 1000000). Each benchmark iteration is one page request; the cursor chains
// from page to page and restarts at the first page when the listing ends.
// p50 and p99 of the page times are reported as counters.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_must.h"
#include "core/db/connection.h"
#include "core/db/schema.h"
#include "core/library/queries/book_picker_page.h"
#include "core/library/queries/library_book_pages.h"
#include "core/library/queries/library_order.h"
#include "core/library/queries/library_selection.h"
#include "core/library/queries/library_shelf_page.h"
#include "core/library/queries/reading_timeline_page.h"

namespace bq::library::queries {
namespace {

using domain::LibrarySortField;
using domain::LibrarySortOrder;

constexpr int kDefaultBooks = 100000;
constexpr int kFolders = 50;
// Books numbered 0 to 19 are the pinned ones. They are kept out of the folders, and deep_cursor
// leaves them out of its offset.
constexpr int kPinnedBooks = 20;
constexpr int kAuthors = 3000;
constexpr int kTags = 12;

using bench::die;
using bench::must;

void run(db::Statement& stmt) { must(stmt.run()); }

// The variable is read once, so the build and deep_cursor work with the same count. Text without a
// leading number, zero and negative values give the default, while "1e6" parses as 1. The count is
// not taken from the database, so with a kept file it has to agree with the books in that file.
int book_count() {
  static const int count = [] {
    const char* text = std::getenv("BQ_PAGES_BENCH_BOOKS");
    const int parsed = text ? std::atoi(text) : 0;
    return parsed > 0 ? parsed : kDefaultBooks;
  }();
  return count;
}

// One book in ten is in a folder.
int filed_book_count() { return book_count() / 10; }

// Fills a new database from a fixed seed, so titles, sizes and dates come out alike on each build.
// The folder a book lands in is drawn by SQLite's own random(), which the seed does not reach, so
// folder contents differ between builds.
db::Connection build_library(const std::filesystem::path& file) {
  db::Connection conn = must(db::Connection::open(file));
  // SQLite cannot switch to WAL inside a transaction, so this comes before BEGIN.
  must(conn.exec("PRAGMA journal_mode=WAL"));
  must(db::initialize_library_schema(conn));
  // One transaction holds all the generated rows; without it each insert would be a commit of its
  // own and the build would take far longer.
  must(conn.exec("BEGIN IMMEDIATE"));
  std::mt19937_64 rng(7);
  // The mixed capitals give the NOCASE title order something to fold. Folder names index this list
  // with a literal 27, its present length, so it must not become shorter than that.
  const std::vector<std::string> words = {
      "river", "Stone", "night", "Garden", "silver", "winter", "Echo",  "harbor",  "lantern",
      "Quiet", "ember", "north", "Atlas",  "paper",  "salt",   "Tide",  "orchard", "glass",
      "Wolf",  "amber", "storm", "velvet", "Crown",  "hollow", "ivory", "meadow",  "Signal"};
  auto book = must(conn.prepare(
      "INSERT INTO books(uuid, title, path, author, size, is_pinned, added_at, updated_at) "
      "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)"));
  auto stats =
      must(conn.prepare("INSERT INTO book_stats(book_uuid, last_read_at, finished_at, updated_at) "
                        "VALUES(?1, ?2, ?3, ?4)"));
  auto tag = must(conn.prepare(
      "INSERT INTO book_tags(uuid, book_uuid, name, normalized_name, created_at, updated_at) "
      "VALUES(?1, ?2, ?3, lower(?3), 1, 1)"));
  for (int i = 0; i < book_count(); ++i) {
    // The random prefix scatters uuid order away from insertion order, and the book number in the
    // last group keeps uuids unique when two prefixes collide: book 255 ends in 0000000000ff.
    const std::string uuid = fmt::format("{:08x}-0000-4000-8000-{:012x}", rng() & 0xffffffff, i);
    // Two draws stand in one argument list, whose evaluation order C++ leaves open, so another
    // compiler may swap the two words. The number of draws is the same either way, so later values
    // are unaffected. Titles can repeat, which is why an order by title needs further keys.
    const std::string title =
        fmt::format("{} {} {}", words[rng() % words.size()], words[rng() % words.size()], i % 997);
    std::optional<std::string> author;
    // About one book in ten gets no author, so the author order also has missing values to place.
    // The second draw happens only for books with an author.
    if (rng() % 10 != 0) author = fmt::format("Author {}", rng() % kAuthors);
    // Falls between 1600000000 and 1699999999, and serves as both added_at and updated_at.
    const int64_t added = 1600000000 + static_cast<int64_t>(rng() % 100000000);
    book.bind_all(uuid, title, fmt::format("books/{}.epub", uuid), author,
                  static_cast<int64_t>(rng() % 50000000), i < kPinnedBooks, added, added);
    run(book);
    // SQLite refuses new bindings on a statement that has been stepped and not reset, so the reset
    // has to come before the next book is bound.
    must(book.reset());
    // About six books in ten get a stats row, and one in five of those, some 12% of the library,
    // is finished. The others have no row at all, so a reading order must cope with books that
    // lack one.
    if (rng() % 10 < 6) {
      const int64_t read = added + static_cast<int64_t>(rng() % 10000000);
      std::optional<int64_t> finished;
      if (rng() % 5 == 0) finished = read + 100;
      stats.bind_all(uuid, read, finished, read);
      run(stats);
      must(stats.reset());
    }
    // A book gets one tag at most, so the book number is enough to make the tag's uuid unique.
    if (rng() % 10 < 3) {
      tag.bind_all(fmt::format("tag-{}", i), uuid, fmt::format("Tag {}", rng() % kTags));
      run(tag);
      must(tag.reset());
    }
  }
  auto folder = must(conn.prepare(
      "INSERT INTO book_folders(uuid, name, created_at, updated_at) VALUES(?1, ?2, ?3, ?3)"));
  for (int f = 0; f < kFolders; ++f) {
    // With 50 folders and 27 words, names repeat from folder 27 on: folders 0 and 27 are both
    // "river shelf". The three-digit uuid tells them apart, and the membership insert below
    // rebuilds it with printf, so the two formats must stay the same.
    folder.bind_all(fmt::format("folder-{:03}", f), fmt::format("{} shelf", words[f % 27]),
                    1600000000 + f * 1000);
    run(folder);
    must(folder.reset());
  }
  // Files the first tenth of the unpinned books by uuid, which is a scattered choice because of
  // the random prefixes. At 100,000 books that is 10,000 memberships, about 200 to a folder.
  must(conn.exec(
      fmt::format("INSERT INTO book_folder_memberships(book_uuid, folder_uuid, updated_at) "
                  "SELECT uuid, printf('folder-%03d', abs(random()) % {}), 1 FROM books "
                  "WHERE is_pinned = 0 ORDER BY uuid LIMIT {}",
                  kFolders, filed_book_count())));
  must(conn.exec("COMMIT"));
  must(ensure_library_manual_order(conn));
  // Collects the statistics the query planner chooses indexes by. It has to follow the load, or
  // they would describe empty tables.
  must(conn.exec("ANALYZE"));
  conn.set_default_transaction_kind(db::TransactionKind::kImmediate);
  return conn;
}

db::Connection open_library() {
  if (const char* kept = std::getenv("BQ_PAGES_BENCH_DB")) {
    // Existence is the only test: a file that is there is used with the rows it has, and a missing
    // one is built at that path and left in place afterwards.
    if (!std::filesystem::exists(kept)) return build_library(kept);
    db::Connection existing = must(db::Connection::open(kept));
    // A file kept from an older build gets the tables it lacks, as the
    // program's start would add them.
    const auto start = std::chrono::steady_clock::now();
    must(db::initialize_library_schema(existing));
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    fmt::print(stderr, "library_pages_bench: schema brought up to date in {:.0f} ms\n",
               took.count() * 1000.0);
    existing.set_default_transaction_kind(db::TransactionKind::kImmediate);
    return existing;
  }
  // Static, so that the exit handler below can name it without a capture.
  static const std::filesystem::path dir = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "bq-pages-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in the string's own buffer, so afterwards pattern holds the name
    // of the directory it created.
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    return std::filesystem::path(pattern);
  }();
  // Registered after dir is complete and before the connection in library() is, and exit work runs
  // in reverse: the connection closes first, then the directory is removed, then dir itself is
  // destroyed.
  std::atexit([] { std::filesystem::remove_all(dir); });
  return build_library(dir / "data.db");
}

// BQ_PAGES_BENCH_DB names a database file to keep (and reuse when it
// exists) for looking at query plans; otherwise a temporary one is built.
// The first statement on a connection reads the schema; that happens here,
// once, rather than inside the first timed page.
// BQ_PAGES_BENCH_CACHE_KIB sets the page cache, to compare with SQLite's
// default of 2 MiB; BQ_PAGES_BENCH_MMAP_MIB maps that much of the file, to
// compare with reading its pages through the page cache.
db::Connection& library() {
  static db::Connection conn = [] {
    db::Connection opened = open_library();
    if (const char* kib = std::getenv("BQ_PAGES_BENCH_CACHE_KIB")) {
      // A negative cache_size counts KiB, while a positive one would count pages: 8192 here asks
      // for 8 MiB.
      must(opened.exec(fmt::format("PRAGMA cache_size = -{}", std::atoll(kib))));
    }
    if (const char* mib = std::getenv("BQ_PAGES_BENCH_MMAP_MIB")) {
      // mmap_size is in bytes, so 256 becomes 268435456.
      must(opened.exec(fmt::format("PRAGMA mmap_size = {}", std::atoll(mib) * 1048576)));
    }
    must(opened.exec("SELECT 1 FROM books LIMIT 1"));
    return opened;
  }();
  return conn;
}

// BQ_PAGES_BENCH_TRACE=1 prints the statements of the second page of each
// case with their time, virtual machine steps and page cache misses, and the
// time of the page outside them (preparing statements, building records).
class PageTrace {
 public:
  // SQLite keeps the raw pointer to this object until the destructor clears the callback, so the
  // object must stay at one address; the deleted copy operations see to that.
  explicit PageTrace(sqlite3* db) : db_(db) {
    sqlite3_trace_v2(db_, SQLITE_TRACE_STMT | SQLITE_TRACE_PROFILE, &PageTrace::callback, this);
    last_misses_ = misses();
  }
  ~PageTrace() { sqlite3_trace_v2(db_, 0, nullptr, nullptr); }
  PageTrace(const PageTrace&) = delete;
  PageTrace& operator=(const PageTrace&) = delete;

  // The page time includes the tracer's own formatting, which is not part of the statement time.
  // The misses run from construction to this call, so they can exceed the sum of the lines.
  void print(std::string_view name, double page_ms) const {
    fmt::print(stderr, "{}: {:.3f} ms, statements {:.3f} ms, {} cache misses\n", name, page_ms,
               statement_ns_ / 1e6, misses() - first_misses_);
    for (const std::string& line : lines_) fmt::print(stderr, "  {}\n", line);
  }

 private:
  int misses() const {
    int current = 0;
    int highest = 0;
    // The final 0 leaves the connection's counter running, so callers work with differences
    // between two readings.
    sqlite3_db_status(db_, SQLITE_DBSTATUS_CACHE_MISS, &current, &highest, 0);
    return current;
  }

  // SQLite reports statement times in whole milliseconds here, so the start
  // of each statement is taken when it begins.
  static int callback(unsigned kind, void* self, void* stmt, void*) {
    auto* trace = static_cast<PageTrace*>(self);
    auto* s = static_cast<sqlite3_stmt*>(stmt);
    const auto now_time = std::chrono::steady_clock::now();
    if (kind == SQLITE_TRACE_STMT) {
      // SQLite may send this event again within one run, as when a trigger starts. emplace keeps
      // the entry already there, so the time still counts from the first start.
      trace->started_.emplace(s, now_time);
      return 0;
    }
    const auto started = trace->started_.find(s);
    // A statement that began before tracing was switched on has no start time and is left out.
    if (started == trace->started_.end()) return 0;
    const int64_t took =
        std::chrono::duration_cast<std::chrono::nanoseconds>(now_time - started->second).count();
    // Without the erase, the next run of the same prepared statement would keep this run's start,
    // since emplace does not overwrite.
    trace->started_.erase(started);
    const int now = trace->misses();
    std::string sql = sqlite3_sql(s) ? sqlite3_sql(s) : "";
    if (sql.size() > 160) sql = sql.substr(0, 160) + "...";
    // The 1 passed to sqlite3_stmt_status zeroes the step count after reading, so a reused
    // statement shows the steps since its last line rather than a running total.
    trace->lines_.push_back(fmt::format("{:8.3f} ms {:7} steps {:5} misses  {}", took / 1e6,
                                        sqlite3_stmt_status(s, SQLITE_STMTSTATUS_VM_STEP, 1),
                                        now - trace->last_misses_, sql));
    // Misses between two statements are thereby charged to the one that finishes next.
    trace->last_misses_ = now;
    // The span runs from first step to finish, so work the caller does between rows counts as
    // statement time.
    trace->statement_ns_ += took;
    return 0;
  }

  sqlite3* db_;
  // The initializer calls misses(), which reads db_, so db_ has to stay declared before this
  // member.
  int first_misses_ = misses();
  int last_misses_ = 0;
  int64_t statement_ns_ = 0;
  std::map<sqlite3_stmt*, std::chrono::steady_clock::time_point> started_;
  std::vector<std::string> lines_;
};

// Only the presence of the variable counts; a value of 0 turns tracing on as well.
bool tracing() {
  static const bool on = std::getenv("BQ_PAGES_BENCH_TRACE") != nullptr;
  return on;
}

// An empty next_cursor marks the end of a listing, and passing it on asks for the first page
// again. Cases that do not page leave it empty.
struct PageResult {
  std::optional<std::string> next_cursor;
  size_t items = 0;
};
using PageFn = std::function<PageResult(const std::optional<std::string>&)>;

// Sorts the caller's vector in place. A percentile is the element at q times the count, capped at
// the last: with 100 pages p50 is the 51st smallest time, and p99 is index 99, the same value as
// max_ms. The items counter is a total over all pages.
void report(benchmark::State& state, std::vector<double>& millis, size_t items) {
  // With no times, size() - 1 below would wrap around and back() would have no element.
  if (millis.empty()) return;
  std::sort(millis.begin(), millis.end());
  const auto at = [&](double q) {
    return millis[std::min(millis.size() - 1, static_cast<size_t>(q * millis.size()))];
  };
  state.counters["p50_ms"] = at(0.50);
  state.counters["p99_ms"] = at(0.99);
  state.counters["max_ms"] = millis.back();
  state.counters["items"] = static_cast<double>(items);
}

void page_through(benchmark::State& state, const PageFn& page,
                  std::optional<std::string> cursor = std::nullopt) {
  // Opens or builds the database before the loop, so that the first page time does not contain it.
  library();
  std::vector<double> millis;
  size_t items = 0;
  for (auto _ : state) {
    std::optional<PageTrace> trace;
    // One time recorded means this is the second iteration. The trace lives inside the loop body,
    // so it is detached before the third page.
    if (tracing() && millis.size() == 1) trace.emplace(library().raw());
    const auto start = std::chrono::steady_clock::now();
    PageResult result = page(cursor);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (trace) trace->print("second page", took.count() * 1000.0);
    // The registrations use manual time, so this value is what the benchmark reports; setting up
    // and printing the trace stay outside it.
    state.SetIterationTime(took.count());
    millis.push_back(took.count() * 1000.0);
    items += result.items;
    cursor = std::move(result.next_cursor);
  }
  report(state, millis, items);
}

PageResult book_page(LibrarySortField field, LibrarySortOrder order,
                     const std::optional<std::string>& cursor) {
  LibraryBookPage page = must(get_library_book_page(library(), field, order, cursor));
  return {std::move(page.next_cursor), page.items.size()};
}

PageResult shelf_page(LibrarySortField field, LibrarySortOrder order,
                      const std::optional<std::string>& cursor) {
  ShelfEntryPage page = must(get_library_shelf_page(library(), field, order, cursor, std::nullopt));
  return {std::move(page.next_cursor), page.entries.size()};
}

// A fixed count makes each run of a case walk the same number of pages, instead of letting the
// library choose one from the speed.
constexpr int kPagesPerCase = 100;

// A cursor that starts the listing nine tenths of the way into the unpinned
// books (90,000 deep at 100,000 books), to show that a page costs the same
// however far the front end has scrolled.
std::string deep_cursor(LibrarySortField field, LibrarySortOrder order) {
  const std::string_view dir = order == LibrarySortOrder::kAscending ? "ASC" : "DESC";
  // Any field other than kTitle is taken as size, so callers may pass only these two.
  const std::string key = field == LibrarySortField::kTitle ? "title COLLATE NOCASE" : "size";
  db::Connection& conn = library();
  auto uuid = must(db::query_optional<std::string>(
      conn,
      fmt::format("SELECT uuid FROM books WHERE is_pinned = 0 ORDER BY {0} {1}, added_at {1}, "
                  "uuid {1} LIMIT 1 OFFSET {2}",
                  key, dir, book_count() / 10 * 9),
      &db::Statement::text));
  // At 100,000 books the offset is 90,000 among 99,980 unpinned ones. Very small libraries can run
  // out: 200 books give offset 180 with just 180 unpinned rows, and no row is found. Any count
  // above 200 has one.
  if (!uuid) std::abort();
  return encode_library_page_cursor(LibraryPageCursor{
      field, order, *uuid, must(library_projection_revision(conn, field)), std::nullopt});
}

// Only registers the cases. The database is opened inside the lambdas, so listing the benchmarks
// builds nothing.
void register_all() {
  for (auto field :
       {LibrarySortField::kRecentRead, LibrarySortField::kAddedTime, LibrarySortField::kTitle,
        LibrarySortField::kAuthor, LibrarySortField::kSize, LibrarySortField::kManual}) {
    for (auto order : {LibrarySortOrder::kAscending, LibrarySortOrder::kDescending}) {
      const std::string suffix = fmt::format("{}/{}", domain::library_sort_field_name(field),
                                             domain::library_sort_order_name(order));
      // The lambdas run long after these loops have ended, so field and order are captured by
      // value.
      benchmark::RegisterBenchmark(("BookPage/" + suffix).c_str(),
                                   [=](benchmark::State& state) {
                                     page_through(state, [=](const auto& cursor) {
                                       return book_page(field, order, cursor);
                                     });
                                   })
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond)
          ->Iterations(kPagesPerCase);
      benchmark::RegisterBenchmark(("ShelfPage/" + suffix).c_str(),
                                   [=](benchmark::State& state) {
                                     page_through(state, [=](const auto& cursor) {
                                       return shelf_page(field, order, cursor);
                                     });
                                   })
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond)
          ->Iterations(kPagesPerCase);
      // The first page again and again: the one the library window opens
      // with, and in most orders the one that holds the folders and their
      // previews.
      benchmark::RegisterBenchmark(("ShelfFirstPage/" + suffix).c_str(),
                                   [=](benchmark::State& state) {
                                     page_through(state, [=](const auto&) {
                                       return shelf_page(field, order, std::nullopt);
                                     });
                                   })
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond)
          ->Iterations(kPagesPerCase);
    }
  }
  for (auto field : {LibrarySortField::kTitle, LibrarySortField::kSize}) {
    for (auto order : {LibrarySortOrder::kAscending, LibrarySortOrder::kDescending}) {
      benchmark::RegisterBenchmark(
          fmt::format("BookPageDeep/{}/{}", domain::library_sort_field_name(field),
                      domain::library_sort_order_name(order))
              .c_str(),
          [=](benchmark::State& state) {
            // The starting cursor is worked out before page_through begins, so its deep OFFSET
            // query is not timed. If the listing ends, paging goes on from the first page, not
            // from this cursor.
            page_through(
                state, [=](const auto& cursor) { return book_page(field, order, cursor); },
                deep_cursor(field, order));
          })
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond)
          ->Iterations(kPagesPerCase);
    }
  }
  // The folder summaries that every shelf page in a field order computes.
  for (auto field : {LibrarySortField::kTitle, LibrarySortField::kManual}) {
    benchmark::RegisterBenchmark(
        fmt::format("FolderSummaries/{}", domain::library_sort_field_name(field)).c_str(),
        [=](benchmark::State& state) {
          page_through(state, [=](const auto&) {
            auto summaries =
                must(get_book_folder_summaries(library(), field, LibrarySortOrder::kAscending));
            return PageResult{std::nullopt, summaries.size()};
          });
        })
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(kPagesPerCase);
  }
  // The projection revision alone: its statements run on every page.
  for (auto field :
       {LibrarySortField::kRecentRead, LibrarySortField::kTitle, LibrarySortField::kManual}) {
    benchmark::RegisterBenchmark(
        fmt::format("Revision/{}", domain::library_sort_field_name(field)).c_str(),
        [=](benchmark::State& state) {
          page_through(state, [=](const auto&) {
            must(library_projection_revision(library(), field));
            return PageResult{};
          });
        })
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(kPagesPerCase);
  }
  benchmark::RegisterBenchmark(
      "PickerPage/blank",
      [](benchmark::State& state) {
        page_through(state, [](const auto& cursor) {
          LibraryBookPage page = must(get_book_picker_page(library(), "", cursor));
          return PageResult{std::move(page.next_cursor), page.items.size()};
        });
      })
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond)
      ->Iterations(kPagesPerCase);
  // "river" is one of the generated title words. A title draws two of 27, so about 7.3% of them
  // contain it, some 7,300 of 100,000; dropping the word from the list would leave this case
  // without matching titles.
  benchmark::RegisterBenchmark(
      "PickerPage/river",
      [](benchmark::State& state) {
        page_through(state, [](const auto& cursor) {
          LibraryBookPage page = must(get_book_picker_page(library(), "river", cursor));
          return PageResult{std::move(page.next_cursor), page.items.size()};
        });
      })
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond)
      ->Iterations(kPagesPerCase);
  benchmark::RegisterBenchmark(
      "TimelinePage",
      [](benchmark::State& state) {
        page_through(state, [](const auto& cursor) {
          LibraryBookPage page = must(get_reading_timeline_page(library(), cursor));
          return PageResult{std::move(page.next_cursor), page.items.size()};
        });
      })
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond)
      ->Iterations(kPagesPerCase);
}

}  // namespace
}  // namespace bq::library::queries

int main(int argc, char** argv) {
  // Registration has to come before RunSpecifiedBenchmarks, which runs what is registered by then.
  bq::library::queries::register_all();
  benchmark::Initialize(&argc, argv);
  // Initialize removes the flags it knows from argv, so anything left is a mistyped option, and
  // the program ends before a library is built.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
