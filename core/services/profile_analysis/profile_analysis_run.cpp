/*
 * Runs the profile analysis in three steps that the caller chains: prepare decides from settings
 * and database whether a request is due and builds it, query sends it to the model, and apply
 * stores the outcome in one transaction. Only the first and last step use the database. The input
 * hash and model name travel with the request and the reply, so what gets stored describes the
 * evidence that was sent. The state row ties runs together: its last success, input hash and retry
 * time decide whether a later automatic run goes ahead.
 */
#include "core/services/profile_analysis/profile_analysis_run.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <limits>
#include <map>
#include <string>

#include "core/ai/ai_config.h"
#include "core/ai/clients/dispatch.h"
#include "core/ai/prompt_blocks.h"
#include "core/ai/task_utils.h"
#include "core/json/text_format.h"
#include "core/library/profile/profile_input.h"
#include "core/library/profile/profile_keys.h"
#include "core/library/profile/profile_rebuild.h"
#include "core/services/profile_analysis/profile_analysis_payload.h"
#include "core/utils/text.h"
#include "core/utils/unix_clock.h"

namespace bq::profile_analysis {

namespace {

namespace profile = library::profile;
using Json = nlohmann::json;

// Six hours since the last success, asked for only while no live AI profile exists.
constexpr int64_t kFirstBuildMinGapSecs = 21600;
// Compared with `>`, so the wait is over at 86400 seconds, one full day: evidence captured 86399
// seconds ago still waits.
constexpr int64_t kSettleSecs = 86399;

// Only the upper end is guarded, so `b` should not be negative; the caller adds a retry delay of
// 900 to 57600 seconds.
int64_t saturating_add(int64_t a, int64_t b) {
  if (b > 0 && a > std::numeric_limits<int64_t>::max() - b) {
    return std::numeric_limits<int64_t>::max();
  }
  return a + b;
}

// The newest `updated_at` of the live AI snapshots, if any.
Result<std::optional<int64_t>> newest_live_ai_snapshot(db::Connection& conn) {
  // An aggregate without GROUP BY gives one row even for an empty table, so a single step is
  // enough. MAX is then NULL, which is read as no value.
  auto stmt = BQ_TRY(conn.prepare(
      "SELECT MAX(updated_at) FROM user_ai_profile_snapshots WHERE deleted_at IS NULL"));
  BQ_CHECK(stmt.step());
  return stmt.optional_integer(0);
}

// The readiness rule of the first automatic build.
bool first_build_ready(const std::vector<db::UserProfileEvidence>& evidence,
                       const ProfileAnalysisState& state, int64_t now) {
  const NewEvidenceMeasures m = measure_new_evidence(evidence, state.last_success_at, now);
  // Strong signal or ten new rows start the build at once; with 3 to 9 weaker rows the age of the
  // oldest new one decides below.
  if (m.total_signal >= 8.0 || m.max_key_signal >= 4.0 || m.new_count > 9) return true;
  if (m.new_count < 3 || !m.has_new) return false;
  return profile::saturating_sub(now, m.earliest_new_captured_at) > kSettleSecs;
}

std::string pretty(const Json& value) {
  // Keys already sort by bytes; the ordered form keeps that order.
  std::string out;
  // The value goes through text because the pretty printer is handed nlohmann's ordered type,
  // which is a different class.
  json::append_pretty_json(out, nlohmann::ordered_json::parse(value.dump()));
  return out;
}

// Overwrites every column of the row, so `s` must be the complete state. A field left unset erases
// what was stored, which store_summaries uses to clear old failures.
Status upsert_state(db::Connection& conn, const ProfileAnalysisState& s) {
  auto stmt = BQ_TRY(conn.prepare(
      "INSERT INTO user_profile_analysis_state(analysis_key, last_success_at, last_attempt_at, "
      "last_input_hash, last_model, failure_count, next_retry_at, last_error) "
      "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) ON CONFLICT(analysis_key) DO UPDATE SET "
      "last_success_at = excluded.last_success_at, last_attempt_at = excluded.last_attempt_at, "
      "last_input_hash = excluded.last_input_hash, last_model = excluded.last_model, "
      "failure_count = excluded.failure_count, next_retry_at = excluded.next_retry_at, "
      "last_error = excluded.last_error"));
  // Bound by position: the order here must match the column list above.
  stmt.bind_all(s.analysis_key, s.last_success_at, s.last_attempt_at, s.last_input_hash,
                s.last_model, s.failure_count, s.next_retry_at, s.last_error);
  return stmt.run();
}

// Writing over a deleted row brings it back to life, and every write puts the row back to pending
// with its sync error, attempt count and next attempt cleared.
Status upsert_snapshot(db::Connection& conn, std::string_view key, const Json& summary, int64_t now,
                       const ProfileAnalysisReply& reply) {
  auto stmt = BQ_TRY(conn.prepare(
      "INSERT INTO user_ai_profile_snapshots(profile_key, summary_json, updated_at, model, "
      "input_hash, deleted_at, sync_status, last_sync_error, sync_attempt_count, "
      "next_sync_attempt_at) VALUES(?1, ?2, ?3, ?4, ?5, NULL, 'pending', NULL, 0, NULL) "
      "ON CONFLICT(profile_key) DO UPDATE SET summary_json = excluded.summary_json, "
      "updated_at = excluded.updated_at, model = excluded.model, input_hash = "
      "excluded.input_hash, deleted_at = NULL, sync_status = 'pending', last_sync_error = NULL, "
      "sync_attempt_count = 0, next_sync_attempt_at = NULL"));
  // The stored model joins the summary format and the model used, as in
  // "professional_profile_v1:name".
  stmt.bind_all(key, json::write_json(summary), now,
                fmt::format("{}:{}", kProfileSummaryModel, reply.model), reply.input_hash);
  return stmt.run();
}

domain::CoreDomainChangeBatch ai_profile_notice() {
  auto batch = domain::new_change_batch();
  batch.ai_profile_changed = true;
  return batch;
}

// Starts from the stored state so that the last success and its input hash survive. The failed
// reply's hash is not recorded, because prepare would then take this evidence as already analysed
// and never retry it.
Status record_failure(db::Connection& conn, int64_t now, const ProfileAnalysisReply& reply) {
  ProfileAnalysisState state = BQ_TRY(load_profile_analysis_state(conn));
  // Stays at the largest value instead of overflowing.
  const int64_t failures = state.failure_count == std::numeric_limits<int64_t>::max()
                               ? state.failure_count
                               : state.failure_count + 1;
  state.last_attempt_at = now;
  state.last_model = reply.model;
  state.failure_count = failures;
  // The new count goes in, so the first failure waits 900 << 1 = 1800 seconds and the second 3600.
  state.next_retry_at = saturating_add(now, profile_analysis_retry_delay(failures));
  state.last_error = std::string(utf8_prefix(reply.text, kStoredErrorChars));
  return upsert_state(conn, state);
}

// The latest time each stored AI snapshot carries (its update or its
// deletion), by profile key.
Result<std::map<std::string, int64_t, std::less<>>> snapshot_times(db::Connection& conn) {
  // With two arguments SQLite's MAX compares within the row and does not aggregate. It returns
  // NULL if either argument is NULL, hence the COALESCE for rows that were never deleted.
  auto stmt =
      BQ_TRY(conn.prepare("SELECT profile_key, MAX(updated_at, COALESCE(deleted_at, 0)) FROM "
                          "user_ai_profile_snapshots"));
  std::map<std::string, int64_t, std::less<>> times;
  while (BQ_TRY(stmt.step())) times.emplace(BQ_TRY(stmt.text(0)), BQ_TRY(stmt.integer(1)));
  return times;
}

Status store_summaries(db::Connection& conn, int64_t now, const ProfileAnalysisReply& reply,
                       const ProfileSummaries& summaries) {
  // Devices keep the newest snapshot of each profile, told by its time: one
  // replacing a snapshot stamped later than this computer's clock (the
  // clock was set back, or the snapshot came from a device whose clock is
  // ahead) is stamped just past it, so that the replaced summary does not
  // come back from the account.
  // A snapshot dropped since (its evidence rebuilt) counts as replaced.
  const auto replaced = BQ_TRY(snapshot_times(conn));
  // Has to follow the reading of the times above, which come from these same rows. Deleting first
  // also keeps profiles this reply leaves out from staying on beside the new ones.
  BQ_CHECK(db::delete_user_ai_profile_snapshots(conn));
  for (const auto& [key, summary] : summaries) {
    const auto it = replaced.find(key);
    const auto dropped = BQ_TRY(db::dropped_user_ai_profile_time(conn, key));
    // The later of the two known times counts; 0 stands for a key with no earlier snapshot.
    const int64_t last = std::max(it == replaced.end() ? 0 : it->second, dropped.value_or(0));
    const int64_t at = stamp_past(last, now);
    BQ_CHECK(upsert_snapshot(conn, key, summary, at, reply));
  }
  // A fresh state, not the loaded one, so a success wipes the failure count, retry time and error.
  // It takes `now` even where a snapshot was stamped later, because evidence capture times are
  // compared with it.
  ProfileAnalysisState state;
  state.analysis_key = std::string(kAnalysisKey);
  state.last_success_at = now;
  state.last_attempt_at = now;
  state.last_input_hash = reply.input_hash;
  state.last_model = reply.model;
  BQ_CHECK(upsert_state(conn, state));
  return profile::record_ai_profile_change(conn, now);
}

}  // namespace

// Without a stored row the state still carries its key, which upsert_state needs to find or create
// the row.
Result<ProfileAnalysisState> load_profile_analysis_state(db::Connection& conn) {
  auto row = BQ_TRY(db::get_user_profile_analysis_state(conn));
  if (row) return std::move(*row);
  ProfileAnalysisState state;
  state.analysis_key = std::string(kAnalysisKey);
  return state;
}

NewEvidenceMeasures measure_new_evidence(const std::vector<db::UserProfileEvidence>& evidence,
                                         std::optional<int64_t> last_success_at, int64_t now) {
  NewEvidenceMeasures out;
  // With no success so far, every row captured after time 0 is new.
  const int64_t after = last_success_at.value_or(0);
  std::array<double, profile::kProfileKeys.size()> key_signal{};
  for (const auto& row : evidence) {
    // A row captured in the very second of the last success counts as already analysed.
    if (row.captured_at <= after) continue;
    const double weight =
        profile::decayed_weight(row.base_weight, row.half_life_days, row.occurred_at, now);
    double highest = -std::numeric_limits<double>::infinity();
    for (size_t i = 0; i < profile::kProfileKeys.size(); ++i) {
      const double factor =
          profile::profile_key_source_factor(profile::kProfileKeys[i], row.source_type);
      highest = std::max(highest, factor);
      // A row adds to every key that rates it above 0, but only once to the total, by its best
      // factor. With weight 2 and factors 0.5 and 1.0 the two keys gain 1.0 and 2.0, and the total
      // gains 2.0.
      if (factor > 0) key_signal[i] += weight * factor;
    }
    out.total_signal += weight * std::max(0.0, highest);
    // The first new row sets the minimum and later ones can only lower it, so `has_new` must be
    // read here before it is set.
    out.earliest_new_captured_at =
        out.has_new ? std::min(out.earliest_new_captured_at, row.captured_at) : row.captured_at;
    out.has_new = true;
    ++out.new_count;
  }
  out.max_key_signal = *std::max_element(key_signal.begin(), key_signal.end());
  return out;
}

// Doubles with each failure: 900 seconds for a count of 0, 1800 for 1, and 57600 from 6 on. The
// clamp also keeps the shift in range for very large or negative counts.
int64_t profile_analysis_retry_delay(int64_t failure_count) {
  const int64_t exponent = std::clamp<int64_t>(failure_count, 0, 6);
  return std::min<int64_t>(int64_t{900} << exponent, 86400);
}

// An empty result means nothing is to be done now, an error that the request could not be built.
// `force` skips the opt-in, the age of the profile, the retry time and the first-build rules, but
// neither the config check nor the minimum of evidence.
Result<std::optional<PreparedProfileAnalysis>> prepare_profile_analysis(
    const settings::SettingsStore& store, bool force, int64_t now) {
  db::Connection& conn = store.db;
  bool has_ai_profile = force;
  if (!force) {
    // Comes before the config check, so someone who has not opted in never gets an error about
    // model settings.
    if (!BQ_TRY(settings::read_bool_setting(store, "profile.auto_build_opt_in"))) {
      return std::nullopt;
    }
    const auto newest = BQ_TRY(newest_live_ai_snapshot(conn));
    // A snapshot stamped later than `now` counts as fresh too.
    if (newest && profile::saturating_sub(now, *newest) < kAiProfileMaxAgeSecs) {
      return std::nullopt;
    }
    has_ai_profile = newest.has_value();
  }
  domain::LlmConfig config =
      ai::resolve_ai_feature_config(store, std::nullopt, "user_profile").professional;
  // Checked before the evidence is counted, so an unusable config is reported even when there is
  // too little to analyse.
  BQ_CHECK(ai::validate_llm_config(config, true, ai::read_llm_transport_rules(store)));
  const ai::PromptOverrides overrides = ai::load_prompt_overrides(conn);
  const auto evidence = BQ_TRY(profile::load_analysis_evidence(conn));
  if (evidence.size() < kMinAnalysisEvidence) return std::nullopt;
  std::string input_hash = profile::compute_profile_input_hash(evidence);
  const ProfileAnalysisState state = BQ_TRY(load_profile_analysis_state(conn));
  if (!force) {
    // The retry time holds back automatic runs with or without an existing profile; a run at
    // exactly that time goes ahead.
    if (state.next_retry_at && *state.next_retry_at > now) return std::nullopt;
    // An aged profile is rebuilt even from unchanged evidence. Without one, the same hash as the
    // last success means this evidence has had its analysis, so only changed evidence starts
    // another.
    if (!has_ai_profile) {
      if (state.last_input_hash == input_hash) return std::nullopt;
      if (state.last_success_at &&
          profile::saturating_sub(now, *state.last_success_at) < kFirstBuildMinGapSecs) {
        return std::nullopt;
      }
      if (!first_build_ready(evidence, state, now)) return std::nullopt;
    }
  }
  const auto language = ai::read_app_language(store);
  // System prompt and payload share this locale, so instructions and guidance come in one
  // language. It is always set, to "en" when the app language is unset or has no prompt locale.
  const std::optional<std::string_view> locale =
      ai::prompt_locale(language ? std::optional<std::string_view>(*language) : std::nullopt)
          .value_or("en");
  const Json payload =
      BQ_TRY(build_profile_analysis_payload(conn, evidence, input_hash, now, locale));

  PreparedProfileAnalysis prepared;
  prepared.config = std::move(config);
  auto& request = prepared.request;
  request.messages.push_back(
      {"system",
       ai::build_system_prompt(overrides, ai::PromptKind::kProfessionalProfileAnalysis, locale),
       {},
       std::nullopt,
       std::nullopt});
  // The payload goes to the model as the text of the user message, with the instructions kept
  // apart in the system message.
  request.messages.push_back({"user", pretty(payload), {}, std::nullopt, std::nullopt});
  request.response_format = ai::clients::LlmResponseFormat{};
  request.temperature = 0.2;
  request.web_search = false;
  request.tool_choice = std::nullopt;
  // Moved only now, because the payload above still needed the hash.
  prepared.input_hash = std::move(input_hash);
  return prepared;
}

// A failed call is no error for the caller: it comes back as a reply with `failed` set and the
// error as its text, so that apply can record it. Model and hash are filled in before the call and
// so are there in both cases.
ProfileAnalysisReply query_profile_analysis_model(const ai::clients::LlmClientSet& clients,
                                                  PreparedProfileAnalysis prepared) {
  ProfileAnalysisReply out;
  out.model = prepared.config.model;
  out.input_hash = std::move(prepared.input_hash);
  auto reply = ai::clients::complete_llm_request(clients, prepared.config, prepared.request);
  if (reply) {
    out.text = std::move(reply->content);
  } else {
    out.failed = true;
    out.text = reply.error().display();
  }
  return out;
}

ProfileAnalysisReply query_profile_analysis_model(PreparedProfileAnalysis prepared) {
  return query_profile_analysis_model(ai::clients::build_llm_client_set(), std::move(prepared));
}

Result<domain::CoreDomainChangeBatch> apply_profile_analysis_reply(
    db::Connection& conn, int64_t now, const ProfileAnalysisReply& reply) {
  // Snapshots, state row and change record are committed together, so an error in between leaves
  // no success noted without its summaries.
  auto tx = BQ_TRY(db::Transaction::begin(conn, conn.default_transaction_kind()));
  if (reply.failed) {
    BQ_CHECK(record_failure(conn, now, reply));
  } else {
    // A reply that does not parse returns its error from here, before anything is written: the old
    // snapshots stay and the failure count does not move.
    const ProfileSummaries summaries = BQ_TRY(parse_profile_analysis_reply(reply.text));
    BQ_CHECK(store_summaries(conn, now, reply, summaries));
  }
  BQ_CHECK(tx.commit());
  // The notice goes out after a recorded failure as well, not just for new summaries.
  return ai_profile_notice();
}

}  // namespace bq::profile_analysis
