/*
 * Checks the conversion of sync entries to change records and back, and the folding of several
 * records of one entity into one entry. `entry` builds the samples through `fill`, so that a field
 * lost on the way shows up as an inequality, and the scope builders gather them into one value per
 * scope. The tests push these through the commit and collect functions and read the records back.
 * Other tests write or alter records by hand, to pin down the rules for ties, tombstones, lower
 * bounds, unreadable payloads and covers.
 */
#include "core/sync/engine/entry_records.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <type_traits>

#include "core/sync/records/entity_codecs.h"

namespace bq::sync::engine {
namespace {

using records::CloudSyncScope;
using Records = std::vector<CloudFileBackedChangeRecord>;

// Gives every field of a record a value of its own: texts with non-ASCII
// letters, quotes and control characters, numbers from `seed`, optionals
// present, nested records filled in turn. Deletion times stay absent.
template <class T>
void fill(T& record, int64_t seed);

// Picks the value by the member's static type. There is no final else, so a member of a type not
// named here, such as an enum, keeps the value it already had. An optional is engaged first and
// then filled by a second call under the same name.
template <class M>
void fill_member(M& m, std::string_view name, int64_t seed) {
  // `bool` has to be tested before the integral branch: `std::is_integral_v<bool>` is true, so
  // behind it a flag would take its value from the seed instead of plainly being true.
  if constexpr (std::is_same_v<M, std::string>) {
    // A field `title` with seed 103 gets its name, a space, a two-byte UTF-8 letter, a quote, a
    // backslash, a newline and then 103. The name and number make a swap of two text fields
    // visible, and the characters between them exercise JSON escaping.
    m = std::string(name) + " \xC3\xBC\"\\\n" + std::to_string(seed);
  } else if constexpr (std::is_same_v<M, bool>) {
    m = true;
  } else if constexpr (std::is_integral_v<M>) {
    m = static_cast<M>(seed);
  } else if constexpr (std::is_floating_point_v<M>) {
    // Yields eighths between 0.25 and 1.0, which binary floating point holds exactly, so comparing
    // with `==` after a round trip is sound. Seed 100 gives 100 % 7 = 2, hence 0.25 + 2/8 = 0.5.
    m = 0.25 + static_cast<double>(seed % 7) / 8;
  } else if constexpr (json::detail::is_optional<M>::value) {
    // A present deletion time would turn the sample into a tombstone. Tombstones lose content when
    // they are committed, so the entry could not come back equal.
    if (name == "deleted_at") return;
    m.emplace();
    fill_member(*m, name, seed);
  } else if constexpr (std::is_same_v<M, std::vector<std::string>>) {
    m = {"\xE4\xB9\xA6", std::string(name)};
  } else if constexpr (json::Record<M>) {
    // The nested record starts again from the seed of the member that holds it, so its later
    // fields can share numbers with the parent's following fields. Their names still tell the
    // texts apart.
    fill(m, seed);
  }
}

template <class T>
void fill(T& record, int64_t seed) {
  // The codec's own field list drives the filling, so a field added to the codec is covered here
  // without a change. The index is added to the seed: an entry of version 2 starts from 200, and
  // its field at index 3 gets 203.
  json::detail::each_field(json::Codec<T>::def(), [&](const auto& f, size_t index) {
    fill_member(f.get(record), f.name, seed + static_cast<int64_t>(index));
    return true;
  });
}

// An entry of kind T named `id`, changed at `version`, of book `book`.
template <class T>
T entry(std::string id, int64_t version, std::string book = "b1") {
  T e{};
  // Filling comes first because it overwrites the fields that the codec lists; the ids and the
  // version set below would be lost if it ran later.
  fill(e, version * 100);
  e.updated_at = version;
  // The `requires` tests let one template serve kinds with different members: a kind without the
  // member skips the assignment instead of failing to compile.
  if constexpr (requires { e.book_uuid; }) e.book_uuid = book;
  if constexpr (requires { e.device_uuid; }) e.device_uuid = "d-" + id;
  if constexpr (requires { e.related_book_uuid; }) e.related_book_uuid = book;
  // `entity_identity` hands back a read-only reference to the id field inside `e`. Casting the
  // const away is well defined because `e` itself is not const. This comes last so that `id` wins
  // even if the identity is one of the fields assigned above.
  const_cast<std::string&>(entity_identity(e)) = id;
  return e;
}

// A reading position is identified by book and device together, so `id` goes to the device here.
// `entry("d1", 7)` ends up as the entity `b1:d1` in the records.
template <>
domain::CloudReadingPositionEntry entry(std::string id, int64_t version, std::string book) {
  domain::CloudReadingPositionEntry e;
  fill(e, version * 100);
  e.updated_at = version;
  e.book_uuid = book;
  e.device_uuid = id;
  return e;
}

// Slices are written out by hand because their fields depend on each other, which generated texts
// would break. Fields not set here keep the defaults of the struct.
template <>
domain::CloudReadingSessionSliceEntry entry(std::string id, int64_t version, std::string book) {
  domain::CloudReadingSessionSliceEntry e;
  e.session_uuid = "s-" + id;
  // The last digit of the version picks a day from 20 to 29, so the date stays valid for a
  // non-negative version. Id `1` at version 9 gives session `s-1`, date `2026-12-29` and uuid
  // `s-1:2026-12-29`.
  e.local_date = "2026-12-2" + std::to_string(version % 10);
  e.uuid = e.session_uuid + ":" + e.local_date;
  e.book_uuid = book;
  e.device_uuid = "d1";
  e.started_at = 1'700'000'000;
  e.read_seconds = 600;
  e.estimated_chars = 1200;
  e.session_count = 1;
  e.baseline_percentage = 0.125;
  e.updated_at = version;
  return e;
}

// Nine entries with versions 1 to 9. Where a list holds two, the lower version stands first,
// because reading back returns entries by ascending version and the round trip compares whole
// lists.
AccountScopeEntries account_entries() {
  using namespace domain;
  AccountScopeEntries a;
  a.user_accounts = {entry<CloudUserAccountEntry>("acc-1", 1)};
  a.ai_profiles = {entry<CloudUserAiProfileEntry>("profile", 2),
                   entry<CloudUserAiProfileEntry>("other", 3)};
  a.fonts = {entry<CloudUserFontEntry>("font-1", 4)};
  a.settings = {entry<CloudSettingEntry>("reader.font_size", 5)};
  a.devices = {entry<CloudDeviceEntry>("dev-1", 6)};
  a.reading_positions = {entry<CloudReadingPositionEntry>("d1", 7),
                         entry<CloudReadingPositionEntry>("d2", 8)};
  a.reading_session_slices = {entry<CloudReadingSessionSliceEntry>("1", 9)};
  return a;
}

// Eight entries with versions 1 to 8, again ascending within a list.
StructuredScopeEntries structured_entries() {
  using namespace domain;
  StructuredScopeEntries s;
  s.bookmarks = {entry<CloudBookmarkEntry>("bm-1", 1), entry<CloudBookmarkEntry>("bm-2", 2)};
  s.highlights = {entry<CloudHighlightEntry>("hl-1", 3)};
  s.translation_blocks = {entry<CloudTranslationBlockEntry>("tb-1", 4)};
  s.tts_progress = {entry<CloudBookTtsProgressEntry>("tts-1", 5)};
  s.folders = {entry<CloudBookFolderEntry>("folder-1", 6)};
  // The id equals the book because a membership is keyed by its book: a book has one membership,
  // and a second one replaces it on reading.
  s.folder_memberships = {entry<CloudBookFolderMembershipEntry>("b1", 7)};
  s.tags = {entry<CloudBookTagEntry>("tag-1", 8)};
  return s;
}

NotesScopeEntries notes_entries() {
  NotesScopeEntries n;
  n.notes = {entry<domain::CloudNoteEntry>("note-1", 1)};
  n.note_blocks = {entry<domain::CloudNoteBlockEntry>("block-1", 2)};
  // `fill` put a generated text here; the link has to name the note above for the block to have a
  // parent in this scope.
  n.note_blocks[0].note_uuid = "note-1";
  return n;
}

AskBookScopeEntries ask_book_entries() {
  AskBookScopeEntries a;
  a.threads = {entry<domain::CloudAskBookThreadEntry>("thread-1", 1)};
  a.messages = {entry<domain::CloudAskBookMessageEntry>("message-1", 2)};
  a.messages[0].thread_uuid = "thread-1";
  return a;
}

// The four scopes go into one flat list, and each materialize call is given that whole list.
// Getting back exactly its own entries shows that it skips the records of the other scopes.
TEST(EntryRecords, EveryKindComesBackFromItsChangeRecordsUnchanged) {
  const AccountScopeEntries account = account_entries();
  const StructuredScopeEntries structured = structured_entries();
  const NotesScopeEntries notes = notes_entries();
  const AskBookScopeEntries ask_book = ask_book_entries();
  const auto records = collect_changed_records({&account, &structured, &notes, &ask_book}).value();
  // Nine account, eight structured, two note and two ask-book entries make 21 records: one for
  // each entry, none merged or dropped.
  ASSERT_EQ(records.size(), 9u + 8u + 2u + 2u);

  // `std::nullopt` stands for no lower bound, so no record is left out for its age.
  EXPECT_EQ(materialize_account_records(records, std::nullopt).value(), account);
  EXPECT_EQ(materialize_structured_records(records, std::nullopt).value(), structured);
  EXPECT_EQ(materialize_note_records(records, std::nullopt).value(), notes);
  EXPECT_EQ(materialize_ask_book_records(records, std::nullopt).value(), ask_book);

  CatalogBookItem book;
  book.book_uuid = "b1";
  book.title = "\xE4\xB9\xA6 \"title\"\t";
  book.author = "Ann";
  book.cover = records::CloudBookCover{
      3, records::CloudCoverMode::Image, "manual",
      records::CloudCoverObject{std::string(64, 'c'), "image/png", 12, "p"}};
  book.source_updated_at = 5;
  book.last_uploaded_at = 3;
  // 4294967295 is the greatest unsigned 32-bit value; it would come back changed if the number
  // passed through a signed 32-bit type on the way.
  book.tts_progress = records::CloudBookTtsProgress{4294967295u, "loc", std::nullopt, "h"};
  CatalogFileItem file{"b1",   "id-1", "Brindlequay/v3/objects/books/ab12",
                       "ab12", 9,      "application/epub+zip",
                       4,      6,      std::nullopt};
  const auto catalog = catalog_records_for_commit({book}, {file}).value();
  // The expected value is the catalog entry made from the item, not the item itself, since the
  // entry is what a catalog record carries.
  EXPECT_EQ(collect_catalog_books(catalog, std::nullopt).value(),
            std::vector<CloudBookCatalogEntry>{catalog_book_entry(book)});
  EXPECT_EQ(collect_catalog_book_files(catalog, std::nullopt).value(),
            std::vector<CloudBookFileCatalogEntry>{catalog_file_entry(file)});
}

// Writes one line per record and compares the whole text, so that scope, kind, entity id, book and
// order are checked together.
TEST(EntryRecords, RecordsNameTheirEntityAndBook) {
  const AccountScopeEntries account = account_entries();
  const StructuredScopeEntries structured = structured_entries();
  const NotesScopeEntries notes = notes_entries();
  const AskBookScopeEntries ask_book = ask_book_entries();
  std::string listed;
  const auto records = collect_changed_records({&account, &structured, &notes, &ask_book}).value();
  for (const auto& r : records) {
    // The scope is printed as JSON, hence the quotes in the expected text. A missing book prints
    // as `-`. A record with link changes would end in ` links`; no expected line does, so these
    // entries must produce none.
    listed += json::write(r.scope) + " " + r.entity_type + " " + r.entity_uuid + " " +
              r.book_uuid.value_or("-") + (r.link_changes.empty() ? "" : " links") + "\n";
    // The version is stored twice, on the record and inside its payload, and the two have to
    // agree.
    EXPECT_EQ(r.updated_at, r.payload.value.at("updated_at").get<int64_t>());
    EXPECT_EQ(r.deleted_at, std::nullopt);
  }
  // Scopes come in the order account, structured, notes, ask-book, with the kinds in a fixed order
  // inside each. Positions and slices show composed ids, such as `b1:d1` and `s-1:2026-12-29`.
  EXPECT_EQ(listed,
            "\"account\" user_account acc-1 -\n"
            "\"account\" user_ai_profile profile -\n"
            "\"account\" user_ai_profile other -\n"
            "\"account\" user_font font-1 -\n"
            "\"account\" setting reader.font_size -\n"
            "\"account\" cloud_device dev-1 -\n"
            "\"account\" reading_position b1:d1 b1\n"
            "\"account\" reading_position b1:d2 b1\n"
            "\"account\" reading_session_slice s-1:2026-12-29 b1\n"
            "\"structured\" bookmark bm-1 b1\n"
            "\"structured\" bookmark bm-2 b1\n"
            "\"structured\" highlight hl-1 b1\n"
            "\"structured\" translation_block tb-1 b1\n"
            "\"structured\" book_tts_progress tts-1 b1\n"
            "\"structured\" book_folder folder-1 -\n"
            "\"structured\" book_folder_membership b1 b1\n"
            "\"structured\" book_tag tag-1 b1\n"
            "\"notes\" note note-1 b1\n"
            "\"notes\" note_block block-1 b1\n"
            "\"ask_book\" ask_book_thread thread-1 b1\n"
            "\"ask_book\" ask_book_message message-1 b1\n");
  // Having nothing to commit is a success with an empty list, not an error.
  EXPECT_TRUE(collect_changed_records({}).value().empty());
  EXPECT_TRUE(catalog_records_for_commit({}, {}).value().empty());
}

// A note block or a message that names no book gets one on its record from its note or thread,
// looked up among the entries committed with it.
TEST(EntryRecords, ChildrenWithoutABookTakeTheirParentsBook) {
  NotesScopeEntries notes;
  auto note = [](std::string uuid, std::optional<std::string> book) {
    domain::CloudNoteEntry n = entry<domain::CloudNoteEntry>(uuid, 1);
    n.related_book_uuid = std::move(book);
    return n;
  };
  auto block = [](std::string uuid, std::string note_uuid, std::optional<std::string> book) {
    domain::CloudNoteBlockEntry b = entry<domain::CloudNoteBlockEntry>(uuid, 2);
    b.note_uuid = std::move(note_uuid);
    b.related_book_uuid = std::move(book);
    return b;
  };
  // `n1` occurs twice with different books, to show which of the two a block inherits from, and
  // `n2` has no book to pass on.
  notes.notes = {note("n1", "first"), note("n2", std::nullopt), note("n1", "later")};
  notes.note_blocks = {block("own", "n1", "mine"), block("from-note", "n1", std::nullopt),
                       block("bookless-note", "n2", std::nullopt),
                       block("orphan", "absent", std::nullopt)};
  std::vector<std::optional<std::string>> books;
  const auto records = notes_records_for_commit(notes).value();
  for (const auto& r : records) books.push_back(r.book_uuid);
  // The three notes come first with their own books. Of the blocks, `own` keeps `mine`, and
  // `from-note` gets `later`, since the last note of a repeated uuid wins. `bookless-note` and
  // `orphan` stay without a book, and neither makes the commit fail.
  EXPECT_EQ(books, (std::vector<std::optional<std::string>>{"first", std::nullopt, "later", "mine",
                                                            "later", std::nullopt, std::nullopt}));

  AskBookScopeEntries ask;
  ask.threads = {entry<domain::CloudAskBookThreadEntry>("t1", 1)};
  ask.messages = {entry<domain::CloudAskBookMessageEntry>("m1", 2)};
  ask.messages[0].thread_uuid = "t1";
  // `fill` had given the message a book of its own; it must go for the thread's book to be looked
  // up.
  ask.messages[0].related_book_uuid.reset();
  // Threads are written before messages, so index 1 is the message.
  EXPECT_EQ(ask_book_records_for_commit(ask).value()[1].book_uuid, "b1");
}

// Deleting an entry strips its content on commit but keeps what is needed to find and place it:
// its uuid, the note and book it belongs to, and its sort order.
TEST(EntryRecords, DeletedEntriesTravelWithoutTheirContent) {
  NotesScopeEntries notes;
  notes.note_blocks = {entry<domain::CloudNoteBlockEntry>("block-1", 20)};
  notes.note_blocks[0].note_uuid = "note-1";
  notes.note_blocks[0].payload_json = R"({"text":"secret"})";
  notes.note_blocks[0].deleted_at = 30;
  const auto records = notes_records_for_commit(notes).value();
  ASSERT_EQ(records.size(), 1u);
  // The deletion time travels in its own field: `updated_at` stays 20 and is not raised to 30.
  EXPECT_EQ(records[0].deleted_at, 30);
  EXPECT_EQ(records[0].updated_at, 20);
  const nlohmann::json& payload = records[0].payload.value;
  // The emptied payload is an empty JSON object rather than empty text, so a reader that parses it
  // still finds valid JSON.
  EXPECT_EQ(payload.at("payload_json"), "{}");
  EXPECT_EQ(payload.at("block_type"), "");
  EXPECT_EQ(payload.at("device_id"), "");
  EXPECT_EQ(payload.at("block_uuid"), "block-1");
  EXPECT_EQ(payload.at("note_uuid"), "note-1");
  EXPECT_EQ(payload.at("related_book_uuid"), "b1");
  EXPECT_EQ(payload.at("sort_order"), notes.note_blocks[0].sort_order);

  // It comes back as the tombstone it is.
  const auto loaded = materialize_note_records(records, std::nullopt).value();
  ASSERT_EQ(loaded.note_blocks.size(), 1u);
  EXPECT_EQ(loaded.note_blocks[0].deleted_at, 30);
  EXPECT_EQ(loaded.note_blocks[0].payload_json, "{}");
}

// A catalog record has one `updated_at`, while the item carries several times that can move it.
TEST(EntryRecords, CatalogRecordsTakeTheLatestOfTheirTimes) {
  struct Case {
    std::optional<int64_t> user_state;
    std::optional<int64_t> finished;
    std::optional<int64_t> deleted;
    int64_t updated_at;
  };
  // The item below has source time 5 and upload time 3, so 5 is the base. A deletion at 9 or a
  // user state change at 7 raises it to that number, while finishing at 50 leaves it at 5.
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, 5},
      {std::nullopt, std::nullopt, 9, 9},
      {std::nullopt, 50, std::nullopt, 5},  // finishing a book is no change time
      {7, std::nullopt, std::nullopt, 7},
  };
  for (const Case& c : cases) {
    CatalogBookItem book;
    book.book_uuid = "b1";
    book.source_updated_at = 5;
    book.last_uploaded_at = 3;
    book.user_state_updated_at = c.user_state;
    book.finished_at = c.finished;
    book.deleted_at = c.deleted;
    // `r` is a copy on purpose: `at(0)` refers into a temporary list that is gone at the end of
    // the statement.
    const auto r = catalog_records_for_commit({book}, {}).value().at(0);
    EXPECT_EQ(r.updated_at, c.updated_at);
    EXPECT_EQ(r.deleted_at, c.deleted);
    EXPECT_EQ(r.entity_uuid, "b1");
    EXPECT_EQ(r.book_uuid, "b1");
    EXPECT_EQ(r.scope, CloudSyncScope::Catalog);
  }
  // A file's entity id joins its book and its hash, `b1` and `ab12`. Of the trailing times 4, 6
  // and 2, the record carries 6.
  CatalogFileItem file{"b1", "id", "path", "ab12", 1, "m", 4, 6, 2};
  const auto r = catalog_records_for_commit({}, {file}).value().at(0);
  EXPECT_EQ(r.entity_type, "book_file");
  EXPECT_EQ(r.entity_uuid, "b1:ab12");
  EXPECT_EQ(r.payload.value.at("uuid"), "b1:ab12");
  EXPECT_EQ(r.updated_at, 6);
}

