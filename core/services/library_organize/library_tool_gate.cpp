/*
 * Puts a gate around the model's read calls and reports on the run. A call is announced, counted
 * against the budget, compared with earlier calls, run, and closed with a second progress event.
 * The run state carries the call count and signatures from one call to the next, and the listings
 * in it later tell finalize_library_organize_counts how much of the library was read. The run
 * context states the same limit constants to the model that the gate uses for counting.
 */
#include "core/services/library_organize/library_tool_gate.h"

#include <fmt/format.h>

#include <cstdlib>

#include "core/json/text_format.h"
#include "core/utils/text.h"

namespace bq::library_organize {

namespace {

using Status_ = LibraryOrganizeProgressStatus;

struct Announcement {
  const char* key;
  std::optional<std::string> detail;
};

// Runs before the tool has looked at the arguments, so their shape is tested at each step; a wrong
// shape gives a plainer announcement, not an exception.
Announcement announce(const LibraryToolCall& call) {
  if (call.name == kListFoldersTool) return {"library.organize.progress.checking_folders", {}};
  if (call.name == kGetBookDetailsTool) {
    const Json& args = call.arguments;
    if (args.is_object() && args.contains("book_uuids") && args["book_uuids"].is_array()) {
      return {"library.organize.progress.checking_details",
              fmt::format("{} books", args["book_uuids"].size())};
    }
    return {"library.organize.progress.checking_details", {}};
  }
  if (call.name == kListBooksTool) {
    // These defaults stand when a field is absent or malformed. A scope kind of "folder" with
    // offset 20 gives "folder offset 20"; a negative offset is ignored and shows as 0.
    std::string kind = "all";
    uint64_t offset = 0;
    const Json& args = call.arguments;
    if (args.is_object()) {
      if (auto s = args.find("scope"); s != args.end() && s->is_object()) {
        if (auto k = s->find("kind"); k != s->end() && k->is_string()) kind = k->get<std::string>();
      }
      if (auto o = args.find("offset"); o != args.end()) {
        if (o->is_number_unsigned()) {
          offset = o->get<uint64_t>();
        } else if (o->is_number_integer() && o->get<int64_t>() >= 0) {
          offset = static_cast<uint64_t>(o->get<int64_t>());
        }
      }
    }
    return {"library.organize.progress.checking_books", fmt::format("{} offset {}", kind, offset)};
  }
  return {"library.organize.progress.checking_books", {}};
}

}  // namespace

std::string library_organize_run_context(std::string_view prompt,
                                         const LibraryOrganizeSnapshot& snapshot) {
  auto folders = folder_summaries(snapshot);
  // Taken before the vector is moved into the JSON below, after which its size could not be relied
  // on.
  const size_t folder_count = folders.size();
  Json context = {{"instruction", prompt},
                  {"library",
                   {{"book_count", snapshot.books.size()},
                    {"folder_count", folder_count},
                    {"folders", Json(std::move(folders))}}},
                  {"limits",
                   {{"change_kinds",
                     {"update_book_metadata", "create_folder", "rename_folder",
                      "move_book_to_folder", "add_book_tag", "remove_book_tag", "rename_book_tag",
                      "rename_author", "delete_book", "delete_folder"}},
                    {"editable_fields", {"title", "author", "publisher", "description"}},
                    {"max_detail_books_per_run", kMaxDetailBooksPerRun},
                    {"max_listed_books_per_run", kMaxListedBooksPerRun},
                    {"max_tool_calls_per_run", kMaxToolCallsPerRun},
                    {"max_tool_results_per_call", kMaxToolResultsPerCall},
                    {"max_updates", kMaxUpdates}}}};
  return json::write_json(context);
}

Result<Json> execute_library_tool_call(const LibraryOrganizeSnapshot& snapshot,
                                       const LibraryToolCall& call, LibraryOrganizeRunState& state,
                                       const std::optional<std::string>& run_id,
                                       std::optional<std::string_view> locale,
                                       const LibraryOrganizeProgressSink& sink,
                                       std::vector<LibraryOrganizeProgress>& progress) {
  auto [key, detail] = announce(call);
  record_library_organize_progress(
      sink, progress,
      new_library_organize_progress(run_id, Status_::Running, key, call.name, std::move(detail)));
  Json answer;
  // Going over the budget is an answer the model can read, not an error. It leaves the count as it
  // is and still ends in a tool_done event.
  if (state.tool_calls_used >= kMaxToolCallsPerRun) {
    answer = library_budget_exhausted_result("tool_call_budget_exhausted", locale);
  } else {
    // The call that reaches the limit still runs; only_final is set as it is counted. Counting
    // comes before the duplicate test, so a repeated call uses up budget too.
    if (++state.tool_calls_used == kMaxToolCallsPerRun) state.only_final = true;
    // Object keys are written in sorted order, so the same arguments in another order give the
    // same signature. Arguments that cannot be written become "null", so two such calls to one
    // tool count as duplicates.
    std::string signature = call.name + ":" + json_text_or_null(call.arguments);
    if (!state.call_signatures.insert(std::move(signature)).second) {
      answer = {{"executed", false},
                {"reason", "duplicate_tool_call"},
                {"remaining_calls", kMaxToolCallsPerRun - state.tool_calls_used}};
    } else {
      // The signature is already stored at this point, so repeating a call that failed is refused
      // as a duplicate instead of being run again.
      auto ran = run_library_read_tool(snapshot, call, state, locale);
      if (!ran) {
        record_library_organize_progress(
            sink, progress,
            new_library_organize_progress(run_id, Status_::Failed,
                                          "library.organize.progress.tool_failed", call.name,
                                          ran.error().display(), 1));
        // Returning here skips the tool_done event, which keeps it to one closing event per call.
        return ran;
      }
      answer = std::move(*ran);
    }
  }
  record_library_organize_progress(
      sink, progress,
      new_library_organize_progress(run_id, Status_::Completed,
                                    "library.organize.progress.tool_done", call.name,
                                    summarize_library_tool_result(answer), 1));
  return answer;
}

std::optional<std::string> summarize_library_tool_result(const Json& answer) {
  if (!answer.is_object()) return std::nullopt;
  if (auto total = answer.find("total"); total != answer.end()) {
    // A negative total must not be read as unsigned, where it would become a huge number; it falls
    // through to the book count.
    if (total->is_number_unsigned() || (total->is_number_integer() && total->get<int64_t>() >= 0)) {
      return fmt::format("{} total", total->get<uint64_t>());
    }
  }
  if (auto books = answer.find("books"); books != answer.end() && books->is_array()) {
    return fmt::format("{} books", books->size());
  }
  return std::nullopt;
}

void finalize_library_organize_counts(LibraryOrganizePreview& preview,
                                      const LibraryOrganizeSnapshot& snapshot,
                                      const LibraryOrganizeRunState& state) {
  // The set union counts a book once even if it was both listed and opened: 3 listed and 2
  // detailed with one in common make 4.
  std::set<std::string> inspected = state.listed_book_uuids;
  inspected.insert(state.detail_book_uuids.begin(), state.detail_book_uuids.end());
  preview.inspected_book_count = inspected.size();
  preview.total_book_count = snapshot.books.size();
  // One unfinished listing is enough: 20 books returned out of 50 sets the flag, whatever the
  // others say.
  bool more = false;
  for (const auto* listings : {&state.book_listings, &state.tag_listings, &state.author_listings}) {
    for (const auto& [key, listing] : *listings) {
      if (listing.returned.size() < listing.total) more = true;
    }
  }
  preview.has_more_items = more;
}

bool library_organize_trace_enabled() {
  // std::getenv needs a null-terminated name; data() gives one because the constant views a whole
  // string literal.
  const char* value = std::getenv(kTraceVariable.data());
  if (!value) return false;
  std::string_view text(value);
  if (!is_valid_utf8(text)) return false;
  return text == "1" || ascii_iequals(text, "true");
}

}  // namespace bq::library_organize
