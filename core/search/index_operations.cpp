#include "core/search/index_operations.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <functional>

#include "core/search/index_compaction.h"
#include "core/search/index_runs.h"
#include "core/search/match_only_weight.h"
#include "core/search/open_search_index.h"
#include "core/search/search_workers.h"
#include "core/search/stored_data.h"
#include "core/utils/files.h"
#include "core/utils/log.h"
#include "core/utils/text.h"

namespace bq::search {

namespace {

using Clock = std::chrono::steady_clock;

uint64_t elapsed_ms(Clock::time_point from, Clock::time_point to) {
  if (to < from) return 0;
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}

// The slots of an open-addressing table for about `expected` entries: a
// power of two, at least twice as many, 0 for an empty one.
std::vector<uint32_t> empty_slots(size_t expected) {
  size_t slots = 1024;
  while (slots < 2 * expected) slots *= 2;
  return std::vector<uint32_t>(slots, 0);
}

// The table twice as large, each entry k (by its hash, `hash_of(k)`) in
// slot k + 1.
template <typename HashOf>
std::vector<uint32_t> grown_slots(size_t size, size_t entries, HashOf hash_of) {
  std::vector<uint32_t> slots(size * 2, 0);
  const size_t mask = slots.size() - 1;
  for (size_t k = 0; k < entries; ++k) {
    size_t i = hash_of(k) & mask;
    while (slots[i] != 0) i = (i + 1) & mask;
    slots[i] = static_cast<uint32_t>(k + 1);
  }
  return slots;
}

// Counts the token texts of one field. Only distinct texts are copied, and
// short ones stay inside their string, so a document costs about one copy
// per distinct term.
class TermCounts final : public TokenTextSink {
 public:
  // `expected`: about how many distinct texts to make room for.
  explicit TermCounts(size_t expected) : slots_(empty_slots(expected)) {
    entries_.reserve(expected);
  }

  void token(std::string_view text) override {
    if (text.empty()) return;
    if (2 * (entries_.size() + 1) > slots_.size()) grow();
    const size_t hash = std::hash<std::string_view>{}(text);
    const size_t mask = slots_.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
      uint32_t& slot = slots_[i];
      if (slot == 0) {
        entries_.push_back({std::string(text), hash, 1});
        slot = static_cast<uint32_t>(entries_.size());
        return;
      }
      Entry& e = entries_[slot - 1];
      if (e.hash == hash && e.text == text) {
        ++e.count;
        return;
      }
    }
  }

  // Adds every counted text as prefix + text with its count as wdf; with
  // `words_only`, only the texts that are word terms (is_word_term_text).
  // Gives the sum of the counts of the texts left out. The document keeps
  // its terms in order whatever order they come in, so they are added as
  // counted.
  uint32_t add_to(BuiltDocument& doc, std::string_view prefix, bool words_only = false) const {
    std::string term;
    uint32_t left_out = 0;
    for (const Entry& e : entries_) {
      if (words_only && !is_word_term_text(e.text)) {
        left_out += e.count;
        continue;
      }
      if (prefix.size() + e.text.size() <= kMaxTermBytes) {
        term.assign(prefix);
        term.append(e.text);
      } else {
        term = field_term(prefix, e.text);
      }
      doc.add_term(term, e.count);
    }
    return left_out;
  }

  // The counted texts with their counts, given up.
  DocumentPairs take_texts() {
    DocumentPairs out;
    out.reserve(entries_.size());
    for (Entry& e : entries_) out.emplace_back(std::move(e.text), e.count);
    entries_.clear();
    return out;
  }

  // The sum of the counts: what the texts add to a document's length.
  uint32_t total() const {
    uint32_t sum = 0;
    for (const Entry& e : entries_) sum += e.count;
    return sum;
  }

 private:
  struct Entry {
    std::string text;
    size_t hash = 0;
    Xapian::termcount count = 0;
  };

  void grow() {
    slots_ =
        grown_slots(slots_.size(), entries_.size(), [&](size_t k) { return entries_[k].hash; });
  }

  std::vector<Entry> entries_;
  std::vector<uint32_t> slots_;  // 0: empty, else index + 1 into entries_
};

// Counts the character pairs of one document for the pair postings: most
// by their key, found by a multiplicative hash of it, with no text copied;
// the few that do not pack by their text.
class PairCounts final : public TokenTextSink {
 public:
  explicit PairCounts(size_t expected) : slots_(empty_slots(expected)) {
    entries_.reserve(expected);
  }

  void token(std::string_view text) override {
    if (text.empty()) return;
    const std::optional<uint64_t> key = pair_key(text);
    if (!key) {
      if (!other_) other_.emplace(16);
      other_->token(text);
      return;
    }
    if (2 * (entries_.size() + 1) > slots_.size()) grow();
    const size_t mask = slots_.size() - 1;
    for (size_t i = hash_of(*key) & mask;; i = (i + 1) & mask) {
      uint32_t& slot = slots_[i];
      if (slot == 0) {
        entries_.emplace_back(*key, 1);
        slot = static_cast<uint32_t>(entries_.size());
        return;
      }
      auto& [held, count] = entries_[slot - 1];
      if (held == *key) {
        ++count;
        return;
      }
    }
  }