// Builds a setting's record directly instead of through a commit, so that a deleted setting can
// keep its value and the entity id can differ from the key. Without an `entity_uuid` the key is
// used.
CloudFileBackedChangeRecord setting_record(std::string key, std::string value, int64_t updated_at,
                                           std::optional<int64_t> deleted_at = std::nullopt,
                                           std::string entity_uuid = "") {
  // `key` is copied, not moved, because it may be needed again below as the entity id.
  domain::CloudSettingEntry e{key, std::move(value), updated_at, deleted_at};
  CloudFileBackedChangeRecord r;
  r.scope = CloudSyncScope::Account;
  r.entity_type = "setting";
  r.entity_uuid = entity_uuid.empty() ? key : entity_uuid;
  r.updated_at = updated_at;
  r.deleted_at = deleted_at;
  r.payload.value = records::entry_to_value(e);
  return r;
}

// Pins the order of precedence between records of one entity. Folding must not depend on the order
// in which records arrive, or two devices could settle on different values.
TEST(EntryRecords, OneEntryPerEntityWhateverTheOrderOfItsRecords) {
  struct Case {
    const char* name;
    Records records;
    std::vector<std::string> values;  // "value@version" of the survivors, in order
  };
  // The greater version wins first; at equal versions a deletion beats a live entry, and after
  // that the greater text wins, `b` over `a`. The key in the payload decides what belongs
  // together, so entity ids `x` and `y` with key `k` fold to one. Survivors are listed by
  // ascending version.
  const Case cases[] = {
      {"greater version",
       {setting_record("k", "new", 7), setting_record("k", "old", 5)},
       {"new@7"}},
      {"deletion at a tie",
       {setting_record("k", "gone", 3, 3), setting_record("k", "live", 3)},
       {"gone@3"}},
      {"greater text at a tie",
       {setting_record("k", "b", 4), setting_record("k", "a", 4)},
       {"b@4"}},
      {"one key under two entity ids",
       {setting_record("k", "a", 1, std::nullopt, "x"),
        setting_record("k", "b", 2, std::nullopt, "y")},
       {"b@2"}},
      {"ascending versions",
       {setting_record("k9", "9", 9), setting_record("k3", "3", 3), setting_record("k5", "5", 5)},
       {"3@3", "5@5", "9@9"}},
  };
  for (const Case& c : cases) {
    // Runs each case forwards and backwards against the same expected list, so a fold that just
    // keeps the first or last record seen would fail.
    for (bool reversed : {false, true}) {
      Records records = c.records;
      if (reversed) std::reverse(records.begin(), records.end());
      std::vector<std::string> values;
      const auto latest = latest_setting_entries(records).value();
      for (const auto& e : latest) {
        values.push_back(e.value + "@" + std::to_string(entry_version(e)));
      }
      EXPECT_EQ(values, c.values) << c.name << (reversed ? " reversed" : "");
      // Loading the whole account scope has to give the same settings as the dedicated function,
      // so the two cannot drift apart.
      const auto account = materialize_account_records(records, std::nullopt).value();
      EXPECT_EQ(account.settings, latest_setting_entries(records).value()) << c.name;
    }
  }

  // Two memberships of one book keep one; two positions of one book and
  // device keep one whatever their entity ids say.
  StructuredScopeEntries s;
  s.folder_memberships = {entry<domain::CloudBookFolderMembershipEntry>("b1", 1),
                          entry<domain::CloudBookFolderMembershipEntry>("b1", 2)};
  s.folder_memberships[1].folder_uuid = "f2";
  auto records = structured_records_for_commit(s).value();
  // Both memberships are of `b1`; the one at version 2, in folder `f2`, replaces the one at
  // version 1.
  EXPECT_EQ(materialize_structured_records(records, std::nullopt)->folder_memberships,
            std::vector{s.folder_memberships[1]});
  AccountScopeEntries a;
  a.reading_positions = {entry<domain::CloudReadingPositionEntry>("d1", 1),
                         entry<domain::CloudReadingPositionEntry>("d1", 2),
                         entry<domain::CloudReadingPositionEntry>("d2", 3)};
  records = account_records_for_commit(a).value();
  // Spoils the entity id of the winning `d1` position. It must still fold with record 0, because
  // book and device are read from the payload; going by the id would leave three positions instead
  // of two.
  records[1].entity_uuid = "something else";
  EXPECT_EQ(materialize_account_records(records, std::nullopt)->reading_positions,
            (std::vector{a.reading_positions[1], a.reading_positions[2]}));
}

