#include "app/commands/ai_generation_commands.h"

#include <fmt/format.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/commands/ai_answer_stream_callbacks.h"
#include "app/commands/library_command.h"
#include "app/ipc/error_reply.h"
#include "app/runtime/runtime.h"
#include "app/state/ai_action_stream_event.h"
#include "app/state/app_state.h"
#include "app/state/change_events.h"
#include "core/ai/clients/llm_records.h"
#include "core/ai/generation/answer_config.h"
#include "core/ai/generation/note_answer_run.h"
#include "core/ai/research/search_index_text_provider.h"
#include "core/services/ai_generation/ask_book_answer_run.h"
#include "core/services/ai_generation/ask_book_generations.h"
#include "core/services/ai_generation/generation_recovery.h"
#include "core/services/ai_generation/note_ai_block_generations.h"
#include "core/services/search/lazy_search_adapter.h"
#include "core/utils/log.h"
#include "core/utils/text.h"

namespace bq::app::commands {
namespace {

namespace gen = services::ai_generation;
using services::search::LazySearchAdapter;

settings::SettingsStore settings_of(AppState& state, db::Connection& conn) {
  return settings::SettingsStore{conn, *state.secrets};
}

void emit_phase(AppHandle& app, const std::string& stream_id, std::string phase,
                const Error* error = nullptr) {
  AiActionStreamEvent event;
  event.stream_id = stream_id;
  event.phase = std::move(phase);
  if (error) {
    event.error_text = error->display();
    event.error_code = error_reply_code(*error);
  }
  emit_ai_action_stream(app, event);
}

// Tells the front end the stream is loading, then reads what the run needs
// under the lock, with the settings and the model transport rules.
template <class Load>
auto load_for_stream(AppHandle& app, AppState& state, const std::string& stream_id, Load load)
    -> decltype(load(std::declval<const settings::SettingsStore&>(), ai::LlmTransportRules{})) {
  emit_phase(app, stream_id, "loading");
  auto guard = BQ_TRY(lock_connection(state.main_db));
  const settings::SettingsStore store = settings_of(state, *guard);
  return load(store, ai::read_llm_transport_rules(store));
}

AiResearchSummary research_summary(const gen::AskBookAnswerResearch& research) {
  AiResearchSummary out;
  out.status = research.status;
  out.tool_call_count = research.tool_call_count;
  out.research_round_count = research.research_round_count;
  out.fallback_reason = research.fallback_reason;
  out.limitations = research.limitations;
  for (const gen::AskBookAnswerSource& s : research.sources) {
    out.sources.push_back({s.source_id,
                           s.chapter_label,
                           s.section_index,
                           s.chunk_index,
                           s.href,
                           s.locator_json,
                           {s.navigation_locator_json, s.fallback_href, s.fallback_section_index,
                            s.fallback_chunk_index},
                           s.quote,
                           s.content_hash});
  }
  return out;
}

// The last event of a run that got as far as its load.
void emit_ai_stream_outcome(AppHandle& app, const std::string& stream_id,
                            const Result<gen::AskBookGenerationFinish>& finish) {
  if (!finish) return emit_phase(app, stream_id, "error", &finish.error());
  AiActionStreamEvent event;
  event.stream_id = stream_id;
  event.phase = "done";
  event.status = finish->status;
  event.full_text = finish->full_text;
  event.expanded_prompt = finish->expanded_prompt;
  event.answer_mode = std::string(gen::answer_mode_text(finish->answer_mode));
  if (finish->research) event.research = research_summary(*finish->research);
  event.presentation_payload_json = finish->presentation_payload;
  emit_ai_action_stream(app, event);
}

// The generation's uuid is in the live set while its worker runs, so that
// recovery leaves it alone.
class LiveGeneration {
 public:
  LiveGeneration(AppState& state, std::string uuid) : state_(state), uuid_(std::move(uuid)) {
    if (auto guard = state_.live_ai_generations.lock_or_fail(std::string(kPoisonedLockText))) {
      (*guard)->insert(uuid_);
    }
  }
  ~LiveGeneration() {
    if (auto guard = state_.live_ai_generations.lock_or_fail(std::string(kPoisonedLockText))) {
      (*guard)->erase(uuid_);
    }
  }
  LiveGeneration(const LiveGeneration&) = delete;
  LiveGeneration& operator=(const LiveGeneration&) = delete;