  uint32_t total() const {
    uint32_t sum = other_ ? other_->total() : 0;
    for (const auto& [key, count] : entries_) sum += count;
    return sum;
  }

  // The pairs without the room the table kept for more: a built document
  // holds them until its batch is written, and a passage has fewer distinct
  // pairs than the table made room for, or more, whose growth doubled it.
  CountedPairs take() {
    CountedPairs out;
    out.packed = std::move(entries_);
    out.packed.shrink_to_fit();
    if (other_) out.other = other_->take_texts();
    entries_.clear();
    return out;
  }

 private:
  static size_t hash_of(uint64_t key) {
    return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> 32);
  }
  void grow() {
    slots_ = grown_slots(slots_.size(), entries_.size(),
                         [&](size_t k) { return hash_of(entries_[k].first); });
  }

  std::vector<std::pair<uint64_t, uint32_t>> entries_;
  std::vector<uint32_t> slots_;  // 0: empty, else index + 1 into entries_
  // The pairs that do not pack, once there is one.
  std::optional<TermCounts> other_;
};

// The field's tokens of `text`, counted.
TermCounts count_tokens(const TokenTextsFn* tokenizer, std::string_view text) {
  // Room for one distinct text per Chinese character (three bytes), up to
  // a bound: a longer or different text only grows the tables on the way.
  TermCounts counts(std::min<size_t>(text.size() / 3 + 1, 4096));
  if (tokenizer) (*tokenizer)(text, counts);
  return counts;
}

// Where a document's character pairs go: into the pair postings files of a
// split index's databases, with one term of their count in Xapian that
// keeps the document's length, or, in an index of the old layout, into
// Xapian as terms.
enum class PairsKept { kOwnFiles, kXapianTerms };

BuiltDocument build_document(const OpenSearchIndex& index, const SearchFields& f,
                             const SearchIndexDocument& d, PairsKept kept) {
  BuiltDocument built;
  // A split index keeps the stored fields in its pair postings files,
  // where a search reads them by offset.
  if (kept == PairsKept::kOwnFiles) {
    built.stored = encode_stored_fields(d);
  } else {
    built.data = encode_stored_fields(d);
  }
  built.add_boolean_term(field_term(f.doc_id->prefix, d.doc_id));
  built.add_boolean_term(field_term(f.owner_key->prefix, d.owner_key));
  built.add_boolean_term(field_term(f.source_kind->prefix, source_kind_text(d.source_kind)));
  built.add_boolean_term(field_term(f.book_uuid->prefix, d.book_uuid));
  if (d.note_uuid) built.add_boolean_term(field_term(f.note_uuid->prefix, *d.note_uuid));
  built.add_boolean_term(field_term(f.section_index->prefix, std::to_string(d.section_index)));
  // Each distinct term of a field once, with its count as wdf. The spaces
  // and punctuation among the words are no terms (a search never asks for
  // them) but still count into the document's length, so that its weights
  // stay what they were: their count goes to the length term.
  const TermCounts words =
      count_tokens(index.tokenizers.find_texts(f.content->tokenizer), d.content);
  const uint32_t left_out = words.add_to(built, f.content->prefix, true);
  const TokenTextsFn* pair_tokenizer = index.tokenizers.find_texts(f.content_ngram->tokenizer);
  if (kept == PairsKept::kXapianTerms) {
    const TermCounts pairs = count_tokens(pair_tokenizer, d.content);
    built.length = words.total() + pairs.total();
    if (left_out > 0) built.add_term(kPairCountTerm, left_out);
    pairs.add_to(built, f.content_ngram->prefix);
    built.terms.shrink_to_fit();
    return built;
  }
  // About one pair per character (three bytes), up to a bound.
  PairCounts pairs(std::min<size_t>(d.content.size() / 3 + 1, 4096));
  if (pair_tokenizer) (*pair_tokenizer)(d.content, pairs);
  const uint32_t pair_count = pairs.total();
  built.length = words.total() + pair_count;
  if (pair_count + left_out > 0) built.add_term(kPairCountTerm, pair_count + left_out);
  built.pairs = pairs.take();
  built.terms.shrink_to_fit();
  return built;
}

PairsKept pairs_kept(const OpenSearchIndex& index) {
  return index.split() ? PairsKept::kOwnFiles : PairsKept::kXapianTerms;
}

Error foreign_error(const std::exception& e) { return Error(e.what()); }

}  // namespace

void BuiltDocument::add_term(std::string_view term, Xapian::termcount wdf) {
  append_varint(terms, term.size());
  terms.append(term);
  append_varint(terms, wdf);
}

namespace {

// A built document's term, found in its packed terms, by the key of its
// text's first bytes (prefix_key), which orders most terms without a
// compare of their texts.
struct PackedTerm {
  uint64_t key = 0;
  size_t at = 0;
  uint32_t size = 0;
  Xapian::termcount wdf = 0;
};

}  // namespace