// The record of a deleted highlight is emptied of its words but keeps its
// colour: the tombstone reads back as a highlight any reader accepts.
TEST(EntryRecords, ADeletedHighlightIsCommittedWithItsColour) {
  StructuredScopeEntries s;
  s.highlights = {entry<domain::CloudHighlightEntry>("hl-1", 30)};
  s.highlights[0].text = "words";
  s.highlights[0].color = "#77C98F";
  s.highlights[0].deleted_at = 30;
  const auto records = structured_records_for_commit(s).value();
  ASSERT_EQ(records.size(), 1u);
  // Colour is an exception to the stripping: the text is emptied, while the colour must survive as
  // it was.
  EXPECT_EQ(records[0].payload.value.at("color"), "#77C98F");
  EXPECT_EQ(records[0].payload.value.at("text"), "");
  const auto back = materialize_structured_records(records, std::nullopt).value();
  ASSERT_EQ(back.highlights.size(), 1u);
  EXPECT_EQ(back.highlights[0].color, "#77C98F");
  EXPECT_EQ(back.highlights[0].deleted_at, 30);
}

// The bound is inclusive and is compared with the later of update and deletion time. With bound
// 100, `at` passes at exactly 100, `below` fails at 90, and `deleted-after` passes, because its
// deletion at 120 counts although it was updated at 90.
TEST(EntryRecords, ALowerBoundSelectsRecordsByTheirVersion) {
  const std::vector<CloudFileBackedChangeRecord> records = {
      setting_record("at", "a", 100), setting_record("below", "b", 90),
      setting_record("deleted-after", "c", 90, 120)};
  std::vector<std::string> keys;
  const auto account = materialize_account_records(records, 100).value();
  for (const auto& e : account.settings) keys.push_back(e.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"at", "deleted-after"}));
}

