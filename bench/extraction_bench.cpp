// Text extraction throughput per format, in extracted characters per second,
// over generated books of about the same text.
//
// The books are written to a fresh temporary directory; with
// BQ_BENCH_KEEP_DIR set they are written there and kept, so that other tools
// can be timed on the same files.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "formats/book_extractor/dispatch/book_text_extraction.h"
#include "formats/pdf/pdf_test_support.h"
#include "testing/archive/zip_writer.h"
#include "testing/mobi/mobi_test_writer.h"

namespace {

namespace fs = std::filesystem;
namespace zt = bq::formats::archive::testing;
namespace mt = bq::formats::mobi::testing;

// These two constants size every generated book: 40 chapters of 30 paragraphs of 24 words give
// 1,200 paragraphs and 28,800 words, before the headings.
constexpr int kChapters = 40;
constexpr int kParagraphsPerChapter = 30;

// Deterministic prose: a small vocabulary walked by a linear congruential
// generator.
std::vector<std::vector<std::string>> make_chapters() {
  // The words are plain ASCII without markup characters, which lets the writers below paste
  // paragraphs into XML and HTML without escaping.
  static const char* kWords[] = {"quay",  "river", "lantern", "harbour", "tide",    "rope",
                                 "gull",  "stone", "morning", "ledger",  "captain", "anchor",
                                 "salt",  "mist",  "crane",   "barge",   "signal",  "winter",
                                 "north", "and",   "the",     "of",      "under",   "across"};
  // The seed is fixed and the state runs on from chapter to chapter, so chapters differ while each
  // run produces the same text.
  std::uint32_t state = 12345;
  std::vector<std::vector<std::string>> chapters(kChapters);
  for (auto& chapter : chapters) {
    for (int p = 0; p < kParagraphsPerChapter; ++p) {
      std::string para;
      for (int w = 0; w < 24; ++w) {
        // The unsigned arithmetic wraps modulo 2^32, which is the generator's modulus.
        state = state * 1664525u + 1013904223u;
        if (w) para += ' ';
        // The index comes from the upper 16 bits, because the low bits of a generator with a
        // power-of-two modulus repeat after very few steps.
        para += kWords[(state >> 16) % std::size(kWords)];
      }
      para += '.';
      chapter.push_back(std::move(para));
    }
  }
  return chapters;
}

void write_text(const fs::path& path, const std::string& text) {
  zt::write_file(path, zt::to_bytes(text));
}

void write_txt(const fs::path& path, const std::vector<std::vector<std::string>>& chapters) {
  std::string text;
  for (std::size_t c = 0; c < chapters.size(); ++c) {
    text += fmt::format("Chapter {}\n\n", c + 1);
    for (const auto& para : chapters[c]) text += para + "\n\n";
  }
  write_text(path, text);
}

// The chapters are built first, together with the manifest and spine entries that refer to them.
// Chapter index 0 becomes c0.xhtml with id c0 and the heading "Chapter 1".
void write_epub(const fs::path& path, const std::vector<std::vector<std::string>>& chapters) {
  std::vector<std::pair<std::string, std::string>> files;
  std::string manifest;
  std::string spine;
  for (std::size_t c = 0; c < chapters.size(); ++c) {
    std::string body = fmt::format("<html><body><h1>Chapter {}</h1>", c + 1);
    for (const auto& para : chapters[c]) body += "<p>" + para + "</p>";
    body += "</body></html>";
    files.emplace_back(fmt::format("c{}.xhtml", c), std::move(body));
    manifest +=
        fmt::format(R"(<item id="c{0}" href="c{0}.xhtml" media-type="application/xhtml+xml"/>)", c);
    spine += fmt::format(R"(<itemref idref="c{}"/>)", c);
  }
  // The package document can only be put together once the loop has finished both lists. Inserting
  // it at the front, and then the container before it, gives the order container.xml, content.opf,
  // c0.xhtml and so on.
  files.insert(files.begin(),
               {"content.opf", "<package><manifest>" + manifest + "</manifest><spine>" + spine +
                                   "</spine></package>"});
  files.insert(
      files.begin(),
      {"META-INF/container.xml",
       R"(<container><rootfiles><rootfile full-path="content.opf"/></rootfiles></container>)"});
  zt::write_file(path, zt::make_epub(files).bytes);
}

void write_fb2(const fs::path& path, const std::vector<std::vector<std::string>>& chapters) {
  std::string xml = R"(<?xml version="1.0" encoding="UTF-8"?><FictionBook><body>)";
  for (std::size_t c = 0; c < chapters.size(); ++c) {
    xml += fmt::format("<section><title><p>Chapter {}</p></title>", c + 1);
    for (const auto& para : chapters[c]) xml += "<p>" + para + "</p>";
    xml += "</section>";
  }
  xml += "</body></FictionBook>";
  write_text(path, xml);
}

// A MOBI 6 book: PalmDOC records of 4096 text bytes, chapters split by page
// breaks.
void write_mobi(const fs::path& path, const std::vector<std::vector<std::string>>& chapters) {
  std::string rawml = "<html><head><guide></guide></head><body>";
  for (std::size_t c = 0; c < chapters.size(); ++c) {
    // The break goes between chapters only, so 40 chapters get 39 breaks and the book doesn't open
    // with an empty page.
    if (c) rawml += "<mbp:pagebreak/>";
    rawml += fmt::format("<h1>Chapter {}</h1>", c + 1);
    for (const auto& para : chapters[c]) rawml += "<p>" + para + "</p>";
  }
  rawml += "</body></html>";
  std::vector<mt::Bytes> text;
  // Records are cut by uncompressed size, and substr shortens the last one. The text is ASCII, so
  // a cut can't fall inside a multibyte character.
  for (std::size_t at = 0; at < rawml.size(); at += 4096) {
    mt::Bytes record = mt::palmdoc_compress(std::string_view(rawml).substr(at, 4096));
    record.push_back(0x00);  // multibyte trailer
    record.push_back(0x81);  // one trailing entry of one byte
    text.push_back(std::move(record));
  }
  mt::Record0 header;
  header.compression = 2;
  // This is the length before compression and without the trailers, while the record count below
  // covers the text records but not record 0. At roughly 180 KB the book needs about 45 records,
  // far below the 16-bit limit.
  header.text_length = static_cast<std::uint32_t>(rawml.size());
  header.text_record_count = static_cast<std::uint16_t>(text.size());
  // The two low bits announce the two trailers added to each text record above. Flags and trailers
  // must change together, or a reader would strip the wrong number of bytes before decompressing.
  header.extra_flags = 3;
  header.full_name = "Bench Book";
  // Record 0 must hold the header, so the text records start at index 1.
  std::vector<mt::Bytes> records{mt::mobi_record0(header)};
  records.insert(records.end(), text.begin(), text.end());
  mt::Bytes file = mt::palmdb(records);
  const std::string name = "Bench_Book";
  // The PalmDB header begins with the database name, so the name is written over the first bytes
  // of the finished file.
  std::copy(name.begin(), name.end(), file.begin());
  const std::string type = "BOOKMOBI";
  // Offset 60 of the PalmDB header holds the four-byte type followed by the four-byte creator;
  // together they read BOOKMOBI, which identifies the file as a MOBI book.
  std::copy(type.begin(), type.end(), file.begin() + 60);
  zt::write_file(path, file);
}

// One page per chapter's first lines: cairo's toy text API draws no
// wrapping, so each paragraph is cut into lines of about 80 characters.
void write_pdf(const fs::path& path, const std::vector<std::vector<std::string>>& chapters) {
  std::vector<std::vector<std::string>> pages;
  for (std::size_t c = 0; c < chapters.size(); ++c) {
    std::vector<std::string> lines{fmt::format("Chapter {}", c + 1)};
    std::string line;
    // The unfinished line is carried from one paragraph into the next, so a chapter runs on as
    // continuous text. Each chapter still starts on a new page, since its lines are flushed after
    // this loop.
    for (const auto& para : chapters[c]) {
      std::size_t at = 0;
      while (at < para.size()) {
        const std::size_t next = para.find(' ', at);
        const std::string word = para.substr(at, next == std::string::npos ? next : next - at);
        // The joining space is not counted here, so a line can reach 81 characters: 75 already
        // there plus a word of 5 passes the test, and the space is added afterwards.
        if (line.size() + word.size() > 80) {
          lines.push_back(std::move(line));
          line.clear();
          // A page is closed at 30 lines, with the chapter heading counted on the first one. The
          // clear puts the moved-from vector back into a known empty state before it is filled
          // again.
          if (lines.size() == 30) {
            pages.push_back(std::move(lines));
            lines.clear();
          }
        }
        if (!line.empty()) line += ' ';
        line += word;
        at = next == std::string::npos ? para.size() : next + 1;
      }
    }
    // At most 29 lines are waiting at this point, so adding the unfinished one keeps the last page
    // within 30.
    if (!line.empty()) lines.push_back(std::move(line));
    if (!lines.empty()) pages.push_back(std::move(lines));
  }
  // The qualification is essential: this function takes the same argument types, so an unqualified
  // call would call itself without end.
  bq::formats::pdf::testing::write_pdf(path, pages);
}

class BookDir {
 public:
  BookDir() {
    // With the variable set, temp_ stays null and the files are written under the given directory,
    // replacing the books of an earlier run. Otherwise TempDir supplies the root.
    if (const char* keep = std::getenv("BQ_BENCH_KEEP_DIR")) {
      root_ = keep;
      fs::create_directories(root_);
    } else {
      temp_ = std::make_unique<zt::TempDir>();
      root_ = temp_->path();
    }
    // The text is generated once and passed to all five writers, so the formats are compared on
    // the same words.
    const auto chapters = make_chapters();
    write_txt(root_ / "bench.txt", chapters);
    write_epub(root_ / "bench.epub", chapters);
    write_fb2(root_ / "bench.fb2", chapters);
    write_mobi(root_ / "bench.mobi", chapters);
    write_pdf(root_ / "bench.pdf", chapters);
  }
  fs::path book(const char* name) const { return root_ / name; }

