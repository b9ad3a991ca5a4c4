/*
 * Runs the index's write, remove, check and sync operations against a real index in a temporary
 * directory, then compares what is stored with what the operations promise. The shared fixture
 * opens one handle per test and can make its tokenizer throw or take its index away, which is how
 * failed and skipped writes are brought about. Most tests write through the public functions and
 * read back through the stored documents; the term tests go below that, to the Xapian reader and
 * the pair postings files. The rebuild marker and the unsynced-writes file are checked on disk,
 * since they are what a later start goes by.
 */
#include "core/search/index_operations.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <stdexcept>

#include "core/search/book_text_tools.h"
#include "core/search/index_compaction.h"
#include "core/search/open_search_index.h"
#include "core/search/search_test_support.h"
#include "core/search/stored_data.h"
#include "core/search/tokenizer/index_tokenizers.h"

namespace bq::search {
namespace {

using test_support::book_chunk;
using test_support::note_excerpt;
using test_support::note_text;
using test_support::stored_doc_ids;
using test_support::stored_documents;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Helpers that touch the index take the handle's lock for their own scope only, so they have to be
// called while the test does not hold it.
class IndexOperationsTest : public test_support::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    handle_ = create_search_index_handle(index_dir_);
    // Later code dereferences the guard's index without a check, so a test must not start without
    // an open one.
    ASSERT_TRUE(handle_->index_lock.lock()->index);
  }
  // Makes additions of any document whose content holds "BOOM" fail.
  void make_boom_fail() {
    auto guard = handle_->index_lock.lock();
    // Copied by value: the entry it comes from is replaced on the next line, and the wrapper must
    // keep calling the original tokenizer, not itself.
    TokenizerFn words = *guard->index->tokenizers.find(kWordTokenizer);
    // The wrapper stays registered until the handle goes, so documents written earlier must not
    // need it to fail; texts without the word pass through unchanged.
    guard->index->tokenizers.register_tokenizer(kWordTokenizer, [words](std::string_view text) {
      if (text.find("BOOM") != std::string_view::npos) throw std::runtime_error("tokenizer failed");
      return words(text);
    });
  }
  // Drops the open index but leaves its directory alone. The operations then find no index under
  // the lock and quote the reason in their warnings and errors.
  void make_unavailable(const std::string& reason) {
    auto guard = handle_->index_lock.lock();
    guard->index.reset();
    guard->reason = reason;
  }

  // Shared because a note batch is started from the shared pointer itself; a test may also reset
  // it and open the same directory again.
  std::shared_ptr<SearchIndexHandle> handle_;
};

TEST_F(IndexOperationsTest, ReplaceKeepsExactlyTheNewDocumentsOfTheOwner) {
  ASSERT_TRUE(
      index_book_search_documents(*handle_, "b1",
                                  {book_chunk("b1", 0, 0, "one"), book_chunk("b1", 0, 1, "two"),
                                   book_chunk("b1", 1, 0, "three")}));
  ASSERT_TRUE(index_book_search_documents(*handle_, "b2", {book_chunk("b2", 0, 0, "other")}));
  // The second write of b1 reuses the id of section 0 chunk 0, drops two others and adds section
  // 2. b2 was written in between, so a replacement reaching past its owner would show.
  ASSERT_TRUE(index_book_search_documents(
      *handle_, "b1", {book_chunk("b1", 0, 0, "uno"), book_chunk("b1", 2, 0, "dos")}));
  EXPECT_THAT(stored_doc_ids(*handle_),
              ElementsAre("book:b1:section:0:chunk:0", "book:b1:section:2:chunk:0",
                          "book:b2:section:0:chunk:0"));
  // The id is the same before and after the replacement, so only the content tells the new
  // document from the old one.
  for (const auto& f : stored_documents(*handle_))
    if (f.doc_id == "book:b1:section:0:chunk:0") {
      EXPECT_EQ(f.content, "uno");
    }

  // An empty list is a valid replacement: the owner is left with no documents, and the others keep
  // theirs.
  ASSERT_TRUE(index_book_search_documents(*handle_, "b1", {}));
  EXPECT_THAT(stored_doc_ids(*handle_), ElementsAre("book:b2:section:0:chunk:0"));
}

