/*
 * Drives the merge with JSON text against a small fixed library and compares most replies with a
 * one-line summary. Tests usually make several calls on the same state, because what matters is
 * what one call leaves for the next: retained changes, repair ids still waiting and no-ops already
 * counted. The steps inside such a test therefore depend on their order, and a repair id of 1 in a
 * later call refers to a rejection from an earlier one.
 */
#include "core/services/library_organize/proposal_merge.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/services/library_organize/organize_test_rows.h"

namespace bq::library_organize {
namespace {

using nlohmann::json;
using test_rows::book;

// GoogleTest builds a new fixture for each test, so the state starts empty and repair ids count
// from 1 again.
class ProposalMergeTest : public ::testing::Test {
 protected:
  // b1 is the one book already in Travel, which makes moving it there a no-op; b2 and b3 are in no
  // folder.
  ProposalMergeTest() {
    db::BookFolder travel;
    travel.uuid = "f1";
    travel.name = "Travel";
    db::BookFolderMembership member;
    member.book_uuid = "b1";
    member.folder_uuid = "f1";
    snapshot_ = build_library_organize_snapshot(
        {book("b1", "Dune", "Ann Lee"), book("b2", "Emma", std::nullopt),
         book("b3", "Gone", std::nullopt)},
        {travel}, {member}, {});
  }

  // The text must be well-formed JSON, since json::parse throws otherwise; wrong shapes are left
  // for the merge to reject.
  Result<json> merge(const std::string& arguments) {
    return merge_library_organize_proposal(state_, "tidy up", snapshot_, json::parse(arguments));
  }
  // "accepted retained unchanged [pending] [index:repair_id ...]"
  std::string summary(const json& result) {
    std::string out =
        fmt::format("{} {} {} {}", result["accepted"].get<bool>() ? "yes" : "no",
                    result["retained_count"].get<int>(), result["unchanged_count"].get<int>(),
                    result["pending_repair_ids"].dump());
    for (const auto& item : result["rejected_items"]) {
      out += fmt::format(" {}:{}", item["index"].get<int>(), item["repair_id"].get<int>());
    }
    return out;
  }

  LibraryOrganizeSnapshot snapshot_;
  LibraryOrganizeProposalState state_;
};

// Valid because Travel exists. Braces are doubled in the tests' format strings to be literal,
// while those inside inserted arguments like this one are left as they are.
constexpr const char* kMoveB2 =
    R"({"kind":"move_book_to_folder","book_uuid":"b2","to_folder_name":"Travel"})";
constexpr const char* kBadMove =
    R"({"kind":"move_book_to_folder","book_uuid":"b3","to_folder_name":"Nowhere"})";
constexpr const char* kDeleteB3 = R"({"kind":"delete_book","book_uuid":"b3"})";

TEST_F(ProposalMergeTest, RejectedChangesWaitUnderARepairIdUntilCorrected) {
  auto first = merge(fmt::format(R"({{"changes":[{},{},{}]}})", kMoveB2, kBadMove,
                                 R"({"kind":"create_folder","folder_name":"Later"})"));
  ASSERT_TRUE(first) << first.error().display();
  // Items 0 and 2 are kept and item 1 is rejected, hence two retained, none unchanged, id 1
  // pending and the pair 1:1. The skipped count of 1 below is that pending repair.
  EXPECT_EQ(summary(*first), "no 2 0 [1] 1:1");
  EXPECT_EQ((*first)["rejected_items"][0]["error"], "unknown to_folder_name: Nowhere");
  EXPECT_EQ((*first)["resubmit"], "include repair_id in each corrected change");
  EXPECT_EQ((*first)["finish_with_retained"], json::parse(R"({"changes":[]})"));
  ASSERT_TRUE(state_.candidate);
  EXPECT_EQ(state_.candidate->changes.size(), 2u);
  EXPECT_EQ(state_.candidate->skipped_count, 1u);
  EXPECT_EQ(state_.candidate->total_book_count, 3u);

  // Resubmitted word for word: rejected again under its old id.
  auto same = merge(fmt::format(R"({{"changes":[{}]}})", kBadMove));
  ASSERT_TRUE(same);
  EXPECT_EQ(summary(*same), "no 2 0 [1] 0:1");

  // Still wrong under its id: the pending repair holds the new version.
  auto still = merge(
      R"({"changes":[{"kind":"move_book_to_folder","book_uuid":"b3","to_folder_name":"Elsewhere","repair_id":1}]})");
  ASSERT_TRUE(still);
  EXPECT_EQ(summary(*still), "no 2 0 [1] 0:1");
  EXPECT_EQ(state_.pending_repairs.at(1)["to_folder_name"], "Elsewhere");

  // Corrected into the folder planned by the retained creation.
  auto fixed = merge(
      R"({"changes":[{"kind":"move_book_to_folder","book_uuid":"b3","to_folder_name":"later","repair_id":1}]})");
  ASSERT_TRUE(fixed) << fixed.error().display();
  // The lower-case name finds the planned folder Later, so the move joins the two retained
  // changes.
  EXPECT_EQ(summary(*fixed), "yes 3 0 []");
  // The retries all kept id 1, so no second number was handed out.
  EXPECT_EQ(state_.last_repair_id, 1u);
}

TEST_F(ProposalMergeTest, AFailingCallLeavesTheStateAsItWas) {
  // One retained change and pending id 1 give the comparisons below something to lose, and the
  // last case needs an id that exists.
  ASSERT_TRUE(merge(fmt::format(R"({{"changes":[{},{}]}})", kMoveB2, kBadMove)));
  const auto before = state_.pending_repairs;
  const auto retained = state_.retained_changes;
  std::string many = R"({"changes":[)";
  // 201 items, one over the limit of 200. The size is tested before the items are looked at, so
  // their being identical plays no part.
  for (int i = 0; i < 201; ++i) many += std::string(i ? "," : "") + kDeleteB3;
  many += "]}";
  struct Case {
    std::string arguments;
    std::string message;
  };
  // Id 9 was not handed out, and "1", -1 and 1.0 are not accepted as ids. In the last case the
  // first item passes with the pending id 1 and the second is refused for using it again, hence
  // index 1.
  const Case cases[] = {
      {"[]", "library organize proposal missing changes array"},
      {R"({"changes":{}})", "library organize proposal missing changes array"},
      {many, "library organize response returned too many changes"},
      {fmt::format(R"({{"changes":[{},{{"kind":"delete_book","book_uuid":"b3","repair_id":9}}]}})",
                   kDeleteB3),
       "unknown or repeated repair_id at change index 1"},
      {R"({"changes":[{"kind":"delete_book","book_uuid":"b3","repair_id":"1"}]})",
       "unknown or repeated repair_id at change index 0"},
      {R"({"changes":[{"kind":"delete_book","book_uuid":"b3","repair_id":-1}]})",
       "unknown or repeated repair_id at change index 0"},
      {R"({"changes":[{"kind":"delete_book","book_uuid":"b3","repair_id":1.0}]})",
       "unknown or repeated repair_id at change index 0"},
      {R"({"changes":[{"kind":"delete_book","book_uuid":"b3","repair_id":1},
                      {"kind":"delete_book","book_uuid":"b2","repair_id":1}]})",
       "unknown or repeated repair_id at change index 1"},
  };
  for (const auto& c : cases) {
    auto result = merge(c.arguments);
    ASSERT_FALSE(result) << c.arguments;
    EXPECT_EQ(result.error().display(), c.message);
    EXPECT_EQ(state_.pending_repairs, before);
    EXPECT_EQ(state_.retained_changes, retained);
  }
}

