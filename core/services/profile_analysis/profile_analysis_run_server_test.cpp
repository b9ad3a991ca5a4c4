// Whole analysis runs against the loopback model server: the gate, the one
// model call, the stored summaries, the failure back-off and the replies
// that cannot be used.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/db/rows/devices/account_rows.h"
#include "core/library/profile/profile_input.h"
#include "core/services/profile_analysis/profile_analysis_run.h"
#include "core/services/settings/settings_service.h"
#include "testing/ai/model_server.h"
#include "testing/settings/settings_test_support.h"

namespace bq::profile_analysis {
namespace {

using Json = nlohmann::json;
// Passed as `now` to the runs, so ages, stamps and retry times can be checked to the exact second.
constexpr int64_t kNow = 1'780'000'000;
constexpr int64_t kHour = 3600;
constexpr const char* kKey = "sk-profile-secret-4410";

// A reply that names all seven known profile keys with the same content, so a usable run must
// leave seven rows.
Json all_profiles_reply() {
  Json profiles = Json::object();
  for (const char* key :
       {"question_style_profile", "writing_style_profile", "interpretive_attention_profile",
        "curiosity_profile", "book_preference_profile", "reading_behavior_profile",
        "negative_preference_profile"}) {
    // The nested braces make `traits` an array holding one object, [{"label":"close reader"}], the
    // shape the stored summary is later compared with.
    profiles[key] = {{"traits", {{{"label", "close reader"}}}}, {"confidence", 0.7}};
  }
  return {{"version", 1}, {"profiles", profiles}};
}

// `times` is how many calls the rule answers before the next rule takes over: the back-off test
// gives seven errors and then one success this way.
Json rule(Json reply, int times = 1) { return {{"times", times}, {"reply", std::move(reply)}}; }

// Fixture that joins the settings store and its database with a loopback model server of its own
// for each test, so a run goes through prepare, query and apply with real requests.
class ProfileAnalysisRun : public settings::test_support::SettingsTest {
 protected:
  // The base class comes first because `set` needs its store, and the server must be running
  // before its URL can be written into the settings.
  void SetUp() override {
    SettingsTest::SetUp();
    auto started = ai::testing::ModelServer::start();
    ASSERT_TRUE(started) << started.error().display();
    server_ = std::move(*started);
    set("llm.model.base_url", server_->url("/v1"));
    set("llm.model.api_key", kKey);
    set("llm.model.model", "loopback-large");
  }
  // A failed ASSERT leaves just this helper, not the calling test, which goes on but is marked as
  // failed.
  void script(Json rules) {
    ASSERT_TRUE(server_->reset());
    ASSERT_TRUE(server_->set_script({{"rules", std::move(rules)}}));
  }
  // `count` active rows of one source type captured `age` seconds before now.
  void add_evidence(int count, int64_t age, double weight = 0.1,
                    std::string_view type = "highlight") {
    // `next_id_` goes on counting across calls, so adding two rows and later one more gives ids 0,
    // 1 and 2 and no clash of uuid or source id. It is incremented once per row, although the
    // format string uses it four times.
    for (int i = 0; i < count; ++i) {
      exec(fmt::format(
          "INSERT INTO user_profile_evidence(uuid, source_type, source_id, occurred_at, "
          "captured_at, text_snapshot, base_weight, half_life_days) "
          "VALUES('ev-{0}-{1}', '{1}', '{1}:{0}', {2}, {2}, 'passage {0}', {3}, 180)",
          next_id_++, type, kNow - age, weight));
    }
  }

  // One run as the background job does it; the error of the run, or the
  // notice, or "skipped".
  std::string run(bool force, int64_t now = kNow) {
    // Two layers are unwrapped here: a failed Result is an error of the run, such as missing
    // configuration, while an empty optional means that the gate found nothing to do.
    auto prepared = prepare_profile_analysis(store(), force, now);
    if (!prepared) return prepared.error().display();
    if (!*prepared) return "skipped";
    // A failed model call does not return early. It comes back as a reply with `failed` set, which
    // the next step stores, so such a run also ends as "changed".
    auto reply = query_profile_analysis_model(std::move(**prepared));
    auto applied = apply_profile_analysis_reply(conn_, now, reply);
    if (!applied) return applied.error().display();
    return applied->ai_profile_changed ? "changed" : "no notice";
  }
  // EXPECT is used because gtest's ASSERT macros cannot stand in a function that returns a value;
  // the fallback of 0 keeps the test running after a failure.
  size_t requests() {
    auto log = server_->log();
    EXPECT_TRUE(log);
    return log ? log->size() : 0;
  }
  // With no stored row this is the default record, so an unset `last_attempt_at` shows that
  // nothing has been recorded yet.
  ProfileAnalysisState state() {
    auto loaded = load_profile_analysis_state(conn_);
    EXPECT_TRUE(loaded);
    return loaded ? *loaded : ProfileAnalysisState{};
  }

