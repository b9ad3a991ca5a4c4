/*
 * Answers the front end's requests to a language model. The one-shot commands move their request
 * to the blocking pool, work out the task from the settings while the library connection is
 * locked, and call the model after the lock is gone; the capabilities command stops after the
 * settings. The concept stream replies as soon as its work is queued and reports the rest as
 * events. Its start, its cancel and its worker share the set of cancelled stream ids: start
 * removes the id, cancel adds it, and the worker watches for it and takes it out at the end.
 */
#include "app/commands/ai_commands.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/commands/blocking_reply.h"
#include "app/commands/library_command.h"
#include "app/ipc/error_reply.h"
#include "app/runtime/runtime.h"
#include "app/state/ai_action_stream_event.h"
#include "app/state/app_state.h"
#include "app/state/change_events.h"
#include "app/state/library_changes.h"
#include "core/ai/ai_config.h"
#include "core/ai/clients/llm_records.h"
#include "core/ai/one_shot_tasks.h"
#include "core/ai/question_suggestions.h"

namespace bq::app::commands {
namespace {

struct LlmModelInfo {
  std::string id;
  std::optional<std::string> display_name;
  std::optional<std::string> owned_by;
  std::optional<int64_t> created_at;
};
BQ_JSON_RECORD(LlmModelInfo, "LlmModelInfo", field("id", &LlmModelInfo::id),
               field("display_name", &LlmModelInfo::display_name),
               field("owned_by", &LlmModelInfo::owned_by),
               field("created_at", &LlmModelInfo::created_at))

struct LlmModelList {
  std::vector<LlmModelInfo> models;
};
BQ_JSON_RECORD(LlmModelList, "LlmModelList", field("models", &LlmModelList::models))

struct NoteTitleReply {
  std::string title;
};
BQ_JSON_RECORD(NoteTitleReply, "NoteTitleReply", field("title", &NoteTitleReply::title))

struct ConceptExplanationReply {
  std::string explanation;
};
BQ_JSON_RECORD(ConceptExplanationReply, "ConceptExplanationReply",
               field("explanation", &ConceptExplanationReply::explanation))

// Runs `prepare(store)` with the main library connection locked; the lock is
// released before the caller makes its model call.
template <class Prepare>
auto prepare_locked(AppState& state, Prepare&& prepare)
    -> decltype(prepare(std::declval<const settings::SettingsStore&>())) {
  // A failed lock is returned without running prepare. The store is built on the locked connection
  // and dies with the statement below, so prepare must return a value that does not refer to it.
  auto guard = BQ_TRY(lock_connection(state.main_db));
  return prepare(settings::SettingsStore{*guard, *state.secrets});
}

template <class Prepare>
auto prepare_locked(AppHandle& app, const InvokeRequest& request, Prepare&& prepare)
    -> decltype(prepare(std::declval<const settings::SettingsStore&>())) {
  auto state = BQ_TRY(take_state<AppState>(app, request, "state"));
  return prepare_locked(*state, std::forward<Prepare>(prepare));
}

void emit_concept_event(AppHandle& app, const std::string& stream_id, std::string phase,
                        std::optional<std::string> full_text = std::nullopt,
                        const Error* error = nullptr) {
  AiActionStreamEvent event;
  event.stream_id = stream_id;
  event.phase = std::move(phase);
  event.full_text = std::move(full_text);
  // A null error leaves both error fields unset, as for "loading" and "done".
  if (error) {
    event.error_text = error->display();
    event.error_code = error_reply_code(*error);
  }
  emit_ai_action_stream(app, event);
}

// Whether the stream was cancelled, taking its id out of the set; a
// poisoned set counts as not cancelled.
bool take_cancelled(AppState& state, const std::string& stream_id) {
  auto guard = state.cancelled_concept_streams.lock_or_fail(std::string(kPoisonedLockText));
  return guard && take_cancelled_concept_stream(**guard, stream_id);
}

// One concept stream, on the runtime's blocking pool: the runtime joins it
// at shutdown, and a stopping runtime ends it at its next delta.
void run_concept_stream(AppHandle& app, AppState& state, const std::string& stream_id,
                        ai::ReaderSelectionConceptRequest concept_request, int64_t now) {
  emit_concept_event(app, stream_id, "loading");
  // Runs after "loading" is sent, so the front end hears of the stream even while the lock is held
  // elsewhere. The request can be moved because prepare is called once.
  auto task = prepare_locked(state, [&](const settings::SettingsStore& store) {
    return ai::prepare_reader_concept_lookup(store, std::move(concept_request), now,
                                             ai::read_llm_transport_rules(store));
  });
  // Serves only the cancelled ending; a finished run sends the text the call returned.
  std::string so_far;
  Result<std::string> explanation = [&]() -> Result<std::string> {
    // A failed preparation becomes the result here rather than an early return, so it passes the
    // same cancel check and the same final event as a failed call.
    if (!task) return fail(task.error());
    const auto delta = [&](std::string_view chunk) {
      if (runtime::Runtime::shared().stopping()) return false;
      {
        // A set that cannot be locked ends the stream as well. The inner braces free the lock
        // before the event is sent.
        auto guard = state.cancelled_concept_streams.lock_or_fail(std::string(kPoisonedLockText));
        if (!guard || (*guard)->contains(stream_id)) return false;
      }
      // An empty chunk only asks whether to go on, so it adds no text and sends no event.
      if (chunk.empty()) return true;
      so_far += chunk;
      emit_ai_stream_delta(app, stream_id, chunk);
      return true;
    };
    // A stop or the program's exit also ends a call that is still waiting
    // for the service's first byte.
    const auto stopped = [&state, &stream_id] {
      // Makes the same tests as delta with the opposite sense: true means end. The captured
      // references are to this function's parameters, which outlive the call.
      if (runtime::Runtime::shared().stopping()) return true;
      auto guard = state.cancelled_concept_streams.lock_or_fail(std::string(kPoisonedLockText));
      return !guard || (*guard)->contains(stream_id);
    };
    const ai::clients::LlmClientSet clients = ai::clients::build_llm_client_set(stopped);
    return ai::stream_reader_concept_lookup(clients, *task, delta);
  }();
  // A cancelled run ends with "done", status "stopped" and the text so far,
  // at once: the cancel also ended a call still waiting for the service.
  if (take_cancelled(state, stream_id)) {
    // Also reached when the cancel came after the last chunk: it wins over a finished or failed
    // call, and the id has already left the set.
    AiActionStreamEvent event;
    event.stream_id = stream_id;
    event.phase = "done";
    event.status = "stopped";
    event.full_text = std::move(so_far);
    return emit_ai_action_stream(app, event);
  }
  if (explanation) return emit_concept_event(app, stream_id, "done", *explanation);
  emit_concept_event(app, stream_id, "error", std::nullopt, &explanation.error());
}

}  // namespace

void list_llm_models_command(AppHandle& app, InvokeRequest request) {
  // Must come before the request is moved below; a bad argument is answered here and no job is
  // queued.
  auto list_request = take_arg<ai::LlmModelListRequest>(request, "request");
  if (!list_request) return reply_error(request, list_request.error());
  reply_from_blocking_pool(
      app, std::move(request),
      [list_request = *list_request](AppHandle& a, const InvokeRequest& r) -> Result<LlmModelList> {
        // Holds the resolved configuration by value, so the slow call below runs without the
        // library lock.
        const domain::LlmConfig config =
            BQ_TRY(prepare_locked(a, r, [&](const settings::SettingsStore& store) {
              return ai::resolve_model_list_config(store, list_request,
                                                   ai::read_llm_transport_rules(store));
            }));
        LlmModelList reply;
        for (auto& model :
             BQ_TRY(ai::list_llm_models_for_config(ai::clients::build_llm_client_set(), config))) {
          reply.models.push_back({std::move(model.id), std::move(model.display_name),
                                  std::move(model.owned_by), model.created_at});
        }
        return reply;
      });
}

void suggest_note_title_command(AppHandle& app, InvokeRequest request) {
  auto title_request = take_arg<ai::NoteTitleSuggestRequest>(request, "request");
  if (!title_request) return reply_error(request, title_request.error());
  // Read before the job is queued, so time spent waiting for a worker does not shift it.
  const int64_t now = command_now();
  reply_from_blocking_pool(
      app, std::move(request),
      [title_request = std::move(*title_request), now](
          AppHandle& a, const InvokeRequest& r) -> Result<NoteTitleReply> {
        const ai::NoteTitleTask task =
            BQ_TRY(prepare_locked(a, r, [&](const settings::SettingsStore& store) {
              return ai::prepare_note_title_suggestion(store, title_request, now,
                                                       ai::read_llm_transport_rules(store));
            }));
        return NoteTitleReply{
            BQ_TRY(ai::run_note_title_suggestion(ai::clients::build_llm_client_set(), task))};
      });
}

void suggest_ask_book_prompts_command(AppHandle& app, InvokeRequest request) {
  auto suggest_request = take_arg<ai::AskBookPromptSuggestRequest>(request, "request");
  if (!suggest_request) return reply_error(request, suggest_request.error());
  const int64_t now = command_now();
  reply_from_blocking_pool(
      app, std::move(request),
      [suggest_request = std::move(*suggest_request), now](
          AppHandle& a, const InvokeRequest& r) -> Result<ai::QuestionSuggestions> {
        // Two outcomes stay apart here: an error, such as a missing base URL, leaves through
        // BQ_TRY, while an empty optional means the feature is off.
        const std::optional<ai::QuestionSuggestTask> task =
            BQ_TRY(prepare_locked(a, r, [&](const settings::SettingsStore& store) {
              return ai::prepare_question_suggestions(store, suggest_request, now,
                                                      ai::read_llm_transport_rules(store));
            }));
        // Switched off: no questions, and no model call.
        if (!task) return ai::QuestionSuggestions{};
        return ai::run_question_suggestions(ai::clients::build_llm_client_set(), *task);
      });
}

// Takes no argument and makes no model call; the settings store is the only input.
void ai_feature_capabilities_command(AppHandle& app, InvokeRequest request) {
  reply_from_blocking_pool(
      app, std::move(request),
      [](AppHandle& a, const InvokeRequest& r) -> Result<ai::AskBookAiCapabilities> {
        return prepare_locked(a, r, [](const settings::SettingsStore& store) {
          // prepare_locked returns the callback's type and needs a Result to carry a failed lock,
          // hence the explicit wrapping.
          return Result<ai::AskBookAiCapabilities>(ai::ask_book_ai_capabilities(store));
        });
      });
}

// One-shot form of the concept stream: the same preparation, but the whole text comes in the
// reply. It has no stream id and its clients get no stop check, so the cancel command does not
// reach it.
void explain_reader_selection_concept_command(AppHandle& app, InvokeRequest request) {
  auto concept_request = take_arg<ai::ReaderSelectionConceptRequest>(request, "request");
  if (!concept_request) return reply_error(request, concept_request.error());
  const int64_t now = command_now();
  reply_from_blocking_pool(
      app, std::move(request),
      [concept_request = std::move(*concept_request), now](
          AppHandle& a, const InvokeRequest& r) -> Result<ConceptExplanationReply> {
        const ai::ReaderConceptTask task =
            BQ_TRY(prepare_locked(a, r, [&](const settings::SettingsStore& store) {
              return ai::prepare_reader_concept_lookup(store, concept_request, now,
                                                       ai::read_llm_transport_rules(store));
            }));
        return ConceptExplanationReply{
            BQ_TRY(ai::run_reader_concept_lookup(ai::clients::build_llm_client_set(), task))};
      });
}

// Replies null once the work is queued; failures after that arrive as events under the given
// stream id.
void start_reader_selection_concept_stream(AppHandle& app, InvokeRequest request) {
  auto stream_id = take_arg<std::string>(request, "streamId");
  if (!stream_id) return reply_error(request, stream_id.error());
  auto concept_request = take_arg<ai::ReaderSelectionConceptRequest>(request, "request");
  if (!concept_request) return reply_error(request, concept_request.error());
  auto state = take_state<AppState>(app, request, "state");
  if (!state) return reply_error(request, state.error());
  const int64_t now = command_now();
  {
    // A cancel sent before this start is forgotten.
    auto guard = (*state)->cancelled_concept_streams.lock_or_fail(std::string(kPoisonedLockText));
    // Clearing happens here and not in the worker, because a cancel that arrives between the reply
    // and the worker's start must survive. If the set cannot be locked, no worker is started.
    if (!guard) return reply_error(request, guard.error());
    (*guard)->erase(*stream_id);
  }
  // The job keeps a bare pointer, so the app must outlive it; the state is kept alive by the
  // captured copy of its pointer.
  AppHandle* handle = &app;
  runtime::Runtime::shared().post_blocking(
      [handle, state = *state, id = *stream_id, body = std::move(*concept_request), now]() mutable {
        run_concept_stream(*handle, *state, id, std::move(body), now);
      },
      [](std::optional<std::string>) {});
  reply_null(request);
}

// Only marks the id; the worker sees it at its next chunk or stop check and sends the last event.
// The null reply does not mean that such a stream was running.
void cancel_reader_selection_concept_stream(AppHandle& app, InvokeRequest request) {
  auto stream_id = take_arg<std::string>(request, "streamId");
  if (!stream_id) return reply_error(request, stream_id.error());
  auto state = take_state<AppState>(app, request, "state");
  if (!state) return reply_error(request, state.error());
  {
    auto guard = (*state)->cancelled_concept_streams.lock_or_fail(std::string(kPoisonedLockText));
    if (!guard) return reply_error(request, guard.error());
    (*guard)->insert(*stream_id);
  }
  reply_null(request);
}

}  // namespace bq::app::commands
