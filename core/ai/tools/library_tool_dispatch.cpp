/*
 * Takes one tool call from its name to a result: look up the definition, check the call, check the
 * confirmation, find the runner, run it and check its output. The first step that fails ends the
 * call with its own error code. Write tools run inside a transaction that is committed only after
 * the output check has passed.
 */
#include "core/ai/tools/library_tool_dispatch.h"

#include "core/ai/tools/library_tool_runners.h"

namespace bq::ai::tools {

namespace {

// Moves the id and name out of the call, so it must be the last use of `call` on its path.
AiToolCallResult failed(AiToolCall& call, std::string code, std::string message) {
  return {std::move(call.id), std::move(call.name),
          AiToolError{std::move(code), std::move(message)}, std::nullopt, true};
}

}  // namespace

const AiToolRunnerTable& library_tool_runners() {
  static const AiToolRunnerTable table{
      {std::string(kUpdateBooksTool), run_update_books},
      {std::string(kListBookTagsTool), run_list_book_tags},
      {std::string(kFindBooksByTagTool), run_find_books_by_tag},
      {std::string(kSetBookTagsTool), run_set_book_tags},
  };
  return table;
}

AiToolCallResult dispatch_ai_tool(db::Connection& conn, bool confirmed, AiToolCall call) {
  return dispatch_ai_tool(conn, confirmed, std::move(call), library_tool_runners());
}

AiToolCallResult dispatch_ai_tool(db::Connection& conn, bool confirmed, AiToolCall call,
                                  const AiToolRunnerTable& runners) {
  auto definition = find_ai_library_tool(call.name);
  if (!definition) return failed(call, "tool_not_found", "unknown AI tool");
  // Comes before the confirmation check, so a malformed write reports "invalid_arguments" even
  // when it is also unconfirmed.
  if (auto identity = check_tool_call_identity(*definition, call); !identity) {
    return failed(call, "invalid_arguments", identity.error().display());
  }
  if (definition->requires_confirmation && !confirmed) {
    return failed(call, "confirmation_required", "tool requires explicit user confirmation");
  }
  auto runner = runners.find(call.name);
  if (runner == runners.end()) return failed(call, "tool_execution_failed", "unknown AI tool");

  const bool writes = definition->effect_class != 0;
  // Lives outside the `if` so that it spans the runner and the output check; a return before the
  // commit drops it and undoes the writes.
  std::optional<db::Transaction> scope;
  if (writes) {
    auto opened = db::Transaction::begin_or_nest(conn, db::TransactionKind::kImmediate);
    if (!opened) return failed(call, "tool_execution_failed", opened.error().display());
    scope.emplace(std::move(*opened));
  }
  auto output = runner->second(conn, call.arguments);
  if (!output) return failed(call, "tool_execution_failed", output.error().display());
  if (auto checked = validate_tool_arguments(definition->result, *output, "$"); !checked) {
    return failed(call, "invalid_tool_result", checked.error().display());
  }
  if (scope) {
    if (auto committed = scope->commit(); !committed) {
      return failed(call, "tool_execution_failed", committed.error().display());
    }
  }
  return {std::move(call.id), std::move(call.name), std::nullopt, std::move(*output), false};
}

}  // namespace bq::ai::tools