// The terms of the text fields, as counted from the tokenizers' tokens: each
// distinct term once, its count as wdf; the words without a letter or digit
// (spaces, punctuation) only counted.
struct ExpectedTerms {
  // Keyed by the full term with its field prefix, so that words and pairs share one map without
  // colliding.
  std::map<std::string, Xapian::termcount> terms;
  Xapian::termcount left_out = 0;
};
// Works out the expectation from the tokenizers alone. Should a text give the tokens "a", " ", "a"
// and ".", the word "a" is expected once with a count of 2, and left_out is 2.
ExpectedTerms expected_text_terms(std::string_view content) {
  ExpectedTerms expected;
  const SearchSchema schema = build_search_schema();
  const SearchFields f = lookup_search_fields(schema);
  for (const Token& t : ZhWordsTokenizer().tokenize(content)) {
    // An empty token is neither a term nor part of the document's length.
    if (t.text.empty()) continue;
    if (is_word_term_text(t.text)) {
      ++expected.terms[field_term(f.content->prefix, t.text)];
    } else {
      ++expected.left_out;
    }
  }
  // Pairs are counted without the word filter used above: each one the tokenizer gives is expected
  // as a term.
  for (const Token& t : cjk_bigram_tokens(content))
    ++expected.terms[field_term(f.content_ngram->prefix, t.text)];
  return expected;
}