Xapian::Document BuiltDocument::document() const {
  Xapian::Document doc;
  if (data) set_stored_data(doc, *data);
  // The document keeps its terms in a std::map whatever order they come
  // in. Given in the map's order, each goes in at the map's end, along the
  // path the one before it took, so that its compares branch alike and its
  // nodes are in cache; in the counted order (each text's first place in
  // the text) every insertion's compares went any way, and the sort costs
  // less than they did. One list a thread, kept between documents.
  thread_local std::vector<PackedTerm> sorted;
  sorted.clear();
  uint64_t size = 0, wdf = 0;
  for (size_t at = 0; at < terms.size();) {
    if (!read_varint(terms, at, size) || size > terms.size() - at) break;
    const std::string_view text(terms.data() + at, size);
    const size_t text_at = at;
    at += size;
    if (!read_varint(terms, at, wdf)) break;
    sorted.push_back({prefix_key(text), text_at, static_cast<uint32_t>(size),
                      static_cast<Xapian::termcount>(wdf)});
  }
  const auto text_of = [&](const PackedTerm& t) {
    return std::string_view(terms.data() + t.at, t.size);
  };
  std::sort(sorted.begin(), sorted.end(), [&](const PackedTerm& x, const PackedTerm& y) {
    return x.key != y.key ? x.key < y.key : text_of(x) < text_of(y);
  });
  std::string term;
  for (const PackedTerm& t : sorted) {
    term.assign(text_of(t));
    if (t.wdf == 0) {
      doc.add_boolean_term(term);
    } else {
      doc.add_term(term, t.wdf);
    }
  }
  return doc;
}

Error documents_refused(std::string_view why) {
  return Error(std::string(kDocumentsRefusedCode),
               fmt::format("the index cannot hold the documents: {}", why));
}

BuiltDocument rebuild_search_document(const OpenSearchIndex& index, const std::string& data) {
  StoredFields stored = decode_stored_fields(data);
  SearchIndexDocument d;
  d.doc_id = stored.doc_id.value_or("");
  d.owner_key = stored.owner_key.value_or("");
  d.source_kind = source_kind_from_text(stored.source_kind.value_or(""));
  d.book_uuid = stored.book_uuid.value_or("");
  d.note_uuid = std::move(stored.note_uuid);
  d.section_index = static_cast<uint32_t>(stored.section_index.value_or(0));
  d.chunk_index = static_cast<uint32_t>(stored.chunk_index.value_or(0));
  d.href = std::move(stored.href);
  d.chapter_title = stored.chapter_title.value_or("");
  d.content = stored.content.value_or("");
  d.locator_json = std::move(stored.locator_json);
  d.source_snapshot = std::move(stored.source_snapshot);
  BuiltDocument built = build_document(index, search_fields(index), d, PairsKept::kOwnFiles);
  built.stored = data;
  return built;
}

namespace {

// Before the first unsynced commit: the unsynced-writes file, naming this
// boot, is on disk. False when the boot cannot be named: the commit is then
// synced at once.
Result<bool> note_unsynced_writes(OpenSearchIndex& index) {
  std::lock_guard<std::mutex> lock(index.unsynced_lock);
  if (index.unsynced) return true;
  const std::string boot = current_boot_id();
  if (boot.empty()) return false;
  BQ_CHECK(write_file_atomically(index.path / kUnsyncedWritesFileName, boot + "\n",
                                 Env::default_env(), Durability::kSynced));
  BQ_CHECK(sync_path(index.path, true));
  index.unsynced = true;
  return true;
}

void cancel(Xapian::WritableDatabase& writer) {
  try {
    writer.cancel_transaction();
  } catch (const Xapian::Error&) {
  }
}

// The Xapian documents of `docs`, in their order. Tokenizing is most of the
// work of a write, and the documents do not depend on one another: with
// `workers` they are built side by side, one lane each, before the writer
// takes them one by one.
// Throws Xapian::Error or std::exception.
std::vector<BuiltDocument> build_document_range(const OpenSearchIndex& index,
                                                const std::vector<const SearchIndexDocument*>& docs,
                                                size_t first, size_t end, SearchWorkers* workers) {
  const SearchFields f = search_fields(index);
  const PairsKept kept = pairs_kept(index);
  std::vector<BuiltDocument> built(end - first);
  const auto build = [&](size_t k) { built[k] = build_document(index, f, *docs[first + k], kept); };
  if (workers && built.size() > 1) {
    workers->run(built.size(), build, SearchWorkers::Wait::kBlock);
  } else {
    for (size_t k = 0; k < built.size(); ++k) build(k);
  }
  // Between writes, no compression context is held.
  release_stored_field_compressors();
  return built;
}

Result<std::vector<BuiltDocument>> build_documents(
    const OpenSearchIndex& index, const std::vector<const SearchIndexDocument*>& docs,
    SearchWorkers* workers) {
  try {
    return build_document_range(index, docs, 0, docs.size(), workers);
  } catch (const Xapian::Error& e) {
    return fail(xapian_error(e));
  } catch (const std::exception& e) {
    return fail(foreign_error(e));
  }
}

// One shard's part of a large write, built as the write takes it: slices of
// about the index's write_slice_bytes of text, at least one document each.
class SlicedDocuments final : public DocumentSlices {
 public:
  SlicedDocuments(const OpenSearchIndex& index, SearchWorkers* workers)
      : index_(index), workers_(workers) {}

