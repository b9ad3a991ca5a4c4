/*
 * Turns the view's read-aloud calls into operations on sessions kept in one registry, and stores
 * how far a book has been read. A session operation finds its session by id under the registry
 * lock and returns messages, which go back as JSON text. Work on the stored progress goes through
 * the reader's queue, so that saves and reads keep their order. A command that needs both the
 * database connection and the registry releases one before it takes the other, so the two locks
 * are never nested and cannot deadlock. A saved change is announced before its command is
 * answered.
 */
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

// The guard holds the registry for as long as it lives, so callers keep it in a narrow block. A
// poisoned mutex comes back as a failed result with the common text.
Result<PoisonedMutex<TtsSessionRegistry>::Guard> lock_registry(AppState& state) {
  return state.tts_sessions.lock_or_fail(std::string(kPoisonedLockText));
}

// The common flow: the registry locked, the session found, one operation
// run on it and its messages written while the lock is still held.
template <class Op>
Result<std::string> with_session(AppState& state, const std::string& session_id, Op&& op) {
  // Held until this function returns. `op` therefore must not lock the registry itself or call
  // anything that does.
  auto registry = BQ_TRY(lock_registry(state));
  auto it = registry->find(session_id);
  // An unknown id fails before `op` runs, so a command sent after its session was stopped changes
  // nothing.
  if (it == registry->end()) return fail(std::string(kSessionNotFound));
  const TtsMessages messages = op(it->second);
  return bq::tts::serialize_tts_host_messages(messages);
}

// The text is already a JSON array, so it goes out as it is; encoding it again would give the view
// a quoted string.
void reply_messages(InvokeRequest& request, const Result<std::string>& text) {
  if (!text) return reply_error(request, text.error());
  reply_json_text(request, *text);
}

// Gives a command without arguments something for its `Result` to carry, so that it can share the
// flow of those that have some.
struct NoArgs {};

// The common flow: `state`, `sessionId`, then the command's own arguments
// (`take` gives them or the first failure), then `op(session, args)` on the
// registered session.
template <class Take, class Op>
void run_session_command(AppHandle& app, InvokeRequest& request, Take&& take, Op&& op) {
  // The checks run in a fixed order and the first failure is the one replied. With both
  // `sessionId` and a later argument bad, the error names `sessionId`, and the registry has not
  // been touched.
  auto state = take_state<AppState>(app, request, "state");
  if (!state) return reply_error(request, state.error());
  auto session_id = take_arg<std::string>(request, "sessionId");
  if (!session_id) return reply_error(request, session_id.error());
  auto args = take(request);
  if (!args) return reply_error(request, args.error());
  // Capturing by reference is enough here, because `with_session` calls the operation before it
  // returns and does not keep it.
  reply_messages(request, with_session(**state, *session_id,
                                       [&](TtsSession& session) { return op(session, *args); }));
}

// The form for commands that need the session id alone. Its `take` cannot fail, so the remaining
// failures are those of the state, the id and the registry.
template <class Op>
void run_session_command(AppHandle& app, InvokeRequest& request, Op&& op) {
  run_session_command(
      app, request, [](const InvokeRequest&) -> Result<NoArgs> { return NoArgs{}; },
      [&](TtsSession& session, NoArgs) { return op(session); });
}

// Has the shape that `run_session_command` expects of `take`, so it can be passed there by name.
Result<std::string> take_sentence_id(const InvokeRequest& request) {
  return take_arg<std::string>(request, "sentenceId");
}

Result<uint64_t> take_request_id(const InvokeRequest& request) {
  return take_arg<uint64_t>(request, "requestId");
}

struct StartArgs {
  std::string session_id;
  uint64_t generation = 0;
  std::string book_uuid;
};

