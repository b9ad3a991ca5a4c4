// The character pairs of a database's documents, kept in a file of our own
// inside the database's directory rather than as Xapian terms: for each
// pair, the documents that hold it and how often (no positions: a phrase is
// found in the stored text, phrase_holders.h). Xapian keeps one term per
// document with its pair count (kPairCountTerm, which also counts the spaces
// and punctuation among its words), so that document lengths, and the
// weights of every other term, stay what they were.
//
// The file: the magic, the documents it was written for (ids, lengths),
// the pairs in byte order (each with its document count, largest count,
// last document and postings size), the postings, and the CRC-32 of all before it. A file is
// read whole and checked against itself before it is used; any fault is
// reported, never followed.
//
// A file may also keep its documents' stored fields (the blob of
// encode_stored_fields), which a search reads for every candidate: then its
// magic says so, the size of each document's blob follows the pairs, and
// the blobs, in the order of the ids, follow the postings. A search reads a
// blob by its offset in the file's mapping, where Xapian looked up a value
// and read a block of its table for it. A document whose blob is empty (one
// written before files kept them, merged into a file that does) keeps it in
// Xapian, as does every document of a file without blobs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/search/word_lists.h"
#include "core/utils/error.h"

namespace bq::search {

// The file inside each database directory of a split index (shard, run,
// compaction copy).
inline constexpr std::string_view kPairPostingsFileName = "pair-postings";
// The Xapian term whose wdf is the part of a document's length that no other
// term of it carries: its character pairs, in a split index, and the spaces
// and punctuation among its words, which are no word terms.
inline constexpr std::string_view kPairCountTerm = "XL";
// The error code of a pair postings file that cannot be read.
inline constexpr std::string_view kPairPostingsDamagedCode = "search_pair_postings_damaged";
// The longest pair text a file holds as it is. A pair is its two characters
// with whatever lies between them, and a run of spaces and punctuation (the
// dots of a table of contents, a graph drawn in text) makes it as long as
// the run: such a pair goes by pair_file_text.
inline constexpr size_t kMaxPairTextBytes = 256;

// One document's pairs: each distinct pair text (without the field's
// prefix) with its count.
using DocumentPairs = std::vector<std::pair<std::string, uint32_t>>;

// One document's pairs as the index counts them: those of at most eight
// bytes and no zero byte (nearly all) by their key (pair_key), the others
// by their text; each pair once.
struct CountedPairs {
  std::vector<std::pair<uint64_t, uint32_t>> packed;
  DocumentPairs other;
};

// The first eight bytes of `text` packed big-endian, zeros after a shorter
// text: keys order as the texts do (texts that share a key order by their
// bytes after it), and texts of at most eight bytes without a zero byte
// each have a key of their own.
uint64_t prefix_key(std::string_view text);

// The text packed big-endian into eight bytes, zeros after it: keys order
// as their texts do. None for a text longer or holding a zero byte, which
// no key tells apart.
std::optional<uint64_t> pair_key(std::string_view text);

// The text a pair goes by in a file: its own, or for one longer than
// kMaxPairTextBytes a 0xFF byte and the SHA-256 of its text in hex (which no
// pair is: only spaces and punctuation lie between its two characters), as
// field_term names such a term in Xapian. Writers and lookups both go
// through it.
std::string pair_file_text(std::string_view pair);

// Collects documents, in ascending id order, into a file's bytes.
class PairFileBuilder {
 public:
  // `length` is the document's Xapian length. Throws std::logic_error when
  // ids do not ascend.
  // `stored` is the document's stored fields, kept in the file when not
  // empty (then in Xapian).
  void add(uint32_t docid, uint32_t length, const DocumentPairs& pairs,
           std::string_view stored = {});
  void add_counted(uint32_t docid, uint32_t length, const CountedPairs& pairs,
                   std::string_view stored = {});
  size_t documents() const { return ids_.size(); }
  // From now on, the stored fields given wait in an unnamed scratch file
  // in `dir` (the folder the file will be written in), a block at a time,
  // rather than in memory until the file is made: a Chinese text of 150 MB
  // held some 600 MB of them. Such a builder is finished by finish_to,
  // which fails with the first fault of a write to that file.
  Status set_stored_fields_aside(const std::filesystem::path& dir);
  // The file's bytes; the builder is left empty. Throws std::logic_error
  // for a builder whose stored fields are set aside.
  std::string finish();
  // The same bytes written to the file at `path` as they are put together,
  // `block_bytes` at a time, so that the file is never held whole beside
  // the postings it is made of; gives how many bytes were written and
  // their CRC (the file's last four bytes). The builder is left empty.
  struct Written {
    uint64_t bytes = 0;
    uint32_t crc = 0;
  };
  Result<Written> finish_to(const std::filesystem::path& path, size_t block_bytes);

