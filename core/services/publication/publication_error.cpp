#include "core/services/publication/publication_error.h"

#include <cstring>

namespace bq::publication {

PublicationError fb2_io_error(std::string_view phase, int sys_errno) {
  return pub_error(kIoError, phase, std::strerror(sys_errno));
}

PublicationError fb2_json_error(std::string_view message) {
  return pub_error(kInvalidFb2, "manifest", std::string(message));
}

PublicationError from_archive_error(const formats::archive::ArchiveError& error) {
  return pub_error(error.code, error.phase, error.message);
}

}  // namespace bq::publication