// A payload that does not read holds back no other record of its scope: the
// scope load lists it with its reason (naming its kind and entity), and
// reads the rest. The catalog reads still fail on it.
TEST(EntryRecords, APayloadThatDoesNotDecodeIsListedNamingItsKind) {
  // Builds a record whose outer fields are sound, so that nothing but the payload can be the cause
  // of a failure.
  const auto bad = [](CloudSyncScope scope, std::string type, nlohmann::json payload) {
    CloudFileBackedChangeRecord r;
    r.scope = scope;
    r.entity_type = std::move(type);
    r.entity_uuid = "e1";
    r.book_uuid = "b1";
    r.updated_at = 40;
    r.payload.value = std::move(payload);
    return r;
  };
  const auto good_bookmark = structured_records_for_commit(structured_entries()).value()[0];
  using Unreadable = std::vector<domain::UnreadableSyncRecord>;
  struct Case {
    std::vector<CloudFileBackedChangeRecord> records;
    // The loaders return a different type for each scope; wrapping them to return just the
    // unreadable list lets one table hold them all.
    std::function<Result<Unreadable>(const std::vector<CloudFileBackedChangeRecord>&)> load;
    std::vector<std::string> reasons;
  };
  const auto structured = [](const auto& r) -> Result<Unreadable> {
    // If the load itself fails, `BQ_TRY` returns that error, which the loop below reports, so a
    // whole scope failing is not mistaken for an empty list.
    auto loaded = BQ_TRY(materialize_structured_records(r, std::nullopt));
    // The readable bookmark beside the unreadable records is read.
    const size_t readable = std::count_if(r.begin(), r.end(), [](const auto& record) {
      return record.entity_type == "bookmark" && record.entity_uuid == "bm-1";
    });
    // One bookmark is expected where the case includes `good_bookmark` and none where it does not.
    EXPECT_EQ(loaded.bookmarks.size(), readable);
    return loaded.unreadable;
  };
  const auto account = [](const auto& r) -> Result<Unreadable> {
    return BQ_TRY(materialize_account_records(r, std::nullopt)).unreadable;
  };
  const auto notes = [](const auto& r) -> Result<Unreadable> {
    return BQ_TRY(materialize_note_records(r, std::nullopt)).unreadable;
  };
  // The first case puts the tag before the bookmark but expects the bookmark's reason first: the
  // list follows the order of kinds within the scope, not that of the input. An array payload is
  // read as fields by position, so `[1]` fails on its first field, which wants a string, and not
  // for being an array.
  const Case cases[] = {
      {{bad(CloudSyncScope::Structured, "book_tag", 5),
        bad(CloudSyncScope::Structured, "bookmark", nlohmann::json::object()), good_bookmark},
       structured,
       {"invalid bookmark payload of e1: missing field `uuid`",
        "invalid book_tag payload of e1: invalid type: integer `5`, expected struct "
        "CloudBookTagEntry"}},
      {{bad(CloudSyncScope::Structured, "highlight", nlohmann::json::array({1}))},
       structured,
       {"invalid highlight payload of e1: invalid type: integer `1`, expected a string"}},
      // Kinds of other scopes, or in another letter case, are never decoded.
      {{good_bookmark, bad(CloudSyncScope::Structured, "Bookmark", 5),
        bad(CloudSyncScope::Notes, "note", 5)},
       structured,
       {}},
      {{bad(CloudSyncScope::Account, "user_account", "text"),
        bad(CloudSyncScope::Account, "user_ai_profile", 5)},
       account,
       {"invalid user_account payload of e1: invalid type: string \"text\", expected struct "
        "CloudUserAccountEntry",
        "invalid user_ai_profile payload of e1: invalid type: integer `5`, expected struct "
        "CloudUserAiProfileEntry"}},
      {{bad(CloudSyncScope::Account, "reading_session_slice", nlohmann::json::object())},
       account,
       {"invalid reading_session_slice payload of e1: missing field `uuid`"}},
      {{bad(CloudSyncScope::Notes, "note_block", nullptr)},
       notes,
       {"invalid note_block payload of e1: invalid type: null, expected struct "
        "CloudNoteBlockEntry"}},
  };
  for (const Case& c : cases) {
    auto listed = c.load(c.records);
    ASSERT_TRUE(listed) << listed.error().display();
    std::vector<std::string> reasons;
    for (const auto& u : *listed) {
      reasons.push_back(u.reason);
      EXPECT_EQ(u.entity_uuid, "e1");
      EXPECT_EQ(u.book_uuid, "b1");
      // These records have no deletion time, so their version is the `updated_at` of 40.
      EXPECT_EQ(u.version, 40);
    }
    EXPECT_EQ(reasons, c.reasons);
  }
  // The payload here is a JSON string that happens to contain broken JSON. It is kept as a JSON
  // value, so `payload_json` holds it quoted, with its inner quotes escaped.
  const auto tag = bad(CloudSyncScope::Structured, "book_tag", "{\"uuid\": ");
  const auto listed = materialize_structured_records(Records{tag}, std::nullopt).value();
  ASSERT_EQ(listed.unreadable.size(), 1u);
  EXPECT_EQ(listed.unreadable[0].scope, "structured");
  EXPECT_EQ(listed.unreadable[0].entity_type, "book_tag");
  EXPECT_EQ(listed.unreadable[0].payload_json, "\"{\\\"uuid\\\": \"");

  // A catalog read has no list of unreadable records to fall back on, so one bad payload fails the
  // whole call.
  auto books = collect_catalog_books(
      Records{bad(CloudSyncScope::Catalog, "book", {{"title", "t"}})}, std::nullopt);
  ASSERT_FALSE(books);
  EXPECT_EQ(books.error().display(), "invalid book payload of e1: missing field `book_uuid`");
}

