// Page times of the ask-book store and the research tools' times on a large
// book. A generated library holds 10,000 threads, one of them with 1,000
// messages; each iteration is one page request, the cursor chaining from page
// to page and restarting at the first page when the listing ends. The
// research benchmarks index a generated book of about 5 MB and time one
// outline page, one search and one passage read through the research tool
// executor. p50 and p99 are reported as counters.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "core/ai/research/research_tools.h"
#include "core/ai/research/search_index_text_provider.h"
#include "bench/bench_must.h"
#include "core/db/connection.h"
#include "core/db/schema.h"
#include "core/library/ask_book/ask_book_pages.h"
#include "core/search/index_operations.h"
#include "core/services/search/book_index_documents.h"

namespace bq {
namespace {

using bench::die;
using bench::must;

// The directory is made at the first call, and the database and the search index both go into it.
// mkdtemp writes the final name over the X's, so the pattern has to be a writable array.
std::filesystem::path scratch() {
  static const std::filesystem::path dir = [] {
    char pattern[] = "/tmp/bq-ask-book-bench-XXXXXX";
    if (!::mkdtemp(pattern)) std::exit(1);
    return std::filesystem::path(pattern);
  }();
  return dir;
}

// The first caller pays for filling the library; the benchmarks fetch the connection before their
// loops, so that cost stays out of the samples.
db::Connection& library() {
  static db::Connection conn = [] {
    db::Connection c = must(db::Connection::open(scratch() / "data.db"));
    must(c.exec("PRAGMA journal_mode=WAL"));
    must(db::initialize_library_schema(c));
    // Even threads belong to book b1, which gives it 5,000 of them. 7919 shares no factor with
    // 10000, so the threads get distinct updated_at values in scattered order: offsets 0, 7919,
    // 5838 for i = 0, 1, 2. Insertion order therefore does not match order by update time.
    must(c.exec(
        "WITH RECURSIVE k(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM k WHERE i < 9999) "
        "INSERT INTO ask_book_threads (uuid, title, summary, related_book_uuid, context_json, "
        "created_at, updated_at) SELECT printf('t%05d', i), 'Thread ' || i, '', "
        "CASE WHEN i % 2 = 0 THEN 'b1' ELSE NULL END, '{}', 1700000000 + i, "
        "1700000000 + (i * 7919) % 10000 FROM k"));
    // Thread t00000 gets all the messages, with sort_order running from 0 to 999 without ties.
    must(c.exec(
        "WITH RECURSIVE k(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM k WHERE i < 999) "
        "INSERT INTO ask_book_messages (message_uuid, thread_uuid, role, content, payload_json, "
        "sort_order, created_at, updated_at) SELECT printf('m%05d', i), 't00000', "
        "CASE WHEN i % 2 = 0 THEN 'user' ELSE 'assistant' END, "
        "'A message of moderate length about the book, number ' || i, '{\"allow_empty_content\":true}', "
        "i, 1700000000 + i, 1700000000 + i FROM k"));
    // Run after the inserts, so that SQLite's planner has statistics of the full tables.
    must(c.exec("ANALYZE"));
    return c;
  }();
  return conn;
}

// Sorts the caller's samples in place. With 2,000 of them p50 is index 1000 and p99 index 1980;
// with 200 they are 100 and 198. Without samples no counter is set.
void report(benchmark::State& state, std::vector<double>& ms) {
  if (ms.empty()) return;
  std::sort(ms.begin(), ms.end());
  state.counters["p50_ms"] = ms[ms.size() / 2];
  state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
}

// Times one call by itself, since percentiles need the single samples and not just a total.
template <class F>
double timed(F&& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

void BM_ThreadPages(benchmark::State& state) {
  auto& conn = library();
  // Argument 0 lists the threads of the whole library, argument 1 only those of book b1.
  const std::optional<std::string> book =
      state.range(0) ? std::optional<std::string>("b1") : std::nullopt;
  std::optional<std::string> cursor;
  std::vector<double> ms;
  for (auto _ : state) {
    ms.push_back(timed([&] {
      auto page = must(library::ask_book::ask_book_page_threads(conn, book, cursor));
      // Saved before page goes out of scope at the end of the lambda; freeing the page is part of
      // the measured time.
      cursor = page.next_cursor;
      benchmark::DoNotOptimize(page);
    }));
  }
  report(state, ms);
}
// The count is fixed so that p99 rests on enough samples: 20 of the 2,000 lie at or above it.
BENCHMARK(BM_ThreadPages)->Arg(0)->Arg(1)->Iterations(2000);

void BM_MessagePages(benchmark::State& state) {
  auto& conn = library();
  std::optional<std::string> cursor;
  std::vector<double> ms;
  for (auto _ : state) {
    ms.push_back(timed([&] {
      auto page = must(library::ask_book::ask_book_page_messages(conn, "t00000", cursor));
      cursor = page.next_cursor;
      benchmark::DoNotOptimize(page);
    }));
  }
  report(state, ms);
}
BENCHMARK(BM_MessagePages)->Iterations(2000);

// A book of about 5 MB in 200 chapters of generated prose.
std::shared_ptr<search::SearchIndexHandle> big_book_index() {
  static std::shared_ptr<search::SearchIndexHandle> handle = [] {
    auto h = search::create_search_index_handle(scratch() / "index");
    std::mt19937 rng(11);
    const std::vector<std::string> words = {
        "harbour", "ferry", "gull", "island", "lantern", "tide", "rope", "master", "evening",
        "salt", "wind", "boat", "engine", "pier", "dawn", "storm", "net", "keeper", "light"};
    services::search::BookTextIndexInput input;
    size_t bytes = 0;
    // A chapter ends just past 25,000 characters. After 199 chapters the total is still a little
    // under 5,000,000, so a 200th is added and the sections run from 0 to 199.
    for (uint32_t section = 0; bytes < 5'000'000; ++section) {
      std::string text;
      while (text.size() < 25'000) {
        text += words[rng() % words.size()];
        text += (rng() % 12 == 0) ? ". " : " ";
      }
      // The name is not among the generated words, so it occurs in this one chapter, titled
      // "Chapter 138" because titles count from 1.
      if (section == 137) text += " Tomas Vell kept the harbour for forty years.";
      // Counted here because the text is moved into the section below.
      bytes += text.size();
      formats::book_extractor::BookSectionExtraction s;
      s.section_index = section;
      s.text = std::move(text);
      s.chapter_title = fmt::format("Chapter {}", section + 1);
      s.href = fmt::format("ch{}.xhtml", section + 1);
      input.sections.push_back(std::move(s));
    }
    auto docs = must(services::search::build_book_index_documents("big", input, 1));
    must(search::index_book_search_documents(*h, "big", docs.second));
    return h;
  }();
  return handle;
}

void BM_ResearchTools(benchmark::State& state) {
  auto handle = big_book_index();
  // The lambda holds its own shared pointer to the index. The provider is declared before the
  // scope that is built on it, and so outlives it.
  ai::research::SearchIndexTextProvider provider(
      [handle]() -> Result<std::shared_ptr<search::SearchIndexHandle>> { return handle; });
  ai::research::BookResearchScope scope({"big", "Big", std::nullopt}, provider);
  const int tool = static_cast<int>(state.range(0));
  // An untimed outline call that supplies a real passage id for the read benchmark. Item 40 must
  // exist, so the outline needs at least 41 items in its first 80.
  auto outline = ai::research::execute_book_research_tool(
      scope, {"o", "book.get_outline", std::nullopt, {{"limit", 80}}});
  const std::string id = (*outline.output)["items"][40]["passage_id"];
  std::vector<double> ms;
  int n = 0;
  for (auto _ : state) {
    ms.push_back(timed([&] {
      ai::AiToolCall call{"c", "", std::nullopt, {}};
      if (tool == 0) {
        call.name = "book.get_outline";
        call.arguments = {{"limit", 80}};
      } else if (tool == 1) {
        // A new query each time, so that the run's search cache never answers.
        call.name = "book.search_text";
        call.arguments = {{"query", fmt::format("Tomas Vell {}", n++)}, {"limit", 8}};
      } else {
        call.name = "book.read_passage";
        call.arguments = {{"passage_id", id}, {"before", 1}, {"after", 1}, {"max_chars", 4000}};
      }
      auto out = ai::research::execute_book_research_tool(scope, call);
      // A tool reports failure inside its output; ending the run here keeps failed calls out of
      // the percentiles.
      if (out.error) die(Error(out.error->message));
      benchmark::DoNotOptimize(out);
    }));
  }
  report(state, ms);
}
// Argument 0 times the outline, 1 the search and 2 the passage read.
BENCHMARK(BM_ResearchTools)->Arg(0)->Arg(1)->Arg(2)->Iterations(200);

}  // namespace
}  // namespace bq

BENCHMARK_MAIN();
