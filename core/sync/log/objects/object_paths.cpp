/*
 * Decides which remote paths name content objects and turns digests or free text into single file
 * names. Two kinds of check exist side by side: content_object_path normalises a path and tests
 * its full shape, while is_current_layout_content compares only the leading bytes as given. The
 * garbage collection filter uses the second, so candidates under the earlier roots are dropped. A
 * fixed table maps collection names to entity types.
 */
#include "core/sync/log/objects/object_paths.h"

#include <array>
#include <utility>

#include "core/sync/records/remote_listing.h"
#include "core/utils/hex.h"
#include "core/utils/text.h"

namespace bq::sync::log::objects {
namespace {

bool is_hex_digest(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!is_hex_digit(c)) return false;
  }
  return true;
}

// The rest of `path` after `root` and a slash, or none.
std::optional<std::string_view> below(std::string_view path, std::string_view root) {
  // The size test comes first so that path[root.size()] exists. The slash test keeps a sibling
  // such as ".../booksx/a" from counting as below ".../books".
  if (path.size() <= root.size() || !path.starts_with(root) || path[root.size()] != '/') {
    return std::nullopt;
  }
  return path.substr(root.size() + 1);
}

}  // namespace

std::string safe_file_component(std::string_view text) {
  const std::string_view trimmed = trim_unicode_whitespace(text);
  std::string out;
  for (size_t i = 0; i < trimmed.size();) {
    const unsigned char c = static_cast<unsigned char>(trimmed[i]);
    if (c < 0x80) {
      const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
      out += kept ? static_cast<char>(c) : '_';
      ++i;
      continue;
    }
    // One underscore for the whole encoded character.
    size_t length = 1;
    // The lead byte gives the length of the UTF-8 sequence: 0xC3 & 0xE0 is 0xC0, so two bytes. A
    // stray continuation byte matches no case and counts as one.
    if ((c & 0xE0) == 0xC0)
      length = 2;
    else if ((c & 0xF0) == 0xE0)
      length = 3;
    else if ((c & 0xF8) == 0xF0)
      length = 4;
    size_t end = i + 1;
    // Takes continuation bytes only, so a sequence cut short does not swallow the next character:
    // 0xE2 followed by "a" gives "_a".
    while (end < trimmed.size() && end < i + length &&
           (static_cast<unsigned char>(trimmed[end]) & 0xC0) == 0x80) {
      ++end;
    }
    out += '_';
    i = end;
  }
  // Checked on the finished name, since an empty one or a dot name could not serve as a file of
  // its own.
  if (out.empty() || out == "." || out == "..") return "item";
  return out;
}

std::string object_name_for_hash(std::string_view sha256) {
  std::string lowered = ascii_lower(trim_unicode_whitespace(sha256));
  // Lower-casing comes first, so both spellings of a digest give the same object name.
  if (is_hex_digest(lowered)) return lowered;
  return safe_file_component(lowered);
}

std::optional<std::string> content_object_path(std::string_view path) {
  auto normal = records::build_cloud_path(path);
  if (!normal) return std::nullopt;
  const std::string& p = *normal;
  for (std::string_view root : {kBooksRoot, kFontsRoot}) {
    // A path ending right after the root's slash leaves an empty rest, hence the separate test.
    // The name itself need not be a digest here, unlike under covers.
    if (const auto rest = below(p, root);
        rest && !rest->empty() && rest->find('/') == std::string_view::npos) {
      return p;
    }
  }
  if (const auto rest = below(p, kCoversRoot)) {
    const size_t slash = rest->find('/');
    // The folder must not be empty, and everything after the first slash must be the digest, so a
    // deeper path fails.
    if (slash != std::string_view::npos && slash > 0 && is_hex_digest(rest->substr(slash + 1))) {
      return p;
    }
  }
  return std::nullopt;
}

Result<std::string> object_path_in_root(std::string_view path) {
  std::string_view root = kEarlierBooksRoot;
  // No root in use here is a prefix of another, so the order of the candidates does not affect the
  // choice.
  for (std::string_view candidate : {kCoversRoot, kFontsRoot, kBooksRoot, kEarlierFontsRoot}) {
    if (path.starts_with(candidate)) {
      root = candidate;
      break;
    }
  }
  return records::cloud_path_under_root(path, root);
}

bool is_current_layout_content(std::string_view path) {
  for (std::string_view root : {kBooksRoot, kFontsRoot, kCoversRoot}) {
    if (path.size() > root.size() && path.starts_with(root) && path[root.size()] == '/') {
      return true;
    }
  }
  return false;
}

std::vector<CloudFileBackedV3ContentGcCandidate> v3_content_gc_candidates(
    const std::vector<CloudFileBackedV3ContentGcCandidate>& candidates) {
  std::vector<CloudFileBackedV3ContentGcCandidate> out;
  for (const auto& candidate : candidates) {
    if (is_current_layout_content(candidate.path)) out.push_back(candidate);
  }
  return out;
}

std::optional<std::string_view> entity_type_for_collection(std::string_view collection) {
  // The array size must match the rows: spare entries would be empty pairs, and an empty
  // collection name would then match one.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> kTypes{{
      {"cloud_books", "book"},
      {"cloud_notes", "note"},
      {"cloud_bookmarks", "bookmark"},
      {"cloud_book_tags", "book_tag"},
      {"cloud_book_files", "book_file"},
      {"cloud_highlights", "highlight"},
      {"cloud_note_blocks", "note_block"},
      {"cloud_ask_book_threads", "ask_book_thread"},
      {"cloud_reading_positions", "reading_position"},
      {"cloud_book_tts_progress", "book_tts_progress"},
      {"cloud_ask_book_messages", "ask_book_message"},
      {"cloud_translation_blocks", "translation_block"},
      {"cloud_reading_session_slices", "reading_session_slice"},
      {"cloud_book_folder_memberships", "book_folder_membership"},
  }};
  for (const auto& [name, type] : kTypes) {
    // The view refers to a string literal, so it stays valid after the call.
    if (name == collection) return type;
  }
  return std::nullopt;
}

}  // namespace bq::sync::log::objects
