#include "formats/mobi/mobi_error.h"

namespace bq::formats::mobi {

std::string MobiError::display() const {
  std::string out(code);
  out += ": ";
  out += message;
  return out;
}

bq::Error MobiError::to_error() const { return bq::Error(std::string(code), display()); }

}  // namespace bq::formats::mobi
