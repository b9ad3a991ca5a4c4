/*
 * Builds progress events, passes them to the caller's sink and list, and shapes the JSON answer
 * for a spent budget, keeping no state of its own.
 */
#include "core/services/library_organize/library_organize_run.h"

namespace bq::library_organize {

LibraryOrganizeProgress new_library_organize_progress(std::optional<std::string> run_id,
                                                      LibraryOrganizeProgressStatus status,
                                                      std::string message_key,
                                                      std::optional<std::string> tool_name,
                                                      std::optional<std::string> detail,
                                                      std::optional<uint32_t> attempt) {
  return {std::move(run_id), status, std::move(message_key), std::move(tool_name),
          std::move(detail), attempt};
}

void record_library_organize_progress(const LibraryOrganizeProgressSink& sink,
                                      std::vector<LibraryOrganizeProgress>& progress,
                                      LibraryOrganizeProgress record) {
  // An empty sink is skipped, since calling an empty std::function throws. The call must come
  // before the move below, which may leave the record's strings emptied.
  if (sink) sink(record);
  progress.push_back(std::move(record));
}

Json library_budget_exhausted_result(std::string_view reason,
                                     std::optional<std::string_view> locale) {
  // The reason goes out as given, while the instruction is looked up in the text set of the
  // locale.
  return {{"books", Json::array()},
          {"budget_exhausted", true},
          {"has_more", false},
          {"instruction", library_budget_exhausted_instruction(locale)},
          {"reason", reason}};
}

}  // namespace bq::library_organize