// Only an entity's latest version counts: an unreadable record gives way to
// a newer readable one, and takes the place of an older one.
TEST(EntryRecords, AnUnreadableRecordStandsForItsEntityUnlessANewerOneReads) {
  const auto readable = [](int64_t version) {
    StructuredScopeEntries s;
    s.highlights = {entry<domain::CloudHighlightEntry>("hl-1", version)};
    return structured_records_for_commit(s).value()[0];
  };
  const auto unreadable = [](int64_t version) {
    CloudFileBackedChangeRecord r;
    r.scope = CloudSyncScope::Structured;
    r.entity_type = "highlight";
    r.entity_uuid = "hl-1";
    r.updated_at = version;
    r.payload.value = "not a highlight";
    return r;
  };
  struct Case {
    const char* name;
    Records records;
    size_t readable;
    std::optional<int64_t> unreadable_version;
  };
  // At the same time 9 the unreadable record wins, so the entity is reported rather than shown in
  // a state that may be out of date. An unreadable 9 likewise hides the readable 5 instead of
  // falling back to it. Of two unreadable versions just the greater is listed.
  const Case cases[] = {
      {"a newer readable version", {unreadable(5), readable(9)}, 1, std::nullopt},
      {"an older readable version", {readable(5), unreadable(9)}, 0, 9},
      {"the same time", {unreadable(9), readable(9)}, 0, 9},
      {"two unreadable versions", {unreadable(9), unreadable(5)}, 0, 9},
  };
  for (const Case& c : cases) {
    const auto loaded = materialize_structured_records(c.records, std::nullopt).value();
    EXPECT_EQ(loaded.highlights.size(), c.readable) << c.name;
    std::optional<int64_t> version;
    if (!loaded.unreadable.empty()) version = loaded.unreadable[0].version;
    // The records share one entity, so at most one of them may be listed as unreadable.
    EXPECT_LE(loaded.unreadable.size(), 1u) << c.name;
    EXPECT_EQ(version, c.unreadable_version) << c.name;
  }
}

