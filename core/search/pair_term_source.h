// The pair postings files of the databases a reader opened, and the walk of
// one pair's documents in one of them: from the database's file, less the
// documents deleted from the database since, or from Xapian's own postings
// in a database of the old layout, which keeps the pairs as terms. Only the
// index code includes this header.
#pragma once

#include <xapian.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/search/pair_postings.h"

namespace bq::search {

// A pair postings file that cannot be read: the index is built again.
class PairPostingsDamaged : public Xapian::DatabaseCorruptError {
 public:
  explicit PairPostingsDamaged(const std::string& message)
      : Xapian::DatabaseCorruptError(message) {}
};

// The pair postings file of the database `db` opened from `dir`, kept for
// every reader of that database (by its uuid) while one holds it. With
// `required`, a missing file is damage; without, none is found for a
// database without one (the old layout's). Throws PairPostingsDamaged.
std::shared_ptr<const PairFile> open_pair_file(const std::filesystem::path& dir,
                                               const Xapian::Database& db, bool required);

// Makes `file`, just written into the directory of `db`, the one readers
// of `db` take, without reading it back.
void remember_pair_file(const Xapian::Database& db, std::shared_ptr<const PairFile> file);

// The file of one database (a single one, as a posting source is given),
// when a reader opened it with one.
std::shared_ptr<const PairFile> pair_file_of(const Xapian::Database& db);

// The ids (sorted) of the file's documents that `db` no longer holds; null
// when it holds them all.
std::shared_ptr<const std::vector<uint32_t>> deleted_ids_of(const PairFile& file,
                                                            const Xapian::Database& db);

// One pair's documents in one database, ids ascending, each with its count
// and the document's length.
class PairCursor {
 public:
  // `pair` is the pair's text; `term` the field's term for it, which a
  // database without a file keeps in Xapian.
  void init(const Xapian::Database& db, const std::string& pair, const std::string& term);
  // The documents of the database holding the pair.
  Xapian::doccount documents() const { return documents_; }
  // The largest count, and the shortest document length, bounding a weight.
  Xapian::termcount max_count() const { return max_count_; }
  Xapian::termcount min_length() const { return min_length_; }
  bool at_end() const { return ended_; }
  Xapian::docid docid() const;
  Xapian::termcount count() const;
  Xapian::termcount length() const;
  // To the next posting, or to the first at `did` or after.
  void next();
  void skip_to(Xapian::docid did);
  // Whether the pair's documents are known as bits (a dense list of a
  // file), and if so whether the pair may be in document `did`: false only
  // when it is not, true too for a document deleted since the file.
  bool knows_holders() const { return holders_ != nullptr; }
  bool may_hold(Xapian::docid did) const { return !holders_ || holders_->holds(did); }

 private:
  void settle();

  std::shared_ptr<const PairFile> file_;
  std::shared_ptr<const std::vector<uint32_t>> deleted_;
  size_t deleted_at_ = 0;
  PairPostingIterator ours_;
  const PairHolderBits* holders_ = nullptr;
  Xapian::PostingIterator theirs_, theirs_end_;
  bool ended_ = true;
  Xapian::doccount documents_ = 0;
  Xapian::termcount max_count_ = 0;
  Xapian::termcount min_length_ = 0;
};

// The number of documents of `members` (single databases, together the
// whole index or a shard's group) holding each of `terms`: pair terms (the
// field's prefix `pair_prefix` and the pair) from the members' files, any
// other term from Xapian.
std::vector<Xapian::doccount> member_frequencies(
    const std::vector<const Xapian::Database*>& members, const std::vector<std::string>& terms,
    const std::string& pair_prefix);

}  // namespace bq::search
