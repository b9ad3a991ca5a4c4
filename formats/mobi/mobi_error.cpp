/*
 * Copies code and message into owned strings, so the error outlives both views.
 */
#include "formats/mobi/mobi_error.h"

#include <string>

namespace bq::formats::mobi {

bq::Error mobi_error(std::string_view code, std::string_view message) {
  return bq::Error(std::string(code), std::string(message));
}

}  // namespace bq::formats::mobi