// Stops at the first argument that fails, in the order session id, generation, book. A request
// with both ids but no generation is answered with the missing `generation` key.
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
    // The inner block ends the guard's life before the messages are serialized. A failed lock
    // replies the error, and the new session is dropped with `start`.
    auto registry = lock_registry(state);
    if (!registry) return reply_error(request, registry.error());
    (void)bq::tts::insert_tts_session(**registry, std::move(start.session));
  }
  // Only `start.session` was moved from; the messages are a separate member and still whole.
  reply_messages(request, bq::tts::serialize_tts_host_messages(start.messages));
}

// After the locks are released: the sync run learns of the stored intent and
// every window of the changed progress. An empty notice announces nothing.
void announce_progress_change(AppHandle& app, domain::CoreDomainChangeBatch batch) {
  // Must come before the move below. A stale audio start, for example, saves nothing and gives an
  // empty batch, so neither the sync run nor a window is disturbed.
  if (change_batch_is_empty(batch)) return;
  commands::detail::send_sync_intent(app);
  publish_core_domain_changes(app, std::move(batch));
}

// The section and the locator stay empty when the view gives none, which is different from section
// 0.
struct SubmitArgs {
  std::string session_id;
  uint64_t request_id = 0;
  std::string ssml;
  std::optional<uint32_t> section_index;
  std::optional<std::string> locator;
};

Result<std::string> submit_tts_ssml(AppState& state, SubmitArgs args) {
  // A refused document never reaches the session.
  auto sentences = BQ_TRY(bq::tts::parse_tts_ssml(args.ssml));
  // The document was parsed before the registry is locked, so a long text does not hold back other
  // sessions. The moves out of the captured values are sound because `with_session` runs the
  // operation at most once.
  return with_session(state, args.session_id, [&](TtsSession& session) {
    return session.submit_segment(args.request_id, std::move(sentences), args.section_index,
                                  std::move(args.locator));
  });
}

// The defaults only keep the fields initialized; the command sets both from required arguments
// before it uses them.
struct NavigateArgs {
  std::string session_id;
  bq::tts::TtsDirection direction = bq::tts::TtsDirection::kNext;
  bq::tts::TtsNavigationUnit unit = bq::tts::TtsNavigationUnit::kSegment;
};

Result<std::string> navigate_tts_session(AppState& state, const NavigateArgs& args) {
  return with_session(state, args.session_id, [&](TtsSession& session) {
    return session.navigate(args.direction, args.unit);
  });
}

// Runs `write(db::Connection&) -> Status` on the reader's queue, then
// announces the book's changed progress and replies null.
template <class Write>
void run_progress_write(AppHandle& app, InvokeRequest request, std::string book_uuid, Write write) {
  // The queue gives a write its place among the other progress work: a read queued after it sees
  // its result, and two saves of one book leave the later one stored.
  commands::run_in_reader_queue(
      app, std::move(request),
      [book_uuid = std::move(book_uuid), write = std::move(write)](AppHandle& a, InvokeRequest& r) {
        auto state = take_state<AppState>(a, r, "state");
        if (!state) return reply_error(r, state.error());
        {
          // The block releases the connection before the change is announced, so whoever reacts to
          // the notice does not find it still held here.
          auto conn = lock_connection((*state)->reader_writes_db);
          if (!conn) return reply_error(r, conn.error());
          const Status written = write(**conn);
          // A failed write leaves before the announcement, so the windows are told only of changes
          // that were stored.
          if (!written) return reply_error(r, written.error());
        }
        announce_progress_change(a, domain::read_aloud_progress_change_batch(book_uuid));
        reply_null(r);
      });
}

}  // namespace