// No term keeps positions: a phrase of pairs is found in the stored text.
// The pairs are in the pair postings file, with their count in Xapian. The
// spaces and punctuation among the words are no terms but still count into
// the document's length, through the same term.
TEST_F(IndexOperationsTest, IndexedTermsAreTheCountedTokensOfBothFieldsWithoutPositions) {
  // Texts at the edges of tokenizing: blank, mixed scripts, line ends, malformed and truncated
  // UTF-8, full-width letters, pairs that repeat, and words longer than the 245 bytes Xapian takes
  // for a term. All become chunks of one book in a single write.
  const std::vector<std::string> contents = {
      "",
      " \t\r\n",
      "The quick brown fox. THE QUICK brown Fox, the end!",
      "他来到了网易杭研大厦，中华人民共和国 iPhone 3.14% C++ a_b",
      "line one\r\nline two\r\n\r\n",
      "ill\xFF\xFEformed \xE4\xB8 bytes \xC0\xAF",
      "emoji 😀😀 and ｆｕｌｌ　ｗｉｄｔｈ ÄÖÜ äöü",
      "中华中华，中华。华中 中华",
      std::string(300, 'a') + " " + std::string(300, 'a') + " " + std::string(130, 'Z'),
      std::string(90, '\xE4') + "中" + std::string(200, '.'),
  };
  std::vector<SearchIndexDocument> docs;
  for (size_t i = 0; i < contents.size(); ++i) docs.push_back(book_chunk("b1", 0, i, contents[i]));
  ASSERT_TRUE(index_book_search_documents(*handle_, "b1", docs));

  auto guard = handle_->index_lock.lock();
  IndexReader& db = guard->index->reader;
  // A Xapian reader stays on the revision it opened, so it is moved to the latest commit before
  // the documents are walked.
  db.reopen();
  const size_t databases = db.shards().size();
  size_t seen = 0;
  for (auto it = db.postlist_begin(""); it != db.postlist_end(""); ++it) {
    const Xapian::Document doc = db.get_document(*it);
    // Xapian interleaves the ids of several databases. With 4 of them, id 10 belongs to database
    // (10 - 1) % 4 = 1 and is number (10 - 1) / 4 + 1 = 3 there; the pair file knows the document
    // by that local number only.
    const PairFile* pairs = db.pair_files()[(*it - 1) % databases].get();
    ASSERT_NE(pairs, nullptr);
    const auto local = static_cast<uint32_t>((*it - 1) / databases + 1);
    // The stored fields are in the pair postings file of the document's
    // database, which a search reads by offset; Xapian keeps none of them.
    const std::string content =
        decode_stored_fields(pairs->stored_fields(local)).content.value_or("?");
    EXPECT_EQ(doc.get_data(), "");
    EXPECT_EQ(doc.get_value(kStoredDataSlot), "");
    std::map<std::string, Xapian::termcount> got;
    size_t positions = 0;
    Xapian::termcount length = 0;
    Xapian::termcount pair_count = 0;
    // One pass gathers all that Xapian holds of the document: the word terms for the comparison,
    // the sum of the counts as its length, and the single term that stands for its pairs.
    for (auto t = doc.termlist_begin(); t != doc.termlist_end(); ++t) {
      length += t.get_wdf();
      if ((*t)[0] == 'W') got[*t] = t.get_wdf();
      if (*t == kPairCountTerm) pair_count = t.get_wdf();
      EXPECT_NE((*t)[0], 'N') << "a pair kept in Xapian: " << content;
      positions += t.positionlist_count();
    }
    // The pairs, from the pair postings of the document's database.
    Xapian::termcount pair_total = 0;
    // Pair postings run from pair to documents, so finding one document's pairs means going
    // through every entry and picking out its local id.
    for (size_t k = 0; k < pairs->terms(); ++k) {
      const PairEntry e = pairs->entry(k);
      for (PairPostingIterator p(e.postings); !p.at_end(); p.next()) {
        if (p.docid() != local) continue;
        // Stored under the prefixed form that expected_text_terms uses, so that one comparison of
        // maps covers words and pairs together.
        got[field_term(search_fields(*guard->index).content_ngram->prefix, e.term)] = p.count();
        pair_total += p.count();
      }
    }
    const ExpectedTerms expected = expected_text_terms(content);
    EXPECT_EQ(got, expected.terms) << content;
    // The comparison above relies on is_word_term_text for its expectation and would accept a
    // mistake made there. These literal terms do not depend on it.
    for (const char* mark : {"W ", "W\t", "W\r\n", "W.", "W,", "W!", "W%", "W，", "W。", "W　"})
      EXPECT_EQ(got.count(mark), 0u) << mark << " in " << content;
    EXPECT_EQ(positions, 0u) << content;
    // The count term carries pairs and left-out tokens together. With 4 words, 3 pairs and 2
    // punctuation tokens its count is 3 + 2 = 5, and the document's length is 4 + 5 = 9.
    EXPECT_EQ(pair_count, pair_total + expected.left_out) << content;
    // The same total must come from three places: the counts summed over the term list, Xapian's
    // own document length, and the length kept in the pair file.
    Xapian::termcount total = expected.left_out;
    for (const auto& [term, wdf] : expected.terms) total += wdf;
    EXPECT_EQ(length, total) << content;
    EXPECT_EQ(db.get_doclength(*it), total) << content;
    EXPECT_EQ(pairs->length_of(local), std::optional<uint32_t>(total)) << content;
    ++seen;
  }
  // Without this count, an index missing some of the documents would pass, since the loop checks
  // only those it meets.
  EXPECT_EQ(seen, contents.size());
}

