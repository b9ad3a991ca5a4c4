// Shared set-up of the index tests: a temporary data directory, document
// builders and a look at every stored document of an index.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "core/search/index_schema.h"
#include "core/search/open_search_index.h"
#include "core/search/pair_postings.h"
#include "core/search/query_engine.h"
#include "core/search/search_document.h"
#include "core/search/search_index_store.h"
#include "core/search/stored_data.h"
#include "core/search/tokenizer/index_tokenizers.h"

namespace bq::search::test_support {

class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "bq-search-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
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

// The stored fields of the reader's document `id`, from the pair postings
// file of its database or from Xapian, wherever the database keeps them.
inline std::string stored_data_in(const IndexReader& reader, Xapian::docid id) {
  std::string kept;
  return std::string(stored_data_of(reader, reader.pair_files(), id, kept));
}
inline std::string stored_data_in(const ShardGroup& group, Xapian::docid id) {
  std::string kept;
  return std::string(stored_data_of(group.database, group.files, id, kept));
}
// Of the document `id` of the one database `db` opened from `dir`.
inline std::string stored_data_in(const Xapian::Database& db, const std::filesystem::path& dir,
                                  Xapian::docid id) {
  std::shared_ptr<const PairFile> file;
  if (std::filesystem::exists(dir / std::string(kPairPostingsFileName))) {
    auto loaded = PairFile::load(dir / std::string(kPairPostingsFileName));
    EXPECT_TRUE(loaded) << loaded.error().display();
    if (loaded) file = *loaded;
  }
  std::string kept;
  return std::string(stored_data_of(db, file.get(), id, kept));
}

// Every stored document, in document-id order of the index.
inline std::vector<StoredFields> stored_documents(SearchIndexHandle& handle) {
  std::vector<StoredFields> out;
  auto guard = handle.index_lock.lock();
  if (!guard->index) return out;
  IndexReader& db = guard->index->reader;
  db.reopen();
  for (auto it = db.postlist_begin(""); it != db.postlist_end(""); ++it) {
    std::string kept;
    out.push_back(decode_stored_fields(stored_data_of(db, db.pair_files(), *it, kept)));
  }
  return out;
}

inline std::vector<std::string> stored_doc_ids(SearchIndexHandle& handle) {
  std::vector<std::string> ids;
  for (const auto& f : stored_documents(handle)) ids.push_back(f.doc_id.value_or("?"));
  std::sort(ids.begin(), ids.end());
  return ids;
}

// Puts the character pairs `pairs` into the document as terms, as an index
// of the old layout keeps them, in place of their count in the length term,
// which keeps what else it counts (the spaces and punctuation among the
// words, which are no terms).
inline void pairs_as_terms(Xapian::Document& doc,
                           const std::map<std::string, Xapian::termcount>& pairs) {
  if (pairs.empty()) return;
  Xapian::termcount pair_total = 0;
  for (const auto& [term, count] : pairs) pair_total += count;
  Xapian::termcount length = 0;
  const std::string length_term(kPairCountTerm);
  auto t = doc.termlist_begin();
  t.skip_to(length_term);
  if (t != doc.termlist_end() && *t == length_term) length = t.get_wdf();
  doc.remove_term(length_term);
  if (length > pair_total) doc.add_term(length_term, length - pair_total);
  for (const auto& [term, count] : pairs) doc.add_term(term, count);
}

// Turns the closed index at `dir` into one of the layout before shards: its
// shards merged into one database in the directory itself.
inline void merge_shards_into_old_layout(const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  const fs::path merged = dir.parent_path() / (dir.filename().string() + ".merged");
  const SearchFields fields = lookup_search_fields(build_search_schema());
  // The stored fields the shards' pair postings files keep, by the term of
  // their document id.
  std::map<std::string, std::string> kept_in_files;
  {
    std::vector<fs::path> shards;
    for (size_t k = 0; k < kSearchIndexShards; ++k) shards.push_back(dir / shard_dir_name(k));
    IndexReader reader(shards);
    for (const auto& file : reader.pair_files()) {
      if (!file) continue;
      for (const uint32_t id : file->docids()) {
        const std::string_view blob = file->stored_fields(id);
        if (!blob.empty())
          kept_in_files[field_term(fields.doc_id->prefix,
                                   decode_stored_fields(blob).doc_id.value_or(""))] =
              std::string(blob);
      }
    }
    reader.compact(merged.string());
  }
  {
    // The old layout keeps the character pairs as terms, in place of the
    // term of their count, and the stored fields as the document's data.
    const std::string prefix(fields.content_ngram->prefix);
    Xapian::WritableDatabase db(merged.string(), Xapian::DB_OPEN);
    std::vector<Xapian::docid> ids(db.postlist_begin(""), db.postlist_end(""));
    for (const Xapian::docid id : ids) {
      Xapian::Document doc = db.get_document(id);
      std::string data = stored_data(doc);
      for (auto t = doc.termlist_begin(); data.empty() && t != doc.termlist_end(); ++t) {
        if (const auto at = kept_in_files.find(*t); at != kept_in_files.end()) data = at->second;
      }
      doc.set_data(data);
      if (!doc.get_value(kStoredDataSlot).empty()) doc.remove_value(kStoredDataSlot);
      std::map<std::string, Xapian::termcount> pairs;
      for (const Token& t : cjk_bigram_tokens(stored_content(doc.get_data())))
        ++pairs[field_term(prefix, t.text)];
      pairs_as_terms(doc, pairs);
      db.replace_document(id, doc);
    }
    db.commit();
  }
  for (size_t k = 0; k < kSearchIndexShards; ++k) fs::remove_all(dir / shard_dir_name(k));
  for (const auto& entry : fs::directory_iterator(merged))
    fs::rename(entry.path(), dir / entry.path().filename());
  fs::remove_all(merged);
}

// Turns the closed split index at `dir` into one written before the pair
// postings files kept the passages' stored fields: each database's
// documents keep them in Xapian, and its file only the pairs.
inline void move_stored_fields_into_xapian(const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with("shard-") && !name.starts_with("run-")) continue;
    std::string bytes;
    {
      auto file = PairFile::load(entry.path() / std::string(kPairPostingsFileName));
      ASSERT_TRUE(file) << file.error().display();
      const PairFile& f = **file;
      std::map<uint32_t, DocumentPairs> pairs;
      for (size_t k = 0; k < f.terms(); ++k) {
        const PairEntry e = f.entry(k);
        for (PairPostingIterator p(e.postings); !p.at_end(); p.next())
          pairs[p.docid()].emplace_back(std::string(e.term), p.count());
      }
      Xapian::WritableDatabase db(entry.path().string(), Xapian::DB_OPEN);
      const std::vector<Xapian::docid> live(db.postlist_begin(""), db.postlist_end(""));
      PairFileBuilder builder;
      for (const uint32_t id : f.docids()) {
        if (std::binary_search(live.begin(), live.end(), id)) {
          Xapian::Document doc = db.get_document(id);
          set_stored_data(doc, std::string(f.stored_fields(id)));
          db.replace_document(id, doc);
        }
        builder.add(id, *f.length_of(id), pairs[id]);
      }
      db.commit();
      bytes = builder.finish();
    }
    ASSERT_TRUE(write_pair_file(entry.path(), bytes));
  }
}