TEST_F(ProposalMergeTest, RetainedUnchangedAndEmptySubmissions) {
  ASSERT_TRUE(merge(fmt::format(R"({{"changes":[{},{}]}})", kMoveB2, kBadMove)));
  // A copy of a retained change is dropped; carrying a pending id it
  // resolves that repair.
  auto copy = merge(fmt::format(R"({{"changes":[{}]}})", kMoveB2));
  ASSERT_TRUE(copy);
  EXPECT_EQ(summary(*copy), "no 1 0 [1]");
  // Empty: accepted, the repair stays pending and counts as skipped.
  auto finish = merge(R"({"changes":[]})");
  ASSERT_TRUE(finish);
  EXPECT_EQ(summary(*finish), "yes 1 0 [1]");
  EXPECT_EQ(state_.candidate->skipped_count, 1u);
  // A move into the folder the book is in changes nothing, counted once.
  const std::string noop =
      R"({"changes":[{"kind":"move_book_to_folder","book_uuid":"b1","folder_name":"travel"}]})";
  EXPECT_EQ(summary(*merge(noop)), "no 1 1 [1]");
  // The second call finds the same text already in the set, so the unchanged count stays 1.
  EXPECT_EQ(summary(*merge(noop)), "no 1 1 [1]");
  auto resolved = merge(fmt::format(
      R"({{"changes":[{}]}})",
      R"({"kind":"move_book_to_folder","book_uuid":"b2","to_folder_name":"Travel","repair_id":1})"));
  ASSERT_TRUE(resolved);
  // Once its id is stripped the change equals the retained move, so nothing is added and the
  // repair is dropped, while the earlier no-op still counts.
  EXPECT_EQ(summary(*resolved), "yes 1 1 []");
}