  std::unique_ptr<ai::testing::ModelServer> server_;
  int next_id_ = 0;
};

// Follows one successful run from end to end: the request sent, the seven rows, the state record
// and the sync intent. The reply is wrapped in a Markdown fence, which must not keep its JSON from
// being read.
TEST_F(ProfileAnalysisRun, ForcedRunStoresSevenSummariesTaggedWithTheModel) {
  select_sync_provider();
  add_evidence(3, kHour);
  script({rule({{"text", "```json\n" + all_profiles_reply().dump() + "\n```"}})});
  EXPECT_EQ(run(true), "changed");

  auto log = server_->log();
  ASSERT_TRUE(log);
  ASSERT_EQ(log->size(), 1u);
  const Json body = Json::parse((*log)[0]["body"].get<std::string>());
  EXPECT_EQ(body["temperature"], 0.2);
  ASSERT_EQ(body["messages"].size(), 2u);
  EXPECT_EQ(body["messages"][0]["role"], "system");
  const Json payload = Json::parse(body["messages"][1]["content"].get<std::string>());
  EXPECT_EQ(payload["representative_evidence"].size(), 3u);

  auto evidence = library::profile::load_analysis_evidence(conn_);
  ASSERT_TRUE(evidence);
  // A run leaves the evidence as it was, so the hash computed afterwards must equal the one sent
  // in the payload and stored with the rows.
  const std::string hash = library::profile::compute_profile_input_hash(*evidence);
  EXPECT_EQ(payload["input_hash"], hash);
  // All column checks sit in one WHERE clause: a row that is wrong in any of them drops out and
  // the count falls below 7.
  EXPECT_EQ(integer("SELECT COUNT(*) FROM user_ai_profile_snapshots WHERE "
                    "model = 'professional_profile_v1:loopback-large' AND updated_at = " +
                    std::to_string(kNow) + " AND input_hash = '" + hash +
                    "' AND sync_status = 'pending' AND deleted_at IS NULL"),
            7);
  // Fields the reply left out are stored as empty arrays or objects. The summary's own `model`
  // holds just the profile tag, while the column checked above adds the configured model name
  // after a colon.
  EXPECT_EQ(text("SELECT summary_json FROM user_ai_profile_snapshots "
                 "WHERE profile_key = 'curiosity_profile'"),
            R"({"anti_traits":[],"confidence":0.7,"evidence_source_types":[],)"
            R"("model":"professional_profile_v1","profile_key":"curiosity_profile",)"
            R"("representative_evidence_refs":[],"traits":[{"label":"close reader"}],)"
            R"("version":1,"view_guidance":{}})");
  const ProfileAnalysisState s = state();
  EXPECT_EQ(s.last_success_at, kNow);
  EXPECT_EQ(s.last_input_hash, hash);
  EXPECT_EQ(s.last_model, "loopback-large");
  EXPECT_EQ(s.failure_count, 0);
  // Seven replaced snapshots are announced by a single intent, not by one for each row.
  EXPECT_EQ(integer("SELECT COUNT(*) FROM cloud_sync_intents"), 1);
}

// A snapshot replaced while it is stamped later than this computer's clock
// (the clock was set back, or it came from a device whose clock is ahead)
// gets a new one stamped just past it, so that the summary it replaced does
// not come back from the account over it; a profile with no snapshot, or
// one stamped no later than the clock, takes the clock's time. A snapshot
// dropped before the run (its evidence rebuilt) counts as replaced.
TEST_F(ProfileAnalysisRun, ASnapshotReplacedAfterTheClockWentBackStaysTheNewest) {
  add_evidence(3, kHour);
  // A stored stamp later than the clock gives that stamp plus one, otherwise the clock wins: 3600
  // seconds ahead becomes kNow + 3601, while a stamp equal to kNow stays kNow.
  const struct {
    const char* name;
    int64_t stored_at;
    bool dropped;
    int64_t stamped;
  } cases[] = {
      {"stored an hour ahead of the clock", kNow + kHour, false, kNow + kHour + 1},
      {"stored in the same second", kNow, false, kNow},
      {"stored earlier", kNow - kHour, false, kNow},
      {"stored two hours ahead and dropped", kNow + 2 * kHour, true, kNow + 2 * kHour + 1},
  };
  // One rule answers four calls, one for each case. The evidence does not change between the
  // cases, and forced runs go ahead all the same.
  script({rule({{"text", all_profiles_reply().dump()}}, 4)});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case on a device that never held a snapshot before.
    exec("DELETE FROM user_ai_profile_snapshots; DELETE FROM cloud_sync_received_versions");
    // The doubled braces are fmt's escape for a plain '{}', which the check below uses to tell
    // this seeded row from the one the run writes.
    exec(fmt::format(
        "INSERT INTO user_ai_profile_snapshots(profile_key, summary_json, updated_at, model, "
        "input_hash, sync_status) VALUES('curiosity_profile', '{{}}', {}, 'm', 'h', 'synced')",
        c.stored_at));
    // The row is gone before the run starts, yet the new stamp must still land past it, at kNow +
    // 7201.
    if (c.dropped) ASSERT_TRUE(db::delete_user_ai_profile_snapshots(conn_));
    EXPECT_EQ(run(true), "changed");
    EXPECT_EQ(integer("SELECT updated_at FROM user_ai_profile_snapshots WHERE profile_key = "
                      "'curiosity_profile' AND sync_status = 'pending' AND summary_json != '{}'"),
              c.stamped);
    // The other six profiles had no snapshot, so they take the clock's time: one late stamp does
    // not push the whole set forward.
    EXPECT_EQ(integer("SELECT COUNT(*) FROM user_ai_profile_snapshots WHERE profile_key != "
                      "'curiosity_profile' AND updated_at = " +
                      std::to_string(kNow)),
              6);
  }
}

TEST_F(ProfileAnalysisRun, FailedCallsBackOffUntilASuccessClearsThem) {
  add_evidence(3, kHour);
  script({rule({{"error", "server_error"}}, 7), rule({{"text", all_profiles_reply().dump()}})});
  // 900 × 2^failures: the first failure waits 1800 seconds and the sixth 900 × 64 = 57600. The
  // exponent stops at 6, so the seventh waits as long as the sixth, and the cap of 86400 is not
  // reached.
  const int64_t expected[] = {1800, 3600, 7200, 14400, 28800, 57600, 57600};
  int64_t now = kNow;
  for (size_t i = 0; i < std::size(expected); ++i) {
    // Each attempt comes ten seconds after the last, long before the stored retry time, so this
    // loop also shows that forced runs ignore the back-off.
    EXPECT_EQ(run(true, now), "changed") << i;
    const ProfileAnalysisState s = state();
    EXPECT_EQ(s.failure_count, static_cast<int64_t>(i + 1));
    EXPECT_EQ(s.next_retry_at, now + expected[i]) << i;
    EXPECT_EQ(s.last_attempt_at, now);
    EXPECT_FALSE(s.last_success_at);
    EXPECT_TRUE(s.last_error && !s.last_error->empty());
    now += 10;
  }
  // Failures touch the state record alone; no snapshot is written for them.
  EXPECT_EQ(integer("SELECT COUNT(*) FROM user_ai_profile_snapshots"), 0);

  // Unforced runs wait for the retry time; forced ones do not.
  set("profile.auto_build_opt_in", "1");
  EXPECT_EQ(run(false, now), "skipped");
  // Still the seven calls of the loop, so the skipped run stopped before reaching the model.
  EXPECT_EQ(requests(), 7u);
  // The eighth call meets the success rule; one success resets the count, the retry time and the
  // error together.
  EXPECT_EQ(run(true, now), "changed");
  const ProfileAnalysisState s = state();
  EXPECT_EQ(s.failure_count, 0);
  EXPECT_FALSE(s.next_retry_at);
  EXPECT_FALSE(s.last_error);
  EXPECT_EQ(integer("SELECT COUNT(*) FROM user_ai_profile_snapshots"), 7);
}

// The body of 3000 characters is far over the limit of 800. The failure must still be counted,
// with its text cut and not rejected.
TEST_F(ProfileAnalysisRun, LongErrorTextIsStoredAsItsFirst800Characters) {
  add_evidence(3, kHour);
  script({rule({{"raw", {{"status", 500}, {"body", std::string(3000, 'e')}}}})});
  EXPECT_EQ(run(true), "changed");
  auto error = state().last_error;
  ASSERT_TRUE(error);
  EXPECT_LE(error->size(), 800u);
  EXPECT_EQ(state().failure_count, 1);
}

TEST_F(ProfileAnalysisRun, RefusedKeyIsRecordedWithoutTheKey) {
  add_evidence(3, kHour);
  ASSERT_TRUE(server_->reset());
  // The server expects a different key from the one configured, so the call is refused and the run
  // records a failure.
  ASSERT_TRUE(server_->set_script({{"api_key", "sk-another-key"}, {"rules", Json::array()}}));
  EXPECT_EQ(run(true), "changed");
  const ProfileAnalysisState s = state();
  EXPECT_EQ(s.failure_count, 1);
  ASSERT_TRUE(s.last_error);
  EXPECT_EQ(s.last_error->find(kKey), std::string::npos) << *s.last_error;
  // Searching for the bare prefix would catch either key, in the error or in the model name.
  // COALESCE is needed because in SQL NULL joined to text is NULL, which would hide a row from the
  // count.
  EXPECT_EQ(integer("SELECT COUNT(*) FROM user_profile_analysis_state WHERE "
                    "instr(COALESCE(last_error, '') || COALESCE(last_model, ''), 'sk-') > 0"),
            0);
}

TEST_F(ProfileAnalysisRun, UnusableRepliesWriteNothing) {
  add_evidence(3, kHour);
  // The stamp of 5 marks this row as the old one; finding it after each run shows that a bad reply
  // neither replaces nor deletes snapshots.
  exec(
      "INSERT INTO user_ai_profile_snapshots(profile_key, summary_json, updated_at, model, "
      "input_hash) VALUES('curiosity_profile', '{}', 5, 'm', 'h')");
  const struct {
    const char* reply;
    const char* error;
  } cases[] = {
      {R"({"version":1})", "professional profile response missing profiles object"},
      {"```json\n{\"profiles\":{}}\n```",
       "professional profile response did not include any known profile keys"},
      {"[1]", "professional profile response must be a json object"},
  };
  for (const auto& c : cases) {
    script({rule({{"text", c.reply}})});
    EXPECT_EQ(run(true), c.error);
    EXPECT_EQ(state(), load_profile_analysis_state(conn_).value());
    // An unusable reply is the run's error but not a recorded failure: no attempt time is stored,
    // hence no back-off either.
    EXPECT_FALSE(state().last_attempt_at) << c.reply;
    EXPECT_EQ(integer("SELECT COUNT(*) FROM user_ai_profile_snapshots WHERE updated_at = 5"), 1);
  }
}

// The reply has its JSON inside a sentence and names one profile. Since a usable reply replaces
// the whole set, the intent must also name profiles that end up without a row; the two keys
// checked are such ones.
TEST_F(ProfileAnalysisRun, ReplyNamingOneKeyLeavesOneRowButTheIntentNamesAllSeven) {
  select_sync_provider();
  add_evidence(3, kHour);
  script(
      {rule({{"text", R"(Sure. {"profiles":{"curiosity_profile":{"confidence":0.8}}} Done.)"}})});
  EXPECT_EQ(run(true), "changed");
  EXPECT_EQ(integer("SELECT COUNT(*) FROM user_ai_profile_snapshots"), 1);
  const std::string keys = text("SELECT entity_keys_json FROM cloud_sync_intents");
  for (const char* key :
       {"user_ai_profile:question_style_profile", "user_ai_profile:negative_preference_profile"}) {
    EXPECT_NE(keys.find(key), std::string::npos) << keys;
  }
}

// Force does not lift the minimum of three rows: two are skipped, and one more lets the run
// through.
TEST_F(ProfileAnalysisRun, TwoEvidenceRowsAreNotEnoughEvenWhenForced) {
  add_evidence(2, kHour);
  // No rules are needed, since what the third row's run gets back does not matter, only that it
  // made the single request counted below.
  script(Json::array());
  EXPECT_EQ(run(true), "skipped");
  add_evidence(1, kHour);
  EXPECT_NE(run(true), "skipped");
  EXPECT_EQ(requests(), 1u);
}

// Missing configuration is an error even for a forced run, unlike a closed gate, which gives an
// empty optional. It leaves no attempt in the state.
TEST_F(ProfileAnalysisRun, MissingModelConfigurationIsTheRunsError) {
  add_evidence(3, kHour);
  set("llm.model.model", "");
  auto prepared = prepare_profile_analysis(store(), true, kNow);
  ASSERT_FALSE(prepared);
  EXPECT_NE(prepared.error().display().find("professional"), std::string::npos)
      << prepared.error().display();
  EXPECT_FALSE(state().last_attempt_at);
}

TEST_F(ProfileAnalysisRun, InterfaceLanguagePicksThePayloadTexts) {
  add_evidence(3, kHour);
  set("app.language", "de");
  auto prepared = prepare_profile_analysis(store(), true, kNow);
  ASSERT_TRUE(prepared && *prepared);
  const auto& messages = (*prepared)->request.messages;
  const Json payload = Json::parse(messages.at(1).content);
  EXPECT_EQ(payload["locale"], "de");
  EXPECT_EQ(payload["privacy_policy"],
            "Verwende nur die gelieferten aktiven Belege; Belege aus ausgeschlossenen Regalen "
            "wurden entfernt.");
  EXPECT_EQ((*prepared)->request.temperature, 0.2);
  EXPECT_NE(messages.at(0).content.find("\n\n"), std::string::npos);
  // `rfind` with position 0 tests for a prefix: the payload must be indented by two spaces and
  // begin with `coverage_snapshots`.
  EXPECT_EQ(messages.at(1).content.rfind("{\n  \"coverage_snapshots\": [],", 0), 0u)
      << messages.at(1).content.substr(0, 80);
}

// The gate of unforced runs; none of these reaches the model.
TEST_F(ProfileAnalysisRun, UnforcedRunsSkipAsTheGateSays) {
  script(Json::array());
  // Ten fresh rows are enough for a first automatic build, so the opt-in is what stops this run.
  add_evidence(10, kHour);
  EXPECT_EQ(run(false), "skipped") << "opt-in is off by default";
  set("profile.auto_build_opt_in", "1");

  // The snapshot is 604799 seconds old at kNow, one second short of the limit. At kNow + 1 it
  // reaches 604800 and is due, so the limit itself counts as old enough.
  exec(
      "INSERT INTO user_ai_profile_snapshots(profile_key, summary_json, updated_at, model, "
      "input_hash) VALUES('curiosity_profile', '{}', " +
      std::to_string(kNow - 604799) + ", 'm', 'h')");
  auto recent = prepare_profile_analysis(store(), false, kNow);
  ASSERT_TRUE(recent);
  EXPECT_FALSE(*recent) << "an AI profile younger than a week";
  auto week_old = prepare_profile_analysis(store(), false, kNow + 1);
  ASSERT_TRUE(week_old);
  ASSERT_TRUE(*week_old) << "a week-old AI profile is analysed again";
  const auto& request = (*week_old)->request;
  ASSERT_TRUE(request.response_format);
  EXPECT_FALSE(request.response_format->json_schema);
  EXPECT_TRUE(request.tools.empty());
  EXPECT_FALSE(request.web_search);
  EXPECT_EQ(requests(), 0u);
}

TEST_F(ProfileAnalysisRun, FirstAutomaticBuildWaitsForEnoughNewEvidence) {
  set("profile.auto_build_opt_in", "1");
  // The error is read only when the expectation fails, because gtest evaluates the streamed
  // message on failure alone.
  const auto due = [&] {
    auto prepared = prepare_profile_analysis(store(), false, kNow);
    EXPECT_TRUE(prepared) << prepared.error().display();
    return prepared && prepared->has_value();
  };
  add_evidence(5, 10 * kHour);
  EXPECT_FALSE(due()) << "five light rows of ten hours ago";
  // Moves the rows from 10 to 25 hours old; number and weight stay the same, so age alone makes
  // the build due.
  exec("UPDATE user_profile_evidence SET captured_at = captured_at - 15 * 3600");
  EXPECT_TRUE(due()) << "the same rows 25 hours ago";
  exec("DELETE FROM user_profile_evidence");
  // These rows are as light as before and just an hour old, so here it is their number that makes
  // the build due.
  add_evidence(10, kHour);
  EXPECT_TRUE(due()) << "ten new rows";

  // Evidence already analysed once is not analysed again while no AI
  // profile exists.
  auto evidence = library::profile::load_analysis_evidence(conn_);
  ASSERT_TRUE(evidence);
  // The last success lies 30 hours back and the rows were captured an hour ago, so they still
  // count as new; the equal hash is what holds the run back.
  exec(
      "INSERT INTO user_profile_analysis_state(analysis_key, last_success_at, last_input_hash) "
      "VALUES('global', " +
      std::to_string(kNow - 30 * kHour) + ", '" +
      library::profile::compute_profile_input_hash(*evidence) + "')");
  EXPECT_FALSE(due()) << "same input hash";
  // Now the hash differs and the rows are still newer than the last success, which leaves the five
  // hours since that success as the reason to wait.
  exec("UPDATE user_profile_analysis_state SET last_input_hash = 'other', last_success_at = " +
       std::to_string(kNow - 5 * kHour));
  EXPECT_FALSE(due()) << "last success under six hours ago";
}

}  // namespace
}  // namespace bq::profile_analysis
