#include "app/tts/tts_commands.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "app/commands/library_command.h"
#include "app/ipc/command_frame.h"
#include "app/state/app_state.h"
#include "app/state/change_events.h"
#include "core/services/tts/progress/tts_progress.h"
#include "core/services/tts/session/ssml_intake.h"
#include "core/services/tts/session/tts_session.h"

namespace bq::app::tts {

namespace {

using bq::tts::TtsMessages;
using bq::tts::TtsSession;
using bq::tts::TtsSessionRegistry;

constexpr std::string_view kSessionNotFound = "tts session not found";

Result<PoisonedMutex<TtsSessionRegistry>::Guard> lock_registry(AppState& state) {
  return state.tts_sessions.lock_or_fail(std::string(kPoisonedLockText));
}

// The common flow: the registry locked, the session found, one operation
// run on it and its messages written while the lock is still held.
template <class Op>
Result<std::string> with_session(AppState& state, const std::string& session_id, Op&& op) {
  auto registry = BQ_TRY(lock_registry(state));
  auto it = registry->find(session_id);
  if (it == registry->end()) return fail(std::string(kSessionNotFound));
  const TtsMessages messages = op(it->second);
  return bq::tts::serialize_tts_host_messages(messages);
}

void reply_messages(InvokeRequest& request, const Result<std::string>& text) {
  if (!text) return reply_error(request, text.error());
  reply_json_text(request, *text);
}

// Commands that name only the session: state, `sessionId`, one operation.
template <class Op>
void run_session_command(AppHandle& app, InvokeRequest& request, Op&& op) {
  auto state = take_state<AppState>(app, request, "state");
  if (!state) return reply_error(request, state.error());
  auto session_id = take_arg<std::string>(request, "sessionId");
  if (!session_id) return reply_error(request, session_id.error());
  reply_messages(request, with_session(**state, *session_id, op));
}

// Commands that name a sentence: state, `sessionId`, `sentenceId`.
template <class Op>
void run_sentence_command(AppHandle& app, InvokeRequest& request, Op&& op) {
  auto state = take_state<AppState>(app, request, "state");
  if (!state) return reply_error(request, state.error());
  auto session_id = take_arg<std::string>(request, "sessionId");
  if (!session_id) return reply_error(request, session_id.error());
  auto sentence_id = take_arg<std::string>(request, "sentenceId");
  if (!sentence_id) return reply_error(request, sentence_id.error());
  reply_messages(request, with_session(**state, *session_id, [&](TtsSession& session) {
                   return op(session, *sentence_id);
                 }));
}

struct StartArgs {
  std::string session_id;
  uint64_t generation = 0;
  std::string book_uuid;
};

Result<StartArgs> take_start_args(const InvokeRequest& request) {
  StartArgs args;
  args.session_id = BQ_TRY(take_arg<std::string>(request, "sessionId"));
  args.generation = BQ_TRY(take_arg<uint64_t>(request, "generation"));
  args.book_uuid = BQ_TRY(take_arg<std::string>(request, "bookUuid"));
  return args;
}

// Inserts the new session (replacing one of the same id) and replies its
// first messages, written after the registry is released.
void register_and_reply(AppState& state, InvokeRequest& request, bq::tts::TtsSessionStart start) {
  {
    auto registry = lock_registry(state);
    if (!registry) return reply_error(request, registry.error());
    (void)bq::tts::insert_tts_session(**registry, std::move(start.session));
  }
  reply_messages(request, bq::tts::serialize_tts_host_messages(start.messages));
}

// After the locks are released: the sync run learns of the stored intent and
// every window of the changed progress. An empty notice announces nothing.
void announce_progress_change(AppHandle& app, domain::CoreDomainChangeBatch batch) {
  if (change_batch_is_empty(batch)) return;
  commands::detail::send_sync_intent(app);
  publish_core_domain_changes(app, std::move(batch));
}

Result<std::string> submit_tts_ssml(AppState& state, const std::string& session_id,
                                    uint64_t request_id, const std::string& ssml,
                                    std::optional<uint32_t> section_index,
                                    std::optional<std::string> locator) {
  // A refused document never reaches the session.
  auto sentences = BQ_TRY(bq::tts::parse_tts_ssml(ssml));
  return with_session(state, session_id, [&](TtsSession& session) {
    return session.submit_segment(request_id, std::move(sentences), section_index,
                                  std::move(locator));
  });
}

Result<std::string> navigate_tts_session(AppState& state, const std::string& session_id,
                                         bq::tts::TtsDirection direction,
                                         bq::tts::TtsNavigationUnit unit) {
  return with_session(state, session_id,
                      [&](TtsSession& session) { return session.navigate(direction, unit); });
}

}  // namespace

void start_tts_session_command(AppHandle& app, InvokeRequest request) {
  auto state = take_state<AppState>(app, request, "state");
  if (!state) return reply_error(request, state.error());
  auto args = take_start_args(request);
  if (!args) return reply_error(request, args.error());
  std::optional<Result<bq::tts::TtsSessionStart>> start;
  {
    // The library connection is released before the registry is taken.
    auto conn = lock_connection((*state)->main_db);
    if (!conn) return reply_error(request, conn.error());
    start.emplace(bq::tts::start_tts_session_with_progress(
        **conn, std::move(args->session_id), args->generation, std::move(args->book_uuid)));
  }
  if (!*start) return reply_error(request, start->error());
  register_and_reply(**state, request, std::move(**start));
}

void start_tts_session_from_current_command(AppHandle& app, InvokeRequest request) {
  auto state = take_state<AppState>(app, request, "state");
  if (!state) return reply_error(request, state.error());
  auto args = take_start_args(request);
  if (!args) return reply_error(request, args.error());
  register_and_reply(**state, request,
                     TtsSession::start(std::move(args->session_id), args->generation,
                                       std::move(args->book_uuid), std::nullopt));
}

void submit_tts_ssml_command(AppHandle& app, InvokeRequest request) {
  auto state = take_state<AppState>(app, request, "state");
  if (!state) return reply_error(request, state.error());
  auto session_id = take_arg<std::string>(request, "sessionId");
  if (!session_id) return reply_error(request, session_id.error());
  auto request_id = take_arg<uint64_t>(request, "requestId");
  if (!request_id) return reply_error(request, request_id.error());
  auto ssml = take_arg<std::string>(request, "ssml");
  if (!ssml) return reply_error(request, ssml.error());
  auto section_index = take_optional_arg<uint32_t>(request, "sectionIndex");
  if (!section_index) return reply_error(request, section_index.error());
  auto locator = take_optional_arg<std::string>(request, "locator");
  if (!locator) return reply_error(request, locator.error());
  reply_messages(request, submit_tts_ssml(**state, *session_id, *request_id, *ssml, *section_index,
                                          std::move(*locator)));
}

void tts_audio_ready_command(AppHandle& app, InvokeRequest request) {
  auto state = take_state<AppState>(app, request, "state");
  if (!state) return reply_error(request, state.error());
  auto session_id = take_arg<std::string>(request, "sessionId");
  if (!session_id) return reply_error(request, session_id.error());
  auto sentence_id = take_arg<std::string>(request, "sentenceId");
  if (!sentence_id) return reply_error(request, sentence_id.error());
  auto path = take_arg<std::string>(request, "path");
  if (!path) return reply_error(request, path.error());
  reply_messages(request, with_session(**state, *session_id, [&](TtsSession& session) {
                   return session.audio_ready(*sentence_id, std::move(*path));
                 }));
}

void tts_audio_started_command(AppHandle& app, InvokeRequest request) {
  auto state = take_state<AppState>(app, request, "state");
  if (!state) return reply_error(request, state.error());
  auto session_id = take_arg<std::string>(request, "sessionId");
  if (!session_id) return reply_error(request, session_id.error());
  auto sentence_id = take_arg<std::string>(request, "sentenceId");
  if (!sentence_id) return reply_error(request, sentence_id.error());
  const int64_t now = commands::command_now();
  std::optional<Result<std::pair<TtsMessages, domain::CoreDomainChangeBatch>>> started;
  {
    // Registry first, then the library connection, released in reverse.
    auto registry = lock_registry(**state);
    if (!registry) return reply_error(request, registry.error());
    auto it = (*registry)->find(*session_id);
    if (it == (*registry)->end()) return reply_error(request, kSessionNotFound);
    auto conn = lock_connection((*state)->main_db);
    if (!conn) return reply_error(request, conn.error());
    started.emplace(bq::tts::record_tts_audio_started(**conn, it->second, *sentence_id, now));
  }
  if (!*started) return reply_error(request, started->error());
  auto& [messages, batch] = **started;
  announce_progress_change(app, std::move(batch));
  reply_messages(request, bq::tts::serialize_tts_host_messages(messages));
}

void tts_audio_completed_command(AppHandle& app, InvokeRequest request) {
  run_sentence_command(app, request, [](TtsSession& session, const std::string& id) {
    return session.audio_completed(id);
  });
}

void tts_audio_failed_command(AppHandle& app, InvokeRequest request) {
  run_sentence_command(app, request, [](TtsSession& session, const std::string& id) {
    return session.audio_failed(id);
  });
}

void tts_section_exhausted_command(AppHandle& app, InvokeRequest request) {
  auto state = take_state<AppState>(app, request, "state");
  if (!state) return reply_error(request, state.error());
  auto session_id = take_arg<std::string>(request, "sessionId");
  if (!session_id) return reply_error(request, session_id.error());
  auto request_id = take_arg<uint64_t>(request, "requestId");
  if (!request_id) return reply_error(request, request_id.error());
  auto section_index = take_optional_arg<uint32_t>(request, "sectionIndex");
  if (!section_index) return reply_error(request, section_index.error());
  reply_messages(request, with_session(**state, *session_id, [&](TtsSession& session) {
                   return session.section_exhausted(*request_id, *section_index);
                 }));
}

void tts_book_exhausted_command(AppHandle& app, InvokeRequest request) {
  auto state = take_state<AppState>(app, request, "state");
  if (!state) return reply_error(request, state.error());
  auto session_id = take_arg<std::string>(request, "sessionId");
  if (!session_id) return reply_error(request, session_id.error());
  auto request_id = take_arg<uint64_t>(request, "requestId");
  if (!request_id) return reply_error(request, request_id.error());
  reply_messages(request, with_session(**state, *session_id, [&](TtsSession& session) {
                   return session.book_exhausted(*request_id);
                 }));
}

void pause_tts_session_command(AppHandle& app, InvokeRequest request) {
  run_session_command(app, request, [](TtsSession& session) { return session.pause(); });
}

void resume_tts_session_command(AppHandle& app, InvokeRequest request) {
  run_session_command(app, request, [](TtsSession& session) { return session.resume(); });
}

void restart_tts_current_sentence_command(AppHandle& app, InvokeRequest request) {
  run_session_command(app, request,
                      [](TtsSession& session) { return session.restart_current_sentence(); });
}

void read_tts_from_current_command(AppHandle& app, InvokeRequest request) {
  run_session_command(app, request,
                      [](TtsSession& session) { return session.read_from_current(); });
}

void navigate_tts_session_command(AppHandle& app, InvokeRequest request) {
  auto state = take_state<AppState>(app, request, "state");
  if (!state) return reply_error(request, state.error());
  auto session_id = take_arg<std::string>(request, "sessionId");
  if (!session_id) return reply_error(request, session_id.error());
  auto direction = take_arg<bq::tts::TtsDirection>(request, "direction");
  if (!direction) return reply_error(request, direction.error());
  auto unit = take_arg<bq::tts::TtsNavigationUnit>(request, "unit");
  if (!unit) return reply_error(request, unit.error());
  reply_messages(request, navigate_tts_session(**state, *session_id, *direction, *unit));
}

void set_tts_stop_timer_command(AppHandle& app, InvokeRequest request) {
  auto state = take_state<AppState>(app, request, "state");
  if (!state) return reply_error(request, state.error());
  auto session_id = take_arg<std::string>(request, "sessionId");
  if (!session_id) return reply_error(request, session_id.error());
  auto seconds = take_optional_arg<uint32_t>(request, "seconds");
  if (!seconds) return reply_error(request, seconds.error());
  reply_messages(request, with_session(**state, *session_id, [&](TtsSession& session) {
                   return session.set_stop_timer(*seconds);
                 }));
}

void tts_stop_timer_elapsed_command(AppHandle& app, InvokeRequest request) {
  run_session_command(app, request,
                      [](TtsSession& session) { return session.stop_timer_elapsed(); });
}

void stop_tts_session_command(AppHandle& app, InvokeRequest request) {
  auto state = take_state<AppState>(app, request, "state");
  if (!state) return reply_error(request, state.error());
  auto session_id = take_arg<std::string>(request, "sessionId");
  if (!session_id) return reply_error(request, session_id.error());
  const Result<std::string> text =
      with_session(**state, *session_id, [](TtsSession& session) { return session.stop(); });
  if (!text) return reply_error(request, text.error());
  {
    // A stopped session whose reply could not be written stays registered.
    auto registry = lock_registry(**state);
    if (!registry) return reply_error(request, registry.error());
    (*registry)->erase(*session_id);
  }
  reply_json_text(request, *text);
}

void get_book_tts_progress_command(AppHandle& app, InvokeRequest request) {
  auto book_uuid = take_arg<std::string>(request, "bookUuid");
  if (!book_uuid) return reply_error(request, book_uuid.error());
  commands::run_read(app, request, [&](db::Connection& conn) {
    return db::read_book_tts_progress(conn, *book_uuid);
  });
}

void clear_book_tts_progress_command(AppHandle& app, InvokeRequest request) {
  auto state = take_state<AppState>(app, request, "state");
  if (!state) return reply_error(request, state.error());
  auto book_uuid = take_arg<std::string>(request, "bookUuid");
  if (!book_uuid) return reply_error(request, book_uuid.error());
  const int64_t now = std::max<int64_t>(0, commands::command_now());
  {
    auto conn = lock_connection((*state)->main_db);
    if (!conn) return reply_error(request, conn.error());
    const Status cleared = bq::tts::clear_book_tts_progress(**conn, *book_uuid, now);
    if (!cleared) return reply_error(request, cleared.error());
  }
  announce_progress_change(app, domain::read_aloud_progress_change_batch(*book_uuid));
  reply_null(request);
}

}  // namespace bq::app::tts
