/*
 * Writes a document's stored blob to a value slot and looks it up again in three places in turn:
 * the pair postings file, the slot, then the document data. A lookup returns either the view the
 * file gives or a view of `kept`, so `kept` must outlive the result and stay unchanged while it is
 * used.
 */
#include "core/search/stored_data.h"

namespace bq::search {

void set_stored_data(Xapian::Document& doc, const std::string& blob) {
  doc.add_value(kStoredDataSlot, blob);
}

std::string stored_data(const Xapian::Document& doc) {
  std::string blob = doc.get_value(kStoredDataSlot);
  // A slot that was never set reads as an empty string, which sends the lookup on to the data.
  if (blob.empty()) blob = doc.get_data();
  return blob;
}

std::string_view stored_data_of(const Xapian::Database& db, const PairFile* file, Xapian::docid id,
                                std::string& kept) {
  if (file) {
    if (const std::string_view blob = file->stored_fields(id); !blob.empty()) return blob;
  }
  kept = stored_data(db.get_document(id, Xapian::DOC_ASSUME_VALID));
  return kept;
}

namespace {

// The blob of the document `id` in the file of its database among `files`,
// whose ids interleave; empty when that file does not keep it.
std::string_view blob_in_files(const std::vector<std::shared_ptr<const PairFile>>& files,
                               Xapian::docid id) {
  if (files.empty() || id == 0) return {};
  const size_t n = files.size();
  // Ids go round the files in turn: with three files, id 8 is in file 7 % 3 = 1, where its own id
  // is 7 / 3 + 1 = 3.
  const PairFile* file = files[(id - 1) % n].get();
  if (!file) return {};
  return file->stored_fields(static_cast<uint32_t>((id - 1) / n + 1));
}

constexpr size_t kCacheLine = 64;

}  // namespace

std::string_view stored_data_of(const Xapian::Database& db,
                                const std::vector<std::shared_ptr<const PairFile>>& files,
                                Xapian::docid id, std::string& kept) {
  if (const std::string_view blob = blob_in_files(files, id); !blob.empty()) return blob;
  kept = stored_data(db.get_document(id, Xapian::DOC_ASSUME_VALID));
  return kept;
}

void prefetch_stored_data(const std::vector<std::shared_ptr<const PairFile>>& files,
                          Xapian::docid id) {
  const std::string_view blob = blob_in_files(files, id);
  for (size_t at = 0; at < blob.size(); at += kCacheLine) __builtin_prefetch(blob.data() + at);
}

}  // namespace bq::search