// The outer fields match the sample payload of the next test: same uuid, book and update time. A
// case then changes one thing to cause a mismatch.
CloudFileBackedChangeRecord slice_record(const nlohmann::json& payload) {
  CloudFileBackedChangeRecord r;
  r.scope = CloudSyncScope::Account;
  r.entity_type = "reading_session_slice";
  r.entity_uuid = "s1:2026-12-28";
  r.book_uuid = "b1";
  r.updated_at = 10;
  r.payload.value = payload;
  return r;
}

TEST(EntryRecords, SlicesMustAgreeWithTheirRecord) {
  // Leaves out `estimated_chars` and `baseline_percentage` on purpose: the first must read as 0
  // and the second as absent. Since each element is a pair that starts with a string, the JSON
  // library makes an object of this list.
  const nlohmann::json object = {{"uuid", "s1:2026-12-28"},    {"session_uuid", "s1"},
                                 {"book_uuid", "b1"},          {"device_uuid", "d1"},
                                 {"local_date", "2026-12-28"}, {"started_at", 5},
                                 {"read_seconds", 60},         {"session_count", 1},
                                 {"max_percentage", 0.5},      {"updated_at", 10}};
  const auto slices =
      latest_reading_session_slices(Records{slice_record(object)}, std::nullopt).value();
  ASSERT_EQ(slices.size(), 1u);
  EXPECT_EQ(slices[0].estimated_chars, 0);
  EXPECT_EQ(slices[0].baseline_percentage, std::nullopt);
  EXPECT_EQ(slices[0].max_percentage, 0.5);

  // The same slice as 13 values in field order, with the defaults written out: 0 for
  // `estimated_chars` and null for the two absent optionals. It is not made of pairs, so the
  // library builds an array.
  const nlohmann::json array = {"s1:2026-12-28", "s1", "b1", "d1",   "2026-12-28", 5, 60, 0, 1,
                                nullptr,         0.5,  10,   nullptr};
  EXPECT_EQ(latest_reading_session_slices(Records{slice_record(array)}, std::nullopt).value(),
            slices);

  struct Case {
    const char* name;
    std::function<void(CloudFileBackedChangeRecord&)> change;
    std::string message;
  };
  // The first four cases make record and payload disagree on book, id, update time or deletion.
  // The last two leave the record alone and spoil the payload. Seven elements stop before
  // `estimated_chars` at index 7, which may be missing; the next, `session_count` at index 8, may
  // not, hence length 8 in the message.
  const Case cases[] = {
      {"record without a book", [](auto& r) { r.book_uuid.reset(); },
       "reading_session_slice_file_backed_envelope_mismatch"},
      {"another entity id", [](auto& r) { r.entity_uuid = "s2:2026-12-28"; },
       "reading_session_slice_file_backed_envelope_mismatch"},
      {"another update time", [](auto& r) { r.updated_at = 11; },
       "reading_session_slice_file_backed_envelope_mismatch"},
      {"deleted on the record only", [](auto& r) { r.deleted_at = 10; },
       "reading_session_slice_file_backed_envelope_mismatch"},
      {"no session count", [](auto& r) { r.payload.value.erase("session_count"); },
       "invalid reading_session_slice payload of s1:2026-12-28: missing field `session_count`"},
      {"seven elements",
       [&](auto& r) { r.payload.value = nlohmann::json(array.begin(), array.begin() + 7); },
       "invalid reading_session_slice payload of s1:2026-12-28: invalid length 8, expected "
       "struct CloudReadingSessionSliceEntry with 13 elements"},
  };
  for (const Case& c : cases) {
    // Starts from a fresh valid record each time, so a change does not carry over into the next
    // case.
    CloudFileBackedChangeRecord r = slice_record(object);
    c.change(r);
    // Called directly, this function fails on a bad slice, whereas loading the account scope lists
    // it as unreadable.
    auto result = latest_reading_session_slices(Records{r}, std::nullopt);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().display(), c.message) << c.name;
  }
}