  void add(const SearchIndexDocument* doc) { docs_.push_back(doc); }
  size_t count() const override { return docs_.size(); }
  size_t slice_end(size_t first) const override {
    size_t end = first;
    size_t bytes = 0;
    while (end < docs_.size() &&
           (end == first || bytes + docs_[end]->content.size() <= index_.write_slice_bytes)) {
      bytes += docs_[end]->content.size();
      ++end;
    }
    return end;
  }
  std::vector<BuiltDocument> build(size_t first, size_t end) const override {
    return build_document_range(index_, docs_, first, end, workers_);
  }

 private:
  const OpenSearchIndex& index_;
  SearchWorkers* workers_;
  std::vector<const SearchIndexDocument*> docs_;
};

bool exceeds_one_slice(const OpenSearchIndex& index,
                       const std::vector<const SearchIndexDocument*>& docs) {
  size_t bytes = 0;
  for (const SearchIndexDocument* d : docs) {
    bytes += d->content.size();
    if (bytes > index.write_slice_bytes) return true;
  }
  return false;
}

// The error of a write that found its index swapped out or reset: the write
// is made again on the index now open.
constexpr std::string_view kRetiredIndexCode = "search_index_retired";

}  // namespace

// One write to a shard, waiting in the shard's queue until a writer makes
// it; `done` and `result` are set under the shard's lock.
struct ShardWrite {
  const std::vector<std::string>* delete_terms = nullptr;
  const std::vector<const BuiltDocument*>* docs = nullptr;
  const DocumentSlices* slices = nullptr;
  Clock::time_point* after_delete = nullptr;
  Clock::time_point* after_add = nullptr;
  // The text of its documents.
  size_t bytes = 0;
  bool done = false;
  Status result;
};

