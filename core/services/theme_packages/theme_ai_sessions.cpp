/*
 * Keeps the sessions in one process-wide map from session id to a shared, separately locked
 * session. A generation passes check_theme_ai_request, then begin_theme_ai_generation marks its
 * session busy and hands out a cancel flag, and release_theme_ai_generation makes it idle again.
 * stop_theme_ai may come from another thread at any point in between. The registry lock and a
 * session lock are not held together here, so the two cannot deadlock against each other.
 */
#include "core/services/theme_packages/theme_ai_sessions.h"

#include <map>
#include <nlohmann/json.hpp>

#include "core/domain/theme_steps.h"
#include "core/services/theme_packages/draft_editor.h"
#include "core/services/theme_packages/uuid_text.h"
#include "core/utils/error_codes.h"
#include "core/utils/text.h"
#include "core/utils/uuid.h"

namespace bq::theme_packages {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kThemeAiLock = kThemeAiLockFailed;

using Registry = std::map<std::string, SharedThemeAiSession>;

// A function-local static is built on first use, and the language makes that initialisation
// thread-safe.
PoisonedMutex<Registry>& registry() {
  static PoisonedMutex<Registry> sessions;
  return sessions;
}

// The prompt payload as the model would receive it: the draft without its
// font names.
size_t payload_size(const ThemeAiRequest& request) {
  // Works on a copy, since clearing the font names in the request itself would change the draft
  // the run goes on to use.
  ReaderThemePackageDraft draft = request.draft;
  draft.font_names.clear();
  nlohmann::json payload = {{"sessionId", request.session_id},
                            {"requestId", request.request_id},
                            {"draft", nlohmann::json::parse(bq::json::write(draft))},
                            {"prompt", request.prompt},
                            {"locale", request.locale}};
  // Counts bytes of compact JSON, not characters, so quotes, escapes and multi-byte letters all
  // add to the size.
  return payload.dump().size();
}

}  // namespace

Result<std::string> create_theme_ai_session(const fs::path& app_directory, std::string_view token) {
  const Uuid uuid = BQ_TRY(parse_uuid_text(token));
  // The parser may accept other spellings of a UUID, such as upper case; only the canonical one
  // goes on to become a directory name.
  if (canonical_uuid_text(uuid) != token) return fail("invalid draft token");
  std::error_code ec;
  const fs::path origin =
      app_directory / kThemeDraftsDirName / std::string(token) / std::string(kDraftOriginFileName);
  if (!fs::is_regular_file(origin, ec) || ec) return fail("theme draft missing");
  const std::string id = new_uuid_string();
  auto sessions = BQ_TRY(registry().lock_or_fail(std::string(kThemeAiLock)));
  ThemeAiSession session;
  session.app_directory = app_directory;
  session.token = std::string(token);
  (*sessions)[id] = std::make_shared<PoisonedMutex<ThemeAiSession>>(std::move(session));
  return id;
}

Result<SharedThemeAiSession> find_theme_ai_session(const fs::path& app_directory,
                                                   std::string_view session_id) {
  SharedThemeAiSession found;
  {
    auto sessions = BQ_TRY(registry().lock_or_fail(std::string(kThemeAiLock)));
    auto it = sessions->find(std::string(session_id));
    if (it == sessions->end()) return fail("theme AI session ended");
    found = it->second;
  }
  // The registry lock is already released here. The shared pointer keeps the session alive even if
  // stop_theme_ai erases its entry meanwhile.
  auto session = BQ_TRY(found->lock_or_fail(std::string(kThemeAiLock)));
  if (session->app_directory != app_directory) return fail("theme AI session mismatch");
  return found;
}

Status stop_theme_ai(const fs::path& app_directory, std::string_view session_id, bool close,
                     const std::optional<std::string>& request_id) {
  const SharedThemeAiSession found = BQ_TRY(find_theme_ai_session(app_directory, session_id));
  {
    auto session = BQ_TRY(found->lock_or_fail(std::string(kThemeAiLock)));
    if (request_id) {
      // Remembered even when the request is not running, so a stop that arrives before its start
      // still makes begin_theme_ai_generation refuse that id.
      session->stopped_request_ids.insert(*request_id);
      // Stopping one request leaves a different running request alone, unless the session is
      // closing.
      if (close || session->active_request_id == request_id) session->cancel->store(true);
    } else {
      session->cancel->store(true);
    }
    // Set before the entry is erased: a caller that already fetched the session pointer then fails
    // in begin_theme_ai_generation.
    if (close) session->closed = true;
  }
  if (close) {
    auto sessions = BQ_TRY(registry().lock_or_fail(std::string(kThemeAiLock)));
    sessions->erase(std::string(session_id));
  }
  return {};
}

Status check_theme_ai_request(const ThemeAiRequest& request) {
  if (is_blank(request.prompt))
    return fail(Error(error_code::kThemeAiEmptyPrompt, "theme_ai.empty_prompt"));
  if (payload_size(request) > kThemeAiContextLimit)
    return fail(Error(error_code::kThemeAiContextLimit, "theme_ai.context_limit"));
  return {};
}

Result<std::pair<SharedThemeAiSession, std::shared_ptr<std::atomic<bool>>>>
begin_theme_ai_generation(const fs::path& app_directory, const ThemeAiRequest& request) {
  const SharedThemeAiSession found =
      BQ_TRY(find_theme_ai_session(app_directory, request.session_id));
  auto session = BQ_TRY(found->lock_or_fail(std::string(kThemeAiLock)));
  // A closed session and a draft with another token report the same error as a busy one.
  if (session->busy || session->closed || session->token != request.draft.token) {
    return fail(Error(error_code::kThemeAiSessionBusy, "theme_ai.session_busy"));
  }
  size_t history = payload_size(request);
  // Earlier turns count because they are sent again. A payload of 131,000 bytes with 72 bytes of
  // history makes 131,072 and passes; one byte more fails.
  for (const auto& [prompt, summary] : session->history) history += prompt.size() + summary.size();
  if (history > kThemeAiContextLimit)
    return fail(Error(error_code::kThemeAiContextLimit, "theme_ai.context_limit"));
  if (session->stopped_request_ids.count(request.request_id))
    return fail(Error(error_code::kThemeAiStopped, "theme_ai.stopped"));
  // State changes start after the last check, so a refused request leaves the session as it was.
  session->busy = true;
  session->active_request_id = request.request_id;
  // A new flag for each generation keeps an earlier stop from cancelling this one, and a late stop
  // of this one from reaching the next.
  session->cancel = std::make_shared<std::atomic<bool>>(false);
  return std::pair{found, session->cancel};
}

void release_theme_ai_generation(const SharedThemeAiSession& session) {
  auto guard = session->lock();
  if (guard.poisoned()) return;
  guard->busy = false;
  guard->active_request_id.reset();
}

}  // namespace bq::theme_packages
