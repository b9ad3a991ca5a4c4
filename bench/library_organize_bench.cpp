// Library organisation over a generated library of 10,000 books with 50
// folders: the snapshot read that a run or an apply starts from, the merge
// of a 200-change proposal, and the apply of 200 confirmed changes (which
// runs on the UI thread under the main lock). Each apply iteration starts
// from a fresh copy of the library file, copied outside the timing.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_must.h"
#include "core/db/connection.h"
#include "core/db/schema.h"
#include "core/services/library_organize/library_apply.h"
#include "core/services/library_organize/library_snapshot.h"
#include "core/services/library_organize/proposal_merge.h"

namespace bq::library_organize {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr int kBooks = 10000;
constexpr int kFolders = 50;

using bench::die;
using bench::must;

// The last group alone makes the id unique; the multiplier spreads the first group, so ids of
// neighbouring books don't share a long prefix. Book 1 is 00001eef-0000-4000-8000-000000000001.
std::string book_uuid(int i) { return fmt::format("{:08x}-0000-4000-8000-{:012x}", i * 7919, i); }

// The process id in the name keeps simultaneous runs apart. The app subdirectory is the one handed
// to the apply benchmark.
const fs::path& work_dir() {
  static const fs::path dir = [] {
    auto d = fs::temp_directory_path() / fmt::format("bq-organize-bench-{}", ::getpid());
    fs::create_directories(d / "app");
    return d;
  }();
  return dir;
}

// The template library, built once.
const fs::path& template_file() {
  static const fs::path file = [] {
    const fs::path path = work_dir() / "template.db";
    db::Connection conn = must(db::Connection::open(path));
    must(db::initialize_library_schema(conn));
    // One transaction around all the inserts spares SQLite a commit for each row.
    must(conn.exec("BEGIN IMMEDIATE"));
    std::mt19937_64 rng(11);
    auto book = must(
        conn.prepare("INSERT INTO books(uuid, title, path, author, size, added_at, updated_at) "
                     "VALUES(?1, ?2, ?3, ?4, 0, ?5, ?5)"));
    auto tag = must(conn.prepare(
        "INSERT INTO book_tags(uuid, book_uuid, name, normalized_name, created_at, updated_at) "
        "VALUES(?1, ?2, ?3, lower(?3), 1, 1)"));
    for (int i = 0; i < kBooks; ++i) {
      // Parameter 5 fills both added_at and updated_at. The value is 1600000000 plus the book
      // index, and the folder memberships below are derived from it.
      book.bind_all(book_uuid(i), fmt::format("Title {}", i), fmt::format("books/{}.epub", i),
                    fmt::format("Author {}", rng() % 2000), 1600000000 + i);
      must(book.run());
      // SQLite needs a statement to be reset before new values can be bound to it.
      must(book.reset());
      // Every third book is tagged, 3,334 in all. As i is a multiple of 3 here, i % 12 yields only
      // the names Tag 0, 3, 6 and 9.
      if (i % 3 == 0) {
        tag.bind_all(fmt::format("tag-{}", i), book_uuid(i), fmt::format("Tag {}", i % 12));
        must(tag.run());
        must(tag.reset());
      }
    }
    for (int f = 0; f < kFolders; ++f) {
      must(conn.exec(fmt::format(
          "INSERT INTO book_folders(uuid, name, created_at, updated_at) VALUES('folder-{:03}', "
          "'Shelf {}', 1, 1)",
          f, f)));
    }
    // 1600000000 is divisible by both 4 and 50, so the remainders are those of the book index:
    // book 52 goes to folder-002. Every fourth book is placed, 2,500 in all, and because their
    // indexes are even only the 25 even-numbered folders receive books, 100 each.
    must(conn.exec(fmt::format(
        "INSERT INTO book_folder_memberships(book_uuid, folder_uuid, updated_at) SELECT uuid, "
        "printf('folder-%03d', added_at % {}), 1 FROM books WHERE added_at % 4 = 0",
        kFolders)));
    must(conn.exec("COMMIT"));
    return path;
  }();
  return file;
}

// The copy has one fixed path, so a connection from an earlier call must be gone before the next
// call replaces the file.
db::Connection fresh_library() {
  const fs::path copy = work_dir() / "apply.db";
  fs::remove(copy);
  // A write-ahead log left by the previous copy doesn't belong to the new file and must not be
  // found beside it when SQLite opens it.
  fs::remove(work_dir() / "apply.db-wal");
  fs::copy_file(template_file(), copy);
  auto conn = must(db::Connection::open(copy));
  // Immediate transactions take the write lock when they begin, not at their first write.
  conn.set_default_transaction_kind(db::TransactionKind::kImmediate);
  return conn;
}

// 200 proposals the model might make: metadata updates, moves by name, tag
// additions, creations and renames of folders, author renames, deletions.
json proposal() {
  // The groups add up to 200: 10 author renames, 50 metadata updates, 20 new folders, 50 moves, 50
  // tags, 10 folder renames and 10 deletions.
  json changes = json::array();
  for (int i = 0; i < 10; ++i) {
    changes.push_back({{"kind", "rename_author"},
                       {"old_name", fmt::format("Author {}", i * 37)},
                       {"new_name", fmt::format("Renamed author {}", i)}});
  }
  for (int i = 0; i < 50; ++i) {
    changes.push_back({{"kind", "update_book_metadata"},
                       {"book_uuid", book_uuid(i * 5 + 1)},
                       {"metadata_patch", {{"title", fmt::format("Better title {}", i)}}}});
  }
  for (int i = 0; i < 20; ++i) {
    changes.push_back({{"kind", "create_folder"}, {"folder_name", fmt::format("Topic {}", i)}});
  }
  for (int i = 0; i < 50; ++i) {
    // The moves name their target folder, and i % 20 keeps to the Topic folders created by the
    // group before.
    changes.push_back({{"kind", "move_book_to_folder"},
                       {"book_uuid", book_uuid(i * 7 + 2)},
                       {"to_folder_name", fmt::format("Topic {}", i % 20)}});
  }
  for (int i = 0; i < 50; ++i) {
    changes.push_back(
        {{"kind", "add_book_tag"}, {"book_uuid", book_uuid(i * 11 + 3)}, {"tag", "Organised"}});
  }
  for (int i = 0; i < 10; ++i) {
    changes.push_back({{"kind", "rename_folder"},
                       {"folder_uuid", fmt::format("folder-{:03}", i)},
                       {"new_name", fmt::format("Renamed shelf {}", i)}});
  }
  for (int i = 0; i < 10; ++i) {
    // Books 9000 to 9009 lie beyond those used above, whose highest index is 542, so no book is
    // both edited and deleted.
    changes.push_back({{"kind", "delete_book"}, {"book_uuid", book_uuid(9000 + i)}});
  }
  return json{{"changes", std::move(changes)}};
}

void BM_Snapshot(benchmark::State& state) {
  auto conn = fresh_library();
  for (auto _ : state) {
    auto snapshot = must(library::books::library_organize_snapshot(conn));
    benchmark::DoNotOptimize(snapshot.books.size());
  }
}
BENCHMARK(BM_Snapshot)->Unit(benchmark::kMillisecond);

void BM_Merge200(benchmark::State& state) {
  auto conn = fresh_library();
  const auto snapshot = must(library::books::library_organize_snapshot(conn));
  const json arguments = proposal();
  for (auto _ : state) {
    // Each iteration merges into an empty state; a reused one would already hold the candidate of
    // the previous merge.
    LibraryOrganizeProposalState proposal_state;
    auto result = must(merge_library_organize_proposal(proposal_state, "p", snapshot, arguments));
    // A rejected proposal would time something other than a full merge, so the bench stops instead
    // of reporting it.
    if (!result["accepted"].get<bool>()) die(Error("the bench proposal was not accepted"));
    benchmark::DoNotOptimize(proposal_state.candidate->changes.size());
  }
}
BENCHMARK(BM_Merge200)->Unit(benchmark::kMillisecond);

void BM_Apply200(benchmark::State& state) {
  std::vector<LibraryOrganizeChangePreview> changes;
  {
    // The preparation has its own block so that this connection is closed before the loop replaces
    // apply.db. The changes are copied out because the proposal state ends with the block too.
    auto conn = fresh_library();
    const auto snapshot = must(library::books::library_organize_snapshot(conn));
    LibraryOrganizeProposalState proposal_state;
    must(merge_library_organize_proposal(proposal_state, "p", snapshot, proposal()));
    changes = proposal_state.candidate->changes;
  }
  books::NoSearchDocuments search;
  uint64_t applied = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto conn = fresh_library();
    // The request gets its own copy of the changes, since it is moved into the apply and the next
    // iteration needs them again.
    LibraryOrganizeApplyRequest request{changes, {}};
    // The clock function returns a constant, so each iteration applies the changes with the same
    // time.
    LibraryOrganizeApplyInputs inputs{conn, search, work_dir() / "app", run_metadata_tool,
                                      [] { return int64_t{1700000000}; }};
    state.ResumeTiming();
    auto outcome = must(apply_library_organize_changes(inputs, std::move(request), true));
    // Keeps the count of the last iteration; each one starts from the same library and the same
    // changes.
    applied = outcome.applied_count;
  }
  state.counters["applied"] = static_cast<double>(applied);
}
BENCHMARK(BM_Apply200)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace bq::library_organize

BENCHMARK_MAIN();