// A built document keeps its terms packed until it is written: the
// Xapian document made from them holds each term with its wdf (added up for
// a term given twice, none for a boolean one), whatever the bytes of the
// term, however long it or its wdf is, and whatever order they come in.
TEST(BuiltDocumentTest, TheDocumentWrittenHoldsEveryTermWithItsWdf) {
  const std::string long_term = "W" + std::string(299, 'x');
  // Sizes lie on both sides of 127 and 128 and at 16384, where a number written seven bits to a
  // byte grows by a byte. The term with a NUL is given its length explicitly, 6, and so ends in a
  // second NUL. The document is never added to a database, which would refuse the 300-byte term.
  const struct {
    std::string term;
    Xapian::termcount wdf;
  } added[] = {
      {"Qbook:b1", 0},
      {"Wa", 1},
      {"W" + std::string(126, 'y'), 127},
      {"W" + std::string(127, 'z'), 128},
      {long_term, 16384},
      {std::string("W\0nul", 6), 0xFFFFFFFFu},
      {"Wa", 2},
      {"XL", 3},
      // Terms whose first eight bytes are alike, or one the start of the
      // next: given out of order, they are ordered by their whole text.
      {"Wsharedprefix2", 5},
      {"Wsharedprefix1", 6},
      {"Wshared", 7},
      {"Wsha", 8},
      {"Wsharedprefix1", 1},
  };
  BuiltDocument built;
  std::map<std::string, Xapian::termcount> expected;
  for (const auto& [term, wdf] : added) {
    if (wdf == 0) {
      built.add_boolean_term(term);
    } else {
      built.add_term(term, wdf);
    }
    // Adding 0 still creates the entry, so the boolean term is expected with a count of 0. "Wa"
    // adds up to 1 + 2 = 3 and "Wsharedprefix1" to 6 + 1 = 7.
    expected[term] += wdf;
  }
  // The document is made twice from the same object, so making it must not use up the packed
  // terms. Unset data reads back as empty, and set data must survive the NUL inside it.
  for (const bool with_data : {false, true}) {
    if (with_data) built.data = std::string("stored\0fields", 13);
    const Xapian::Document doc = built.document();
    std::map<std::string, Xapian::termcount> got;
    for (auto t = doc.termlist_begin(); t != doc.termlist_end(); ++t) got[*t] = t.get_wdf();
    EXPECT_EQ(got, expected);
    EXPECT_EQ(stored_data(doc), with_data ? *built.data : "");
  }
}

// A built document keeps its pairs without spare room, whether its passage
// has fewer distinct pairs than its length suggests or more: the documents
// of a batch are all held until it is written.
TEST_F(IndexOperationsTest, BuiltDocumentsKeepNoSpareRoomForPairs) {
  std::string prose;
  // The running number changes the text at each turn, so the passage is not just one sentence
  // repeated.
  for (int i = 0; prose.size() < 600; ++i)
    prose += "the harbour lamps burn over quay " + std::to_string(i) + " at night, ";
  // The last text has 17 different characters and so 16 distinct neighbouring pairs, against 17 /
  // 3 = 5 by the rule in its name. The first is the opposite: 3000 characters with hardly a
  // distinct pair.
  const std::vector<std::pair<const char*, std::string>> contents = {
      {"a repeated pair", std::string(3000, 'a')},
      {"a passage of prose", prose},
      {"more distinct pairs than characters / 3", "中华人民共和国杭研大厦网易他来到了"},
  };
  auto guard = handle_->index_lock.lock();
  for (const auto& [name, content] : contents) {
    const BuiltDocument built =
        rebuild_search_document(*guard->index, encode_stored_fields(book_chunk("b1", 0, 0, content)));
    // An empty buffer could have equal size and capacity and prove nothing, so there must be pairs
    // first.
    EXPECT_FALSE(built.pairs.packed.empty()) << name;
    EXPECT_EQ(built.pairs.packed.capacity(), built.pairs.packed.size()) << name;
  }
}