 private:
  AppState& state_;
  std::string uuid_;
};

bool generation_is_live(AppState& state, std::string_view uuid) {
  auto guard = state.live_ai_generations.lock_or_fail(std::string(kPoisonedLockText));
  return guard && (*guard)->contains(std::string(uuid));
}

// The model clients of one generation: a waiting call ends when the
// program stops or the generation's Stop arrives, instead of running into
// its time-out (a service that sent its head and then nothing sends no
// delta at which a stop would be seen).
ai::clients::LlmClientSet generation_clients(AppStopRegistry* registry = nullptr,
                                             std::string generation = {}) {
  return ai::clients::build_llm_client_set([registry, generation = std::move(generation)] {
    return runtime::Runtime::shared().stopping() ||
           (registry != nullptr && registry->requested(generation));
  });
}

// After a finish, with the lock released: cover refresh and publication,
// and the sync-intent job in any case.
void announce_finish(AppHandle& app, domain::CoreDomainChangeBatch notice) {
  detail::send_sync_intent(app);
  publish_app_changes(app, std::move(notice));
}

// The program is ending: the text so far is kept as interrupted (also when
// the stop ended a call that was still waiting for the service), and the
// stream ends there. Returns whether it did.
template <class Keep>
bool kept_at_shutdown(AppState& state, const AnswerStreamCallbacks& callbacks, Keep keep) {
  if (!callbacks.shutdown() && !runtime::Runtime::shared().stopping()) return false;
  auto guard = lock_connection(state.main_db);
  if (!guard) return true;
  auto notice = keep(**guard);
  if (!notice) log::warn("AI answer could not be kept at shutdown: {}", notice.error().display());
  return true;
}

// Stores the run's outcome under the lock and ends the stream: the finish is
// announced, then "done" with what was stored. A failed model stream is
// stored as failed_partial or failed_empty and still ends with "done", whose
// status says so; `failed` names the target and the answer mode of that case.
template <class Finish>
void finish_stored_stream(AppHandle& app, AppState& state, const std::string& generation,
                          const std::string& text, gen::AskBookGenerationFinish failed,
                          Finish finish) {
  Result<gen::WithNotice<Result<gen::AskBookGenerationFinish>>> finished =
      [&]() -> Result<gen::WithNotice<Result<gen::AskBookGenerationFinish>>> {
    auto guard = BQ_TRY(lock_connection(state.main_db));
    return finish(*guard);
  }();
  if (!finished) return emit_phase(app, generation, "error", &finished.error());
  announce_finish(app, std::move(finished->second));
  if (finished->first) return emit_ai_stream_outcome(app, generation, finished->first);
  failed.generation_uuid = generation;
  failed.status = std::string(is_blank(text) ? gen::kFailedEmpty : gen::kFailedPartial);
  failed.full_text = text;
  emit_ai_stream_outcome(app, generation, failed);
}

// The search index a note AI block writes to, described by its folder and,
// once opened, with the open handle, kept alive as long as this record.
struct OpenedNoteIndex {
  std::shared_ptr<bq::search::SearchIndexHandle> handle;
  gen::NoteIndex index;
};

OpenedNoteIndex note_index(LazySearchAdapter& adapter) {
  OpenedNoteIndex out;
  out.index.dir = adapter.index_path();
  return out;
}

Status open_index(OpenedNoteIndex& out, LazySearchAdapter& adapter) {
  out.handle = BQ_TRY(adapter.get_or_open_search_index());
  out.index.handle = out.handle.get();
  return {};
}

AiResearchProgress progress_record(const ai::research::ResearchProgress& progress) {
  AiResearchProgress out;
  out.answer_mode = progress.answer_mode ? "book_research" : "context_only";
  out.phase = json::write(progress.phase);
  if (out.phase.size() >= 2) out.phase = out.phase.substr(1, out.phase.size() - 2);
  out.message_key = progress.message_key;
  out.round = progress.round;
  out.tool_call_count = progress.tool_call_count;
  out.evidence_count = progress.evidence_count;
  if (progress.fallback_reason) {
    std::string reason = json::write(*progress.fallback_reason);
    out.fallback_reason = reason.size() >= 2 ? reason.substr(1, reason.size() - 2) : reason;
  }
  out.can_stop = progress.can_stop;
  return out;
}

// The answer of a loaded ask-book generation; book research reads the book
// through the full-text index, opened on first use.
Result<gen::AskBookAnswerOutcome> run_ask_book_answer(const gen::LoadedAskBookGeneration& loaded,
                                                      AnswerStreamCallbacks& callbacks,
                                                      LazySearchAdapter* adapter,
                                                      AppStopRegistry& registry,
                                                      const std::string& generation) {
  gen::AnswerRunCallbacks run;
  run.delta = [&](std::string_view piece) { return callbacks.emit_ai_stream_delta(piece); };
  run.stop = [&] { return callbacks.ai_stream_stop_requested(); };
  run.progress = [&](const ai::research::ResearchProgress& progress) {
    callbacks.emit_ai_research_progress(progress_record(progress));
  };
  ai::research::SearchIndexTextProvider provider(
      [adapter]() -> Result<std::shared_ptr<bq::search::SearchIndexHandle>> {
        if (!adapter) return fail("the full-text index is not available");
        return adapter->get_or_open_search_index();
      });
  return gen::run_ask_book_answer_research(generation_clients(&registry, generation), loaded, run,
                                           &provider);
}

void run_ask_book_answer_stream(AppHandle& app, AppState& state, LazySearchAdapter* adapter,
                                const std::string& generation, int64_t now) {
  AppStopRegistry registry(state.ai_generation_stops);
  Result<gen::LoadedAskBookGeneration> loaded =
      load_for_stream(app, state, generation, [&](const auto& store, auto rules) {
        return gen::load_ask_book_answer_generation(store, &registry, generation, now,
                                                    std::move(rules));
      });
  if (!loaded) return emit_phase(app, generation, "error", &loaded.error());

  AnswerStreamCallbacks callbacks(app, state, generation, generation, loaded->content);
  Result<gen::AskBookAnswerOutcome> run = fail("generation stopped");
  bool stopped = loaded->stopped_at_load;
  if (!stopped) {
    run = run_ask_book_answer(*loaded, callbacks, adapter, registry, generation);
    stopped = callbacks.stopped() || registry.requested(generation);
  }

  if (kept_at_shutdown(state, callbacks, [&](db::Connection& conn) {
        return gen::finish_ask_book_answer_interrupted(conn, &registry, generation,
                                                       loaded->message_uuid, callbacks.text(), now);
      })) {
    return;
  }
  gen::AskBookGenerationFinish failed;
  failed.target_kind = std::string(gen::kAskBookMessageTarget);
  failed.target_uuid = loaded->message_uuid;
  failed.answer_mode = loaded->answer_mode;
  finish_stored_stream(
      app, state, generation, callbacks.text(), std::move(failed), [&](db::Connection& conn) {
        return gen::finish_ask_book_answer_generation(
            conn, &registry, generation, loaded->message_uuid, callbacks.text(), run, stopped, now);
      });
}

void run_note_ai_block_stream(AppHandle& app, AppState& state, LazySearchAdapter* adapter,
                              const std::string& generation, int64_t now) {
  AppStopRegistry registry(state.ai_generation_stops);
  Result<gen::LoadedNoteAiGeneration> loaded =
      load_for_stream(app, state, generation, [&](const auto& store, auto rules) {
        return gen::load_note_ai_block_generation(store, &registry, generation, now,
                                                  std::move(rules));
      });
  if (!loaded) return emit_phase(app, generation, "error", &loaded.error());

  AnswerStreamCallbacks callbacks(app, state, generation, generation, loaded->text_so_far);
  Result<gen::NoteAnswerRunOutcome> run = fail("generation stopped");
  bool stopped = loaded->stopped_at_load;
  if (!stopped) {
    const ai::clients::LlmDeltaSink sink = [&](std::string_view piece) {
      return callbacks.emit_ai_stream_delta(piece);
    };
    auto answer = ai::run_note_answer(generation_clients(&registry, generation), loaded->job, sink);
    if (answer) {
      run =
          gen::NoteAnswerRunOutcome{std::move(answer->answer), std::move(answer->expanded_prompt)};
    } else {
      run = fail(answer.error());
    }
    stopped = callbacks.stopped() || registry.requested(generation);
  }

  // An index that cannot be opened keeps the answer: the note's documents
  // are rebuilt later from the marker.
  OpenedNoteIndex opened;
  if (adapter) {
    opened = note_index(*adapter);
    if (Status open = open_index(opened, *adapter); !open) {
      log::warn("Note AI block index unavailable: {}", open.error().display());
    }
  }
  const gen::NoteIndex& index = opened.index;
  if (kept_at_shutdown(state, callbacks, [&](db::Connection& conn) {
        return gen::finish_note_ai_block_interrupted(conn, index, &registry, generation,
                                                     loaded->block_uuid, callbacks.text(), now);
      })) {
    return;
  }
  gen::AskBookGenerationFinish failed;
  failed.target_kind = std::string(gen::kNoteAiBlockTarget);
  failed.target_uuid = loaded->block_uuid;
  finish_stored_stream(
      app, state, generation, callbacks.text(), std::move(failed), [&](db::Connection& conn) {
        return gen::finish_note_ai_block_generation(conn, index, &registry, generation,
                                                    loaded->block_uuid, callbacks.text(), run,
                                                    stopped, now);
      });
}

// Opens the index before any database work; a failure is the reply.
Result<OpenedNoteIndex> open_note_index(AppHandle& app, const InvokeRequest& request) {
  auto adapter = BQ_TRY(take_state<LazySearchAdapter>(app, request, "search"));
  OpenedNoteIndex opened = note_index(*adapter);
  BQ_CHECK(open_index(opened, *adapter));
  return opened;
}

// Opens the note index (a failure is the reply) and runs `change` over it
// as a change that asks for a sync.
template <class Change>
void run_note_index_change(AppHandle& app, InvokeRequest& request, Change change) {
  auto opened = open_note_index(app, request);
  if (!opened) return reply_error(request, opened.error());
  run_change(app, request, SyncIntent::kSend,
             [&](db::Connection& conn) { return change(conn, opened->index); });
}

// The run of a generation's stream on a worker; book research and note
// blocks use the full-text index when the program has one.
using StreamRun = void (*)(AppHandle& app, AppState& state, LazySearchAdapter* adapter,
                           const std::string& generation, int64_t now);

void start_stream(AppHandle& app, InvokeRequest& request, StreamRun run) {
  auto generation = take_arg<std::string>(request, "generationUuid");
  if (!generation) return reply_error(request, generation.error());
  auto state = take_state<AppState>(app, request, "state");
  if (!state) return reply_error(request, state.error());
  const int64_t now = command_now();
  AppHandle* handle = &app;
  std::shared_ptr<LazySearchAdapter> adapter = app.try_state<LazySearchAdapter>();
  // Live from the command on, so that a recovery before the worker starts
  // leaves the generation alone; the mark goes with the work item.
  auto live = std::make_shared<LiveGeneration>(**state, *generation);
  runtime::Runtime::shared().post_blocking(
      [handle, state = *state, id = *generation, now, run, adapter, live] {
        run(*handle, *state, adapter.get(), id, now);
      },
      [](std::optional<std::string>) {});
  reply_null(request);
}

}  // namespace

void start_ask_book_answer_generation(AppHandle& app, InvokeRequest request) {
  auto input = take_arg<gen::AskBookAnswerGenerationInput>(request, "input");
  if (!input) return reply_error(request, input.error());
  auto state = take_state<AppState>(app, request, "state");
  if (!state) return reply_error(request, state.error());
  const int64_t now = command_now();
  run_change(app, request, SyncIntent::kSend, [&](db::Connection& conn) {
    return gen::begin_ask_book_answer_generation(settings_of(**state, conn), std::move(*input),
                                                 now);
  });
}

void retry_ask_book_answer_generation(AppHandle& app, InvokeRequest request) {
  auto message = take_arg<std::string>(request, "messageUuid");
  if (!message) return reply_error(request, message.error());
  const int64_t now = command_now();
  run_change(app, request, SyncIntent::kSend, [&](db::Connection& conn) {
    return gen::begin_ask_book_answer_retry(conn, *message, now);
  });
}

void stop_ai_generation(AppHandle& app, InvokeRequest request) {
  auto generation = take_arg<std::string>(request, "generationUuid");
  if (!generation) return reply_error(request, generation.error());
  auto state = take_state<AppState>(app, request, "state");
  if (!state) return reply_error(request, state.error());
  const int64_t now = command_now();
  // Before the connection is taken: a running worker sees the stop while
  // this command still waits, and even when the rest fails.
  request_ai_generation_stop((*state)->ai_generation_stops, *generation);
  AppStopRegistry registry((*state)->ai_generation_stops);
  run_change(app, request, SyncIntent::kSend, [&](db::Connection& conn) {
    return gen::begin_ask_book_answer_stop(conn, &registry, *generation, now);
  });
}

void start_note_ai_block_generation(AppHandle& app, InvokeRequest request) {
  auto input = take_arg<gen::NoteAiBlockGenerationInput>(request, "input");
  if (!input) return reply_error(request, input.error());
  const int64_t now = command_now();
  run_note_index_change(app, request, [&](db::Connection& conn, const gen::NoteIndex& index) {
    return gen::begin_note_ai_block_generation(conn, index, *input, now);
  });
}

void retry_note_ai_block_generation(AppHandle& app, InvokeRequest request) {
  auto block = take_arg<std::string>(request, "blockUuid");
  if (!block) return reply_error(request, block.error());
  const int64_t now = command_now();
  run_note_index_change(app, request, [&](db::Connection& conn, const gen::NoteIndex& index) {
    return gen::begin_note_ai_block_retry(conn, index, *block, now);
  });
}

void stop_note_ai_block_generation(AppHandle& app, InvokeRequest request) {
  auto generation = take_arg<std::string>(request, "generationUuid");
  if (!generation) return reply_error(request, generation.error());
  auto state = take_state<AppState>(app, request, "state");
  if (!state) return reply_error(request, state.error());
  const int64_t now = command_now();
  request_ai_generation_stop((*state)->ai_generation_stops, *generation);
  AppStopRegistry registry((*state)->ai_generation_stops);
  run_note_index_change(app, request, [&](db::Connection& conn, const gen::NoteIndex& index) {
    return gen::begin_note_ai_block_stop(&registry, conn, index, *generation, now);
  });
}

void recover_interrupted_ai_generations(AppHandle& app, InvokeRequest request) {
  auto state = take_state<AppState>(app, request, "state");
  if (!state) return reply_error(request, state.error());
  const int64_t now = command_now();
  AppState* app_state = state->get();
  run_note_index_change(
      app, request,
      [&](db::Connection& conn, const gen::NoteIndex& index) -> Result<Changed<std::monostate>> {
        auto recovery = BQ_TRY(gen::run_ai_generation_recovery(
            conn, index, now,
            [app_state](std::string_view id) { return generation_is_live(*app_state, id); }));
        return Changed<std::monostate>{std::monostate{}, std::move(recovery.notice)};
      });
}

void recover_ai_generations_at_startup(AppHandle& app) {
  auto state = app.try_state<AppState>();
  if (!state) return;
  OpenedNoteIndex opened;
  auto adapter = app.try_state<LazySearchAdapter>();
  // Only a note block left active changes a document of the index: without
  // one the index stays closed until a search or a note needs it, since an
  // opened index keeps its readers and writer for the rest of the run.
  Result<bool> notes_left = [&]() -> Result<bool> {
    if (!adapter) return false;
    auto guard = BQ_TRY(lock_connection(state->main_db));
    return !BQ_TRY(gen::list_active_note_ai_blocks(*guard)).empty();
  }();
  if (adapter) {
    opened = note_index(*adapter);
    // Recovery goes on without an index that cannot be opened.
    if (notes_left.value_or(true)) (void)open_index(opened, *adapter);
  }
  Result<gen::AiGenerationRecovery> recovery = [&]() -> Result<gen::AiGenerationRecovery> {
    auto guard = BQ_TRY(lock_connection(state->main_db));
    return gen::run_ai_generation_recovery(*guard, opened.index, command_now());
  }();
  if (!recovery) {
    log::warn("Recovery of interrupted AI generations failed: {}", recovery.error().display());
    return;
  }
  if (recovery->interrupted_messages + recovery->interrupted_note_blocks > 0) {
    announce_finish(app, std::move(recovery->notice));
  }
}

void stream_ask_book_answer_generation(AppHandle& app, InvokeRequest request) {
  start_stream(app, request, run_ask_book_answer_stream);
}

void stream_note_ai_block_generation(AppHandle& app, InvokeRequest request) {
  start_stream(app, request, run_note_ai_block_stream);
}

void start_ask_book_answer_stream(AppHandle& app, InvokeRequest request) {
  auto stream_id = take_arg<std::string>(request, "streamId");
  if (!stream_id) return reply_error(request, stream_id.error());
  auto answer_request = take_arg<ai::AskBookAnswerGenerateRequest>(request, "request");
  if (!answer_request) return reply_error(request, answer_request.error());
  auto state = take_state<AppState>(app, request, "state");
  if (!state) return reply_error(request, state.error());
  const int64_t now = command_now();
  AppHandle* handle = &app;
  runtime::Runtime::shared().post_blocking(
      [handle, state = *state, id = *stream_id, body = std::move(*answer_request), now]() mutable {
        AppHandle& a = *handle;
        // The front end's view is never used: the configuration step builds it.
        body.user_profile_view.reset();
        Result<ai::AskBookAnswerJob> job =
            load_for_stream(a, *state, id, [&](const auto& store, auto rules) {
              return ai::resolve_ask_book_answer_config(store, std::move(body), now,
                                                        std::move(rules));
            });
        if (!job) return emit_phase(a, id, "error", &job.error());
        const ai::clients::LlmDeltaSink sink = [&](std::string_view piece) {
          if (runtime::Runtime::shared().stopping()) return false;
          if (piece.empty()) return true;
          emit_ai_stream_delta(a, id, piece);
          return true;
        };
        auto answer = ai::run_note_answer(generation_clients(), *job, sink);
        if (!answer) return emit_phase(a, id, "error", &answer.error());
        AiActionStreamEvent done;
        done.stream_id = id;
        done.phase = "done";
        done.full_text = answer->answer;
        done.expanded_prompt = answer->expanded_prompt;
        done.answer_mode = "context_only";
        emit_ai_action_stream(a, done);
      },
      [](std::optional<std::string>) {});
  reply_null(request);
}

}  // namespace bq::app::commands
