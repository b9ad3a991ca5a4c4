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

}  // namespace bq::search
