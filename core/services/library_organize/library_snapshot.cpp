/*
 * Reads a library snapshot to answer lookups by uuid or name, sums up books per author and folder,
 * and checks texts before they are used. Folder lookup by name and the fallback step of author
 * resolution compare the key made by folder_name_key, while uuids and tag keys are compared
 * exactly. Failures come back as error results with a message that names the field or value. The
 * functions keep no state of their own and take the snapshot as const, so they can be called in
 * any order.
 */
#include "core/services/library_organize/library_snapshot.h"

#include <fmt/format.h>

#include <map>

#include "core/utils/text.h"

namespace bq::library_organize {

// White space is trimmed only at the ends: " TRAVEL" becomes "travel", but "Science  Fiction" with
// two inner spaces keeps both and so differs from the name with one.
std::string folder_name_key(std::string_view name) {
  return unicode_lowercase(trim_unicode_whitespace(name));
}

bool has_control_character(std::string_view text) {
  // Moves on by whole decoded characters, because the later bytes of a multi-byte character can
  // lie between 0x80 and 0x9F and would look like controls if read singly. A unit that does not
  // decode is stepped over, not reported.
  for (size_t pos = 0; pos < text.size();) {
    const auto unit = decode_utf8_at(text, pos);
    const char32_t c = unit.code_point;
    if (unit.valid && (c <= 0x1F || (c >= 0x7F && c <= 0x9F))) return true;
    pos += unit.length;
  }
  return false;
}

Result<std::string_view> required_text_field(const nlohmann::json& value, std::string_view key,
                                             size_t max_chars) {
  if (!value.is_object()) return fail(fmt::format("missing {}", key));
  auto it = value.find(key);
  if (it == value.end() || !it->is_string()) return fail(fmt::format("missing {}", key));
  // The returned view points into the string held by `value`, so the caller must keep `value`
  // alive and unchanged while using it. Trimming comes before the checks: "\tShelf\n" passes as
  // "Shelf", while "She\tlf" is refused.
  const std::string_view text = trim_unicode_whitespace(it->get_ref<const std::string&>());
  if (text.empty()) return fail(fmt::format("missing {}", key));
  if (utf8_length(text) > max_chars) return fail(fmt::format("{} is too long", key));
  if (has_control_character(text)) return fail(fmt::format("{} contains control characters", key));
  return text;
}

Status check_text_value(std::string_view text, std::string_view name, size_t max_chars) {
  const std::string_view trimmed = trim_unicode_whitespace(text);
  if (trimmed.empty()) return fail(fmt::format("{} cannot be empty", name));
  if (utf8_length(trimmed) > max_chars) return fail(fmt::format("{} is too long", name));
  if (has_control_character(trimmed)) {
    return fail(fmt::format("{} contains control characters", name));
  }
  return {};
}

Result<LibraryOrganizeFolderRef> folder_ref_by_uuid(const LibraryOrganizeSnapshot& snapshot,
                                                    std::string_view folder_uuid) {
  for (const auto& folder : snapshot.folders) {
    if (folder.uuid == folder_uuid) return LibraryOrganizeFolderRef{folder.uuid, folder.name};
  }
  return fail(fmt::format("unknown folder_uuid: {}", folder_uuid));
}

std::optional<std::string> find_folder_uuid_by_name(const LibraryOrganizeSnapshot& snapshot,
                                                    std::string_view name) {
  const std::string key = folder_name_key(name);
  for (const auto& folder : snapshot.folders) {
    if (folder_name_key(folder.name) == key) return folder.uuid;
  }
  return std::nullopt;
}

std::optional<LibraryOrganizeFolderRef> folder_ref_of_book(const LibraryOrganizeSnapshot& snapshot,
                                                           std::string_view book_uuid) {
  auto it = snapshot.folder_by_book.find(book_uuid);
  if (it == snapshot.folder_by_book.end()) return std::nullopt;
  auto ref = folder_ref_by_uuid(snapshot, it->second);
  if (!ref) return std::nullopt;
  return *ref;
}

// `tag_key` must already be in normalised form, since it is compared as it stands: "alpha" finds
// the tag shown as "Alpha", but "Alpha" does not.
bool book_has_tag(const LibraryOrganizeSnapshot& snapshot, std::string_view book_uuid,
                  std::string_view tag_key) {
  for (const auto* row : snapshot.tags_of(book_uuid)) {
    if (row->normalized_name == tag_key) return true;
  }
  return false;
}

LibraryOrganizeBookMetadata book_metadata_of(const db::LibraryBook& book) {
  return {book.title, book.author, book.publisher, book.description};
}

std::vector<nlohmann::json> author_summaries(const std::vector<db::LibraryBook>& books) {
  // The map's sorting gives the byte order of the result. Names differing only in case stay
  // separate entries here; resolve_author_name deals with them.
  std::map<std::string, uint64_t> counts;
  for (const auto& book : books) {
    if (!book.author) continue;
    const std::string_view name = trim_unicode_whitespace(*book.author);
    if (name.empty()) continue;
    ++counts[std::string(name)];
  }
  std::vector<nlohmann::json> out;
  out.reserve(counts.size());
  for (const auto& [name, count] : counts) {
    out.push_back(nlohmann::json{{"name", name}, {"book_count", count}});
  }
  return out;
}

std::vector<nlohmann::json> folder_summaries(const LibraryOrganizeSnapshot& snapshot) {
  // Counts membership rows, not books: a book with rows for f1 and f2 adds one to both, though
  // folder_ref_of_book names a single folder. The keys are views into the snapshot's own strings.
  std::map<std::string_view, uint64_t> counts;
  for (const auto& membership : snapshot.memberships) {
    if (membership.folder_uuid) ++counts[*membership.folder_uuid];
  }
  std::vector<nlohmann::json> out;
  out.reserve(snapshot.folders.size());
  for (const auto& folder : snapshot.folders) {
    auto it = counts.find(folder.uuid);
    // A folder without rows is still listed, with 0, while rows naming an unlisted folder add
    // nothing to the result.
    out.push_back(nlohmann::json{{"folder_uuid", folder.uuid},
                                 {"name", folder.name},
                                 {"book_count", it == counts.end() ? 0 : it->second}});
  }
  return out;
}

// The exact pass must come first: with "Ann Lee" and "ann lee" both present, "Ann Lee" resolves to
// itself, whereas "ANN LEE" matches two names by key and is ambiguous.
Result<ResolvedAuthor> resolve_author_name(const std::vector<db::LibraryBook>& books,
                                           std::string_view name) {
  const auto summaries = author_summaries(books);
  const std::string_view trimmed = trim_unicode_whitespace(name);
  for (const auto& summary : summaries) {
    if (summary["name"].get_ref<const std::string&>() == trimmed) {
      return ResolvedAuthor{std::string(trimmed), summary["book_count"].get<uint64_t>()};
    }
  }
  const std::string key = folder_name_key(name);
  const nlohmann::json* match = nullptr;
  size_t matches = 0;
  for (const auto& summary : summaries) {
    if (folder_name_key(summary["name"].get_ref<const std::string&>()) == key) {
      if (!match) match = &summary;
      ++matches;
    }
  }
  if (matches == 0) return fail(fmt::format("unknown author: {}", name));
  if (matches > 1) return fail(fmt::format("ambiguous author name: {}", name));
  return ResolvedAuthor{(*match)["name"].get<std::string>(),
                        (*match)["book_count"].get<uint64_t>()};
}

Result<ResolvedAuthor> resolve_author_name(const LibraryOrganizeSnapshot& snapshot,
                                           std::string_view name) {
  const std::string_view trimmed = trim_unicode_whitespace(name);
  if (auto it = snapshot.author_counts.find(trimmed); it != snapshot.author_counts.end()) {
    return ResolvedAuthor{it->first, it->second};
  }
  auto matches = snapshot.authors_by_lowercase.find(folder_name_key(name));
  if (matches == snapshot.authors_by_lowercase.end()) {
    return fail(fmt::format("unknown author: {}", name));
  }
  if (matches->second.size() > 1) return fail(fmt::format("ambiguous author name: {}", name));
  const std::string& found = matches->second.front();
  // Needs the two indexes to agree: a name held in authors_by_lowercase must also be a key of
  // author_counts, as the find result is used without a check.
  return ResolvedAuthor{found, snapshot.author_counts.find(found)->second};
}

std::string json_text_or_null(const nlohmann::json& value) {
  try {
    // The strict handler makes dump throw on invalid UTF-8 instead of replacing it, and the catch
    // turns that into "null".
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const nlohmann::json::exception&) {
    return "null";
  }
}

}  // namespace bq::library_organize
