/*
 * Builds the set of writer heads a load starts from, either by replaying a change log or by
 * listing the heads folder. The load entry point picks the cursor to start from and hands it to
 * the delta routine, which folds page after page into a map keyed by path. An empty optional from
 * that routine means the change log gave no answer, and the entry point then lists in full. The
 * state store is only read or cleared here; a new cursor travels back inside the result for the
 * caller to save.
 */
#include "core/sync/engine/heads_listing.h"

#include <utility>
#include <variant>

#include "core/sync/log/layout.h"
#include "core/sync/records/engine_errors.h"
#include "core/utils/text.h"
#include "core/utils/unix_clock.h"

namespace bq::sync::engine {
namespace {

// A listing whose pages keep pointing further is refused before it loops
// for ever.
constexpr int kMaxChangePages = 1024;

bool delta_cursor_expired(const Error& error) {
  const auto* cause = records::find_remote_error_cause(error);
  return cause && std::holds_alternative<domain::file_backed::DeltaCursorExpired>(*cause);
}

// A blank cursor counts as absent: " \t " gives none, while "  k9 " gives "k9".
std::optional<std::string> trimmed_cursor(const std::optional<std::string>& cursor) {
  if (!cursor) return std::nullopt;
  const std::string_view trimmed = trim_unicode_whitespace(*cursor);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

int64_t now_secs() { return static_cast<int64_t>(unix_now_secs()); }

}  // namespace

Result<std::optional<FileBackedChangePage>> list_changes_page(
    storage::FileBackedStorageProvider& provider, const std::string& prefix,
    const std::optional<std::string>& cursor) {
  // The change log is a separate interface that a provider may also implement, so only a run-time
  // cast can find it.
  auto* change_log = dynamic_cast<FileBackedChangeLog*>(&provider);
  if (change_log == nullptr) return std::optional<FileBackedChangePage>();
  return change_log->list_changes_page(prefix, cursor);
}

HeadsListing full_listing_result(std::vector<CloudFileBackedObjectMetadata> entries) {
  HeadsListing listing;
  listing.entries = std::move(entries);
  listing.listed = true;
  return listing;
}

Result<std::optional<HeadsListing>> list_remote_heads_delta(
    storage::FileBackedStorageProvider& provider,
    const std::map<std::string, CloudFileBackedV3KnownHead>& cached_heads,
    const std::optional<std::string>& stored_cursor) {
  const std::string prefix(log::kHeadsPrefix);
  std::map<std::string, CloudFileBackedObjectMetadata> by_path;
  std::set<std::string> seen_cursors;
  if (stored_cursor) {
    // A delta names only differences, so the unchanged heads must be in the map beforehand. The
    // key is the path, because removals arrive as paths.
    for (const auto& [writer, known] : cached_heads) by_path[known.metadata.path] = known.metadata;
    seen_cursors.insert(*stored_cursor);
  }
  std::set<std::string> removed_writers;
  int pages = 0;

  std::optional<std::string> cursor = stored_cursor;
  while (true) {
    auto page = list_changes_page(provider, prefix, cursor);
    if (!page) {
      // The test is on the stored cursor, not the current page's: an expiry on a later page of a
      // listing begun with a stored cursor is still returned as an error, which lets the caller
      // restart.
      if (!stored_cursor && delta_cursor_expired(page.error())) {
        return std::optional<HeadsListing>();
      }
      return fail(std::move(page).error());
    }
    if (!*page) return std::optional<HeadsListing>();

    for (CloudFileBackedObjectMetadata& changed : (*page)->changed) {
      auto writer = log::parse_head_path(changed.path);
      if (!writer) continue;
      // The latest report wins across pages. Within one page removals are applied after changes,
      // so a path in both ends up removed.
      removed_writers.erase(*writer);
      std::string path = changed.path;
      by_path[path] = std::move(changed);
    }
    for (const std::string& removed : (*page)->removed) {
      auto writer = log::parse_head_path(removed);
      if (!writer) continue;
      removed_writers.insert(*writer);
      by_path.erase(removed);
    }

    std::optional<std::string> next = trimmed_cursor((*page)->next_page);
    if (!next) {
      HeadsListing listing;
      for (auto& [path, metadata] : by_path) listing.entries.push_back(std::move(metadata));
      // Only the last page's delta cursor is taken; one given on an earlier page is dropped.
      listing.cursor = trimmed_cursor((*page)->delta_cursor);
      listing.removed_writers = std::move(removed_writers);
      listing.listed = true;
      return std::optional<HeadsListing>(std::move(listing));
    }
    if (!seen_cursors.insert(*next).second) return fail("v3 delta cursor repeated");
    // Only pages that point further are counted, so a 1024th page may still end the listing, but
    // no 1025th is requested.
    if (++pages >= kMaxChangePages) return fail("v3 delta page limit exceeded");
    cursor = std::move(next);
  }
}

Result<HeadsListing> list_heads_for_load(
    storage::FileBackedStorageProvider& provider, FileBackedV3StateStore& state_store,
    const std::map<std::string, CloudFileBackedV3KnownHead>& cached_heads) {
  const std::string prefix(log::kHeadsPrefix);
  std::optional<std::string> stored = BQ_TRY(state_store.load_provider_delta_cursor(prefix));
  // A delta can only be completed against heads that are known.
  if (stored && cached_heads.empty()) {
    // From this cursor the log would report only changed heads, and the unchanged ones would be
    // missing from the result.
    BQ_CHECK(state_store.update_provider_delta_cursor(prefix, std::nullopt, now_secs()));
    stored.reset();
  }

  auto full_listing = [&]() -> Result<HeadsListing> {
    return full_listing_result(BQ_TRY(provider.list_children(prefix)));
  };

  auto delta = list_remote_heads_delta(provider, cached_heads, stored);
  if (delta) {
    if (*delta) return std::move(**delta);
    return full_listing();
  }
  if (!stored || !delta_cursor_expired(delta.error())) return fail(std::move(delta).error());

  // The stored cursor expired: forget it and list the changes once more
  // from nothing.
  BQ_CHECK(state_store.update_provider_delta_cursor(prefix, std::nullopt, now_secs()));
  // Without a cursor a second expiry comes back as an empty optional, not as an error, so there is
  // at most one restart.
  auto restart = BQ_TRY(list_remote_heads_delta(provider, {}, std::nullopt));
  if (restart) return std::move(*restart);
  return full_listing();
}

}  // namespace bq::sync::engine