TEST(EntryRecords, CatalogEntriesFoldToOnePerBook) {
  const auto book = [](std::string uuid, int64_t uploaded, std::optional<int64_t> deleted,
                       std::string title) {
    CatalogBookItem item;
    item.book_uuid = std::move(uuid);
    item.title = std::move(title);
    item.source_updated_at = 1;
    item.last_uploaded_at = uploaded;
    item.deleted_at = deleted;
    return item;
  };
  // `b2` has a live entry at 9 and one at 5, so `later` wins. `b1` has a live and a deleted entry
  // both at 4, and the deletion wins the tie. Its title was stripped on commit, which is why `b1:`
  // has nothing after the colon.
  const auto records = catalog_records_for_commit(
                           {book("b2", 9, std::nullopt, "later"), book("b1", 4, std::nullopt, "a"),
                            book("b1", 4, 4, "gone"), book("b2", 5, std::nullopt, "earlier")},
                           {})
                           .value();
  std::vector<std::string> titles;
  const auto folded = collect_catalog_books(records, std::nullopt).value();
  for (const auto& e : folded) {
    titles.push_back(e.book_uuid + ":" + e.title);
  }
  EXPECT_EQ(titles, (std::vector<std::string>{"b1:", "b2:later"}));
  // With a lower bound of 6, `b2` at 9 remains and `b1` at 4 drops out.
  EXPECT_EQ(collect_catalog_books(records, 6)->size(), 1u);
  // The number given to `diff_catalog_books` bounds from above, unlike the lower bound of the
  // collect functions: an entry at time 1 lies beyond 0 and is left out.
  EXPECT_TRUE(
      diff_catalog_books({catalog_book_entry(book("b1", 1, std::nullopt, "x"))}, 0).empty());
}

