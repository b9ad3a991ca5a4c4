/*
 * Builds the archive layer's errors and turns them into the forms that callers outside the layer
 * receive. The constructors end in archive_error, which fills in code, message, phase and entry
 * name, so a change to that layout belongs there. The adaptors either add context and keep the
 * text, or reduce an error to its code and phase.
 */
#include "formats/archive/archive_error.h"

#include <fmt/format.h>

namespace bq::formats::archive {

bq::Error archive_error(std::string_view code, std::string_view phase, std::string message,
                        std::optional<std::string> entry_name) {
  bq::Error e(std::string(code), std::move(message));
  e.phase = std::string(phase);
  e.entry_name = std::move(entry_name);
  return e;
}

// The entry name comes before the message here, the reverse of archive_error; both are strings, so
// a swapped call would still compile.
bq::Error entry_error(std::string_view code, std::string_view phase, std::string entry_name,
                      std::string message) {
  return archive_error(code, phase, std::move(message), std::move(entry_name));
}

bq::Error io_error(std::string_view phase, int sys_errno, std::optional<std::string> entry_name) {
  return archive_error(kIoError, phase, bq::Error::from_errno(sys_errno).display(),
                       std::move(entry_name));
}

bq::Error archive_materialize_error(std::string_view code, std::string_view entry_name,
                                    std::string_view message) {
  return entry_error(code, kPhaseMaterialize, std::string(entry_name), std::string(message));
}

bq::Error box_archive_error(const bq::Error& error, std::string context) {
  // The prefix is added before the context, so that the code ends up in the cause and not in front
  // of `context`.
  return error.with_code_prefix().context(std::move(context));
}

bq::Error import_entry_error(std::string_view entry_name, const bq::Error& error) {
  return bq::Error(fmt::format("cannot extract import archive entry {}: {}", entry_name,
                               error.with_code_prefix().display()));
}

bq::Error resource_failure(std::string_view code, std::string_view phase) {
  return archive_error(code, phase, std::string());
}

bq::Error archive_error_to_resource_failure(const bq::Error& error) {
  // Message and entry name are left behind; code and phase alone are carried over.
  return resource_failure(error.code, error.phase);
}

bq::Error io_error_resource_failure(const bq::Error&) {
  return resource_failure(kIoError, kPhaseMaterialize);
}

bq::Error palmdoc_resource_error(std::string_view decoder_code, std::string_view decoder_message) {
  // The decoder's code is passed on as it is and need not be one of the header's constants.
  return archive_error(decoder_code, "palmdoc", std::string(decoder_message));
}

bq::Error huff_decoder_missing_error() {
  return archive_error("invalid_mobi", "huff", "HUFF decoder is missing");
}

bq::Error font_key_range_error() {
  return archive_error("invalid_mobi", "font", "font key range is invalid");
}

bq::Error font_zlib_error() {
  return archive_error("corrupt_resource", "font", "font zlib stream is invalid");
}

bq::Error font_output_limit_error() {
  return archive_error(kLimitExceeded, "font", "font output exceeds the configured limit");
}

}  // namespace bq::formats::archive
