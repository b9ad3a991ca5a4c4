#include "core/search/pair_term_source.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <system_error>

namespace bq::search {

namespace fs = std::filesystem;

namespace {

// The files of the databases readers hold, by database uuid; an entry goes
// with the last reader holding its file.
struct Registry {
  std::mutex lock;
  std::map<std::string, std::weak_ptr<const PairFile>> files;
};

Registry& registry() {
  static Registry* r = new Registry();
  return *r;
}

}  // namespace

std::shared_ptr<const PairFile> open_pair_file(const fs::path& dir, const Xapian::Database& db,
                                               bool required) {
  const std::string uuid = db.get_uuid();
  Registry& r = registry();
  {
    std::lock_guard<std::mutex> hold(r.lock);
    if (const auto at = r.files.find(uuid); at != r.files.end()) {
      if (auto file = at->second.lock()) return file;
    }
  }
  const fs::path path = dir / std::string(kPairPostingsFileName);
  std::error_code ec;
  if (!required && !fs::exists(path, ec) && !ec) return nullptr;
  auto loaded = PairFile::load(path);
  if (!loaded) throw PairPostingsDamaged(loaded.error().display());
  std::shared_ptr<const PairFile> file = std::move(*loaded);
  // A file that keeps its documents' stored fields must hold every document
  // of its database: a search would find no text for one it lacks. The file
  // is written with the database and put in place with it, so they agree
  // unless one of them was damaged or replaced.
  if (file->keeps_stored_fields()) {
    for (auto it = db.postlist_begin(""); it != db.postlist_end(""); ++it) {
      if (!file->length_of(*it)) {
        throw PairPostingsDamaged(
            "pair postings damaged: a document of the database is missing from its file");
      }
    }
  }
  remember_pair_file(db, file);
  return file;
}

void remember_pair_file(const Xapian::Database& db, std::shared_ptr<const PairFile> file) {
  const std::string uuid = db.get_uuid();
  Registry& r = registry();
  std::lock_guard<std::mutex> hold(r.lock);
  // Entries of files no reader holds go as others come.
  std::erase_if(r.files, [](const auto& entry) { return entry.second.expired(); });
  r.files[uuid] = std::move(file);
}

std::shared_ptr<const PairFile> pair_file_of(const Xapian::Database& db) {
  const std::string uuid = db.get_uuid();
  Registry& r = registry();
  std::lock_guard<std::mutex> hold(r.lock);
  const auto at = r.files.find(uuid);
  return at == r.files.end() ? nullptr : at->second.lock();
}

std::shared_ptr<const std::vector<uint32_t>> deleted_ids_of(const PairFile& file,
                                                            const Xapian::Database& db) {
  // A database of the index only loses documents after its file is written.
  if (db.get_doccount() >= file.docids().size()) return nullptr;
  const uint64_t revision = db.get_revision();
  if (PairFile::DeletedIds known = file.deleted_ids(); known.ids && known.revision == revision)
    return known.ids;
  auto deleted = std::make_shared<std::vector<uint32_t>>();
  Xapian::PostingIterator live = db.postlist_begin("");
  const Xapian::PostingIterator live_end = db.postlist_end("");
  for (const uint32_t id : file.docids()) {
    if (live != live_end && *live < id) live.skip_to(id);
    if (live == live_end || *live != id) deleted->push_back(id);
  }
  file.remember_deleted_ids({revision, deleted});
  return deleted;
}

void PairCursor::init(const Xapian::Database& db, const std::string& pair,
                      const std::string& term) {
  // No pair: every document of the database.
  file_ = pair.empty() ? nullptr : pair_file_of(db);
  deleted_.reset();
  deleted_at_ = 0;
  holders_ = nullptr;
  ended_ = false;
  if (!file_) {
    // The old layout: the pairs are Xapian's terms.
    documents_ = pair.empty() ? db.get_doccount() : db.get_termfreq(term);
    max_count_ = documents_ && !pair.empty() ? db.get_wdf_upper_bound(term) : 0;
    min_length_ = db.get_doclength_lower_bound();
    const std::string listed = pair.empty() ? std::string() : term;
    theirs_ = db.postlist_begin(listed);
    theirs_end_ = db.postlist_end(listed);
    ended_ = theirs_ == theirs_end_;
    return;
  }
  theirs_ = theirs_end_ = Xapian::PostingIterator();
  const std::optional<PairEntry> entry = file_->find(pair);
  if (!entry) {
    documents_ = 0;
    max_count_ = 0;
    min_length_ = 0;
    ended_ = true;
    return;
  }
  max_count_ = entry->max_count;
  min_length_ = file_->min_length();
  deleted_ = deleted_ids_of(*file_, db);
  documents_ = entry->documents;
  if (deleted_ && !deleted_->empty()) {
    for (PairPostingIterator it(entry->postings); !it.at_end(); it.next()) {
      if (std::binary_search(deleted_->begin(), deleted_->end(), it.docid())) --documents_;
    }
  }
  ours_ = PairPostingIterator(entry->postings, entry->skips);
  holders_ = entry->holders;
  settle();
}

void PairCursor::settle() {
  if (!deleted_) {
    ended_ = ours_.at_end();
    return;
  }
  while (!ours_.at_end()) {
    while (deleted_at_ < deleted_->size() && (*deleted_)[deleted_at_] < ours_.docid())
      ++deleted_at_;
    if (deleted_at_ >= deleted_->size() || (*deleted_)[deleted_at_] != ours_.docid()) break;
    ours_.next();
  }
  ended_ = ours_.at_end();
}

Xapian::docid PairCursor::docid() const { return file_ ? ours_.docid() : *theirs_; }

Xapian::termcount PairCursor::count() const { return file_ ? ours_.count() : theirs_.get_wdf(); }

Xapian::termcount PairCursor::length() const {
  if (!file_) return theirs_.get_doclength();
  // Every id of a checked file is one of its documents.
  return file_->length_of(ours_.docid()).value_or(ours_.count());
}

void PairCursor::next() {
  if (ended_) return;
  if (!file_) {
    ++theirs_;
    ended_ = theirs_ == theirs_end_;
    return;
  }
  ours_.next();
  settle();
}

void PairCursor::skip_to(Xapian::docid did) {
  if (ended_) return;
  if (!file_) {
    theirs_.skip_to(did);
    ended_ = theirs_ == theirs_end_;
    return;
  }
  ours_.skip_to(did);
  settle();
}

std::vector<Xapian::doccount> member_frequencies(
    const std::vector<const Xapian::Database*>& members, const std::vector<std::string>& terms,
    const std::string& pair_prefix) {
  std::vector<Xapian::doccount> found(terms.size(), 0);
  for (const Xapian::Database* member : members) {
    for (size_t i = 0; i < terms.size(); ++i) {
      if (!terms[i].starts_with(pair_prefix)) {
        found[i] += member->get_termfreq(terms[i]);
        continue;
      }
      PairCursor cursor;
      cursor.init(*member, terms[i].substr(pair_prefix.size()), terms[i]);
      found[i] += cursor.documents();
    }
  }
  return found;
}

}  // namespace bq::search
