/*
 * Answers front-end commands about the platform, the build and the data directory, directly on the
 * calling thread. Many replies are fixed, because the feature behind them is not offered here.
 * Those that take arguments still read them first, so a malformed call gets an argument error
 * before the fixed answer or refusal. Only the data directory command touches the file system.
 */
#include "app/commands/platform_commands.h"

#include <fmt/format.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "app/ipc/command_frame.h"
#include "app/runtime/runtime.h"
#include "app/state/app_state.h"
#include "core/domain/job_states.h"
#include "core/domain/selection_menu.h"
#include "core/utils/error_codes.h"
#include "core/utils/extensions.h"
#include "core/utils/text.h"

namespace bq::app::commands {

// Read only to check the shape of a request that is then refused. The last three members stay raw
// JSON, so their inner structure is not examined.
struct AiEvalCaptureInput {
  std::string id;
  std::string task;
  nlohmann::json source;
  nlohmann::json input;
  nlohmann::json actual;
};
BQ_JSON_RECORD(AiEvalCaptureInput, "AiEvalCaptureInput", field("id", &AiEvalCaptureInput::id),
               field("task", &AiEvalCaptureInput::task),
               field("source", &AiEvalCaptureInput::source),
               field("input", &AiEvalCaptureInput::input),
               field("actual", &AiEvalCaptureInput::actual))

void is_linux(AppHandle&, InvokeRequest request) { reply_json_text(request, "true"); }

void platform_flag_false(AppHandle&, InvokeRequest request) { reply_json_text(request, "false"); }

void greet(AppHandle&, InvokeRequest request) {
  auto name = take_arg<std::string>(request, "name");
  if (!name) return reply_error(request, name.error());
  reply_value(request, fmt::format("Hello, {}! This greeting came from the back end.", *name));
}

// Fits the fixed false that show_system_definition gives: the front end is told in advance that no
// lookup exists.
void system_lookup_available(AppHandle&, InvokeRequest request) {
  reply_json_text(request, "false");
}

void reader_text_menu_plans(AppHandle&, InvokeRequest request) {
  auto configuration = take_arg<std::string>(request, "configuration");
  if (!configuration) return reply_error(request, configuration.error());
  auto lookup = take_arg<std::string>(request, "lookup");
  if (!lookup) return reply_error(request, lookup.error());
  auto ai = take_arg<bool>(request, "ai");
  if (!ai) return reply_error(request, ai.error());
  auto system = take_arg<bool>(request, "system");
  if (!system) return reply_error(request, system.error());
  // Sent as a plain value, so a configuration that can't be parsed still yields plans, not an
  // error.
  reply_value(request, domain::text_menu_plans(*configuration, *lookup, *ai, *system));
}

void request_app_review(AppHandle&, InvokeRequest request) {
  reply_error(request,
              Error(error_code::kMacosOnly, "App review prompts are only available on macOS."));
}

void show_system_definition(AppHandle&, InvokeRequest request) {
  // The system dictionary does not exist here: the arguments are checked
  // and dropped.
  auto term = take_arg<std::string>(request, "term");
  if (!term) return reply_error(request, term.error());
  // The numbers are read in this order, and the first bad one is named in the error. With x and y
  // given but no font size, the reply names fontSize.
  for (const char* key : {"x", "y", "fontSize"}) {
    auto value = take_arg<double>(request, key);
    if (!value) return reply_error(request, value.error());
  }
  reply_json_text(request, "false");
}

void set_reader_trackpad_vertical_axis(AppHandle&, InvokeRequest request) {
  auto vertical = take_arg<bool>(request, "vertical");
  if (!vertical) return reply_error(request, vertical.error());
  reply_null(request);
}

// The state is fetched only so that its absence is reported. Otherwise the reply is null and
// nothing else happens.
void interaction_haptic_feedback(AppHandle& app, InvokeRequest request) {
  auto state = take_state<AppState>(app, request, "state");
  if (!state) return reply_error(request, state.error());
  reply_null(request);
}

void book_review_prompt_haptic_feedback(AppHandle& app, InvokeRequest request) {
  auto state = take_state<AppState>(app, request, "state");
  if (!state) return reply_error(request, state.error());
  reply_null(request);
}

void open_devtools(AppHandle&, InvokeRequest request) {
  reply_error(request, Error(error_code::kDeveloperToolsNotInBuild,
                             "DevTools is only available in debug or test-devtools builds."));
}

void capture_ai_eval_case(AppHandle&, InvokeRequest request) {
  auto input = take_arg<AiEvalCaptureInput>(request, "input");
  if (!input) return reply_error(request, input.error());
  // Reached only with well-formed input, so a caller can tell a bad request from a build without
  // the tool.
  reply_error(request,
              Error(error_code::kDeveloperToolsNotInBuild,
                    "AI eval capture is only available in debug or test-devtools builds."));
}

void get_importable_book_extensions(AppHandle&, InvokeRequest request) {
  reply_value(request, importable_book_extensions());
}

void get_app_data_dir(AppHandle& app, InvokeRequest request) {
  const std::filesystem::path& dir = app.app_data_dir();
  std::error_code ec;
  // The error_code overload keeps a failed lookup from throwing. A path below a plain file counts
  // as absent too, and the creation that follows then reports the reason.
  if (!std::filesystem::exists(std::filesystem::status(dir, ec))) {
    // Only a path with nothing at it is created; whatever exists stays.
    ec.clear();
    // Missing parents are created as well. Success is judged by the error code, since the return
    // value is also false when the directory already exists.
    std::filesystem::create_directories(dir, ec);
    if (ec) return reply_error(request, Error::from_error_code(ec));
  }
  // A native path on Linux is raw bytes that need not be UTF-8, while the JSON reply must be,
  // hence the conversion.
  reply_value(request, utf8_lossy(dir.native()));
}

}  // namespace bq::app::commands