TEST_F(ProposalMergeTest, IdenticalFailuresShareOneRepairId) {
  auto result = merge(fmt::format(R"({{"changes":[{},{}]}})", kBadMove, kBadMove));
  ASSERT_TRUE(result);
  // Both items are reported under id 1, and nothing is retained.
  EXPECT_EQ(summary(*result), "no 0 0 [1] 0:1 1:1");
  // Two identical new changes: the second is a duplicate of the first.
  auto twice = merge(fmt::format(R"({{"changes":[{},{}]}})", kDeleteB3, kDeleteB3));
  ASSERT_TRUE(twice);
  // The failed move of b3 is pending and not in force, so it does not clash with deleting b3. The
  // second delete fails and, being unlike the pending move, takes id 2.
  EXPECT_EQ(summary(*twice), "no 1 0 [1,2] 1:2");
  EXPECT_EQ((*twice)["rejected_items"][0]["error"], "duplicate book change");
}

TEST_F(ProposalMergeTest, TheConsistencyCheckRejectsANewChangeAgainstARetainedOne) {
  ASSERT_TRUE(
      merge(R"({"changes":[{"kind":"rename_author","old_name":"Ann Lee","new_name":"A. Lee"}]})"));
  auto result = merge(
      R"({"changes":[{"kind":"update_book_metadata","book_uuid":"b2","metadata_patch":{"author":"X"}}]})");
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(summary(*result), "no 1 0 [1] 0:1");
  EXPECT_EQ((*result)["rejected_items"][0]["error"],
            "cannot combine global author rename with per-book author patches");

  // When the whole list fails the check, creations are checked first, so a
  // move into a folder created after it in the list is kept.
  auto ordered = merge(R"({"changes":[
      {"kind":"update_book_metadata","book_uuid":"b3","metadata_patch":{"author":"Y"}},
      {"kind":"move_book_to_folder","book_uuid":"b3","to_folder_name":"Later"},
      {"kind":"create_folder","folder_name":"Later"}]})");
  ASSERT_TRUE(ordered) << ordered.error().display();
  // Positions 1, 2, 3 after the retained rename are tried as 3, 1, 2: the creation passes, the
  // author patch fails under the new id 2, and the move then finds its folder. One retained plus
  // two makes 3.
  EXPECT_EQ(summary(*ordered), "no 3 0 [1,2] 0:2");
}

TEST_F(ProposalMergeTest, RetainedAndNewChangesAreBoundedTogether) {
  std::vector<db::LibraryBook> books;
  for (int i = 0; i < 210; ++i) books.push_back(book(fmt::format("x{:03}", i), "T", std::nullopt));
  snapshot_ = build_library_organize_snapshot(std::move(books), {}, {}, {});
  auto list = [](int from, int to) {
    std::string out = R"({"changes":[)";
    for (int i = from; i < to; ++i) {
      out += fmt::format(R"({}{{"kind":"delete_book","book_uuid":"x{:03}"}})", i == from ? "" : ",",
                         i);
    }
    return out + "]}";
  };
  ASSERT_TRUE(merge(list(0, 150)));
  // 51 items are within the limit as a submission, but 150 + 51 = 201 is over it together, so the
  // call fails before validation.
  auto over = merge(list(150, 201));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().display(), "retained and proposed changes exceed the preview limit");
  EXPECT_EQ(state_.retained_changes.size(), 150u);
}

TEST_F(ProposalMergeTest, TracesTheProposalAndEverySkippedChangeWhenAsked) {
  setenv("BRINDLEQUAY_LIBRARY_ORGANIZE_TRACE", "TRUE", 1);
  ::testing::internal::CaptureStderr();
  auto result = merge(
      fmt::format(R"({{"changes":[{},{}]}})", kBadMove,
                  R"({"kind":"move_book_to_folder","book_uuid":"b1","folder_name":"travel"})"));
  const std::string trace = ::testing::internal::GetCapturedStderr();
  // Cleared before the first ASSERT, which would leave the test at once on failure and keep
  // tracing on for later tests in the process.
  unsetenv("BRINDLEQUAY_LIBRARY_ORGANIZE_TRACE");
  ASSERT_TRUE(result);
  const std::string prefix = "[Brindlequay][LibraryOrganize] ";
  // Keys appear in alphabetical order because nlohmann::json sorts them, although kind was written
  // first. The proposal line comes first, then the skipped changes in list order.
  EXPECT_EQ(
      trace,
      prefix +
          R"(proposal={"changes":[{"book_uuid":"b3","kind":"move_book_to_folder","to_folder_name":"Nowhere"},)" +
          R"({"book_uuid":"b1","folder_name":"travel","kind":"move_book_to_folder"}]})" + "\n" +
          prefix +
          R"(skipped_error=unknown to_folder_name: Nowhere change={"book_uuid":"b3","kind":"move_book_to_folder","to_folder_name":"Nowhere"})" +
          "\n" + prefix +
          R"(skipped_noop={"book_uuid":"b1","folder_name":"travel","kind":"move_book_to_folder"})" +
          "\n");
  ::testing::internal::CaptureStderr();
  // With the variable gone the same process stays silent, so the setting is not remembered from
  // the earlier call.
  ASSERT_TRUE(merge(R"({"changes":[]})"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace bq::library_organize