TEST(EntryRecords, ADeletedBookWithACoverFoldsToItsTombstone) {
  CatalogBookItem item;
  item.book_uuid = "b1";
  item.title = "Tides";
  item.source_updated_at = 1;
  item.last_uploaded_at = 2;
  item.cover = records::CloudBookCover{
      2, records::CloudCoverMode::Image, "manual",
      records::CloudCoverObject{std::string(64, 'c'), "image/png", 10, "Brindlequay/v3/c"}};
  // The deleted copy has version 3 against 2 for the live one, so it wins. The live entry's cover
  // must not be carried over to it.
  CatalogBookItem gone = item;
  gone.deleted_at = 3;
  const auto records = catalog_records_for_commit({item, gone}, {}).value();
  const auto folded = collect_catalog_books(records, std::nullopt);
  ASSERT_TRUE(folded) << folded.error().display();
  ASSERT_EQ(folded->size(), 1u);
  EXPECT_EQ(folded->front().deleted_at, 3);
  EXPECT_EQ(folded->front().cover, std::nullopt);
}

// A cover is chosen apart from the rest of the entry: the newest entry gives the title, but the
// cover may come from an older live entry of the same book.
TEST(EntryRecords, AFoldedBookTakesTheGreatestCoverOfItsLiveEntries) {
  using records::CloudBookCover;
  using records::CloudCoverMode;
  const auto cover = [](int64_t version, CloudCoverMode mode = CloudCoverMode::Generated) {
    return CloudBookCover{version, mode, mode == CloudCoverMode::None ? "none" : "generated",
                          std::nullopt};
  };
  // This local name hides the `entry` template above for the rest of the test; it builds catalog
  // entries of book `b1` directly, without a commit that would strip deleted ones.
  const auto entry = [](std::string title, int64_t uploaded, std::optional<CloudBookCover> c,
                        std::optional<int64_t> deleted = std::nullopt) {
    CloudBookCatalogEntry e;
    e.book_uuid = "b1";
    e.title = std::move(title);
    e.last_uploaded_at = uploaded;
    e.cover = std::move(c);
    e.deleted_at = deleted;
    return e;
  };
  struct Case {
    const char* name;
    std::vector<CloudBookCatalogEntry> entries;
    std::string title;
    std::optional<CloudBookCover> cover;
  };
  // Covers compare by version and then by mode, where generated beats none: 3 beats 1 although its
  // entry is older. A deleted entry neither lends its cover, so 7 is ignored, nor borrows one, so
  // a deleted winner without a cover stays without despite the live cover 4.
  const Case cases[] = {
      {"the newest has no cover",
       {entry("old", 1, cover(2)), entry("new", 5, std::nullopt)},
       "new",
       cover(2)},
      {"the newest has a lesser cover",
       {entry("new", 5, cover(1)), entry("old", 1, cover(3))},
       "new",
       cover(3)},
      {"a greater mode at the same version",
       {entry("old", 1, cover(2, CloudCoverMode::Generated)),
        entry("new", 5, cover(2, CloudCoverMode::None))},
       "new",
       cover(2, CloudCoverMode::Generated)},
      {"a deleted entry's cover is not taken",
       {entry("gone", 1, cover(7), 2), entry("new", 5, cover(1))},
       "new",
       cover(1)},
      {"a deleted winner keeps its own",
       {entry("old", 1, cover(4)), entry("gone", 5, std::nullopt, 6)},
       "gone",
       std::nullopt},
      {"no live cover at all",
       {entry("old", 1, std::nullopt), entry("new", 5, std::nullopt)},
       "new",
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto entries = c.entries;
    // A second book with a far greater cover, 99, is added to each case; it would show up on `b1`
    // if covers were compared across books.
    CloudBookCatalogEntry other = entry("other", 9, cover(99));
    other.book_uuid = "b2";
    entries.push_back(other);
    // The greatest possible upper bound, so no entry is left out for its time.
    const auto folded = diff_catalog_books(entries, std::numeric_limits<int64_t>::max());
    ASSERT_EQ(folded.size(), 2u);
    EXPECT_EQ(folded[0].title, c.title);
    EXPECT_EQ(folded[0].cover, c.cover);
    EXPECT_EQ(folded[1].cover, cover(99));
  }
}

}  // namespace
}  // namespace bq::sync::engine
