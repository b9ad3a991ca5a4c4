// Applying pulled pages to a library database, as a sync run does after a
// pull: 10,000 notes through the notes page operation and 50,000 highlights
// (over 100 books) through the structured page operation, each page one
// transaction with its reading-profile refresh. Prints records per second.
//   bq_sync_apply_bench [NOTES] [HIGHLIGHTS] [PAGE]   (default 10000 50000 1000)
#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/db/connection.h"
#include "core/db/schema.h"
#include "core/sync/apply/scope_pages.h"

namespace fs = std::filesystem;
using namespace bq;
using Clock = std::chrono::steady_clock;

namespace {

// Times how fast pages of generated records go into a fresh database in a temporary directory. The
// books are inserted first, before the clock starts, because the generated notes and highlights
// refer to them by uuid. Notes are then applied page by page, followed by highlights, on the same
// connection, and each phase is timed by itself. A failed call or a page that applies fewer
// records than it holds ends the process with a message, so a printed rate stands for records that
// were really applied.
constexpr int kBooks = 100;

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "bq_sync_apply_bench: %s\n", message.c_str());
  std::exit(1);
}

// Unwraps a result or ends the process with its message. The overload for Status does the same
// where there is no value to hand back.
template <class T>
T must(Result<T> r) {
  if (!r) die(r.error().message);
  return std::move(*r);
}
void must(Status s) {
  if (!s) die(s.error().message);
}

// The index is padded to the twelve digits of the last uuid group, so 7 ends in 000000000007.
// Books, notes and highlights start with different digits, which keeps their uuids apart.
std::string book_uuid(int i) { return fmt::format("00000000-0000-4000-8000-{:012}", i); }

domain::CloudNoteEntry note(int i) {
  domain::CloudNoteEntry n;
  n.uuid = fmt::format("10000000-0000-4000-8000-{:012}", i);
  n.title = fmt::format("Note {}", i);
  n.content =
      fmt::format("A pulled note about chapter {} and what it argued, number {}.", i % 40, i);
  n.note_type = "note";
  // Must stay within the seeded books: note 142 belongs to book 42.
  n.related_book_uuid = book_uuid(i % kBooks);
  n.created_at = 1000 + i;
  n.updated_at = 2000 + i;
  n.device_id = "bench-device";
  return n;
}

domain::CloudHighlightEntry highlight(int i) {
  domain::CloudHighlightEntry h;
  h.uuid = fmt::format("20000000-0000-4000-8000-{:012}", i);
  h.book_uuid = book_uuid(i % kBooks);
  h.source_type = "reader";
  // Highlights of one book are kBooks apart, so the first number differs between them and no two
  // share a range. Highlight 250 is in book 50 and gets 2 + 250 / 100 = 4 and an end offset of 10
  // + 250 % 50 = 10.
  h.cfi_range = fmt::format("epubcfi(/6/{}!/4/2,/1:0,/1:{})", 2 + i / kBooks, 10 + i % 50);
  h.text = fmt::format("A highlighted passage worth keeping, number {}.", i);
  h.color = "yellow";
  h.created_at = 1000 + i;
  h.updated_at = 2000 + i;
  h.device_id = "bench-device";
  return h;
}

void report(std::string_view what, int records, Clock::duration elapsed) {
  const double seconds = std::chrono::duration<double>(elapsed).count();
  std::printf("%-22s %7d records %8.2f s %9.0f records/s\n", std::string(what).c_str(), records,
              seconds, records / seconds);
}

}  // namespace

int main(int argc, char** argv) {
  const int notes = argc > 1 ? std::atoi(argv[1]) : 10000;
  const int highlights = argc > 2 ? std::atoi(argv[2]) : 50000;
  const int page = argc > 3 ? std::atoi(argv[3]) : 1000;

  std::string tmpl = (fs::temp_directory_path() / "bq_sync_apply_bench_XXXXXX").string();
  // mkdtemp replaces the X characters in place, so it needs a writable buffer, and the path may be
  // read from it only afterwards.
  if (!mkdtemp(tmpl.data())) return 1;
  const fs::path dir = tmpl;
  {
    // The connection lives in this inner block so that it is closed before the directory is
    // removed.
    db::Connection conn = must(db::Connection::open(dir / "data.db"));
    must(db::initialize_library_schema(conn));
    must(db::set_wal_journal_mode(conn));
    must(conn.set_busy_timeout_ms(5000));
    // Immediate transactions take SQLite's write lock when they begin, not at their first write.
    conn.set_default_transaction_kind(db::TransactionKind::kImmediate);
    for (int b = 0; b < kBooks; ++b) {
      auto stmt = must(conn.prepare(
          "INSERT INTO books (uuid, title, path, added_at, updated_at) VALUES (?1, ?2, ?3, 1, 1)"));
      stmt.bind_all(book_uuid(b), fmt::format("Book {}", b), fmt::format("books/{}.epub", b));
      must(stmt.run());
    }

    auto start = Clock::now();
    for (int i = 0; i < notes; i += page) {
      domain::NotesScopeEntries entries;
      // The last page may be short: 2500 notes with a page of 1000 give pages of 1000, 1000 and
      // 500. Building the entries happens inside the timed span.
      for (int j = i; j < std::min(notes, i + page); ++j) entries.notes.push_back(note(j));
      auto summary = must(sync::apply::apply_notes_page(conn, entries, false, 5000));
      if (summary.applied_notes != static_cast<int64_t>(entries.notes.size())) {
        die(fmt::format("applied {} of {} notes", summary.applied_notes, entries.notes.size()));
      }
    }
    report("notes", notes, Clock::now() - start);

    // The clock is restarted so the highlight rate leaves out the notes phase.
    start = Clock::now();
    for (int i = 0; i < highlights; i += page) {
      domain::StructuredScopeEntries entries;
      for (int j = i; j < std::min(highlights, i + page); ++j) {
        entries.highlights.push_back(highlight(j));
      }
      auto summary = must(sync::apply::apply_structured_page(conn, entries, false, 5000));
      if (summary.applied_highlights != static_cast<int64_t>(entries.highlights.size())) {
        die(fmt::format("applied {} of {} highlights", summary.applied_highlights,
                        entries.highlights.size()));
      }
    }
    report("highlights", highlights, Clock::now() - start);
    const auto evidence = must(db::query_optional<int64_t>(
        conn, "SELECT COUNT(*) FROM user_profile_evidence WHERE active = 1",
        &db::Statement::integer));
    std::printf("active profile evidence rows: %lld\n",
                static_cast<long long>(evidence.value_or(0)));
  }
  fs::remove_all(dir);
  return 0;
}
