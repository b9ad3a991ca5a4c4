#include "formats/archive/archive_error.h"

#include <fmt/format.h>

#include "core/json/text_format.h"

#include <cstring>

namespace bq::formats::archive {

namespace {

std::string debug_quote(std::string_view text) {
  std::string out;
  json::append_debug_string(out, text);
  return out;
}

}  // namespace

std::string ArchiveError::display() const { return fmt::format("{}: {}", code, message); }

std::string ArchiveError::debug_text() const {
  std::string entry = entry_name ? fmt::format("Some({})", debug_quote(*entry_name)) : "None";
  return fmt::format("ArchiveError {{ code: {}, phase: {}, entry: {}, message: {} }}",
                     debug_quote(code), debug_quote(phase), entry, debug_quote(message));
}

bq::Error ArchiveError::to_error() const { return bq::Error(std::string(code), display()); }

ArchiveError archive_error(std::string_view code, std::string_view phase, std::string message) {
  return ArchiveError{code, phase, std::nullopt, std::move(message)};
}

ArchiveError entry_error(std::string_view code, std::string_view phase, std::string entry_name,
                         std::string message) {
  return ArchiveError{code, phase, std::move(entry_name), std::move(message)};
}

ArchiveError io_error(std::string_view phase, int sys_errno,
                      std::optional<std::string> entry_name) {
  return ArchiveError{kIoError, phase, std::move(entry_name),
                      bq::Error::from_errno(sys_errno).display()};
}

ArchiveError archive_materialize_error(std::string_view code, std::string_view entry_name,
                                       std::string_view message) {
  return ArchiveError{code, kPhaseMaterialize, std::string(entry_name), std::string(message)};
}

bq::Error box_archive_error(ArchiveError error, std::string context) {
  return error.to_error().context(std::move(context));
}

bq::Error import_entry_error(std::string_view entry_name, ArchiveError error) {
  return bq::Error(
      fmt::format("cannot extract import archive entry {}: {}", entry_name, error.display()));
}

ResourceFailure archive_error_to_resource_failure(ArchiveError error) {
  return ResourceFailure{std::string(error.code), std::string(error.phase)};
}

ResourceFailure io_error_resource_failure(const bq::Error&) {
  return ResourceFailure{std::string(kIoError), std::string(kPhaseMaterialize)};
}

PublicationError palmdoc_resource_error(std::string_view decoder_code,
                                        std::string_view decoder_message) {
  return {std::string(decoder_message), std::string(decoder_code), "palmdoc"};
}

PublicationError huff_resource_error(std::string_view decoder_code,
                                     std::string_view decoder_message) {
  return {std::string(decoder_message), std::string(decoder_code), "huff"};
}

PublicationError huff_decoder_missing_error() {
  return {"HUFF decoder is missing", "invalid_mobi", "huff"};
}

PublicationError font_key_range_error() {
  return {"font key range is invalid", "invalid_mobi", "font"};
}

PublicationError font_zlib_error() {
  return {"font zlib stream is invalid", "corrupt_resource", "font"};
}

PublicationError font_output_limit_error() {
  return {"font output exceeds the configured limit", std::string(kLimitExceeded), "font"};
}

}  // namespace bq::formats::archive
