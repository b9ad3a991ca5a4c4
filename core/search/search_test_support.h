// Shared set-up of the index tests: a temporary data directory, document
// builders and a look at every stored document of an index.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/search/index_schema.h"
#include "core/search/open_search_index.h"
#include "core/search/query_engine.h"
#include "core/search/search_document.h"
#include "core/search/search_index_store.h"

namespace bq::search::test_support {

class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/bq-search-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    index_dir_ = root_ / std::string(kSearchIndexDirName);
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  static std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  static void write_file(const std::filesystem::path& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
  }
  bool marker_present() const {
    return std::filesystem::exists(index_dir_ / std::string(kRebuildMarkerFileName));
  }

  std::filesystem::path root_;
  std::filesystem::path index_dir_;
};

inline SearchIndexDocument book_chunk(const std::string& book, uint32_t section, uint32_t chunk,
                                      const std::string& content) {
  SearchIndexDocument d;
  d.doc_id =
      "book:" + book + ":section:" + std::to_string(section) + ":chunk:" + std::to_string(chunk);
  d.owner_key = book_owner_key(book);
  d.source_kind = SourceKind::kBookText;
  d.book_uuid = book;
  d.section_index = section;
  d.chunk_index = chunk;
  d.chapter_title = "Chapter " + std::to_string(section);
  d.content = content;
  return d;
}

inline SearchIndexDocument note_text(const std::string& note, const std::string& book,
                                     const std::string& content) {
  SearchIndexDocument d;
  d.doc_id = "note:" + note + ":content";
  d.owner_key = note_owner_key(note);
  d.source_kind = SourceKind::kNoteContent;
  d.book_uuid = book;
  d.note_uuid = note;
  d.content = content;
  return d;
}

inline SearchIndexDocument note_excerpt(const std::string& note, const std::string& block,
                                        const std::string& book, const std::string& content) {
  SearchIndexDocument d = note_text(note, book, content);
  d.doc_id = "note:" + note + ":excerpt:" + block;
  d.source_kind = SourceKind::kNoteExcerpt;
  return d;
}

// Every stored document, in document-id order of the index.
inline std::vector<StoredFields> stored_documents(SearchIndexHandle& handle) {
  std::vector<StoredFields> out;
  auto guard = handle.index_lock.lock();
  if (!guard->index) return out;
  Xapian::Database& db = guard->index->reader;
  db.reopen();
  for (auto it = db.postlist_begin(""); it != db.postlist_end(""); ++it)
    out.push_back(decode_stored_fields(db.get_document(*it).get_data()));
  return out;
}

inline std::vector<std::string> stored_doc_ids(SearchIndexHandle& handle) {
  std::vector<std::string> ids;
  for (const auto& f : stored_documents(handle)) ids.push_back(f.doc_id.value_or("?"));
  std::sort(ids.begin(), ids.end());
  return ids;
}

// Turns the closed index at `dir` into one of the layout before shards: its
// shards merged into one database in the directory itself.
inline void merge_shards_into_old_layout(const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  const fs::path merged = dir.parent_path() / (dir.filename().string() + ".merged");
  {
    std::vector<fs::path> shards;
    for (size_t k = 0; k < kSearchIndexShards; ++k) shards.push_back(dir / shard_dir_name(k));
    IndexReader(shards).compact(merged.string());
  }
  for (size_t k = 0; k < kSearchIndexShards; ++k) fs::remove_all(dir / shard_dir_name(k));
  for (const auto& entry : fs::directory_iterator(merged))
    fs::rename(entry.path(), dir / entry.path().filename());
  fs::remove_all(merged);
}

// How many hits the query finds in the book; a failed search fails the test
// and counts none.
inline size_t hits_in_book(SearchIndexHandle& handle, const std::string& query,
                           const std::string& book) {
  TextSearchRequest r;
  r.query = query;
  r.book_uuid = book;
  auto hits = search_text_chunks(handle, r);
  EXPECT_TRUE(hits);
  return hits ? hits->size() : 0;
}

}  // namespace bq::search::test_support
