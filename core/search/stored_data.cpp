#include "core/search/stored_data.h"

namespace bq::search {

void set_stored_data(Xapian::Document& doc, const std::string& blob) {
  doc.add_value(kStoredDataSlot, blob);
}

std::string stored_data(const Xapian::Document& doc) {
  std::string blob = doc.get_value(kStoredDataSlot);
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

std::string_view stored_data_of(const Xapian::Database& db,
                                const std::vector<std::shared_ptr<const PairFile>>& files,
                                Xapian::docid id, std::string& kept) {
  if (!files.empty() && id > 0) {
    const size_t n = files.size();
    if (const PairFile* file = files[(id - 1) % n].get()) {
      const auto local = static_cast<uint32_t>((id - 1) / n + 1);
      if (const std::string_view blob = file->stored_fields(local); !blob.empty()) return blob;
    }
  }
  kept = stored_data(db.get_document(id, Xapian::DOC_ASSUME_VALID));
  return kept;
}

}  // namespace bq::search
