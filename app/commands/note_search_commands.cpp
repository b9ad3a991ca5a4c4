// The note search and the global search. The index is opened (on first
// use) before the second library connection is locked; the note search
// queries the index before it takes the lock, the global search holds the
// lock for its whole run.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "app/commands/blocking_reply.h"
#include "app/commands/index_commands.h"
#include "app/commands/note_commands.h"
#include "core/search/query_engine.h"
#include "core/services/search/global_search.h"
#include "core/services/search/lazy_search_adapter.h"
#include "core/services/search/note_search.h"
#include "core/utils/text.h"

namespace bq::app::commands {

namespace {

using services::search::LazySearchAdapter;

// Applies to the note search when the caller gives no limit. With four candidates per item it asks
// the index for 48 chunks.
constexpr uint64_t kDefaultNoteSearchLimit = 12;

struct SearchNotesScope {
  // Absent means that no book is passed on to the note search, the same as when the whole scope is
  // left out.
  std::optional<std::string> related_book_uuid;
};
BQ_JSON_RECORD(SearchNotesScope, "SearchNotesScope",
               field("relatedBookUuid", &SearchNotesScope::related_book_uuid))

// Four candidates per item, at least 12; the engine keeps at most 100.
uint32_t note_candidate_count(uint64_t limit) {
  // The division tests for overflow before multiplying, because an unsigned product would wrap to
  // a small number. A limit of 5 gives 20, and 2 gives 8, which the floor below raises to 12, as
  // it does a limit of 0.
  const uint64_t four = limit > std::numeric_limits<uint64_t>::max() / 4
                            ? std::numeric_limits<uint64_t>::max()
                            : limit * 4;
  // Clamping comes before the narrowing cast, which would otherwise drop the high bits. A product
  // of 4294967296 would turn into 0, but is held at 4294967295.
  return static_cast<uint32_t>(
      std::min<uint64_t>(std::max<uint64_t>(four, 12), std::numeric_limits<uint32_t>::max()));
}

Result<std::vector<services::search::NoteSearchItem>> search_notes_body(
    AppHandle& app, const InvokeRequest& request, const std::string& query,
    std::optional<uint64_t> limit, const std::optional<SearchNotesScope>& scope) {
  const std::string trimmed(trim_unicode_whitespace(query));
  // A query of nothing but white space gives an empty list, not an error, and returns before the
  // index is opened.
  if (trimmed.empty()) return std::vector<services::search::NoteSearchItem>{};
  const uint64_t items = limit.value_or(kDefaultNoteSearchLimit);
  auto adapter = BQ_TRY(take_state<LazySearchAdapter>(app, request, "search"));
  auto index = BQ_TRY(adapter->get_or_open_search_index());
  bq::search::TextSearchRequest search;
  search.query = trimmed;
  search.source_kinds = std::vector<bq::search::SourceKind>{bq::search::SourceKind::kNoteContent};
  search.limit = note_candidate_count(items);
  search.with_locations = false;
  auto searched = bq::search::search_text_chunks(*index, search);
  // The search is repeated once, and only if the healing call returns true. If it returns false,
  // or the second search fails too, the error leaves through BQ_TRY below.
  if (!searched && heal_damaged_search_index(app, request, searched.error()))
    searched = bq::search::search_text_chunks(*index, search);
  const auto hits = BQ_TRY(std::move(searched));
  // Folds two levels of optional into one: no scope and a scope without a book both become an
  // empty optional.
  const std::optional<std::string> book = scope ? scope->related_book_uuid : std::nullopt;
  return with_read_connection(app, request, [&](db::Connection& conn) {
    // Gets the number of items asked for, not the larger candidate count, along with the trimmed
    // query that the index was searched with.
    return services::search::search_notes_by_text(conn, hits, trimmed, items, book);
  });
}

Result<services::search::GlobalSearchResult> search_global_body(
    AppHandle& app, const InvokeRequest& request, const std::string& query,
    std::optional<uint64_t> limit,
    const std::optional<services::search::DesktopSearchScope>& scope) {
  // The scope is resolved first, so one that is refused costs neither an index open nor a
  // connection.
  auto resolved = BQ_TRY(services::search::resolve_global_search_scope(scope));
  auto adapter = BQ_TRY(take_state<LazySearchAdapter>(app, request, "search"));
  auto index = BQ_TRY(adapter->get_or_open_search_index());
  // Kept as a lambda so the whole run can be repeated. Each call takes the connection for itself
  // and gives it back on return, so no lock from here is held while the index is healed. The query
  // goes in as received, without the trimming the note search does.
  const auto searched = [&] {
    return with_read_connection(app, request, [&](db::Connection& conn) {
      return services::search::global_search(
          conn, *index, {resolved, query, services::search::effective_global_search_limit(limit)});
    });
  };
  auto result = searched();
  // At most one repeat: the second run's result is returned as it is, even if it is an error.
  if (!result && heal_damaged_search_index(app, request, result.error())) return searched();
  return result;
}

}  // namespace

void search_notes(AppHandle& app, InvokeRequest request) {
  auto query = take_arg<std::string>(request, "query");
  if (!query) return reply_error(request, query.error());
  auto limit = take_optional_arg<uint64_t>(request, "limit");
  if (!limit) return reply_error(request, limit.error());
  // An absent scope is accepted, but a scope of the wrong shape is an argument error and does not
  // fall back to an unscoped search.
  auto scope = take_optional_arg<SearchNotesScope>(request, "scope");
  if (!scope) return reply_error(request, scope.error());
  reply_from_blocking_pool(
      app, std::move(request),
      [query = *query, limit = *limit, scope = *scope](AppHandle& a, const InvokeRequest& r) {
        return search_notes_body(a, r, query, limit, scope);
      });
}

void search_global(AppHandle& app, InvokeRequest request) {
  auto query = take_arg<std::string>(request, "query");
  if (!query) return reply_error(request, query.error());
  auto limit = take_optional_arg<uint64_t>(request, "limit");
  if (!limit) return reply_error(request, limit.error());
  auto scope = take_optional_arg<services::search::DesktopSearchScope>(request, "scope");
  if (!scope) return reply_error(request, scope.error());
  reply_from_blocking_pool(
      app, std::move(request),
      [query = *query, limit = *limit, scope = *scope](AppHandle& a, const InvokeRequest& r) {
        return search_global_body(a, r, query, limit, scope);
      });
}

}  // namespace bq::app::commands