namespace {

// Every write of `group` at once, each write's deletions before its own
// documents and after those of the writes before it, so that the shard
// ends as if they had been made one after the other. A split index's
// writes become one run of the shard (see write_shard_run); an index of
// the old layout takes them in one transaction, all or nothing. With the
// shard's lock held.
Status write_to_shard_unguarded(OpenSearchIndex& index, IndexShard& shard,
                                const std::vector<ShardWrite*>& group) {
  if (shard.retired)
    return fail(Error(std::string(kRetiredIndexCode), "search index was replaced"));
  if (index.split()) {
    std::vector<RunWrite> writes;
    for (const ShardWrite* w : group) writes.push_back({w->delete_terms, w->docs, w->slices});
    BQ_CHECK(write_shard_run(
        shard, index.path, *index.env, writes,
        index.compaction_due ? kRunsPerMergeBeforeCompaction : kRunsPerMerge));
    for (const ShardWrite* w : group) {
      if (w->after_delete) *w->after_delete = Clock::now();
      if (w->after_add) *w->after_add = Clock::now();
    }
    return {};
  }
  const CountedChange counted(shard);
  Xapian::WritableDatabase& writer = shard.writer;
  try {
    writer.begin_transaction(true);
  } catch (const Xapian::Error& e) {
    return fail(xapian_error(e));
  }
  try {
    for (const ShardWrite* w : group) {
      for (const auto& term : *w->delete_terms) writer.delete_document(term);
      if (w->after_delete) *w->after_delete = Clock::now();
      for (const BuiltDocument* doc : *w->docs) writer.add_document(doc->document());
      if (const DocumentSlices* slices = w->slices) {
        // one transaction holds the whole write: nothing to commit between
        slices->add_each([&](const BuiltDocument& doc) { writer.add_document(doc.document()); },
                         [] {});
      }
      if (w->after_add) *w->after_add = Clock::now();
    }
  } catch (const Xapian::InvalidArgumentError& e) {
    cancel(writer);
    return fail(documents_refused(e.get_description()));
  } catch (const Xapian::Error& e) {
    cancel(writer);
    return fail(xapian_error(e));
  } catch (const std::exception& e) {
    cancel(writer);
    return fail(foreign_error(e));
  }
  try {
    writer.commit_transaction();
  } catch (const Xapian::Error& e) {
    cancel(writer);
    return fail(xapian_error(e));
  }
  return {};
}

// A write that throws (an allocation refused while a large book is held in
// memory, say) fails as an error: left to unwind, it would leave the writes
// queued behind it neither made nor ended.
Status write_to_shard(OpenSearchIndex& index, IndexShard& shard,
                      const std::vector<ShardWrite*>& group) {
  try {
    return write_to_shard_unguarded(index, shard, group);
  } catch (const Xapian::Error& e) {
    return fail(xapian_error(e));
  } catch (const std::exception& e) {
    return fail(foreign_error(e));
  }
}

// Makes `mine` in its shard. The writes that queued for the shard while its
// lock was held are made together by the next writer to take the lock, as
// one commit. When that fails, each write is made on its own, so that one
// book's failure is not the others'. A write returns once it is made (or
// has failed), as when it is made alone.
Status write_shard_queued(OpenSearchIndex& index, IndexShard& shard, ShardWrite& mine) {
  {
    std::lock_guard<std::mutex> waiting(shard.waiting_lock);
    shard.waiting.push_back(&mine);
  }
  // A lane of a batch lets the batch's other books queue theirs first, so
  // that the next writer of the shard takes them all.
  if (BookWriteBatch::Lane* lane = BookWriteBatch::Lane::waiting_to_write())
    lane->queued(mine.bytes);
  std::lock_guard<std::mutex> lock(shard.lock);
  std::vector<ShardWrite*> group;
  {
    std::lock_guard<std::mutex> waiting(shard.waiting_lock);
    if (mine.done) return mine.result;
    group.swap(shard.waiting);
  }
  if (group.size() > 1 && write_to_shard(index, shard, group)) {
    for (ShardWrite* w : group) {
      w->result = {};
      w->done = true;
    }
    return {};
  }
  for (ShardWrite* w : group) {
    w->result = write_to_shard(index, shard, {w});
    w->done = true;
  }
  return mine.result;
}

// Deletes by the terms in every shard that holds them and adds each document
// to its book's shard: a shard is written only when it holds one of the
// terms or gets a document, so a book's write touches its own shard alone.
// Each shard written is one commit under its own lock, so writes to other
// shards go on beside it. With `only_shard`, the terms are looked for in
// that shard alone: a book's documents lie in its own shard, and looking
// into the others would wait for their commits; such a write may share its
// commit with other books' writes to the shard. Needs no index lock.
Status write_transaction(OpenSearchIndex& index, const std::vector<std::string>& delete_terms,
                         const std::vector<const SearchIndexDocument*>& docs, WriteSync sync,
                         SearchWorkers* workers = nullptr,
                         Clock::time_point* after_delete = nullptr,
                         Clock::time_point* after_add = nullptr,
                         std::optional<size_t> only_shard = std::nullopt) {
  // Writes made side by side (the index worker's lanes, each a book) keep a
  // core busy each already: handing their documents to the pool as well
  // only adds hand-offs between threads and frees of each document on a
  // thread other than the one that built it, some 5 % more processor time
  // for no sooner end. A write made alone spreads its documents over the
  // pool, so that one book is in the index soonest.
  struct InFlight {
    std::atomic<uint32_t>& count;
    const bool alone;
    explicit InFlight(std::atomic<uint32_t>& c) : count(c), alone(c.fetch_add(1) == 0) {}
    ~InFlight() { count.fetch_sub(1); }
  } in_flight(index.writes_in_flight);
  if (!in_flight.alone) workers = nullptr;
  // A write of more than one slice's text is built a slice at a time by
  // the write itself; a smaller one is built here, outside the shards'
  // locks. A book's write in a batch is built by the write too, once the
  // batch's books go in together: while they wait, each holds its text
  // alone, not the Xapian documents built of it (some 60 bytes a byte).
  const bool batched = only_shard && BookWriteBatch::Lane::waiting_to_write() != nullptr;
  const bool sliced = batched || exceeds_one_slice(index, docs);
  std::vector<BuiltDocument> built;
  if (!sliced) built = BQ_TRY(build_documents(index, docs, workers));
  const bool deferred = sync == WriteSync::kDeferred && BQ_TRY(note_unsynced_writes(index));
  const size_t count = index.shards.size();
  std::vector<std::vector<const BuiltDocument*>> routed(count);
  std::vector<SlicedDocuments> slices(count, SlicedDocuments(index, workers));
  std::vector<size_t> shard_docs(count);
  for (size_t k = 0; k < docs.size(); ++k) {
    const size_t s = shard_of_book(docs[k]->book_uuid, count);
    ++shard_docs[s];
    if (sliced) {
      slices[s].add(docs[k]);
    } else {
      routed[s].push_back(&built[k]);
    }
  }
  const auto write = [&](size_t s, const std::vector<std::string>& terms) {
    ShardWrite w;
    w.delete_terms = &terms;
    w.docs = &routed[s];
    if (sliced) w.slices = &slices[s];
    w.after_delete = after_delete;
    w.after_add = after_add;
    return w;
  };
  if (only_shard && *only_shard < count &&
      std::all_of(shard_docs.begin(), shard_docs.end(),
                  [&](const size_t& n) { return n == 0 || &n == &shard_docs[*only_shard]; })) {
    ShardWrite mine = write(*only_shard, delete_terms);
    for (const SearchIndexDocument* d : docs) mine.bytes += d->content.size();
    BQ_CHECK(write_shard_queued(index, *index.shards[*only_shard], mine));
    if (!deferred) BQ_CHECK(sync_index_to_disk(index));
    return {};
  }
  for (size_t s = 0; s < count; ++s) {
    if (only_shard && *only_shard != s && shard_docs[s] == 0) continue;
    IndexShard& shard = *index.shards[s];
    std::lock_guard<std::mutex> lock(shard.lock);
    // A split index's runs are looked into by the write itself.
    std::vector<std::string> held;
    if (index.split()) held = delete_terms;
    try {
      for (const auto& term : delete_terms) {
        if (!index.split() && !shard.retired && shard.writer.term_exists(term))
          held.push_back(term);
      }
    } catch (const Xapian::Error& e) {
      return fail(xapian_error(e));
    }
    if (!index.split() && held.empty() && shard_docs[s] == 0 && !shard.retired) continue;
    ShardWrite w = write(s, held);
    BQ_CHECK(write_to_shard(index, shard, {&w}));
  }
  if (!deferred) BQ_CHECK(sync_index_to_disk(index));
  return {};
}

bool is_retired_error(const Error& error) { return error.code == kRetiredIndexCode; }

std::string unavailable_reason(const SearchIndexState& state) { return state.reason; }

// A note change the index did not get: leave the rebuild-required marker so
// that the maintenance pass indexes the notes again, and keep it past any
// run of note batches in progress.
void remember_skipped_note_write(SearchIndexHandle& handle) {
  {
    auto guard = handle.batch_lock.lock();
    if (!guard.poisoned() && guard->pending_batches > 0) guard->keep_marker = true;
  }
  std::error_code ec;
  std::filesystem::create_directories(handle.path(), ec);
  if (auto st = write_search_rebuild_marker(handle.path(), "pending note batch\n"); !st) {
    log::warn("Search rebuild marker could not be written: {}", st.error().display());
  }
}

}  // namespace

