/*
 * Builds conversion errors through pub_error, taking the message from an errno value, from the
 * JSON writer's text or from an archive failure's own message.
 */
#include "core/services/publication/publication_error.h"

#include <cstring>

namespace bq::publication {

Error fb2_io_error(std::string_view phase, int sys_errno) {
  return pub_error(kIoError, phase, std::strerror(sys_errno));
}

Error fb2_json_error(std::string_view message) {
  return pub_error(kInvalidFb2, "manifest", std::string(message));
}

Error from_archive_error(const Error& error) {
  return pub_error(error.code, error.phase, error.message);
}

}  // namespace bq::publication