TEST_F(IndexOperationsTest, AbsentOptionalFieldsReadBackAsAbsent) {
  SearchIndexDocument bare = book_chunk("b1", 3, 4, "text");
  // Set to empty on purpose: an empty title has to read back as present and empty, unlike the
  // fields left unset.
  bare.chapter_title = "";
  SearchIndexDocument full = note_text("n1", "b1", "note");
  full.href = "ch1.xhtml";
  full.locator_json = R"({"cfi":"x"})";
  full.source_snapshot = "snap";
  ASSERT_TRUE(index_book_search_documents(*handle_, "b1", {bare}));
  ASSERT_TRUE(index_note_search_documents(*handle_, "n1", {full}));
  for (const auto& f : stored_documents(*handle_)) {
    if (f.doc_id == bare.doc_id) {
      EXPECT_EQ(f.note_uuid, std::nullopt);
      EXPECT_EQ(f.href, std::nullopt);
      EXPECT_EQ(f.locator_json, std::nullopt);
      EXPECT_EQ(f.source_snapshot, std::nullopt);
      EXPECT_EQ(f.chapter_title, "");
      EXPECT_EQ(f.source_kind, "book_text");
      EXPECT_EQ(f.section_index, 3u);
      EXPECT_EQ(f.chunk_index, 4u);
    } else {
      EXPECT_EQ(f.note_uuid, "n1");
      EXPECT_EQ(f.href, "ch1.xhtml");
      EXPECT_EQ(f.locator_json, R"({"cfi":"x"})");
      EXPECT_EQ(f.source_snapshot, "snap");
      EXPECT_EQ(f.source_kind, "note_content");
    }
  }
}

TEST_F(IndexOperationsTest, FailedAdditionLeavesThePreviousDocuments) {
  ASSERT_TRUE(index_book_search_documents(*handle_, "b1", {book_chunk("b1", 0, 0, "old")}));
  // The failing chunk stands between two good ones, so the write fails with part of its documents
  // already acceptable. None of them may appear, nor may the old one be gone.
  make_boom_fail();
  auto st = index_book_search_documents(
      *handle_, "b1",
      {book_chunk("b1", 0, 0, "new"), book_chunk("b1", 0, 1, "BOOM"), book_chunk("b1", 0, 2, "x")});
  ASSERT_FALSE(st);
  // The tokenizer's exception does not reach the caller; its message comes back as the error of
  // the returned status.
  EXPECT_EQ(st.error().display(), "tokenizer failed");
  const auto docs = stored_documents(*handle_);
  ASSERT_EQ(docs.size(), 1u);
  EXPECT_EQ(docs[0].content, "old");
}

TEST_F(IndexOperationsTest, RemovingABookAlsoRemovesExcerptsNamingIt) {
  ASSERT_TRUE(index_book_search_documents(*handle_, "b1", {book_chunk("b1", 0, 0, "a")}));
  ASSERT_TRUE(index_book_search_documents(*handle_, "b2", {book_chunk("b2", 0, 0, "b")}));
  ASSERT_TRUE(index_note_search_documents(
      *handle_, "n1",
      {note_text("n1", "", "x"), note_excerpt("n1", "k1", "b1", "from b1"),
       note_excerpt("n1", "k2", "b2", "from b2")}));
  ASSERT_TRUE(index_note_search_documents(*handle_, "n2", {note_text("n2", "b1", "y")}));

  // The note n2 names b1 as its book, yet removing the note takes only its own document.
  ASSERT_TRUE(remove_note_from_search_index(*handle_, "n2"));
  EXPECT_THAT(stored_doc_ids(*handle_),
              ElementsAre("book:b1:section:0:chunk:0", "book:b2:section:0:chunk:0",
                          "note:n1:content", "note:n1:excerpt:k1", "note:n1:excerpt:k2"));
  // The excerpt k1 belongs to the note n1 but names b1, so it goes with the book. The note's own
  // text and the excerpt from b2 have the same owner and stay.
  ASSERT_TRUE(remove_book_from_search_index(*handle_, "b1"));
  EXPECT_THAT(stored_doc_ids(*handle_),
              ElementsAre("book:b2:section:0:chunk:0", "note:n1:content", "note:n1:excerpt:k2"));
}

TEST_F(IndexOperationsTest, BookCountsAsIndexedOnlyThroughItsOwnChunks) {
  ASSERT_TRUE(
      index_note_search_documents(*handle_, "n1", {note_excerpt("n1", "k", "b1", "quote")}));
  // The excerpt names b1 without being a chunk of it. Counting it would make a book that was never
  // indexed look done.
  EXPECT_EQ(check_book_search_index(*handle_, "b1"), false);
  ASSERT_TRUE(index_book_search_documents(*handle_, "b1", {book_chunk("b1", 0, 0, "text")}));
  EXPECT_EQ(check_book_search_index(*handle_, "b1"), true);
}

