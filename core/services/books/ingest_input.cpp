/*
 * Prepares the input record of a book import for storage and reads it back, and derives a book's
 * id, extension and title from digests and file names. Storing makes the source path relative to
 * the data folder where it can, and rebasing resolves it against the current folder, so a queued
 * job survives a move of that folder.
 */
#include "core/services/books/ingest_input.h"

#include "core/utils/app_paths.h"
#include "core/utils/extensions.h"
#include "core/utils/text.h"
#include "core/utils/uuid.h"

namespace bq::books {

namespace fs = std::filesystem;

// A blank digest gives a new random id on each call; otherwise " AB12 " gives sha256-ab12, the
// same every time.
std::string import_book_uuid(std::string_view digest) {
  std::string_view trimmed = trim_unicode_whitespace(digest);
  if (trimmed.empty()) return new_uuid_string();
  return "sha256-" + ascii_lower(trimmed);
}

std::string serialize_book_ingest_input(const BookIngestInput& input) { return json::write(input); }

Result<BookIngestInput> deserialize_book_ingest_input(std::string_view text) {
  return json::read_text<BookIngestInput>(text);
}

std::string relative_book_storage_path(const fs::path& base, const fs::path& path) {
  auto relative = relative_path_within(base, path);
  // An empty result tells callers that the path is not below base.
  if (!relative || relative->empty()) return {};
  std::string out;
  for (const auto& part : *relative) {
    if (!out.empty()) out += '/';
    out += part.string();
  }
  return out;
}

void rebase_ingest_input(BookIngestInput& input, const fs::path& current_directory) {
  // Must be read before app_directory is overwritten below, as resolving needs both folders.
  const fs::path old_directory(std::string(trim_unicode_whitespace(input.app_directory)));
  fs::path rebased =
      resolve_stored_source_path(current_directory, old_directory, input.incoming_source_path);
  input.app_directory = current_directory.string();
  input.incoming_source_path = rebased.string();
}

BookIngestInput stored_book_ingest_input(BookIngestInput input) {
  const fs::path dir(input.app_directory);
  std::string relative = relative_book_storage_path(dir, fs::path(input.incoming_source_path));
  // A source outside the data folder keeps its path unchanged.
  if (!relative.empty()) input.incoming_source_path = std::move(relative);
  return input;
}

std::string last_component(std::string_view path) {
  size_t slash = path.find_last_of('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::optional<std::string> path_extension(std::string_view path) {
  const auto ext = file_extension(path);
  if (!ext || ext->empty() || !is_valid_utf8(*ext)) return std::nullopt;
  return std::string(*ext);
}

std::optional<std::string> import_input_extension(const BookIngestInput& input) {
  if (input.original_filename) {
    if (auto ext = path_extension(*input.original_filename)) return ext;
  }
  return path_extension(input.incoming_source_path);
}

std::optional<std::string> title_from_original_filename(const std::optional<std::string>& name) {
  if (!name) return std::nullopt;
  std::string last = last_component(*name);
  if (last.empty() || last == "..") return std::nullopt;
  size_t dot = last.rfind('.');
  // Cuts at the last dot only, so a.tar.gz gives a.tar, and a leading dot stays: .epub is its own
  // title.
  if (dot != std::string::npos && dot != 0) last.resize(dot);
  std::string stem(trim_unicode_whitespace(last));
  if (stem.empty()) return std::nullopt;
  return stem;
}

}  // namespace bq::books