// Starts a session from the book's stored place. The arguments are checked before queueing, so a
// bad request is answered at once even when saves are waiting; the start itself runs in its turn
// on the queue.
void start_tts_session_command(AppHandle& app, InvokeRequest request) {
  auto state = take_state<AppState>(app, request, "state");
  if (!state) return reply_error(request, state.error());
  auto args = take_start_args(request);
  if (!args) return reply_error(request, args.error());
  // On the reader's queue: the stored sentence it starts from is the one of
  // the progress saves queued before it.
  commands::run_in_reader_queue(
      app, std::move(request),
      [state = *state, args = std::move(*args)](AppHandle&, InvokeRequest& r) mutable {
        // Declared outside the block because the result must outlive the connection, and optional
        // because there is no result until the connection is locked.
        std::optional<Result<bq::tts::TtsSessionStart>> start;
        {
          // The library connection is released before the registry is taken.
          auto conn = lock_connection(state->reader_writes_db);
          if (!conn) return reply_error(r, conn.error());
          start.emplace(bq::tts::start_tts_session_with_progress(
              **conn, std::move(args.session_id), args.generation, std::move(args.book_uuid)));
        }
        // Two failures are kept apart: a connection that cannot be locked has already replied
        // above, while this one comes from the start itself. In both cases the registry keeps
        // whatever session had this id.
        if (!*start) return reply_error(r, start->error());
        register_and_reply(*state, r, std::move(**start));
      });
}

// Starts at the place the view shows. It passes `std::nullopt` where the stored progress would go,
// so it needs neither the database nor the reader's queue and replies directly.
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
  // `BQ_TRY` returns from the function around it, and the command itself returns nothing. The
  // lambda, called on the spot, gives it a `Result` to return through.
  auto args = [&]() -> Result<SubmitArgs> {
    SubmitArgs args;
    args.session_id = BQ_TRY(take_arg<std::string>(request, "sessionId"));
    args.request_id = BQ_TRY(take_request_id(request));
    args.ssml = BQ_TRY(take_arg<std::string>(request, "ssml"));
    args.section_index = BQ_TRY(take_optional_arg<uint32_t>(request, "sectionIndex"));
    args.locator = BQ_TRY(take_optional_arg<std::string>(request, "locator"));
    return args;
  }();
  if (!args) return reply_error(request, args.error());
  reply_messages(request, submit_tts_ssml(**state, std::move(*args)));
}

// The sentence id is read before the path, so it is the one named when both are bad. The pair then
// reaches the session as one argument.
void tts_audio_ready_command(AppHandle& app, InvokeRequest request) {
  run_session_command(
      app, request,
      [](const InvokeRequest& r) -> Result<std::pair<std::string, std::string>> {
        auto sentence_id = BQ_TRY(take_sentence_id(r));
        return std::make_pair(std::move(sentence_id), BQ_TRY(take_arg<std::string>(r, "path")));
      },
      [](TtsSession& session, auto& args) { return session.audio_ready(args.first, args.second); });
}

// Works in three steps on the queue: the session moves on under the registry lock, the place is
// saved under the connection, and then the change is announced and the messages are replied. What
// the later steps need is carried out of the first in `started`, so the session is not looked at
// again.
void tts_audio_started_command(AppHandle& app, InvokeRequest request) {
  auto state = take_state<AppState>(app, request, "state");
  if (!state) return reply_error(request, state.error());
  auto session_id = take_arg<std::string>(request, "sessionId");
  if (!session_id) return reply_error(request, session_id.error());
  auto sentence_id = take_arg<std::string>(request, "sentenceId");
  if (!sentence_id) return reply_error(request, sentence_id.error());
  // Taken before queueing, so the saved time is that of the command and not of the moment the
  // queue reached it.
  const int64_t now = commands::command_now();
  // On the reader's queue, since it saves the progress. The front end sends
  // a session's commands one after the other, each once the reply before
  // it came, so the next transition still finds this one made.
  commands::run_in_reader_queue(
      app, std::move(request),
      [state = *state, session_id = *session_id, sentence_id = *sentence_id, now](
          AppHandle& a, InvokeRequest& r) {
        std::optional<bq::tts::TtsAudioStart> started;
        {
          auto registry = lock_registry(*state);
          if (!registry) return reply_error(r, registry.error());
          auto it = (*registry)->find(session_id);
          // Looked up here and not before queueing, since the session may be stopped while this
          // task waits for its turn.
          if (it == (*registry)->end()) return reply_error(r, kSessionNotFound);
          // Copies nothing from the session by reference for later: once the guard is gone,
          // another command may change or erase it, so the save works on `started` alone.
          started.emplace(bq::tts::start_tts_audio(it->second, sentence_id, now));
        }
        // Saved with the registry released, so that a save waiting for the
        // disk holds back no session's command; the saves keep their order
        // on the reader's queue.
        std::optional<Result<domain::CoreDomainChangeBatch>> saved;
        {
          auto conn = lock_connection(state->reader_writes_db);
          if (!conn) return reply_error(r, conn.error());
          // A sentence that is no longer current passes through here too. It saves nothing, gives
          // an empty batch and is answered with an empty array, not an error.
          saved.emplace(bq::tts::save_tts_audio_start(**conn, *started));
        }
        if (!*saved) return reply_error(r, saved->error());
        announce_progress_change(a, std::move(**saved));
        reply_messages(r, bq::tts::serialize_tts_host_messages(started->messages));
      });
}