// A book written again takes the ids after its first writing, and its terms'
// posting lists, long enough to take more than one block, start there; a
// book after another in its shard is the same. The book is found, read and
// searched so, before and after the index is compacted and opened afresh
// (a new start checks every book this way).
TEST_F(IndexOperationsTest, ABookPastItsShardsFirstIdsIsFoundReadAndSearched) {
  std::vector<SearchIndexDocument> docs;
  // Ten chunks to a section: c = 1499 becomes section 149, chunk 9. Its number makes a word found
  // in no other chunk, while the Chinese text is in all of them.
  for (uint32_t c = 0; c < 1500; ++c)
    docs.push_back(book_chunk("b1", c / 10, c % 10, fmt::format("word{} 关系数据库", c)));
  ASSERT_TRUE(index_book_search_documents(*handle_, "b1", docs));
  // Writing the same documents again must replace them, so the chunk count below stays at 1500
  // rather than doubling.
  ASSERT_TRUE(index_book_search_documents(*handle_, "b1", docs));
  const auto expect_whole_book = [&](std::string_view when) {
    EXPECT_EQ(check_book_search_index(*handle_, "b1"), true) << when;
    // A new cache each time, so that the text is read from the index as it now stands and not kept
    // from an earlier check.
    BookTextCache cache;
    auto text = cache.book_text(*handle_, "b1");
    ASSERT_TRUE(text) << when << ": " << text.error().display();
    EXPECT_EQ((*text)->chunks.size(), docs.size()) << when;
    EXPECT_EQ(test_support::hits_in_book(*handle_, "word1499", "b1"), 1u) << when;
    EXPECT_GT(test_support::hits_in_book(*handle_, "关系数据库", "b1"), 0u) << when;
  };
  expect_whole_book("written again");
  auto compacted = compact_search_index(*handle_);
  ASSERT_TRUE(compacted) << compacted.error().display();
  // Compaction can succeed without having compacted, giving its reason in skipped; the check after
  // it would then test nothing new.
  ASSERT_TRUE(compacted->compacted) << compacted->skipped;
  expect_whole_book("compacted");
  // The old handle is let go before the same directory is opened again, so the two never hold it
  // together.
  handle_.reset();
  handle_ = create_search_index_handle(index_dir_);
  expect_whole_book("opened again");
}

TEST_F(IndexOperationsTest, DeferredCommitsLeaveTheBootMarkUntilTheIndexIsSynced) {
  const auto mark = index_dir_ / std::string(kUnsyncedWritesFileName);
  ASSERT_TRUE(index_book_search_documents(*handle_, "b1", {book_chunk("b1", 0, 0, "first")},
                                          WriteSync::kDeferred));
  // The mark holds the id of the running boot and a newline, which is what the next start
  // compares.
  EXPECT_EQ(read_file(mark), current_boot_id() + "\n");
  EXPECT_EQ(check_book_search_index(*handle_, "b1"), true) << "searchable before the sync";
  ASSERT_TRUE(sync_search_index(*handle_));
  EXPECT_FALSE(std::filesystem::exists(mark));

  // The sync above removed the mark, so this deferred write has to put it back.
  ASSERT_TRUE(index_book_search_documents(*handle_, "b2", {book_chunk("b2", 0, 0, "second")},
                                          WriteSync::kDeferred));
  EXPECT_TRUE(std::filesystem::exists(mark));
  // A commit synced at once takes the earlier ones to disk with it.
  ASSERT_TRUE(index_note_search_documents(*handle_, "n1", {note_text("n1", "b1", "a note")}));
  EXPECT_FALSE(std::filesystem::exists(mark));
  ASSERT_TRUE(index_book_search_documents(*handle_, "b3", {book_chunk("b3", 0, 0, "third")}));
  EXPECT_FALSE(std::filesystem::exists(mark));
}

