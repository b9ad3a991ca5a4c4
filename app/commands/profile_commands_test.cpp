/*
 * Calls the profile and timeline commands on a test application and checks their JSON replies
 * together with their side effects. Reads must leave no change notice and no queued job, while
 * refreshes must leave both. The paging test feeds each reply's cursor into the next call and
 * recomputes every book's place from its number, so it checks order and completeness without a
 * stored list.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "app/commands/command_test_support.h"
#include "app/jobs/job_queue.h"

namespace bq::app::testing {
namespace {

using nlohmann::json;

class ProfileCommands : public CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    manage_states();
  }
  // Reads the queue's flags directly, which shows what a command requested without running the
  // job.
  jobs::JobRunFlags profile_flags() { return app_->try_state<jobs::JobQueue>()->profile_flags(); }
};

TEST_F(ProfileCommands, OverviewsReplyTheirRecordsWithoutPublishing) {
  const auto overview = call("get_user_profile_overview");
  ASSERT_TRUE(overview.ok) << overview.json;
  // Searching backwards from position 0 can match only at the start, so a result of 0 means that
  // the text has this prefix. Comparing raw text also pins the order of the keys.
  EXPECT_EQ(overview.json.rfind(R"({"snapshots":[{"profile_key":"book_preference_profile",)", 0),
            0u)
      << overview.json;
  EXPECT_NE(overview.json.find(R"("interview_view":null})"), std::string::npos);
  const auto audit = call("get_user_profile_audit_overview");
  ASSERT_TRUE(audit.ok) << audit.json;
  EXPECT_EQ(audit.json.rfind(R"({"overall_index":0,"level":"insufficient","sources":[)", 0), 0u)
      << audit.json;
  EXPECT_TRUE(take_change_notices().empty());
  EXPECT_FALSE(profile_flags().queued);
}

TEST_F(ProfileCommands, RefreshesRebuildPublishAndAskForOneForcedAnalysis) {
  exec(
      "INSERT INTO books(uuid, title, path, size, added_at, updated_at) "
      "VALUES('b1', 'T', 'books/b1.epub', 0, 1, 1)");
  exec("INSERT INTO book_stats(book_uuid, user_rating, updated_at) VALUES('b1', 'good', 1)");
  for (const char* name : {"refresh_user_profile", "refresh_user_profile_audit"}) {
    SCOPED_TRACE(name);
    const auto reply = call(name);
    ASSERT_TRUE(reply.ok) << reply.json;
    const auto notices = take_change_notices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_TRUE(notices[0].at("ai_profile_changed").get<bool>());
    EXPECT_TRUE(notices[0].at("library_book_uuids").empty());
    // No worker runs here, so the first request stays queued and the
    // second only marks the forced follow-up.
    EXPECT_TRUE(profile_flags().queued);
    EXPECT_TRUE(profile_flags().follow_up);
  }
  // Two rebuilds ran over the same rating, so a count of 1 shows that the second did not duplicate
  // the active evidence.
  EXPECT_EQ(count("SELECT COUNT(*) FROM user_profile_evidence WHERE active = 1 "
                  "AND source_id = 'book:b1:review'"),
            1);
  const auto audit = ok("get_user_profile_audit_overview");
  EXPECT_EQ(audit["activity"]["reviewed_book_count"], 1);
  // The index relies on the order of the sources in the reply.
  EXPECT_EQ(audit["sources"][3]["evidence_count"], 1);
}

TEST_F(ProfileCommands, TimelinePagesThroughEveryReadBookOnce) {
  // 10,000 books read in runs of seven at the same second, every tenth
  // placed by its finish instead, and some never read.
  exec(
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 10049) "
      "INSERT INTO books(uuid, title, path, size, added_at, updated_at) "
      "SELECT printf('book-%05d', i), 'T', printf('books/%05d.epub', i), 0, 1, 1 FROM n");
  // Numbers 0 to 9999 get stats and the last 50 books stay unread. SQLite counts characters from
  // 1, so position 6 is the first digit after "book-".
  exec(
      "INSERT INTO book_stats(book_uuid, last_read_at, finished_at, updated_at) "
      "SELECT uuid, 5000 + CAST(substr(uuid, 6) AS INTEGER) / 7, "
      "CASE WHEN CAST(substr(uuid, 6) AS INTEGER) % 10 = 0 THEN 3000 END, 1 "
      "FROM books WHERE CAST(substr(uuid, 6) AS INTEGER) < 10000");
  std::set<std::string> seen;
  std::optional<int64_t> last_time;
  std::string last_uuid;
  json cursor = nullptr;
  int pages = 0;
  for (;;) {
    const auto page = ok("get_reading_timeline_page", {{"cursor", cursor}});
    ++pages;
    ASSERT_EQ(page["projection_revision"], "reading-timeline-v1");
    ASSERT_EQ(page["effective_block_size"], 50);
    for (const auto& item : page["items"]) {
      const std::string uuid = item["uuid"];
      ASSERT_TRUE(seen.insert(uuid).second) << uuid;
      const int i = std::stoi(uuid.substr(5));
      // Repeats the SQL's arithmetic: book 13 falls at 5001, book 20 at 3000.
      const int64_t at = i % 10 == 0 ? 3000 : 5000 + i / 7;
      if (last_time) {
        // Newest first, with ties in rising uuid order. The 1,000 books at 3000 fill 20 pages, so
        // the cursor has to carry the uuid as well as the time.
        ASSERT_TRUE(at < *last_time || (at == *last_time && uuid > last_uuid)) << uuid;
      }
      last_time = at;
      last_uuid = uuid;
    }
    ASSERT_EQ(page["has_more"], page["next_cursor"].is_string());
    if (!page["has_more"].get<bool>()) break;
    ASSERT_EQ(page["items"].size(), 50u);
    cursor = page["next_cursor"];
  }
  EXPECT_EQ(seen.size(), 10000u);
  // 10,000 books in pages of 50 make exactly 200, so a full last page must not promise another
  // one.
  EXPECT_EQ(pages, 200);
  EXPECT_NE(error("get_reading_timeline_page", {{"cursor", "%%%"}}), "");
  EXPECT_EQ(error("get_reading_timeline_page", {{"cursor", 5}}).rfind("invalid args `cursor`", 0),
            0u);
}

}  // namespace
}  // namespace bq::app::testing
