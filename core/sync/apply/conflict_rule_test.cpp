#include "core/sync/apply/conflict_rule.h"

#include <gtest/gtest.h>

#include <string>

#include "core/sync/records/entity_projection.h"

namespace bq::sync::apply {
namespace {

using D = RemoteRecordDecision;
using local_state::LocalEntitySnapshot;

TEST(ConflictRule, ChangeTimesDecideBetweenDifferingVersions) {
  struct Case {
    const char* name;
    VersionTimes local;
    VersionTimes remote;
    std::optional<D> expected;
  };
  const Case cases[] = {
      {"remote newer", {100, {}}, {101, {}}, D::kRemoteWins},
      {"remote older", {100, {}}, {99, {}}, D::kLocalWins},
      {"same second, both live: the times cannot tell", {100, {}}, {100, {}}, std::nullopt},
      {"same second, both deleted", {90, 100}, {100, 100}, D::kEqual},
      {"same second, local deleted", {90, 100}, {100, {}}, D::kLocalWins},
      {"same second, remote deleted", {100, {}}, {90, 100}, D::kRemoteWins},
      {"a later deletion counts as the change", {100, 120}, {110, {}}, D::kLocalWins},
      {"a remote deletion later than the local edit", {100, {}}, {50, 101}, D::kRemoteWins},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decide_by_change_time(c.local, c.remote), c.expected) << c.name;
  }
}

// Two entities of one natural key: one decision for every pair, and the
// same entity kept whichever side holds which.
TEST(ConflictRule, OneOfTwoEntitiesOfANaturalKeyStaysWhicheverSideHoldsIt) {
  struct Case {
    const char* name;
    VersionTimes a;  // of uuid "a"
    VersionTimes c;  // of uuid "c"
    const char* kept;
  };
  const Case cases[] = {
      {"the later change", {100, {}}, {101, {}}, "c"},
      {"the later change, the other way", {102, {}}, {101, {}}, "a"},
      {"the same second: the greater uuid", {100, {}}, {100, {}}, "c"},
      {"the same second: a deletion", {90, 100}, {100, {}}, "a"},
      {"two deletions at one second: the greater uuid", {100, 100}, {90, 100}, "c"},
      {"a deletion later than the other's edit", {100, {}}, {50, 120}, "c"},
      {"an edit later than the other's deletion", {130, {}}, {50, 120}, "a"},
  };
  for (const Case& k : cases) {
    const auto remote_kept = [](D d) { return d == D::kRemoteWins; };
    const D c_arrives = decide_natural_key_record("a", k.a, "c", k.c);
    const D a_arrives = decide_natural_key_record("c", k.c, "a", k.a);
    EXPECT_NE(remote_kept(c_arrives), remote_kept(a_arrives)) << k.name;
    EXPECT_EQ(remote_kept(c_arrives) ? "c" : "a", std::string(k.kept)) << k.name;
    for (const D d : {c_arrives, a_arrives}) {
      EXPECT_TRUE(d == D::kRemoteWins || d == D::kLocalWins) << k.name;
    }
  }
}

TEST(ConflictRule, WithoutLocalRowInsertsLiveRecordsAndIgnoresTombstones) {
  const nlohmann::json remote = {{"uuid", "n1"}};
  EXPECT_EQ(*decide_remote_record(std::nullopt, remote, {10, {}}, {}), D::kInsert);
  EXPECT_EQ(*decide_remote_record(std::nullopt, remote, {10, 10}, {}), D::kIgnoreTombstone);
}

TEST(ConflictRule, EqualContentWinsOverChangeTimes) {
  // Only the writing device and the times differ from what is stored.
  const LocalEntitySnapshot local{50, std::nullopt, R"({"uuid":"n1","title":"T"})"};
  const nlohmann::json remote = {{"uuid", "n1"}, {"title", "T"}, {"device_id", "other"}};
  EXPECT_EQ(*decide_remote_record(local, remote, {100, {}}, {}), D::kEqual);
  const nlohmann::json changed = {{"uuid", "n1"}, {"title", "U"}};
  EXPECT_EQ(*decide_remote_record(local, changed, {100, {}}, {}), D::kRemoteWins);
  EXPECT_EQ(*decide_remote_record(local, changed, {50, {}}, {}), D::kSameSecondRemoteWins);
}

// A record that differs from the local row and was not made on it (the
// local change is not yet sent, or the record's writer had an older version
// than the local one): the later change time stays and the other is kept.
// Records whose writer does not say follow the times alone.
TEST(ConflictRule, ARecordNotMadeOnALocalChangeKeepsTheVersionThatDidNotStay) {
  struct Case {
    const char* name;
    VersionTimes local;
    VersionTimes remote;
    LocalVersionOrigin origin;
    D expected;
  };
  const Case cases[] = {
      {"unsent, the record ten minutes ahead",
       {100, {}},
       {700, {}},
       {true, 50},
       D::kConcurrentRemoteWins},
      {"unsent, the record ten minutes behind",
       {700, {}},
       {100, {}},
       {true, 50},
       D::kConcurrentLocalWins},
      {"unsent, nothing taken before", {700, {}}, {100, {}}, {true, {}}, D::kConcurrentLocalWins},
      {"unsent, a deletion ahead", {100, {}}, {90, 700}, {true, 50}, D::kConcurrentRemoteWins},
      {"unsent, deleted here at the record's second",
       {90, 100},
       {100, {}},
       {true, 50},
       D::kConcurrentLocalWins},
      {"unsent, two deletions agree", {90, 100}, {100, 100}, {true, 50}, D::kEqual},
      {"sent, the record later: it may be made on the change",
       {100, {}},
       {700, {}},
       {false, 50},
       D::kRemoteWins},
      {"sent, a record from a clock behind whose writer does not say",
       {700, {}},
       {100, {}},
       {false, 50},
       D::kLocalWins},
      {"sent, a record the change was made on", {700, {}}, {50, {}}, {false, 50}, D::kLocalWins},
      {"sent, an older record than the change was made on",
       {700, {}},
       {40, {}},
       {false, 50},
       D::kLocalWins},
      {"as taken from the account, a later record",
       {100, {}},
       {700, {}},
       {false, 100},
       D::kRemoteWins},
      {"as taken from the account, an earlier record",
       {100, {}},
       {90, {}},
       {false, 100},
       D::kLocalWins},
      {"nothing known of the row", {700, {}}, {100, {}}, {false, {}}, D::kLocalWins},
      {"sent, a later record whose writer had taken an older version",
       {100, {}},
       {700, {}, 50},
       {false, 50},
       D::kConcurrentRemoteWins},
      {"sent, a later record made on the change",
       {100, {}},
       {700, {}, 100},
       {false, 50},
       D::kRemoteWins},
      {"sent, a record from behind whose writer had taken an older version",
       {700, {}},
       {100, {}, 50},
       {false, 50},
       D::kConcurrentLocalWins},
      {"unsent, a record made on a version as late as the change",
       {100, {}},
       {700, {}, 100},
       {true, 50},
       D::kConcurrentRemoteWins},
  };
  const nlohmann::json theirs = {{"uuid", "n1"}, {"title", "Theirs"}};
  for (const Case& c : cases) {
    const LocalEntitySnapshot local{c.local.updated_at, c.local.deleted_at,
                                    R"({"uuid":"n1","title":"Mine"})"};
    auto decision = decide_remote_record(local, theirs, c.remote, c.origin);
    ASSERT_TRUE(decision) << c.name;
    EXPECT_EQ(*decision, c.expected) << c.name;
  }
  // The same content is no conflict; two versions of one second are decided
  // by their contents.
  const LocalEntitySnapshot mine{100, {}, R"({"uuid":"n1","title":"Mine"})"};
  EXPECT_EQ(*decide_remote_record(mine, {{"uuid", "n1"}, {"title", "Mine"}}, {700, {}}, {true, 50}),
            D::kEqual);
  EXPECT_EQ(*decide_remote_record(mine, theirs, {100, {}}, {true, 50}), D::kSameSecondRemoteWins);
  EXPECT_EQ(kept_conflict_policy(D::kConcurrentLocalWins), kConcurrentChangeConflict);
  EXPECT_EQ(kept_conflict_policy(D::kSameSecondRemoteWins), kSameTimestampConflict);
  EXPECT_EQ(kept_conflict_policy(D::kRemoteWins), std::nullopt);
}

// Two live versions of one entity from the same second: the contents pick
// the one that stays, the same on the device holding either one, so that
// every device ends with the same version.
TEST(ConflictRule, OneOfTwoVersionsOfTheSameSecondStaysWhicheverSideHoldsIt) {
  struct Case {
    const char* name;
    nlohmann::json a;
    nlohmann::json b;
    const char* kept;  // "a", "b" or "equal"
  };
  const Case cases[] = {
      {"the content differs",
       {{"uuid", "n1"}, {"content", "<div>tide</div>"}, {"title", "T"}},
       {{"uuid", "n1"}, {"content", "<div>keel</div>"}, {"title", "T"}},
       "a"},
      {"the first differing field by name decides",
       {{"uuid", "n1"}, {"content", "a"}, {"title", "Z"}},
       {{"uuid", "n1"}, {"content", "b"}, {"title", "A"}},
       "b"},
      {"numbers by value", {{"percentage", 9.5}}, {{"percentage", 10}}, "b"},
      {"a value against none",
       {{"related_book_uuid", nullptr}, {"title", "T"}},
       {{"related_book_uuid", "book-1"}, {"title", "T"}},
       "b"},
      {"the writing device is not compared",
       {{"title", "T"}, {"device_id", "zz"}, {"content", "x"}},
       {{"title", "T"}, {"device_id", "aa"}, {"content", "y"}},
       "b"},
      {"a field of one side only is not compared",
       {{"title", "T"}, {"extra", "zz"}},
       {{"title", "T"}},
       "equal"},
  };
  for (const Case& c : cases) {
    const D b_arrives = decide_same_second_versions(c.a, c.b);
    const D a_arrives = decide_same_second_versions(c.b, c.a);
    if (std::string(c.kept) == "equal") {
      EXPECT_EQ(b_arrives, D::kEqual) << c.name;
      EXPECT_EQ(a_arrives, D::kEqual) << c.name;
      continue;
    }
    for (const D d : {a_arrives, b_arrives}) {
      EXPECT_TRUE(d == D::kSameSecondLocalWins || d == D::kSameSecondRemoteWins) << c.name;
    }
    const bool b_kept_when_b_arrives = b_arrives == D::kSameSecondRemoteWins;
    const bool b_kept_when_a_arrives = a_arrives == D::kSameSecondLocalWins;
    EXPECT_EQ(b_kept_when_b_arrives, b_kept_when_a_arrives) << c.name;
    EXPECT_EQ(b_kept_when_b_arrives ? "b" : "a", std::string(c.kept)) << c.name;
  }
}

// The log keeps one version of an entity by an order of its own (the
// whole record's text, in which the writing device and the version a
// change was made on come before the fields), and a device receives the
// version it kept. Where that order and the contents disagree, a device
// holding the other version as it is on the account takes the log's: kept
// by its contents, it was sent again and the log kept the other again, on
// every run. A change not on the account yet is still decided by contents.
TEST(ConflictRule, TheLogsChoiceOfTwoVersionsOfOneSecondStaysOnEveryDevice) {
  struct Case {
    const char* name;
    const char* entity_type;
    nlohmann::json a;
    nlohmann::json b;
  };
  const nlohmann::json tag = {{"book_uuid", "b1"},
                              {"created_at", 1},
                              {"deleted_at", nullptr},
                              {"updated_at", 100},
                              {"uuid", "t1"}};
  const auto with = [](nlohmann::json value, const nlohmann::json& fields) {
    value.update(fields);
    return value;
  };
  const Case cases[] = {
      {"a tag renamed on two devices, the later device by name first", "book_tag",
       with(tag, {{"device_id", "dev-a"}, {"name", "zeta"}, {"normalized_name", "zeta"}}),
       with(tag, {{"device_id", "dev-b"}, {"name", "alpha"}, {"normalized_name", "alpha"}})},
      {"one of the two names the version it was made on", "book_tag",
       with(tag, {{"base_change_time", 50},
                  {"device_id", "dev-a"},
                  {"name", "zeta"},
                  {"normalized_name", "zeta"}}),
       with(tag, {{"device_id", "dev-a"}, {"name", "alpha"}, {"normalized_name", "alpha"}})},
      {"numbers, whose text orders otherwise than their values",
       "note_block",
       {{"block_uuid", "k1"}, {"device_id", "dev-a"}, {"note_uuid", "n1"}, {"sort_order", 9}},
       {{"block_uuid", "k1"}, {"device_id", "dev-a"}, {"note_uuid", "n1"}, {"sort_order", 10}}},
  };
  const auto record = [](const Case& c, const nlohmann::json& payload) {
    records::CloudFileBackedChangeRecord r;
    r.scope = std::string(c.entity_type) == "book_tag" ? records::CloudSyncScope::Structured
                                                       : records::CloudSyncScope::Notes;
    r.entity_type = c.entity_type;
    r.entity_uuid = "e1";
    r.updated_at = 100;
    r.payload.value = payload;
    return r;
  };
  // The local row's snapshot holds the fields, not the writing device nor
  // the version the change was made on.
  const auto snapshot_of = [](nlohmann::json value) {
    value.erase("device_id");
    value.erase("base_change_time");
    return LocalEntitySnapshot{100, std::nullopt, value.dump()};
  };
  for (const Case& c : cases) {
    const auto kept = records::project_entity_relations({record(c, c.a), record(c, c.b)});
    const auto kept_reversed = records::project_entity_relations({record(c, c.b), record(c, c.a)});
    ASSERT_EQ(kept.size(), 1u) << c.name;
    const nlohmann::json& winner = kept.begin()->second.payload.value;
    ASSERT_EQ(winner, kept_reversed.begin()->second.payload.value) << c.name;
    const nlohmann::json& loser = winner == c.a ? c.b : c.a;
    const LocalEntitySnapshot local = snapshot_of(loser);
    // The fixture is one where the contents alone keep the other version.
    ASSERT_EQ(decide_same_second_versions(nlohmann::json::parse(local.snapshot_json), winner),
              D::kSameSecondLocalWins)
        << c.name;

    const VersionTimes remote{100, {}};
    EXPECT_EQ(*decide_remote_record(local, winner, remote, {false, 100}), D::kSameSecondRemoteWins)
        << c.name << ": sent or taken from the account";
    EXPECT_EQ(*decide_remote_record(local, winner, remote, {true, 100}), D::kSameSecondLocalWins)
        << c.name << ": changed here since";
    EXPECT_EQ(*decide_remote_record(local, winner, remote, {false, 50}), D::kSameSecondLocalWins)
        << c.name << ": an older version known on the account";
    EXPECT_EQ(*decide_remote_record(snapshot_of(winner), winner, remote, {false, 100}), D::kEqual)
        << c.name << ": the device holding the log's version";
  }
}

TEST(ConflictRule, UnreadableLocalSnapshotFailsWithItsLabel) {
  const LocalEntitySnapshot local{50, std::nullopt, "{not json"};
  auto decision = decide_remote_record(local, nlohmann::json::object(), {50, {}}, {});
  ASSERT_FALSE(decision);
  EXPECT_EQ(decision.error().message, "parse local snapshot");
}

}  // namespace
}  // namespace bq::sync::apply