// A process that ends without syncing (killed, say) leaves its commits to the
// system: they stand within the same boot, and after another boot the index
// is built again.
TEST_F(IndexOperationsTest, UnsyncedCommitsAreKeptOnlyWithinTheBootThatMadeThem) {
  struct Case {
    std::string name;
    std::string mark;
    bool kept;
  };
  const std::vector<Case> cases = {
      {"same-boot", current_boot_id() + "\n", true},
      {"another-boot", "8d0f6b1e-0000-4000-8000-000000000000\n", false},
      {"unreadable-mark", "", false},
  };
  // With an empty id, the case of the same boot would compare a bare newline and show nothing.
  ASSERT_FALSE(current_boot_id().empty());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto dir = root_ / c.name;
    auto handle = create_search_index_handle(dir);
    // Creating the index may leave the marker too, so it is cleared here; the check at the end
    // then sees only what opening the index again has left.
    ASSERT_TRUE(remove_search_rebuild_marker(dir));
    ASSERT_TRUE(index_book_search_documents(*handle, "b1", {book_chunk("b1", 0, 0, "kept text")},
                                            WriteSync::kDeferred));
    // Closing without a sync stands for the process that was killed.
    handle.reset();
    // Written once the handle is closed, so nothing overwrites it. The stream is a temporary and
    // is closed at the end of the statement, before the index is opened.
    std::ofstream(dir / std::string(kUnsyncedWritesFileName), std::ios::trunc) << c.mark;

    handle = create_search_index_handle(dir);
    // The index is open in every case: one that is not kept gives way to an empty one, with the
    // rebuild marker to have it filled.
    ASSERT_TRUE(handle->index_lock.lock()->index);
    EXPECT_EQ(check_book_search_index(*handle, "b1"), c.kept);
    EXPECT_EQ(search_rebuild_marker_exists(dir), !c.kept);
    // This handle has made no commit of its own, yet after its sync no mark may remain, whatever
    // boot it named.
    ASSERT_TRUE(sync_search_index(*handle));
    EXPECT_FALSE(std::filesystem::exists(dir / std::string(kUnsyncedWritesFileName)));
  }
}

TEST_F(IndexOperationsTest, UnavailableIndexFailsBookWritesAndSkipsTheRest) {
  // Cleared so that the later check proves the book operations leave no marker. Their failure is
  // reported to the caller instead, and only by the write: removal succeeds and the check answers
  // false, each with a warning.
  ASSERT_TRUE(remove_search_rebuild_marker(index_dir_));
  make_unavailable("R");
  ::testing::internal::CaptureStderr();
  auto book = index_book_search_documents(*handle_, "B", {book_chunk("B", 0, 0, "x")});
  EXPECT_TRUE(remove_book_from_search_index(*handle_, "B"));
  EXPECT_EQ(check_book_search_index(*handle_, "B"), false);
  const std::string book_lines = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(book);
  EXPECT_EQ(book.error().display(), "book search index is unavailable for B: R");
  EXPECT_EQ(
      book_lines,
      "WARN Book search removal skipped for B: R\nWARN Book search index check skipped for B: R\n");
  EXPECT_FALSE(marker_present());

  // A skipped note write leaves the rebuild marker so the note is indexed
  // again by the next maintenance pass.
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(index_note_search_documents(*handle_, "N", {note_text("N", "", "x")}));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "WARN Note search indexing skipped for N: R\n");
  EXPECT_TRUE(marker_present());
  // Cleared again, so that the skipped removal has to leave the marker itself.
  ASSERT_TRUE(remove_search_rebuild_marker(index_dir_));
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(remove_note_from_search_index(*handle_, "N"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "WARN Note search removal skipped for N: R\n");
  EXPECT_TRUE(marker_present());
}

