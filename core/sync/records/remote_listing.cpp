/*
 * Normalises cloud paths, walks a remote folder tree page by page and checks the step from one
 * head generation to the next. build_cloud_path gives the single form of a path that the other
 * path checks rely on, and cloud_path_under_root compares two such forms. list_all_remote_paths
 * uses both, together with guard_list_paging, to collect a whole tree while refusing folders that
 * lead outside the one being listed. The functions keep no state between calls.
 */
#include "core/sync/records/remote_listing.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <set>

#include "core/utils/text.h"

namespace bq::sync::records {

// Splits at slashes, drops empty and "." segments and joins the rest. With R for kCloudRoot, "
// /R//v3/./heads/ " becomes "R/v3/heads". The segments are views into the argument and are copied
// only when joined.
Result<std::string> build_cloud_path(std::string_view path) {
  std::string_view rest = trim_unicode_whitespace(path);
  if (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  std::vector<std::string_view> segments;
  while (true) {
    const size_t slash = rest.find('/');
    std::string_view segment = rest.substr(0, slash);
    // A parent step is refused, not resolved, so "R/a/../R2" fails wherever it would have led.
    if (segment == "..") return fail(fmt::format("cloud path contains unsafe segment: {}", path));
    if (!is_valid_utf8(segment)) return fail("cloud path contains non-utf8 segment");
    if (!segment.empty() && segment != ".") segments.push_back(segment);
    // Must come before the prefix is removed: npos + 1 wraps to 0, so nothing would be removed and
    // the loop would not end.
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  if (segments.empty()) return fail("empty cloud file-backed path");
  // The path's ends are trimmed above, so a last segment ending in blanks
  // (kept because a slash or an empty segment followed it) would be cut when
  // the path is read again, naming another file ("a /" as "a", ".. /" as "..").
  // Such a name is refused rather than given two meanings.
  if (const std::string_view last = segments.back(); trim_unicode_whitespace(last) != last) {
    return fail(fmt::format("cloud path ends in a name with blanks at its end: {}", path));
  }
  if (segments.front() != kCloudRoot) {
    return fail(fmt::format("cloud path must be under {}: {}", kCloudRoot, path));
  }
  std::string out;
  for (size_t i = 0; i < segments.size(); ++i) {
    if (i) out += '/';
    out += segments[i];
  }
  return out;
}

// The root counts as being under itself. Otherwise a slash must follow the root's text, so "R/ab"
// is not under "R/a". The size test also keeps that index inside the string.
Result<std::string> cloud_path_under_root(std::string_view path, std::string_view root) {
  std::string normal_path = BQ_TRY(build_cloud_path(path));
  std::string normal_root = BQ_TRY(build_cloud_path(root));
  if (normal_path == normal_root ||
      (normal_path.size() > normal_root.size() && normal_path.starts_with(normal_root) &&
       normal_path[normal_root.size()] == '/')) {
    return normal_path;
  }
  return fail(fmt::format("cloud path {} is not under {}", path, root));
}

// Reads pages until a cursor is absent or blank. The final page is included, and an error returns
// none of the pages already read.
Result<std::vector<ListingPage>> guard_list_paging(RemoteListing& provider,
                                                   std::string_view folder) {
  const std::string path(folder);
  std::vector<ListingPage> pages;
  std::set<std::string> cursors;
  std::optional<std::string> cursor;
  while (true) {
    ListingPage page = BQ_TRY(provider.list_page(path, cursor));
    std::optional<std::string> next;
    if (page.next_cursor) {
      // This view points into the page, so its text is copied before the page is moved away.
      std::string_view trimmed = trim_unicode_whitespace(*page.next_cursor);
      if (!trimmed.empty()) next = std::string(trimmed);
    }
    pages.push_back(std::move(page));
    if (!next) return pages;
    // The set remembers all earlier cursors, so a longer cycle such as A, B, A is caught too.
    if (!cursors.insert(*next).second) return fail("file-backed list cursor repeated");
    // Reached only if another page is due, so a listing of exactly kMaxListPages pages still
    // succeeds.
    if (pages.size() >= static_cast<size_t>(kMaxListPages)) {
      return fail("file-backed list page limit exceeded");
    }
    cursor = std::move(next);
  }
}

// The sort is stable and unique keeps the first of a run, so among equal paths the entry that came
// first in the input survives.
void sort_unique_by_path(std::vector<CloudFileBackedObjectMetadata>& entries) {
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& a, const auto& b) { return a.path < b.path; });
  entries.erase(std::unique(entries.begin(), entries.end(),
                            [](const auto& a, const auto& b) { return a.path == b.path; }),
                entries.end());
}

// Walks depth first with an explicit stack. The visited set means each folder is listed once, even
// if several parents name it.
Result<std::vector<CloudFileBackedObjectMetadata>> list_all_remote_paths(RemoteListing& provider,
                                                                         std::string_view prefix) {
  std::string start = BQ_TRY(build_cloud_path(prefix));
  std::vector<std::string> stack{start};
  std::set<std::string> visited;
  std::vector<CloudFileBackedObjectMetadata> result;
  while (!stack.empty()) {
    std::string current = std::move(stack.back());
    stack.pop_back();
    if (!visited.insert(current).second) continue;
    std::vector<ListingPage> pages = BQ_TRY(guard_list_paging(provider, current));
    for (ListingPage& page : pages) {
      for (CloudFileBackedObjectMetadata& entry : page.entries) result.push_back(std::move(entry));
      for (const std::string& child : page.collections) {
        // Normalising first lets the comparison and the visited set recognise different spellings
        // of one folder.
        std::string normal = BQ_TRY(build_cloud_path(child));
        // Checked against the folder being listed, not the starting prefix, so a listing of R/a
        // that names R/b fails the walk.
        BQ_CHECK(cloud_path_under_root(normal, current));
        if (normal != current) stack.push_back(std::move(normal));
      }
    }
  }
  sort_unique_by_path(result);
  return result;
}

// For "R/v3/x.json" this ensures "R" and then "R/v3", parents first, and leaves out the last
// segment. The path is cut as given, so pass the normalised form: a leading slash would produce an
// empty name.
Status ensure_parent_collections(RemoteListing& provider, std::string_view path) {
  size_t slash = path.find('/');
  while (slash != std::string_view::npos) {
    BQ_CHECK(provider.ensure_collection(std::string(path.substr(0, slash))));
    slash = path.find('/', slash + 1);
  }
  return {};
}

namespace {
bool is_digest(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}
}  // namespace

// Expects head.generation to be the generation being replaced, then advances it and stores the
// parents. The head is changed only after all checks pass. content_sha256 is not recomputed here.
Status check_generation_transition(CloudFileBackedV3WriterHead& head, uint64_t expected_generation,
                                   std::vector<std::string> parents) {
  // The range test comes first because a value such as 2^64 - 1 would convert to -1 and could
  // equal a negative generation.
  if (expected_generation > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ||
      static_cast<int64_t>(expected_generation) != head.generation) {
    return fail("invalid v3 head generation transition");
  }
  std::erase_if(parents, [](const std::string& p) { return is_blank(p); });
  // unique removes only neighbouring duplicates, so the sort is needed. It also makes the stored
  // order independent of the caller's order.
  std::sort(parents.begin(), parents.end());
  parents.erase(std::unique(parents.begin(), parents.end()), parents.end());
  // Generation 0 has no predecessor, so any parents passed in are discarded. Later generations
  // need at least one, and each must be 64 lowercase hex characters.
  if (expected_generation == 0) {
    parents.clear();
  } else if (parents.empty() || !std::all_of(parents.begin(), parents.end(), is_digest)) {
    return fail("invalid v3 parent generation");
  }
  // At the signed maximum the number stays put, since incrementing it would be undefined
  // behaviour.
  if (head.generation < std::numeric_limits<int64_t>::max()) ++head.generation;
  head.parent_generation_sha256s = std::move(parents);
  return {};
}

}  // namespace bq::sync::records