namespace {

// The times of one owner's replacement, printed when
// BRINDLEQUAY_SEARCH_INDEX_PERF is set.
struct ReplaceTrace {
  bool on = std::getenv("BRINDLEQUAY_SEARCH_INDEX_PERF") != nullptr;
  Clock::time_point start = Clock::now();
  Clock::time_point after_delete = start;
  Clock::time_point after_add = start;
  Clock::time_point after_commit = start;

  void print(std::string_view owner_key, const std::vector<SearchIndexDocument>& docs) const {
    if (!on) return;
    const auto end = Clock::now();
    uint64_t chars = 0, locator_bytes = 0;
    for (const auto& d : docs) {
      chars += utf8_length(d.content);
      if (d.locator_json) locator_bytes += d.locator_json->size();
    }
    log::write_verbatim(fmt::format(
        "[Brindlequay][SearchIndex][Replace] owner_key={} total_ms={} delete_ms={} add_ms={} "
        "commit_ms={} reload_ms={} docs={} content_chars={} locator_json_bytes={}",
        owner_key, elapsed_ms(start, end), elapsed_ms(start, after_delete),
        elapsed_ms(after_delete, after_add), elapsed_ms(after_add, after_commit),
        elapsed_ms(after_commit, end), docs.size(), chars, locator_bytes));
  }
};

// Makes the owner hold exactly `docs`, without reloading the readers.
Status write_owner_documents(OpenSearchIndex& index, std::string_view owner_key,
                             const std::vector<SearchIndexDocument>& docs, WriteSync sync,
                             SearchWorkers* workers, ReplaceTrace& trace,
                             std::optional<size_t> owner_shard = std::nullopt) {
  const SearchFields f = search_fields(index);
  std::vector<const SearchIndexDocument*> list;
  list.reserve(docs.size());
  for (const auto& d : docs) list.push_back(&d);
  BQ_CHECK(write_transaction(index, {field_term(f.owner_key->prefix, owner_key)}, list, sync,
                             workers, &trace.after_delete, &trace.after_add, owner_shard));
  trace.after_commit = Clock::now();
  return {};
}

}  // namespace

Status replace_search_documents(OpenSearchIndex& index, std::string_view owner_key,
                                const std::vector<SearchIndexDocument>& docs, WriteSync sync,
                                SearchWorkers* workers) {
  ReplaceTrace trace;
  BQ_CHECK(write_owner_documents(index, owner_key, docs, sync, workers, trace));
  index.documents_written += docs.size();
  BQ_CHECK(reload_reader(index));
  trace.print(owner_key, docs);
  return {};
}

Status delete_search_documents(OpenSearchIndex& index, std::string_view owner_key,
                               const std::optional<std::string>& book_uuid) {
  const SearchFields f = search_fields(index);
  std::vector<std::string> terms{field_term(f.owner_key->prefix, owner_key)};
  if (book_uuid) terms.push_back(field_term(f.book_uuid->prefix, *book_uuid));
  BQ_CHECK(write_transaction(index, terms, {}, WriteSync::kNow));
  return reload_reader(index);
}

