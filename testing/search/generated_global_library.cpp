/*
 * Fills a library database and its search index with generated books and notes, and makes queries
 * from the same word tables. Books go in first: notes then refer to them and to their highlights
 * by ids rebuilt from the same number patterns, so the patterns in the two steps have to stay
 * alike. One generator with a fixed seed runs through both steps, so a change to the books also
 * changes the notes' text. Book chunks are indexed book by book, while the notes are indexed as
 * one batch after their rows are stored.
 */
#include "testing/search/generated_global_library.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "core/search/index_operations.h"
#include "core/services/search/note_index_documents.h"

namespace bq::services::search::testing {

namespace {

// Each chunk is a section of its own here, so the doc_id always ends in chunk 0.
constexpr int kChunksPerBook = 8;

const std::vector<std::string>& words() {
  static const std::vector<std::string> w = [] {
    std::vector<std::string> out;
    std::mt19937 rng(7);
    const std::string letters = "etaoinshrdlucmfwypvbgkjqxz";
    for (int i = 0; i < 4000; ++i) {
      std::string word;
      // Words have 3 to 10 letters, and the smaller of two draws makes the front letters more
      // frequent.
      const int len = 3 + static_cast<int>(rng() % 8);
      for (int j = 0; j < len; ++j) word.push_back(letters[std::min(rng() % 26, rng() % 26)]);
      out.push_back(word);
    }
    return out;
  }();
  return w;
}

const std::vector<std::string>& hanzi() {
  static const std::vector<std::string> c = [] {
    const std::string pool =
        "春天花园桃花美丽孩子河边风筝读书思考山水月亮星星朋友时间记忆城市故事海洋森林"
        "音乐安静夜晚灯塔老人楼梯光明希望世界生活学习历史文化自然";
    std::vector<std::string> out;
    // Each character takes three bytes. One that occurs twice in the pool gets two entries and so
    // twice the chance of being drawn.
    for (size_t pos = 0; pos < pool.size(); pos += 3) out.push_back(pool.substr(pos, 3));
    return out;
  }();
  return c;
}

std::string english(std::mt19937& rng, size_t chars) {
  std::string out;
  while (out.size() < chars) {
    // The cube favours the front of the table: a draw of 0.5 gives 0.125 * 4000 = word 500. The
    // queries pick from the front too, and so ask for words that occur often.
    const size_t i = static_cast<size_t>(std::pow((rng() % 1000000) / 1e6, 3) * words().size());
    out += words()[std::min(i, words().size() - 1)];
    out += ' ';
  }
  return out;
}

std::string chinese(std::mt19937& rng, size_t chars) {
  std::string out;
  // Unlike the English words, the characters are drawn evenly, and no punctuation is put between
  // them.
  for (size_t i = 0; i < chars; ++i) out += hanzi()[rng() % hanzi().size()];
  return out;
}

void fill_books(db::Connection& conn, bq::search::SearchIndexHandle& handle, int books,
                std::mt19937& rng) {
  (void)conn.exec("BEGIN");
  // The three statements are prepared once and used for all books, so each use begins with a reset
  // before new values are bound. ?5 fills both time columns.
  auto book = conn.prepare(
                      "INSERT INTO books (uuid, title, author, path, added_at, updated_at) "
                      "VALUES (?1, ?2, ?3, ?4, ?5, ?5)")
                  .value();
  auto tag = conn.prepare(
                     "INSERT INTO book_tags (uuid, book_uuid, name, normalized_name, "
                     "created_at, updated_at) VALUES (?1, ?2, ?3, lower(?3), 1, 1)")
                 .value();
  auto highlight =
      conn.prepare(
              "INSERT INTO book_highlights (uuid, book_uuid, cfi_range, text, color, style, "
              "created_at, updated_at) VALUES (?1, ?2, ?3, ?4, 'yellow', 'highlight', ?5, ?5)")
          .value();
  for (int b = 0; b < books; ++b) {
    const std::string uuid = fmt::format("book-{:04}", b);
    (void)book.reset();
    // The number makes each title unique. Authors repeat every 200 books, since 50 divides 200:
    // books 3 and 203 have the same author.
    book.bind_all(uuid, fmt::format("Volume {} {}", b, words()[b % 500]),
                  fmt::format("author{} {}", b % 200, words()[b % 50]),
                  fmt::format("books/{}.epub", uuid), static_cast<int64_t>(b));
    (void)book.run();
    for (int t = 0; t < 2; ++t) {
      (void)tag.reset();
      // Tag names are shared between books: book 0 gets words 0 and 1, book 17 gets words 119 and
      // 0. The two tags of one book always have different numbers.
      tag.bind_all(fmt::format("tag-{}-{}", b, t), uuid, words()[(b * 7 + t) % 120]);
      (void)tag.run();
    }
    for (int h = 0; h < 3; ++h) {
      (void)highlight.reset();
      // The time b * 3 + h differs for each highlight, so ordering by time leaves no ties among
      // them.
      highlight.bind_all(fmt::format("hl-{}-{}", b, h), uuid, fmt::format("epubcfi(/6/{})", h),
                         english(rng, 120), static_cast<int64_t>(b * 3 + h));
      (void)highlight.run();
    }
    std::vector<bq::search::SearchIndexDocument> docs;
    for (int c = 0; c < kChunksPerBook; ++c) {
      bq::search::SearchIndexDocument d;
      d.doc_id = fmt::format("book:{}:section:{}:chunk:0", uuid, c);
      d.owner_key = bq::search::book_owner_key(uuid);
      d.book_uuid = uuid;
      d.section_index = static_cast<uint32_t>(c);
      d.chapter_title = fmt::format("Chapter {}", c);
      // 400 Chinese characters are 1200 bytes, so the chunks of both languages are about equally
      // large.
      d.content = b % 5 == 0 ? chinese(rng, 400) : english(rng, 1200);
      d.source_snapshot = d.content.substr(0, 360);
      d.href = fmt::format("ch{}.xhtml", c);
      d.locator_json = fmt::format(R"({{"engine":"foliate","href":"ch{}.xhtml"}})", c);
      docs.push_back(std::move(d));
    }
    (void)bq::search::index_book_search_documents(handle, uuid, docs);
  }
  (void)conn.exec("COMMIT");
}

// Needs the same `books` as fill_books, and at least one, because book ids are formed from n %
// books.
void fill_notes(db::Connection& conn, const std::shared_ptr<bq::search::SearchIndexHandle>& handle,
                int books, int notes, std::mt19937& rng) {
  (void)conn.exec("BEGIN");
  auto note = conn.prepare(
                      "INSERT INTO notes (uuid, title, content, type, related_book_uuid, "
                      "created_at, updated_at) VALUES (?1, ?2, ?3, 'note_v2_rich_blocks', ?4, "
                      "?5, ?5)")
                  .value();
  auto block = conn.prepare(
                       "INSERT INTO note_blocks (block_uuid, note_uuid, block_type, payload_json, "
                       "sort_order, created_at, updated_at) VALUES (?1, ?2, 'book_excerpt', ?3, "
                       "0, ?4, ?4)")
                   .value();
  std::vector<std::string> uuids;
  for (int n = 0; n < notes; ++n) {
    // The note's number in the last group keeps the id unique even if the random group repeats.
    // The random group also makes the order of ids differ from the order of creation.
    const std::string uuid = fmt::format("{:08x}-0000-4000-8000-{:012x}", rng(), n);
    const std::string text = n % 5 == 0 ? chinese(rng, 80) : english(rng, 300);
    (void)note.reset();
    // Every third note belongs to no book and stores a null there.
    note.bind_all(uuid, fmt::format("Note {}", n), "<div>" + text + "</div>",
                  n % 3 == 0 ? std::optional<std::string>() : fmt::format("book-{:04}", n % books),
                  static_cast<int64_t>(1'700'000'000 + n));
    (void)note.run();
    // Notes 1, 5, 9, 13 and so on get an excerpt, and of these 1, 9, 17 and so on also name a
    // highlight. n % 3 stays within the three highlights of each book: with 100 books, note 9
    // quotes hl-9-0, whose range is the one written here.
    if (n % 4 == 1) {
      const int b = n % books;
      const std::string quoted =
          n % 8 == 1 ? fmt::format(R"(,"highlight_uuid":"hl-{}-{}")", b, n % 3) : "";
      (void)block.reset();
      // The JSON is put together without escaping, which holds because english gives only
      // lower-case letters and spaces.
      block.bind_all(fmt::format("blk-{}", n), uuid,
                     fmt::format(R"({{"version":1,"block_kind":"book_excerpt","book_ref":)"
                                 R"({{"link_state":"linked","book_uuid":"book-{:04}"}},)"
                                 R"j("excerpt_text":"{}","cfi_range":"epubcfi(/6/{})"{}}})j",
                                 b, english(rng, 100), n % 3, quoted),
                     static_cast<int64_t>(1'700'000'000 + n));
      (void)block.run();
    }
    uuids.push_back(uuid);
  }
  (void)conn.exec("COMMIT");
  bq::search::NoteBatchDocuments batch;
  for (const auto& uuid : uuids) {
    // Documents are built from the stored rows and not from the text above, so this has to follow
    // the inserts.
    batch.emplace_back(uuid, build_note_search_documents(conn, uuid).value());
  }
  // The mark has to be set first, because applying the batch takes over what it returns.
  auto pending = bq::search::mark_search_rebuild_required(handle).value();
  bq::search::apply_note_batch_documents(std::move(pending), batch);
}

}  // namespace

void fill_generated_global_library(db::Connection& conn,
                                   const std::shared_ptr<bq::search::SearchIndexHandle>& handle,
                                   int books, int notes) {
  // The same seed on each call makes the library depend on the two sizes alone.
  std::mt19937 rng(42);
  fill_books(conn, *handle, books, rng);
  fill_notes(conn, handle, books, notes, rng);
}

std::vector<std::string> generated_global_library_queries(int books) {
  std::vector<std::string> queries;
  std::mt19937 pick(99);
  // The first 300 of the 4000 words take about 42 per cent of the draws in english.
  for (int i = 0; i < 40; ++i) queries.push_back(words()[pick() % 300]);
  for (int i = 0; i < 20; ++i) {
    queries.push_back(hanzi()[pick() % hanzi().size()] + hanzi()[pick() % hanzi().size()]);
  }
  // Numbers stay below `books`, so each title asked for exists; `books` must not be 0.
  for (int i = 0; i < 20; ++i) queries.push_back(fmt::format("Volume {}", pick() % books));
  // With fewer than 200 books, the higher author numbers belong to no book.
  for (int i = 0; i < 10; ++i) queries.push_back(fmt::format("author{}", pick() % 200));
  for (int i = 0; i < 10; ++i) {
    // The two words are drawn apart from each other, so they need not stand side by side in a
    // text, and may be the same word.
    queries.push_back(words()[pick() % 100] + " " + words()[pick() % 100]);
  }
  return queries;
}

}  // namespace bq::services::search::testing