// `take_sentence_id` serves as the `take` step, so the id arrives as the operation's second
// argument.
void tts_audio_completed_command(AppHandle& app, InvokeRequest request) {
  run_session_command(app, request, take_sentence_id, [](TtsSession& session, const auto& id) {
    return session.audio_completed(id);
  });
}

void tts_audio_failed_command(AppHandle& app, InvokeRequest request) {
  run_session_command(app, request, take_sentence_id,
                      [](TtsSession& session, const auto& id) { return session.audio_failed(id); });
}

// The section may be null; the session then falls back on the section it knows. The request id is
// required and is checked first.
void tts_section_exhausted_command(AppHandle& app, InvokeRequest request) {
  run_session_command(
      app, request,
      [](const InvokeRequest& r) -> Result<std::pair<uint64_t, std::optional<uint32_t>>> {
        const uint64_t request_id = BQ_TRY(take_request_id(r));
        return std::make_pair(request_id, BQ_TRY(take_optional_arg<uint32_t>(r, "sectionIndex")));
      },
      [](TtsSession& session, const auto& args) {
        return session.section_exhausted(args.first, args.second);
      });
}

// The session compares the id with its pending request: an id it did not issue gives an empty
// array and leaves the session as it was.
void tts_book_exhausted_command(AppHandle& app, InvokeRequest request) {
  run_session_command(app, request, take_request_id,
                      [](TtsSession& session, uint64_t id) { return session.book_exhausted(id); });
}

// An operation that has nothing to report, such as a pause while the session is still preparing,
// replies an empty array and not an error.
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
  auto args = [&]() -> Result<NavigateArgs> {
    NavigateArgs args;
    args.session_id = BQ_TRY(take_arg<std::string>(request, "sessionId"));
    // The enum may come as the string `next` or as a map with that single key and a null value.
    // Case matters, and a map with two keys is refused.
    args.direction = BQ_TRY(take_arg<bq::tts::TtsDirection>(request, "direction"));
    args.unit = BQ_TRY(take_arg<bq::tts::TtsNavigationUnit>(request, "unit"));
    return args;
  }();
  if (!args) return reply_error(request, args.error());
  reply_messages(request, navigate_tts_session(**state, *args));
}

// The seconds are optional, and the session judges the value: 900 gives a message to schedule the
// timer, while 0 and 120 give none.
void set_tts_stop_timer_command(AppHandle& app, InvokeRequest request) {
  run_session_command(
      app, request,
      [](const InvokeRequest& r) { return take_optional_arg<uint32_t>(r, "seconds"); },
      [](TtsSession& session, std::optional<uint32_t> seconds) {
        return session.set_stop_timer(seconds);
      });
}

