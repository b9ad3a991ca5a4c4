// Reading catalogue pages of 10,000 entries: an OPDS 1 Atom feed of about
// 6 MB and an OPDS 2 JSON feed of the same entries, each read, finished
// (acquisition file types and entry keys of every entry) and written as the
// JSON the front end receives. Not a test; run by hand (Release build):
//   bq_opds_feed_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <string>

#include "core/services/online_library/opds/catalog_document.h"
#include "core/services/online_library/opds/entry_keys.h"

namespace ol = bq::online_library;

namespace {

constexpr int kEntries = 10000;
constexpr std::string_view kUrl = "https://books.example/opds/all.xml";

const std::string kSummary =
    "A public-domain novel of the sea and the long evening watch: a lantern keeper, the "
    "brindle quay and the ships that call there. &lt;i&gt;Illustrated.&lt;/i&gt;";

// Each entry has nine elements, so that the page stays inside the bound of
// 100,000 elements per document.
std::string atom_feed() {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<feed xmlns=\"http://www.w3.org/2005/Atom\" "
      "xmlns:os=\"http://a9.com/-/spec/opensearch/1.1/\">\n<id>urn:bench:all</id><title>All "
      "books</title><os:totalResults>10000</os:totalResults>\n"
      "<link rel=\"next\" href=\"all.xml?page=2\" type=\"application/atom+xml\"/>\n";
  for (int i = 0; i < kEntries; ++i) {
    const std::string n = std::to_string(i);
    out += "<entry>\n <id>urn:bench:book:" + n + "</id>\n <title>The Lantern Keeper, volume " + n +
           "</title>\n <author><name>Author " + n + "</name></author>\n <summary type=\"html\">" +
           kSummary +
           "</summary>\n <link rel=\"http://opds-spec.org/acquisition/open-access\" "
           "href=\"/books/" +
           n +
           ".epub\" type=\"application/epub+zip\"/>\n <link rel=\"http://"
           "opds-spec.org/acquisition\" href=\"/books/" +
           n +
           ".fb2\" type=\"application/"
           "octet-stream\"/>\n <link rel=\"http://opds-spec.org/image/thumbnail\" href=\"/covers/" +
           n + "-small.png\" type=\"image/png\"/>\n</entry>\n";
  }
  return out + "</feed>\n";
}

// Each publication has nine JSON values, so that the page stays inside the
// bound of 100,000 values per document.
std::string opds2_feed() {
  std::string out =
      "{\"metadata\":{\"title\":\"All books\",\"numberOfItems\":10000},\"links\":[{\"rel\":"
      "\"next\",\"href\":\"all.json?page=2\",\"type\":\"application/opds+json\"}],"
      "\"publications\":[\n";
  for (int i = 0; i < kEntries; ++i) {
    const std::string n = std::to_string(i);
    out += std::string(i ? ",\n" : "") + "{\"metadata\":{\"title\":\"The Lantern Keeper, volume " +
           n + "\",\"description\":\"" + kSummary +
           "\"},\"links\":[{\"rel\":\"http://opds-spec.org/acquisition/open-access\",\"href\":"
           "\"/books/" +
           n + ".epub\",\"type\":\"application/epub+zip\"}]}";
  }
  return out + "]}\n";
}

// What the browse does to each entry before the page leaves for the front end.
std::size_t finish(ol::CatalogPage& page) {
  std::size_t keys = 0;
  for (ol::CatalogEntry& entry : page.entries) {
    for (uint32_t i = 0; i < entry.links.size(); ++i) {
      if (auto extension = ol::acquisition_extension(entry.links[i])) {
        entry.acquisitions.push_back({i, std::move(*extension)});
      }
    }
    keys += ol::catalog_entry_key(entry).has_value();
  }
  return keys;
}

void read_feed(benchmark::State& state, const std::string& body, bool finish_and_write) {
  for (auto _ : state) {
    auto page = ol::parse_catalog_document(body, kUrl);
    if (!page || page->entries.size() != kEntries) {
      static std::string message;
      message = page ? "wrong entry count" : page.error().display();
      state.SkipWithError(message.c_str());
      return;
    }
    if (finish_and_write) {
      benchmark::DoNotOptimize(finish(*page));
      benchmark::DoNotOptimize(bq::json::write(*page).size());
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
  state.counters["body_mb"] = static_cast<double>(body.size()) / 1e6;
}

void BM_Opds1Read(benchmark::State& state) {
  static const std::string body = atom_feed();
  read_feed(state, body, false);
}
void BM_Opds1ReadFinishWrite(benchmark::State& state) {
  static const std::string body = atom_feed();
  read_feed(state, body, true);
}
void BM_Opds2Read(benchmark::State& state) {
  static const std::string body = opds2_feed();
  read_feed(state, body, false);
}
void BM_Opds2ReadFinishWrite(benchmark::State& state) {
  static const std::string body = opds2_feed();
  read_feed(state, body, true);
}

BENCHMARK(BM_Opds1Read)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Opds1ReadFinishWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Opds2Read)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Opds2ReadFinishWrite)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