Result<bool> book_has_search_documents(OpenSearchIndex& index, std::string_view book_uuid) {
  const SearchFields f = search_fields(index);
  const Xapian::Query query(
      Xapian::Query::OP_AND,
      Xapian::Query(field_term(f.owner_key->prefix, book_owner_key(book_uuid))),
      Xapian::Query(field_term(f.source_kind->prefix, "book_text")));
  for (int attempt = 0;; ++attempt) {
    try {
      Xapian::Enquire enquire(index.reader);
      enquire.set_query(query);
      enquire.set_weighting_scheme(MatchOnlyWeight());
      return enquire.get_mset(0, 1).size() > 0;
    } catch (const Xapian::DatabaseModifiedError& e) {
      if (attempt > 0) return fail(xapian_error(e));
      BQ_CHECK(reload_reader(index));
    } catch (const Xapian::Error& e) {
      return fail(xapian_error(e));
    }
  }
}

Status index_book_search_documents(SearchIndexHandle& handle, std::string_view book_uuid,
                                   const std::vector<SearchIndexDocument>& docs, WriteSync sync) {
  // The index lock is held only to find the index and, after the commit, to
  // reload its readers: the book's shard is written under the shard's own
  // lock, so books of other shards are written meanwhile and searches go on.
  const std::string owner = book_owner_key(book_uuid);
  for (int attempt = 0;; ++attempt) {
    std::shared_ptr<OpenSearchIndex> index;
    {
      auto guard = BQ_TRY(lock_search_index(handle));
      if (!guard->index) {
        return fail(fmt::format("book search index is unavailable for {}: {}", book_uuid,
                                unavailable_reason(*guard)));
      }
      index = guard->index;
    }
    ReplaceTrace trace;
    Status written = write_owner_documents(*index, owner, docs, sync, &handle.search_workers(),
                                           trace, shard_of_book(book_uuid, index->shards.size()));
    if (!written && is_retired_error(written.error()) && attempt == 0) continue;
    BQ_CHECK(written);
    auto guard = BQ_TRY(lock_search_index(handle));
    if (guard->index != index) return {};
    index->documents_written += docs.size();
    // The books written with it as one run brought the readers up already
    // when one of them came first.
    BQ_CHECK(reload_reader_if_changed(*index));
    index->compaction_due = search_index_compaction_due_locked(*index);
    trace.print(owner, docs);
    return {};
  }
}

namespace {
// The lane of a batch whose writes the calling thread makes.
thread_local BookWriteBatch::Lane* t_lane = nullptr;
}  // namespace

BookWriteBatch::BookWriteBatch(size_t lanes, std::function<void(size_t)> lane, size_t held_bytes)
    : lane_(std::move(lane)), lanes_(lanes), held_bytes_(held_bytes), to_come_(lanes) {}

std::optional<size_t> BookWriteBatch::claim_locked() {
  if (next_ >= lanes_) return std::nullopt;
  return next_++;
}

void BookWriteBatch::run_lane(size_t k) {
  const Lane lane(*this);
  lane_(k);
}

void BookWriteBatch::serve() {
  for (;;) {
    std::optional<size_t> k;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      k = claim_locked();
    }
    if (!k) return;
    run_lane(*k);
  }
}

BookWriteBatch::Lane::Lane(BookWriteBatch& batch) : batch_(batch), outer_(t_lane) {
  t_lane = this;
}

BookWriteBatch::Lane::~Lane() {
  t_lane = outer_;
  if (done_) return;
  std::lock_guard<std::mutex> lock(batch_.mutex_);
  batch_.done_locked();
}

BookWriteBatch::Lane* BookWriteBatch::Lane::waiting_to_write() {
  return t_lane && !t_lane->done_ ? t_lane : nullptr;
}

void BookWriteBatch::Lane::queued(size_t bytes) {
  done_ = true;
  std::unique_lock<std::mutex> lock(batch_.mutex_);
  const uint64_t release = batch_.releases_;
  ++batch_.waiting_;
  batch_.held_ += bytes;
  batch_.done_locked();
  // The thread goes on with lanes not yet begun while it waits: the lanes
  // it waits for may be those.
  while (batch_.releases_ == release) {
    if (const std::optional<size_t> k = batch_.claim_locked()) {
      lock.unlock();
      batch_.run_lane(*k);
      lock.lock();
      continue;
    }
    batch_.changed_.wait(lock);
  }
}

void BookWriteBatch::done_locked() {
  if (to_come_ > 0) --to_come_;
  if (waiting_ == 0 || (to_come_ > 0 && held_ < held_bytes_)) return;
  waiting_ = 0;
  held_ = 0;
  ++releases_;
  changed_.notify_all();
}

Status sync_search_index(SearchIndexHandle& handle) {
  auto guard = BQ_TRY(lock_search_index(handle));
  if (!guard->index || !guard->index->unsynced) return {};
  return sync_index_to_disk(*guard->index);
}

