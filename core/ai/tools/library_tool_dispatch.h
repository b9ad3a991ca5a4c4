// The one entry through which the library AI tools run: it finds the tool,
// checks the call's identity and arguments, refuses a library-changing tool
// on a call the user did not confirm, runs the tool and checks its output.
// Every outcome is a result, never an error, so callers report per call.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "core/ai/tools/library_tool_catalogue.h"
#include "core/db/connection.h"

namespace bq::ai::tools {

using AiToolRunner = std::function<Result<Json>(db::Connection&, Json)>;
// By tool name.
using AiToolRunnerTable = std::map<std::string, AiToolRunner, std::less<>>;

const AiToolRunnerTable& library_tool_runners();

// A tool that changes the library runs inside one transaction of its own
// (a savepoint within the caller's): when its output fails the result check
// everything it wrote is rolled back, so "invalid_tool_result" never hides
// a change.
AiToolCallResult dispatch_ai_tool(db::Connection& conn, bool confirmed, AiToolCall call);
// The same over another runner table (tests).
AiToolCallResult dispatch_ai_tool(db::Connection& conn, bool confirmed, AiToolCall call,
                                  const AiToolRunnerTable& runners);

}  // namespace bq::ai::tools
