// The completion of a drive sign-in, one algorithm for both drives: the
// callback is checked against the pending authorization, the code is
// exchanged, the new session is checked (scope, identity, the selection,
// the storage probe), stored and made the synchronisation selection. A
// failure before the store changes nothing stored; a failed selection
// puts the previous session back (or removes the new one).
//
// The provider's halves come in as a table of operations over its own
// session value, so the completion never sees a provider type.
#pragma once

#include <fmt/format.h>

#include <any>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/services/cloud_sync/drive_signin/callback_check.h"
#include "core/services/cloud_sync/drive_signin/connection_status.h"
#include "core/utils/error.h"

namespace bq::cloud_sync::drive_signin {

// A provider's session (tokens and profile), opaque to the completion.
using DriveSession = std::any;

template <class StatusRecord>
struct DriveSignInSteps {
  DriveSignInNames names;
  // The scope a new session must hold, compared ignoring ASCII case.
  std::string required_scope;
  std::filesystem::path pending_path;
  // The wall clock in Unix seconds.
  std::function<int64_t()> now;
  // The stored session, none without a session file, or the provider's
  // "existing credentials are temporarily unavailable" error.
  std::function<Result<std::optional<DriveSession>>()> load_existing_session;
  std::function<Result<std::string>()> read_pending_verifier;
  // Exchanges the code and builds the new session from the answer alone: a
  // missing refresh token or scope is never taken from another session.
  std::function<Result<DriveSession>(const std::string& code, const std::string& verifier,
                                     const std::string& redirect_uri)>
      exchange_code;
  std::function<Result<DriveSession>(DriveSession session)> fetch_profile;
  std::function<StatusRecord(const DriveSession& session)> status_of;
  // The account id the account is selected under; none when blank.
  std::function<std::optional<std::string>(const StatusRecord& status)> account_id_of;
  std::function<Status(const StatusRecord& status)> check_selection;
  std::function<Status(const DriveSession& session)> probe_storage;
  std::function<Status(const DriveSession& session)> store_session;
  std::function<Status(const StatusRecord& status, int64_t now)> apply_selection;
  // Stores `previous` again, or disconnects the provider without one.
  std::function<Status(const std::optional<DriveSession>& previous)> restore_session;
  // Removes the pending file and the stored verifier, ignoring failures.
  std::function<void()> clear_pending;
  // The text of a failed selection whose rollback failed as well.
  std::function<std::string(const Error& selection, const Error& rollback)> failed_rollback_text;
};

template <class StatusRecord>
Result<StatusRecord> complete_drive_auth(const DriveSignInSteps<StatusRecord>& steps,
                                         std::string_view callback_url) {
  const int64_t now = steps.now();
  const CheckedCallback checked =
      BQ_TRY(check_drive_callback(steps.names, steps.pending_path, callback_url, now));
  const std::optional<DriveSession> previous = BQ_TRY(steps.load_existing_session());
  const std::string verifier = BQ_TRY(steps.read_pending_verifier());
  DriveSession session = BQ_TRY(steps.exchange_code(checked.code, verifier, checked.redirect_uri));
  session = BQ_TRY(steps.fetch_profile(std::move(session)));
  const StatusRecord status = steps.status_of(session);
  if (!has_scope(status.scopes, steps.required_scope)) return fail("oauth_scope_missing");
  if (!steps.account_id_of(status)) {
    return fail(fmt::format("{} account identity is unavailable", steps.names.display_name));
  }
  BQ_CHECK(steps.check_selection(status));
  BQ_CHECK(steps.probe_storage(session));
  BQ_CHECK(steps.store_session(session));
  if (auto applied = steps.apply_selection(status, steps.now()); !applied) {
    auto restored = steps.restore_session(previous);
    if (!restored) return fail(steps.failed_rollback_text(applied.error(), restored.error()));
    return fail(applied.error());
  }
  steps.clear_pending();
  return status;
}

}  // namespace bq::cloud_sync::drive_signin