 private:
  // A posting of a pair that packs into a key (every character pair but
  // those of the widest characters).
  struct Packed {
    uint64_t key;
    uint32_t docid;
    uint32_t count;
  };
  // A posting of any other pair.
  struct Long {
    std::string text;
    uint32_t docid;
    uint32_t count;
  };
  void add_packed(const Packed& posting);
  // The postings merged into a file's table and postings, handed to
  // `done` with how the merge went and the documents' ids, lengths and
  // stored fields; the builder is then left empty. `after_pair` is given
  // the file after each pair, to set its table and postings aside, which
  // start with room for `postings_room` bytes of postings; the merge stops
  // at its first failure.
  template <typename Done, typename AfterPair>
  auto finish_as(Done&& done, AfterPair&& after_pair, size_t postings_room);
  // The postings of the open block sorted by pair and kept encoded among
  // the sealed blocks; the open block is left empty.
  void seal_block();

  std::vector<uint32_t> ids_;
  std::vector<uint32_t> lengths_;
  // Every document's stored fields, one after another, and their sizes;
  // no sizes while no document gave any.
  std::string stored_;
  std::vector<uint32_t> stored_sizes_;
  // The scratch file of the stored fields set aside (closed with the last
  // copy), its folder, the bytes it holds before those of `stored_`, and
  // the first fault of a write to it.
  std::shared_ptr<const int> stored_file_;
  std::filesystem::path stored_dir_;
  uint64_t stored_aside_ = 0;
  Status stored_written_;
  // The packed postings as they come, up to a block of a fixed size; then
  // sorted by pair and encoded (some 3 to 5 bytes a posting, against the 16
  // of a Packed), in the order they were sealed, which is the order of
  // their ids. A run's postings were once held as they came until the file
  // was made, and sorted then with two more copies of them beside: at 16
  // bytes a posting, the four runs that a batch of books writes side by
  // side held some 8 MB of them at once while 1,000 new books were indexed
  // at start. The file is made by merging the sealed blocks.
  std::vector<Packed> open_;
  std::vector<std::string> sealed_;
  // The most pairs a sealed block holds, and the packed postings given.
  size_t widest_block_pairs_ = 0;
  size_t packed_postings_ = 0;
  std::vector<Long> long_;
};

// A point of a long postings list that a skip may jump to: the id of a
// posting and where the list goes on after it (in bytes from the list's
// start). A list of kSkippedDocuments postings or more has one after every
// kSkipStride postings, so that a skip far ahead decodes only the postings
// of the last stride rather than every posting before its target.
struct PairSkip {
  uint32_t docid;
  uint32_t offset;
};
using PairSkips = std::vector<PairSkip>;
inline constexpr uint32_t kSkipStride = 32;
inline constexpr uint32_t kSkippedDocuments = 2 * kSkipStride;

// The documents of a dense postings list (one holding at least one id in
// kHolderDensity of the file's range of ids) as bits from the file's first
// id, so that whether the list holds a document is told without decoding
// the list up to it.
struct PairHolderBits {
  uint32_t first = 0;
  std::vector<uint64_t> bits;

  bool holds(uint32_t docid) const {
    if (docid < first) return false;
    const uint64_t at = uint64_t{docid} - first;
    return at < bits.size() * 64 && ((bits[at / 64] >> (at % 64)) & 1) != 0;
  }
};
inline constexpr uint32_t kHolderDensity = 8;

// A pair's entry in a file.
struct PairEntry {
  std::string_view term;
  uint32_t documents = 0;
  uint32_t max_count = 0;
  // The id of its last posting.
  uint32_t last = 0;
  std::string_view postings;
  // The list's skip points, for a long list found through PairFile::find;
  // owned by the file.
  const PairSkips* skips = nullptr;
  // Its documents as bits, for a dense list found through PairFile::find;
  // owned by the file.
  const PairHolderBits* holders = nullptr;
};

// Walks one pair's postings (ids ascending, each with its count).
class PairPostingIterator {
 public:
  PairPostingIterator() = default;
  explicit PairPostingIterator(std::string_view postings, const PairSkips* skips = nullptr);
  bool at_end() const { return ended_; }
  uint32_t docid() const { return docid_; }
  uint32_t count() const { return count_; }
  void next();
  // To the first posting at `docid` or after.
  void skip_to(uint32_t docid);

