// The organisation agent's read tools over a generated snapshot of 10,000
// books, 200 folders and 20,000 tag rows: each call walks the whole list,
// so the figure is per call.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "core/services/library_organize/library_read_tools.h"

namespace {

using bq::library_organize::Json;

// Built on the first call and shared by the benchmarks; run_tool asks for it before its loop, so
// the build is not timed.
const bq::library_organize::LibraryOrganizeSnapshot& snapshot() {
  static const auto snap = [] {
    std::vector<bq::db::LibraryBook> books;
    std::vector<bq::db::BookFolder> folders;
    std::vector<bq::db::BookFolderMembership> memberships;
    std::vector<bq::db::BookTag> tags;
    for (int f = 0; f < 200; ++f) {
      bq::db::BookFolder folder;
      folder.uuid = fmt::format("f{:04}", f);
      folder.name = fmt::format("Shelf {}", f);
      folders.push_back(folder);
    }
    for (int i = 0; i < 10000; ++i) {
      bq::db::LibraryBook b;
      b.uuid = fmt::format("b{:05}", i);
      // Each title ends in "Stories" and holds non-ASCII letters, so text handling has to cope
      // with more than ASCII.
      b.title = fmt::format("The Title Number {} of Ünïcode Stories", i);
      b.author = fmt::format("Author {}", i % 700);
      b.publisher = "Publisher";
      b.description = std::string(600, 'd');
      b.source_type = "local";
      books.push_back(b);
      bq::db::BookFolderMembership m;
      m.book_uuid = b.uuid;
      // Books are dealt out in turn, which puts 50 in each of the 200 folders.
      m.folder_uuid = folders[i % 200].uuid;
      memberships.push_back(m);
      // Each book gets two neighbouring tags out of 300, wrapping at the end: book 299 has Tag 299
      // and Tag 0.
      for (int t = 0; t < 2; ++t) {
        bq::db::BookTag tag;
        tag.book_uuid = b.uuid;
        tag.name = fmt::format("Tag {}", (i + t) % 300);
        tag.normalized_name = fmt::format("tag {}", (i + t) % 300);
        tags.push_back(tag);
      }
    }
    return bq::library_organize::build_library_organize_snapshot(books, folders, memberships, tags);
  }();
  return snap;
}

void run_tool(benchmark::State& state, const char* name, const Json& arguments) {
  const auto& snap = snapshot();
  for (auto _ : state) {
    // A new run state for each call keeps one iteration from affecting the next.
    bq::library_organize::LibraryOrganizeRunState run;
    auto answer =
        bq::library_organize::run_library_read_tool(snap, {name, arguments}, run, std::nullopt);
    benchmark::DoNotOptimize(answer);
  }
}

void BM_ListBooksWithQuery(benchmark::State& state) {
  run_tool(state, "library.list_books",
           {{"query", "stories"}, {"limit", 80}, {"include_tags", true}});
}
// No generated field contains "zzzz", so this measures a search that finds nothing.
void BM_ListBooksUnmatchedQuery(benchmark::State& state) {
  run_tool(state, "library.list_books", {{"query", "zzzz"}});
}
// The query is the lower-case beginning of 111 of the 700 author names: 1, 10 to 19 and 100 to
// 199.
void BM_ListAuthors(benchmark::State& state) {
  run_tool(state, "library.list_authors", {{"query", "author 1"}});
}
void BM_ListTags(benchmark::State& state) { run_tool(state, "library.list_tags", Json::object()); }
void BM_GetBookDetails(benchmark::State& state) {
  Json uuids = Json::array();
  // Every hundredth book is requested, b00000 to b07900, so the 80 ids are spread over the list
  // and all of them exist.
  for (int i = 0; i < 80; ++i) uuids.push_back(fmt::format("b{:05}", i * 100));
  run_tool(state, "library.get_book_details", {{"book_uuids", uuids}});
}

BENCHMARK(BM_ListBooksWithQuery)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListBooksUnmatchedQuery)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListAuthors)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListTags)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetBookDetails)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