// Ends the reading but leaves the session registered, so it can be told to read on afterwards.
// `stop_tts_session_command` is the one that removes it.
void tts_stop_timer_elapsed_command(AppHandle& app, InvokeRequest request) {
  run_session_command(app, request,
                      [](TtsSession& session) { return session.stop_timer_elapsed(); });
}

void stop_tts_session_command(AppHandle& app, InvokeRequest request) {
  auto state = take_state<AppState>(app, request, "state");
  if (!state) return reply_error(request, state.error());
  auto session_id = take_arg<std::string>(request, "sessionId");
  if (!session_id) return reply_error(request, session_id.error());
  // The registry is released when this returns, which is what lets the block below lock it again.
  // Erasing inside the operation would pull the session away while it is still in use.
  const Result<std::string> text =
      with_session(**state, *session_id, [](TtsSession& session) { return session.stop(); });
  if (!text) return reply_error(request, text.error());
  {
    // A stopped session whose reply could not be written stays registered.
    auto registry = lock_registry(**state);
    if (!registry) return reply_error(request, registry.error());
    (*registry)->erase(*session_id);
  }
  // Replied after the erase, so a view that has this answer finds the id gone.
  reply_json_text(request, *text);
}

// A book without stored progress is answered with null, not with an error.
void get_book_tts_progress_command(AppHandle& app, InvokeRequest request) {
  auto book_uuid = take_arg<std::string>(request, "bookUuid");
  if (!book_uuid) return reply_error(request, book_uuid.error());
  // After the progress saves queued before it.
  commands::run_in_reader_queue(
      app, std::move(request), [book_uuid = *book_uuid](AppHandle& a, InvokeRequest& r) {
        commands::run_read_on(a, r, &AppState::reader_writes_db, [&](db::Connection& conn) {
          return db::read_book_tts_progress(conn, book_uuid);
        });
      });
}

void clear_book_tts_progress_command(AppHandle& app, InvokeRequest request) {
  auto book_uuid = take_arg<std::string>(request, "bookUuid");
  if (!book_uuid) return reply_error(request, book_uuid.error());
  // A clock set before the epoch would give a negative time; it is stored as 0.
  const int64_t now = std::max<int64_t>(0, commands::command_now());
  // The uuid is copied twice on purpose: one copy names the book in the announcement, the other
  // belongs to the write, and both must last until the queue runs the task.
  run_progress_write(app, std::move(request), *book_uuid,
                     [book_uuid = *book_uuid, now](db::Connection& conn) {
                       return bq::tts::clear_book_tts_progress(conn, book_uuid, now);
                     });
}

void save_book_tts_progress_command(AppHandle& app, InvokeRequest request) {
  auto book_uuid = take_arg<std::string>(request, "bookUuid");
  if (!book_uuid) return reply_error(request, book_uuid.error());
  auto section_index = take_arg<std::optional<uint32_t>>(request, "sectionIndex");
  // Tests whether the argument could be read, not whether it holds a section. A null is a
  // successful read of an empty optional and passes on to be stored as none.
  if (!section_index) return reply_error(request, section_index.error());
  auto locator = take_arg<std::optional<std::string>>(request, "locator");
  if (!locator) return reply_error(request, locator.error());
  auto mark = take_arg<std::string>(request, "sentenceMark");
  if (!mark) return reply_error(request, mark.error());
  // No text hash is set here, so it reads back as null, whereas a sentence started in a session is
  // stored with one.
  bq::tts::BookTtsProgress progress;
  progress.book_uuid = *book_uuid;
  progress.section_index = *section_index;
  progress.locator = std::move(*locator);
  progress.sentence_mark = std::move(*mark);
  progress.updated_at = std::max<int64_t>(0, commands::command_now());
  run_progress_write(app, std::move(request), *book_uuid,
                     [progress = std::move(progress)](db::Connection& conn) {
                       return bq::tts::save_book_tts_progress(conn, progress);
                     });
}

}  // namespace bq::app::tts
