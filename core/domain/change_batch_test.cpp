/*
 * Tests the change batch from creation through merging and normalising to its JSON and debug text,
 * then the deletion lookups and the domains of settings keys. Inputs mix padded, blank and
 * repeated values, so that the clean-up steps show in the expected results. Several tests compare
 * serialised text, which makes list order part of what is checked. Tables of cases name the
 * failing entry in the message, and the tests share no state.
 */
#include "core/domain/change_batch.h"

#include <gtest/gtest.h>

namespace bq::domain {
namespace {

using Strings = std::vector<std::string>;

TEST(ChangeBatch, NewBatchIsEmptyWithFreshId) {
  const CoreDomainChangeBatch a = new_change_batch();
  const CoreDomainChangeBatch b = new_change_batch();
  EXPECT_EQ(a.change_id.size(), 36u);
  // A UUID's text has groups of 8 and 4 digits, each followed by a hyphen, so index 14 holds the
  // version digit.
  EXPECT_EQ(a.change_id[14], '4');
  EXPECT_NE(a.change_id, b.change_id);
  // Giving both batches one id lets the comparison cover all the remaining fields.
  CoreDomainChangeBatch blank = a;
  blank.change_id = b.change_id;
  EXPECT_TRUE(json::equal(blank, b));
}

// Overlapping lists show the trimming and removal of repeats: {"a", " c "} with {"b", "a"} gives
// a, b, c. The note with a blank uuid disappears together with its owner "z".
TEST(ChangeBatch, MergeAppendsNormalisesAndKeepsReceivingId) {
  CoreDomainChangeBatch into;
  into.change_id = " keep ";
  into.library_book_uuids = {"a", " c "};
  into.notes = {{"n1", {"x"}}};
  CoreDomainChangeBatch other;
  other.change_id = "other";
  other.library_book_uuids = {"b", "a"};
  other.notes = {{"n1", {"y", "x"}}, {"  ", {"z"}}};
  other.account_changed = true;
  merge_change_batch(into, std::move(other));
  EXPECT_EQ(into.change_id, "keep");
  EXPECT_EQ(into.library_book_uuids, (Strings{"a", "b", "c"}));
  ASSERT_EQ(into.notes.size(), 1u);
  EXPECT_EQ(into.notes[0].entity_uuid, "n1");
  EXPECT_EQ(into.notes[0].owner_book_uuids, (Strings{"x", "y"}));
  EXPECT_TRUE(into.account_changed);
  // Neither input sets this flag; it follows from the surviving note n1.
  EXPECT_TRUE(into.ai_profile_changed);

  // The receiving batch starts with an empty id, so normalising has to generate one.
  CoreDomainChangeBatch unnamed;
  merge_change_batch(unnamed, new_change_batch());
  EXPECT_EQ(unnamed.change_id.size(), 36u);
}

// Holds merge_change_batches to its promise of matching repeated single merges, for each prefix of
// the list from no batches to all four.
TEST(ChangeBatch, MergingManyAtOnceEqualsMergingThemInTurn) {
  auto batch = [](std::string id, Strings books, Strings fonts,
                  std::vector<CoreOwnedEntityChange> notes, std::vector<CoreSettingChange> settings,
                  bool structure) {
    CoreDomainChangeBatch b;
    b.change_id = std::move(id);
    b.library_book_uuids = std::move(books);
    b.font_uuids = std::move(fonts);
    b.notes = std::move(notes);
    b.settings = std::move(settings);
    b.library_structure_changed = structure;
    return b;
  };
  // The data repeats values across batches, so late normalising has something to get wrong. With
  // all four merged, the library list is a, b, c, d, z, note n1 has owners q, x, z, and the theme
  // setting unites Reader and Settings.
  const std::vector<CoreDomainChangeBatch> others = {
      batch("one", {"c", " a "}, {}, {{"n1", {"x"}}}, {}, false),
      batch("", {"b", "c", ""}, {"f2", "f1"}, {{"n2", {"y"}}, {"n1", {"z", "x"}}},
            {{"reader.theme.v1", {CoreSettingDomain::Reader}}}, true),
      batch("three", {}, {"f1"}, {{" ", {"w"}}},
            {{"reader.theme.v1", {CoreSettingDomain::Settings}}, {"", {}}}, false),
      batch("four", {"a", "d"}, {}, {}, {}, false),
  };
  for (size_t count = 0; count <= others.size(); ++count) {
    SCOPED_TRACE(count);
    CoreDomainChangeBatch in_turn = batch(" keep ", {"z", "a"}, {}, {{"n1", {"q"}}}, {}, false);
    CoreDomainChangeBatch at_once = in_turn;
    // The loop below does nothing for a count of 0, while merge_change_batches normalises even
    // then, so this side needs the same step.
    if (count == 0) normalize_change_batch(in_turn);
    // others[k] is copied into the by-value parameter, which leaves the const list intact for the
    // next count.
    for (size_t k = 0; k < count; ++k) merge_change_batch(in_turn, others[k]);
    merge_change_batches(at_once, {others.begin(), others.begin() + count});
    EXPECT_EQ(json::write(at_once), json::write(in_turn));
    // The padded id of the receiver must survive; the ids "one", "three" and "four" must not
    // replace it.
    EXPECT_EQ(at_once.change_id, "keep");
  }
}

// The negative cases matter as much as the positive ones: bookmarks do not set the flag, and blank
// entries are removed before it is derived.
TEST(ChangeBatch, AiProfileFlagFollowsContentLists) {
  struct Case {
    const char* name;
    void (*fill)(CoreDomainChangeBatch&);
    bool expected;
  };
  const Case cases[] = {
      {"highlight", [](CoreDomainChangeBatch& b) { b.highlight_book_uuids = {"h"}; }, true},
      {"statistics", [](CoreDomainChangeBatch& b) { b.reading_statistics_book_uuids = {"s"}; },
       true},
      {"thread",
       [](CoreDomainChangeBatch& b) {
         b.ask_book_threads = {{"t", {}}};
       },
       true},
      {"bookmark", [](CoreDomainChangeBatch& b) { b.bookmark_book_uuids = {"b"}; }, false},
      {"blank highlight", [](CoreDomainChangeBatch& b) { b.highlight_book_uuids = {" "}; }, false},
      {"blank note",
       [](CoreDomainChangeBatch& b) {
         b.notes = {{"", {"x"}}};
       },
       false},
  };
  for (const auto& c : cases) {
    CoreDomainChangeBatch batch = new_change_batch();
    c.fill(batch);
    normalize_change_batch(batch);
    EXPECT_EQ(batch.ai_profile_changed, c.expected) << c.name;
  }
}

// " reader.theme.v1" is trimmed onto the existing key and its Reader domain merges with the one
// already there. Results come out by key, so "app.a" precedes the theme although it was given
// later.
TEST(ChangeBatch, SettingChangesMergeByKey) {
  auto out = normalize_setting_changes({
      {"reader.theme.v1", {CoreSettingDomain::Reader, CoreSettingDomain::AppShell}},
      {" ", {CoreSettingDomain::Devices}},
      {"app.a",
       {CoreSettingDomain::Devices, CoreSettingDomain::Account, CoreSettingDomain::Devices}},
      {" reader.theme.v1", {CoreSettingDomain::Reader}},
  });
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].key, "app.a");
  EXPECT_EQ(out[0].domains, (std::vector{CoreSettingDomain::Account, CoreSettingDomain::Devices}));
  EXPECT_EQ(out[1].key, "reader.theme.v1");
  EXPECT_EQ(out[1].domains, (std::vector{CoreSettingDomain::AppShell, CoreSettingDomain::Reader}));
}

