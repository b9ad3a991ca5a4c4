#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/commands/index_commands.h"
#include "app/ipc/command_frame.h"
#include "app/ipc/error_reply.h"
#include "app/runtime/runtime.h"
#include "app/state/app_state.h"
#include "core/json/record.h"
#include "core/json/text_format.h"
#include "core/search/search_document.h"
#include "core/services/search/lazy_search_adapter.h"
#include "core/services/search/search_text_with_titles.h"
#include "core/utils/text.h"

namespace bq::app::commands {

namespace {

// Limits a search to one book and to some kinds of source.
struct SearchTextScope {
  std::optional<std::string> book_uuid;
  std::optional<std::vector<std::string>> source_kinds;
};
BQ_JSON_RECORD(SearchTextScope, "SearchTextScope", field("bookUuid", &SearchTextScope::book_uuid),
               field("sourceKinds", &SearchTextScope::source_kinds))

using services::search::SearchTextItem;

constexpr uint32_t kSearchTextLimit = 40;

// The code of a search that could not be run (the index or its lock could
// not be read). A failure that already has a code of its own (a busy
// library, a busy index) keeps it.
constexpr std::string_view kSearchFailedCode = "search_failed";

Error search_failure(Error error) {
  const std::string code = error_reply_code(error);
  if (code != kUnexpectedErrorCode && code != "io_error") return error;
  Error outer(std::string(kSearchFailedCode), "");
  outer.cause = std::make_shared<const Error>(std::move(error));
  return outer;
}

void append_optional_text(std::string& out, const std::optional<std::string>& text) {
  if (text) {
    json::append_json_string(out, *text);
  } else {
    out += "null";
  }
}

Result<std::vector<SearchTextItem>> run_search(AppHandle& app, const InvokeRequest& request,
                                               const std::string& query,
                                               const std::optional<SearchTextScope>& scope) {
  const std::string_view trimmed = trim_unicode_whitespace(query);
  if (trimmed.empty()) return std::vector<SearchTextItem>{};
  bq::search::TextSearchRequest search;
  search.query = std::string(trimmed);
  search.limit = kSearchTextLimit;
  // The reader's search list shows a hit by its snippet and opens it by its
  // locator: the wider context around the match is not shown.
  search.with_expanded_context = false;
  if (scope) {
    search.book_uuid = scope->book_uuid;
    if (scope->source_kinds) {
      std::vector<bq::search::SourceKind> kinds;
      for (const auto& text : *scope->source_kinds)
        kinds.push_back(bq::search::source_kind_from_text(text));
      search.source_kinds = std::move(kinds);
    }
  }
  auto state = BQ_TRY(take_state<AppState>(app, request, "state"));
  auto adapter = BQ_TRY(take_state<services::search::LazySearchAdapter>(app, request, "search"));
  auto index = BQ_TRY(adapter->get_or_open_search_index());
  const auto searched = [&]() -> Result<std::vector<SearchTextItem>> {
    auto guard = BQ_TRY(lock_connection(state->read_db));
    return services::search::search_text_with_titles(*guard, *index, search);
  };
  auto items = searched();
  // A damaged index is built again, and the search is asked of it as far
  // as it is built, where it failed the same way at every search.
  if (!items && heal_damaged_search_index(app, request, items.error())) return searched();
  return items;
}

}  // namespace

std::string write_search_text_reply(const std::vector<SearchTextItem>& items) {
  std::string out = "[";
  for (const auto& item : items) {
    const auto& hit = item.hit;
    if (out.size() > 1) out += ',';
    out += "{\"book_uuid\":";
    json::append_json_string(out, hit.book_uuid);
    out += ",\"book_title\":";
    json::append_json_string(out, item.book_title);
    out += ",\"note_uuid\":";
    append_optional_text(out, hit.note_uuid);
    out += ",\"source_kind\":";
    json::append_json_string(out, item.source_kind);
    out += ",\"section_index\":";
    out += std::to_string(hit.section_index);
    out += ",\"chunk_index\":";
    out += std::to_string(hit.chunk_index);
    out += ",\"href\":";
    append_optional_text(out, hit.href);
    out += ",\"chapter_title\":";
    json::append_json_string(out, hit.chapter_title);
    out += ",\"snippet\":";
    json::append_json_string(out, hit.snippet);
    out += ",\"marked_terms\":[";
    for (size_t i = 0; i < hit.marked_terms.size(); ++i) {
      if (i) out += ',';
      json::append_json_string(out, hit.marked_terms[i]);
    }
    out += "],\"expanded_context\":";
    append_optional_text(out, hit.expanded_context);
    out += ",\"locator_json\":";
    append_optional_text(out, hit.locator_json);
    out += ",\"source_snapshot\":";
    append_optional_text(out, hit.source_snapshot);
    out += ",\"score\":";
    // The canonical writer's float form; JSON has no NaN or infinity.
    out += json::write(hit.score);
    out += '}';
  }
  out += ']';
  return out;
}

void search_text(AppHandle& app, InvokeRequest request) {
  auto query = take_arg<std::string>(request, "query");
  if (!query) return reply_error(request, query.error());
  auto scope = take_optional_arg<SearchTextScope>(request, "scope");
  if (!scope) return reply_error(request, scope.error());
  auto shared = std::make_shared<InvokeRequest>(std::move(request));
  AppHandle* handle = &app;
  runtime::Runtime::shared().spawn_blocking<Result<std::string>>(
      [handle, shared, query = std::move(*query),
       scope = std::move(*scope)]() -> Result<std::string> {
        auto items = run_search(*handle, *shared, query, scope);
        if (!items) return fail(search_failure(std::move(items).error()));
        return write_search_text_reply(*items);
      },
      [shared](Result<Result<std::string>> outcome) {
        if (!outcome) return reply_error(*shared, outcome.error());
        if (!*outcome) return reply_error(*shared, outcome->error());
        reply_json_text(*shared, std::move(**outcome));
      });
}

}  // namespace bq::app::commands