Status index_note_search_documents(SearchIndexHandle& handle, std::string_view note_uuid,
                                   const std::vector<SearchIndexDocument>& docs) {
  {
    auto guard = BQ_TRY(lock_search_index(handle));
    if (guard->index)
      return replace_search_documents(*guard->index, note_owner_key(note_uuid), docs);
    log::warn("Note search indexing skipped for {}: {}", note_uuid, unavailable_reason(*guard));
  }
  remember_skipped_note_write(handle);
  return {};
}

Status remove_book_from_search_index(SearchIndexHandle& handle, std::string_view book_uuid) {
  auto guard = BQ_TRY(lock_search_index(handle));
  if (!guard->index) {
    log::warn("Book search removal skipped for {}: {}", book_uuid, unavailable_reason(*guard));
    return {};
  }
  return delete_search_documents(*guard->index, book_owner_key(book_uuid), std::string(book_uuid));
}

Status remove_note_from_search_index(SearchIndexHandle& handle, std::string_view note_uuid) {
  {
    auto guard = BQ_TRY(lock_search_index(handle));
    if (guard->index)
      return delete_search_documents(*guard->index, note_owner_key(note_uuid), std::nullopt);
    log::warn("Note search removal skipped for {}: {}", note_uuid, unavailable_reason(*guard));
  }
  remember_skipped_note_write(handle);
  return {};
}

Result<bool> check_book_search_index(SearchIndexHandle& handle, std::string_view book_uuid) {
  auto guard = BQ_TRY(lock_search_index(handle));
  if (!guard->index) {
    log::warn("Book search index check skipped for {}: {}", book_uuid, unavailable_reason(*guard));
    return false;
  }
  return book_has_search_documents(*guard->index, book_uuid);
}

void require_note_reindex(SearchIndexHandle& handle) { remember_skipped_note_write(handle); }

void apply_note_batch_documents(PendingNoteBatch batch, const NoteBatchDocuments& notes) {
  SearchIndexHandle* handle = batch.handle();
  bool ok = handle != nullptr;
  for (size_t start = 0; ok && start < notes.size(); start += kNoteBatchGroupSize) {
    const size_t end = std::min(notes.size(), start + kNoteBatchGroupSize);
    auto guard = lock_search_index(*handle);
    if (!guard || !(*guard)->index) {
      ok = false;
      break;
    }
    OpenSearchIndex& index = *(*guard)->index;
    const SearchFields f = search_fields(index);
    // Each note's deletion must precede its own additions only; a shard's
    // part of the group is one transaction with per-note delete-then-add
    // order, and the notes go to their books' shards.
    const size_t count = index.shards.size();
    for (size_t s = 0; ok && s < count; ++s) {
      IndexShard& shard = *index.shards[s];
      std::lock_guard<std::mutex> lock(shard.lock);
      const CountedChange counted(shard);
      if (shard.retired) {
        ok = false;
        break;
      }
      try {
        if (index.split()) {
          // The shard's part of the group as one run.
          const size_t n = end - start;
          std::vector<std::vector<std::string>> terms(n);
          std::vector<std::vector<BuiltDocument>> built(n);
          std::vector<std::vector<const BuiltDocument*>> docs(n);
          std::vector<RunWrite> writes(n);
          for (size_t i = 0; i < n; ++i) {
            const auto& [note_uuid, note_docs] = notes[start + i];
            terms[i].push_back(field_term(f.owner_key->prefix, note_owner_key(note_uuid)));
            for (const auto& d : note_docs) {
              if (shard_of_book(d.book_uuid, count) == s)
                built[i].push_back(build_document(index, f, d, PairsKept::kOwnFiles));
            }
            for (const auto& doc : built[i]) docs[i].push_back(&doc);
            writes[i] = {&terms[i], &docs[i]};
            index.documents_written += built[i].size();
          }
          if (!write_shard_run(shard, index.path, *index.env, writes)) ok = false;
          continue;
        }
        bool touched = false;
        for (size_t i = start; i < end && !touched; ++i) {
          touched = shard.writer.term_exists(
              field_term(f.owner_key->prefix, note_owner_key(notes[i].first)));
          for (const auto& d : notes[i].second)
            touched = touched || shard_of_book(d.book_uuid, count) == s;
        }
        if (!touched) continue;
        shard.writer.begin_transaction(true);
        for (size_t i = start; i < end; ++i) {
          shard.writer.delete_document(
              field_term(f.owner_key->prefix, note_owner_key(notes[i].first)));
          for (const auto& d : notes[i].second) {
            if (shard_of_book(d.book_uuid, count) != s) continue;
            shard.writer.add_document(
                build_document(index, f, d, PairsKept::kXapianTerms).document());
            index.documents_written += 1;
          }
        }
        shard.writer.commit_transaction();
      } catch (const std::exception&) {
        cancel(shard.writer);
        ok = false;
      } catch (const Xapian::Error&) {
        cancel(shard.writer);
        ok = false;
      }
    }
    if (ok && !sync_index_to_disk(index)) ok = false;
    if (!reload_reader(index)) ok = false;
  }
  release_stored_field_compressors();
  batch.finish(ok);
}

}  // namespace bq::search