 private:
  const char* begin_ = nullptr;
  const char* at_ = nullptr;
  const char* end_ = nullptr;
  const PairSkips* skips_ = nullptr;
  // The first skip point that may still lie ahead.
  size_t next_skip_ = 0;
  uint32_t docid_ = 0;
  uint32_t count_ = 0;
  bool ended_ = true;
};

// A file read and checked: every size, count, order and id against the
// file itself and its CRC.
class PairFile {
 public:
  // kOwnBytes, for bytes just made by this process, leaves out the CRC and
  // the walk of every posting.
  enum class Check { kAll, kOwnBytes };
  static Result<std::shared_ptr<const PairFile>> parse(std::string bytes,
                                                       Check check = Check::kAll);
  // The file at `path`; refused above `max_bytes`. Read through a mapping
  // of the file, with `check` (kOwnBytes for a file this process has just
  // written); once read, the process holds none of the file's pages until
  // a lookup reads them again.
  static Result<std::shared_ptr<const PairFile>> load(const std::filesystem::path& path,
                                                      uint64_t max_bytes = kMaxFileBytes,
                                                      Check check = Check::kAll);

  static constexpr uint64_t kMaxFileBytes = 16ull << 30;

  const std::vector<uint32_t>& docids() const { return ids_; }
  // The documents' lengths, in the order of docids().
  const std::vector<uint32_t>& lengths() const { return lengths_; }
  // The length of a document of the file; none for an id it does not hold.
  std::optional<uint32_t> length_of(uint32_t docid) const;
  // The stored fields the file keeps for a document; empty for an id it
  // does not hold, or whose fields Xapian keeps.
  std::string_view stored_fields(uint32_t docid) const;
  // Whether the file keeps its documents' stored fields.
  bool keeps_stored_fields() const { return !stored_at_.empty(); }
  // The size of all the stored fields the file keeps.
  uint64_t stored_fields_bytes() const {
    return stored_at_.empty() ? 0 : stored_at_.back() - stored_at_.front();
  }
  uint32_t min_length() const { return min_length_; }
  size_t terms() const { return terms_; }
  // The size of all the pairs' postings.
  uint64_t postings_bytes() const { return postings_bytes_; }
  // The k-th pair's entry, read from the table from the nearest mark before
  // it (up to kMarkStride entries); none past the last. A walk over every
  // pair goes by Walk.
  PairEntry entry(size_t k) const;
  // The entry of a pair, by its own text (pair_file_text is applied), with
  // its skip points when its list is long and its documents' bits when it
  // is dense (made when the pair is first looked for, kept with the file).
  std::optional<PairEntry> find(std::string_view pair) const;

  // Walks the file's pairs in order, each entry read from the file's table
  // as it is reached.
  class Walk {
   public:
    explicit Walk(const PairFile& file);
    bool at_end() const { return at_end_; }
    // The entry reached; valid while not at_end().
    const PairEntry& entry() const { return entry_; }
    void next();

   private:
    friend class PairFile;
    Walk(const PairFile& file, size_t k, uint64_t table_at, uint64_t postings_at);
    const PairFile* file_;
    size_t k_;
    uint64_t table_at_;
    uint64_t postings_at_;
    PairEntry entry_;
    bool at_end_ = true;
  };

  // One pair in this many has a mark, through which lookups reach the table.
  static constexpr size_t kMarkStride = 32;

  // Lets go of the pages of a file read through a mapping (as load does
  // once it has checked them): they are read again when next looked at.
  // Nothing for a file in bytes of this process.
  void release_pages() const;

  // A slot for what a reader of the file works out once per revision of
  // its database (the ids deleted from it since the file was written).
  struct DeletedIds {
    uint64_t revision = 0;
    std::shared_ptr<const std::vector<uint32_t>> ids;
  };
  DeletedIds deleted_ids() const;
  void remember_deleted_ids(DeletedIds ids) const;
  // The decoded lists of the database's common words, kept with the file
  // for every reader of the database.
  WordLists& word_lists() const { return word_lists_; }

