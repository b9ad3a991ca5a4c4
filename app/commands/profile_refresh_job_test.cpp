// The AI profile refresh job body on a headless application against the
// loopback model server.
#include "app/commands/profile_refresh_job.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>

#include "app/commands/command_test_support.h"
#include "core/utils/unix_clock.h"
#include "testing/ai/model_server.h"
#include "testing/secrets/memory_secret_store.h"

namespace bq::app::commands {
namespace {

using nlohmann::json;

class ProfileRefreshJob : public app::testing::CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    manage_states();
    // The store is replaced before the model's settings are written below, so that they are set
    // and read against the same in-memory store.
    state_->secrets = std::make_shared<bq::testing::MemorySecretStore>();
    auto started = ai::testing::ModelServer::start();
    // A fatal failure here makes GoogleTest skip the test body, so no test runs without its
    // server.
    ASSERT_TRUE(started) << started.error().display();
    server_ = std::move(*started);
    set("llm.model.base_url", server_->url("/v1"));
    set("llm.model.api_key", "sk-profile-job-9931");
    set("llm.model.model", "loopback-large");
    const auto now = static_cast<int64_t>(unix_now_secs());
    // Three passages dated a minute back, so they lie before the time the run reads for itself.
    for (int i = 0; i < 3; ++i) {
      exec(fmt::format(
          "INSERT INTO user_profile_evidence(uuid, source_type, source_id, occurred_at, "
          "captured_at, text_snapshot, base_weight, half_life_days) "
          "VALUES('ev-{0}', 'highlight', 'highlight:{0}', {1}, {1}, 'passage {0}', 1, 180)",
          i, now - 60));
    }
  }
  // Hides the base method and drops the notices pending after the write, so that a test counts
  // only those of its run. The qualified call is needed, as a plain one would call this method
  // again.
  void set(const std::string& key, const std::string& value) {
    CommandTest::set(key, value);
    take_change_notices();
  }
  void script(json rules) {
    // The reset comes before the script, so the request log counts from here.
    ASSERT_TRUE(server_->reset());
    ASSERT_TRUE(server_->set_script({{"rules", std::move(rules)}}));
  }

  std::unique_ptr<ai::testing::ModelServer> server_;
};

TEST_F(ProfileRefreshJob, ForcedRunStoresTheReplyAndPublishesOneNotice) {
  script({{{"reply",
            {{"text", R"({"version":1,"profiles":{"curiosity_profile":{"confidence":0.9},)"
                      R"("reading_behavior_profile":{}}})"}}}}});
  auto outcome = run_user_profile_refresh(*app_, true);
  ASSERT_TRUE(outcome) << outcome.error().display();
  EXPECT_TRUE(*outcome);
  // Both profiles in the reply are stored, even the one whose object is empty. The model column
  // joins a fixed prefix and the configured model name with a colon.
  EXPECT_EQ(count("SELECT COUNT(*) FROM user_ai_profile_snapshots "
                  "WHERE model = 'professional_profile_v1:loopback-large'"),
            2);
  const auto notices = take_change_notices();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_TRUE(notices[0].at("ai_profile_changed").get<bool>());
}

TEST_F(ProfileRefreshJob, FailedCallIsRecordedPublishedAndNotReportedAsStored) {
  script({{{"reply", {{"error", "server_error"}}}}});
  auto outcome = run_user_profile_refresh(*app_, true);
  ASSERT_TRUE(outcome) << outcome.error().display();
  // The Result holds a value and that value is false: a failed model call is an ordinary outcome
  // of the job, not its error.
  EXPECT_FALSE(*outcome);
  EXPECT_EQ(count("SELECT failure_count FROM user_profile_analysis_state"), 1);
  // Both columns are in seconds, so the first failure puts the next try off by 30 minutes.
  EXPECT_EQ(count("SELECT next_retry_at - last_attempt_at FROM user_profile_analysis_state"), 1800);
  EXPECT_EQ(take_change_notices().size(), 1u);

  // A retry time in the future stops an unforced run before the model and
  // publishes nothing.
  set("profile.auto_build_opt_in", "1");
  // The opt-in was switched on just before, which rules it out as the reason for the skip.
  outcome = run_user_profile_refresh(*app_, false);
  ASSERT_TRUE(outcome) << outcome.error().display();
  EXPECT_FALSE(*outcome);
  EXPECT_TRUE(take_change_notices().empty());
  auto log = server_->log();
  ASSERT_TRUE(log);
  // The single entry is the forced call above; the unforced run added none.
  EXPECT_EQ(log->size(), 1u);
}

TEST_F(ProfileRefreshJob, UnusableReplyIsTheRunsErrorAndWritesNothing) {
  script({{{"reply", {{"text", "I cannot help with that."}}}}});
  auto outcome = run_user_profile_refresh(*app_, true);
  // The service did answer, only not with JSON. The query returns a plain reply, so this error
  // comes out of the apply step, ahead of the publishing.
  ASSERT_FALSE(outcome);
  // With no state row there is no failure count and no retry time either, unlike after a failed
  // call.
  EXPECT_EQ(count("SELECT COUNT(*) FROM user_profile_analysis_state"), 0);
  EXPECT_TRUE(take_change_notices().empty());
}

}  // namespace
}  // namespace bq::app::commands