// Covers writing, reading back, and the messages for an unknown enum name and a short array.
TEST(ChangeBatch, JsonRoundTripAndUndeclaredDomain) {
  CoreDomainChangeBatch batch = read_aloud_progress_change_batch(" b1 ");
  batch.settings = {{"library.sort.v1", {CoreSettingDomain::LibraryCatalog}}};
  const std::string text = json::write(batch);
  EXPECT_NE(text.find(R"("tts_book_uuids":["b1"])"), std::string::npos);
  EXPECT_NE(text.find(R"("domains":["library_catalog"])"), std::string::npos);
  // Position 1 is directly after the opening brace, which proves that change_id is written first.
  EXPECT_EQ(text.find(R"("change_id")"), 1u);
  auto back = json::read_text<CoreDomainChangeBatch>(text);
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_TRUE(json::equal(batch, *back));

  // "reader" is valid, so the failure comes from "ui". The message lists the JSON names in
  // declaration order, and changes whenever a domain is added, renamed or moved.
  auto bad = json::read_value<CoreSettingChange>(
      nlohmann::json::parse(R"({"key":"k","domains":["reader","ui"]})"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().display(),
            "unknown variant `ui`, expected one of `app_shell`, `library_catalog`, "
            "`reading_home`, `reader`, `account`, `settings`, `profile`, `devices`");
  // An array is read by position, and one element is too few. The 19 is the number of fields in
  // the record, so adding a field changes this text.
  auto short_array = json::read_value<CoreDomainChangeBatch>(nlohmann::json::parse(R"(["id"])"));
  ASSERT_FALSE(short_array);
  EXPECT_EQ(short_array.error().display(),
            "invalid length 1, expected struct CoreDomainChangeBatch with 19 elements");
}

// Debug text uses the enum's third name, ReadingHome, where JSON would write reading_home. The
// second check covers the multiline layout, with an empty list kept on one line.
TEST(ChangeBatch, DebugText) {
  CoreSettingChange change{"k", {CoreSettingDomain::ReadingHome}};
  EXPECT_EQ(json::debug_text(change), R"(CoreSettingChange { key: "k", domains: [ReadingHome] })");
  CoreOwnedEntityChange owned{"e", {}};
  EXPECT_EQ(json::debug_text(owned, true),
            "CoreOwnedEntityChange {\n    entity_uuid: \"e\",\n    owner_book_uuids: [],\n}");
}

// The first two entries must be skipped without ending the search: one is a bare string, the other
// has a blank uuid. The book is then found in the last entry through "change_kind", with " x "
// trimmed to "x".
TEST(ChangeBatch, Lookups) {
  const std::vector<nlohmann::json> changes = {
      "not an object",
      {{"kind", "delete_book"}, {"book_uuid", "  "}},
      {{"kind", 5}, {"change_kind", "delete_folder"}, {"folder_uuid", "f"}},
      {{"change_kind", "delete_book"}, {"book_uuid", " x "}},
  };
  EXPECT_EQ(first_deleted_book_uuid(changes), "x");
  EXPECT_EQ(first_deleted_folder_uuid(changes), "f");
  EXPECT_EQ(first_deleted_book_uuid({}), std::nullopt);

  struct Entry {
    std::string kind;
    std::string uuid;
  };
  EXPECT_EQ(
      note_uuids_of_page(std::vector<Entry>{{"note", "a"}, {"highlight", "b"}, {"note", "c"}}),
      (Strings{"a", "c"}));
  // The comparison is case-sensitive, so "Note" does not count.
  EXPECT_TRUE(note_uuids_of_page(std::vector<Entry>{{"Note", "a"}}).empty());

  // An unchanged setting still yields a batch with an id, but with no settings listed in it.
  auto [setting, batch] = unchanged_setting_update(std::string("stored"));
  EXPECT_EQ(setting, "stored");
  EXPECT_EQ(batch.change_id.size(), 36u);
  EXPECT_TRUE(batch.settings.empty());
}

TEST(ChangeBatch, SettingChangeDomains) {
  using D = CoreSettingDomain;
  struct Case {
    const char* key;
    std::vector<D> domains;
  };
  // The first three keys mark the prefix boundary: the bare prefix matches, and one cut short
  // falls through to the registry's unknown-key answer. The later ones cover fixed answers, plain
  // groups and groups with additions.
  const Case cases[] = {
      {"cloud.device_kind.", {D::Devices}},
      {"cloud.device_kind.abc-123", {D::Devices}},
      {"cloud.device_kin", {D::Settings}},
      {"no.such.key", {D::Settings}},
      {"app.startup_tab", {D::AppShell, D::Settings}},
      {"library.default_cover.v1", {D::Settings}},
      {"reader.theme.v1", {D::Reader, D::Settings}},
      {"ai.enabled", {D::AppShell, D::Reader, D::Settings}},
      {"reader.show_random_book", {D::LibraryCatalog, D::ReadingHome, D::Reader, D::Settings}},
      {"reader.hide_finished_books", {D::ReadingHome, D::Reader, D::Settings}},
      {"library.exclude_from_ai_profile",
       {D::LibraryCatalog, D::ReadingHome, D::Settings, D::Profile}},
  };
  for (const auto& c : cases) {
    // Comparing JSON checks the order as well as the members, and prints readable names on
    // failure.
    EXPECT_EQ(json::write(setting_change_domains(c.key)), json::write(c.domains)) << c.key;
  }
}

TEST(ChangeBatch, SettingChangeForKey) {
  const CoreSettingChange change = new_setting_change("  reader.theme.v1\t");
  EXPECT_EQ(json::write(change), R"({"key":"reader.theme.v1","domains":["reader","settings"]})");

  const CoreDomainChangeBatch batch = setting_change_batch_for_key(" ai.enabled ");
  EXPECT_EQ(batch.change_id.size(), 36u);
  ASSERT_EQ(batch.settings.size(), 1u);
  EXPECT_EQ(batch.settings[0].key, "ai.enabled");
  EXPECT_TRUE(batch.library_book_uuids.empty());
  EXPECT_FALSE(batch.reading_home_changed);
  // A second call with the same key must make a new id, so equal changes remain separate notices.
  EXPECT_NE(setting_change_batch_for_key("ai.enabled").change_id, batch.change_id);
}

}  // namespace
}  // namespace bq::domain