// The terms of the reader's document `id` with their counts, the character
// pairs among them (from its database's pair postings, or from Xapian in
// an index of the old layout) and without their count in the length term:
// what Xapian kept of the document before the pairs went to files of their
// own.
inline std::map<std::string, Xapian::termcount> document_terms(const IndexReader& reader,
                                                               Xapian::docid id) {
  std::map<std::string, Xapian::termcount> terms;
  const size_t databases = reader.shards().size();
  const PairFile* pairs = reader.pair_files()[(id - 1) % databases].get();
  if (pairs) {
    const std::string prefix(lookup_search_fields(build_search_schema()).content_ngram->prefix);
    const auto local = static_cast<uint32_t>((id - 1) / databases + 1);
    for (size_t k = 0; k < pairs->terms(); ++k) {
      const PairEntry e = pairs->entry(k);
      PairPostingIterator p(e.postings);
      p.skip_to(local);
      if (!p.at_end() && p.docid() == local) terms[prefix + std::string(e.term)] = p.count();
    }
  }
  Xapian::termcount pair_total = 0;
  for (const auto& [term, count] : terms) pair_total += count;
  const Xapian::Document doc = reader.get_document(id);
  for (auto t = doc.termlist_begin(); t != doc.termlist_end(); ++t) {
    if (pairs && *t == kPairCountTerm) {
      if (t.get_wdf() > pair_total) terms[*t] = t.get_wdf() - pair_total;
    } else {
      terms[*t] = t.get_wdf();
    }
  }
  return terms;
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