 private:
  // Holds the temporary directory for as long as the BookDir exists; null when the books are kept.
  std::unique_ptr<zt::TempDir> temp_;
  fs::path root_;
};

// The books are written on the first call and shared by the benchmarks that follow in the same
// process.
const BookDir& books() {
  static const BookDir dir;
  return dir;
}

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), which gives one per
// character: for C3 A9, the encoding of é, C3 counts and A9 does not.
std::uint64_t code_points(const std::string& text) {
  std::uint64_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

void BM_Extract(benchmark::State& state, const char* name) {
  bq::formats::pdf::testing::use_test_pdfium();
  // Looking up the path before the loop also generates the books on first use, which keeps that
  // work out of the timing.
  const fs::path path = books().book(name);
  std::uint64_t chars = 0;
  for (auto _ : state) {
    auto extracted = bq::formats::book_extractor::extract_book_text(path);
    if (!extracted) {
      // The library requires the loop to be left after SkipWithError, hence the return; the
      // counters are then not set.
      state.SkipWithError(extracted.error().chain().c_str());
      return;
    }
    // Plain text carries its whole text besides the chunks cut from it.
    chars = 0;
    for (const auto& chunk : extracted->chunks) chars += code_points(chunk.text);
    // The whole text is counted only when there are no chunks, since adding it to them would count
    // the same characters twice.
    if (extracted->chunks.empty() && extracted->text) chars = code_points(*extracted->text);
    benchmark::DoNotOptimize(extracted);
  }
  state.counters["chars"] = static_cast<double>(chars);
  // The count is reset in each iteration and so covers one extraction. This counter kind
  // multiplies it by the number of iterations before dividing by the elapsed time.
  state.counters["chars_per_second"] =
      benchmark::Counter(static_cast<double>(chars), benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK_CAPTURE(BM_Extract, txt, "bench.txt")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Extract, epub, "bench.epub")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Extract, fb2, "bench.fb2")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Extract, mobi, "bench.mobi")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Extract, pdf, "bench.pdf")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