TEST_F(IndexOperationsTest, SkippedNoteWriteKeepsTheMarkerPastARunningBatch) {
  ASSERT_TRUE(remove_search_rebuild_marker(index_dir_));
  auto batch = mark_search_rebuild_required(handle_);
  ASSERT_TRUE(batch);
  make_unavailable("R");
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(index_note_search_documents(*handle_, "N", {}));
  ::testing::internal::GetCapturedStderr();
  // A batch that ends well would normally take its marker away. The write skipped while it ran
  // must outlast that, or the note would stay unindexed.
  batch->finish(true);
  EXPECT_TRUE(marker_present());
}

TEST_F(IndexOperationsTest, TimingTraceIsWrittenWhenTheVariableIsSetEvenEmpty) {
  SearchIndexDocument a = book_chunk("b1", 0, 0, "ab");
  SearchIndexDocument b = book_chunk("b1", 0, 1, "数据库");
  b.locator_json = "0123456789";
  ::setenv("BRINDLEQUAY_SEARCH_INDEX_PERF", "", 1);
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(index_book_search_documents(*handle_, "b1", {a, b}));
  const std::string line = ::testing::internal::GetCapturedStderr();
  ::unsetenv("BRINDLEQUAY_SEARCH_INDEX_PERF");
  EXPECT_THAT(line, ::testing::StartsWith(
                        "[Brindlequay][SearchIndex][Replace] owner_key=book:b1 total_ms="));
  EXPECT_THAT(line, HasSubstr(" delete_ms="));
  EXPECT_THAT(line, HasSubstr(" reload_ms="));
  // Content is counted in characters: 2 for "ab" and 3 for the Chinese word, which is 9 bytes in
  // UTF-8. The locator is counted in bytes, and the document without one adds nothing.
  EXPECT_THAT(line, ::testing::EndsWith(" docs=2 content_chars=5 locator_json_bytes=10\n"));

  ::testing::internal::CaptureStderr();
  // The variable is looked up for each write rather than once per process, so unsetting it
  // silences the next one.
  ASSERT_TRUE(index_book_search_documents(*handle_, "b1", {a}));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(IndexOperationsTest, NoteBatchCommitsPerGroupAndAFailedGroupKeepsTheMarker) {
  ASSERT_TRUE(remove_search_rebuild_marker(index_dir_));
  NoteBatchDocuments notes;
  // Groups are notes 0 to 99, 100 to 199 and 200 to 249. Note 230 fails the third, so 200 notes
  // get the new text and all 50 of the last group keep the old, even those before 230.
  for (int i = 0; i < 250; ++i) {
    const std::string id = fmt::format("n{:03}", i);
    notes.emplace_back(
        id, std::vector<SearchIndexDocument>{note_text(id, "", i == 230 ? "BOOM" : "fine")});
  }
  for (int i = 0; i < 250; ++i) {
    const std::string id = fmt::format("n{:03}", i);
    ASSERT_TRUE(index_note_search_documents(*handle_, id, {note_text(id, "", "old")}));
  }
  make_boom_fail();
  auto batch = mark_search_rebuild_required(handle_);
  ASSERT_TRUE(batch);
  apply_note_batch_documents(std::move(*batch), notes);
  size_t fine = 0, old = 0;
  for (const auto& f : stored_documents(*handle_)) {
    if (f.content == "fine") {
      ++fine;
      // Ids are padded to three digits, so comparing them as text gives the order of their
      // numbers.
      EXPECT_LT(*f.note_uuid, "n200");
    }
    if (f.content == "old") ++old;
  }
  EXPECT_EQ(fine, 200u);
  EXPECT_EQ(old, 50u);
  EXPECT_TRUE(marker_present());

  // An empty batch has no group that could fail: its start sets the marker and its end removes it.
  ASSERT_TRUE(remove_search_rebuild_marker(index_dir_));
  auto empty = mark_search_rebuild_required(handle_);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(marker_present());
  apply_note_batch_documents(std::move(*empty), {});
  EXPECT_FALSE(marker_present());
}

}  // namespace
}  // namespace bq::search