 private:
  // A mark of the pairs' table, for every kMarkStride-th pair from the
  // first: the key of its text (prefix_key), where its entry starts in the
  // bytes and where its postings do. A lookup searches the marks, then
  // reads at most kMarkStride entries of the table through the bytes: the
  // index holds about a byte a pair rather than a record of each.
  struct Mark {
    uint64_t key;
    uint64_t table_at;
    uint64_t postings_at;
  };
  // Checks bytes_ and fills the tables from it.
  static Result<std::shared_ptr<const PairFile>> parse_bytes(std::shared_ptr<PairFile> file,
                                                             Check check);
  // The place of a document among the file's ids.
  std::optional<size_t> place_of(uint32_t docid) const;

  // The bytes: a string this process made, or a read-only mapping of the
  // file, whose pages stay the file's (clean, given back under memory
  // pressure) instead of a copy on the heap as large as the file.
  std::string owned_;
  std::shared_ptr<const void> mapping_;
  std::string_view bytes_;
  std::vector<uint32_t> ids_;
  std::vector<uint32_t> lengths_;
  // Where each document's stored fields start in the bytes, and after the
  // last where they end; empty for a file without them.
  std::vector<uint64_t> stored_at_;
  uint32_t min_length_ = 0;
  uint64_t postings_bytes_ = 0;
  size_t terms_ = 0;
  // Where the pairs' table ends in the bytes.
  uint64_t table_end_ = 0;
  std::vector<Mark> marks_;
  mutable std::mutex deleted_lock_;
  mutable DeletedIds deleted_;
  // The skip points of the long lists looked for so far, by entry.
  mutable std::mutex skips_lock_;
  mutable std::unordered_map<size_t, std::unique_ptr<const PairSkips>> skips_;
  // The bits of the dense lists among them, by entry.
  mutable std::unordered_map<size_t, std::unique_ptr<const PairHolderBits>> holders_;
  mutable WordLists word_lists_;
};

// One file of a merge, with the ids (sorted) of its documents to leave out:
// those deleted from its database.
struct PairMergeSource {
  const PairFile* file = nullptr;
  const std::vector<uint32_t>* deleted = nullptr;
};
// The files' documents but the deleted ones, as one file. The sources'
// ids must ascend from one to the next, as a shard's runs' do; fails when
// they do not.
Result<std::string> merge_pair_files(const std::vector<PairMergeSource>& sources);

// The merge of merge_pair_files written to `dir`'s pair postings file as
// it is made, and given read back through its mapping (as
// write_and_read_pair_file gives a file). The merge holds a block of
// `block_bytes` of the postings and one of the pairs' table at a time (the
// rest wait in unnamed files beside it until every pair is merged and the
// table's size is known), and lets go of the sources' pages as it passes
// them: what it holds is bounded by the blocks and the documents' ids and
// lengths, not by the number of pairs or the sizes of the files.
inline constexpr size_t kMergeBlockBytes = 1u << 20;
Result<std::shared_ptr<const PairFile>> merge_and_read_pair_files(
    const std::filesystem::path& dir, const std::vector<PairMergeSource>& sources,
    size_t block_bytes = kMergeBlockBytes);

// Writes the bytes to `dir`'s pair postings file (not synced: the index's
// sync puts it on disk with the database beside it).
Status write_pair_file(const std::filesystem::path& dir, std::string_view bytes);

// Writes the bytes this process made to `dir`'s pair postings file, as
// write_pair_file, and gives the file read back through its mapping: the
// index keeps what its lookups read of a run's or a shard's pairs, not a
// copy of all of them on the heap. Should the file not map, the bytes are
// kept instead; should it read back as other bytes than were written (a
// failing disk), the write fails without kPairPostingsDamagedCode, which
// stays for bytes that are no pair file themselves.
Result<std::shared_ptr<const PairFile>> write_and_read_pair_file(const std::filesystem::path& dir,
                                                                 std::string bytes);
// The same for the file the builder makes, written as it is put together
// (PairFileBuilder::finish_to): a book's pair postings are then held once,
// not again as the file's bytes. Whether it reads back as the bytes that
// were written is judged by their size and CRC.
Result<std::shared_ptr<const PairFile>> write_and_read_pair_file(const std::filesystem::path& dir,
                                                                 PairFileBuilder& builder);

}  // namespace bq::search
