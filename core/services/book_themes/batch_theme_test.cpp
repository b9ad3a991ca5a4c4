/*
 * Exercises batch editing of reader themes: a session is opened over a collection of books,
 * operations change its draft, and only a save writes to the book_reader_themes table. The run
 * helper follows one fixed path for each operation: take a draft snapshot, collect package
 * policies, then apply the operation against that snapshot. The view helper summarises the draft,
 * while stored_rows reads the table itself, so a test can tell draft changes from stored ones.
 * Session limits, conflicts between sessions, removal of unused background files and the JSON
 * forms of collections and operations are covered too.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/domain/reader_theme_entries.h"
#include "core/services/book_themes/batch_theme_operations.h"
#include "core/services/book_themes/batch_theme_session.h"
#include "core/services/settings/settings_service.h"
#include "testing/settings/settings_test_support.h"

namespace bq::book_themes {
namespace {

// Built with the serializer rather than written out, so the expected text follows whatever form
// the serializer gives an empty set of overrides.
const std::string kEmptyDocument =
    domain::serialize_book_reader_theme_overrides(domain::BookReaderThemeOverrides{});

// Seeds three books whose authors, folder and tags overlap only in part, so each kind of
// collection picks a different subset.
class BatchThemes : public settings::test_support::SettingsTest {
 protected:
  // The base SetUp runs first because the inserts below need its database. The authors differ on
  // purpose: plain, padded with spaces, and NULL.
  void SetUp() override {
    SettingsTest::SetUp();
    add_book("b1", "'Ann'");
    add_book("b2", "' Ann '");
    add_book("b3", "NULL");
    exec("INSERT INTO book_folders(uuid, name, created_at, updated_at) VALUES ('f1', 'F', 1, 1)");
    // This row exists but has deleted_at set, which lets a test check that a deleted folder is
    // treated like one that was never there.
    exec(
        "INSERT INTO book_folders(uuid, name, created_at, updated_at, deleted_at) "
        "VALUES ('gone', 'G', 1, 1, 5)");
    // b2 stays out of the folder. Since b1 and b2 carry the tag, folder and tag together leave
    // just b1.
    for (const char* book : {"b1", "b3"}) {
      exec(std::string("INSERT INTO book_folder_memberships(book_uuid, folder_uuid, updated_at) "
                       "VALUES ('") +
           book + "', 'f1', 1)");
    }
    exec(
        "INSERT INTO book_tags(uuid, book_uuid, name, normalized_name, created_at, updated_at) "
        "VALUES ('t1', 'b1', 'Fav', 'fav', 1, 1), ('t2', 'b2', 'Fav', 'fav', 1, 1)");
  }
  // author_sql is pasted in as an SQL expression, so the caller supplies its own quotes or the
  // bare word NULL.
  void add_book(const std::string& uuid, const std::string& author_sql) {
    exec("INSERT INTO books(uuid, title, author, path, size, added_at, updated_at) VALUES('" +
         uuid + "', 'Book', " + author_sql + ", 'books/" + uuid + ".epub', 0, 1, 1)");
  }

  // Uses EXPECT because gtest's ASSERT macros need a function returning void. A failed open
  // therefore records the failure and hands back nullptr, which callers dereference without a
  // check.
  SessionHandle open(const ReaderThemeCollection& collection) {
    auto session = registry_.open(store(), collection);
    EXPECT_TRUE(session) << session.error().display();
    return session ? *session : nullptr;
  }
  SessionHandle open_all() { return open(SelectionCollection{{"b1", "b2", "b3"}}); }

  // One operation from a fresh draft snapshot, as the command runs it.
  Result<BatchThemeOperationResult> run(BatchThemeSession& session,
                                        const BatchReaderThemeOperation& operation,
                                        int64_t now = 50,
                                        const std::filesystem::path& app_dir = "/x") {
    // The snapshot is taken anew on each call, so it matches the draft unless something changes
    // the draft before the apply step.
    const auto snapshot = BQ_TRY(batch_theme_draft_snapshot(session));
    const auto policies = BQ_TRY(collect_theme_package_policies(snapshot, "/nonexistent"));
    // The outcome has two layers. BQ_TRY passes real errors on, and what remains may still be
    // empty, which means the snapshot no longer matches the draft.
    auto outcome = BQ_TRY(
        apply_batch_theme_operation(store(), session, snapshot, policies, operation, now, app_dir));
    // Turns the empty outcome into an ordinary error, so tests using this helper need to check one
    // result only.
    if (!outcome) return fail("stale");
    return std::move(*outcome);
  }
  // Passes empty policies, unlike run, which collects them for its snapshot.
  Result<BatchThemeView> view(BatchThemeSession& session) {
    const auto snapshot = BQ_TRY(batch_theme_draft_snapshot(session));
    return batch_theme_session_view(session, snapshot, {});
  }
  // Gives one uuid:flag:json item per row, separated by spaces. The inner query sorts by uuid to
  // keep the text stable, and COALESCE is needed because group_concat over no rows yields NULL.
  std::string stored_rows() {
    return text(
        "SELECT COALESCE(group_concat(book_uuid || ':' || follows_global || ':' || overrides_json, "
        "' '), '') FROM (SELECT * FROM book_reader_themes ORDER BY book_uuid)");
  }

  // Each test gets its own registry, so sessions left open by one test do not count towards the
  // limit in another.
  BatchThemeRegistry registry_;
};

TEST_F(BatchThemes, CollectionsSelectTheirBooksInOrder) {
  struct Case {
    ReaderThemeCollection collection;
    std::vector<std::string> books;
  };
  // The first case shows duplicates and the unknown zz dropped and the rest sorted. Author names
  // match with outer spaces ignored on both sides, a blank author selects the book whose author is
  // NULL, and FAV finds the tag stored as Fav.
  const Case cases[] = {
      {SelectionCollection{{"b3", "zz", "b1", "b3", "b2"}}, {"b1", "b2", "b3"}},
      {SelectionCollection{}, {}},
      {AuthorCollection{"Ann"}, {"b1", "b2"}},
      {AuthorCollection{"  Ann"}, {"b1", "b2"}},
      {AuthorCollection{"  "}, {"b3"}},
      {FolderCollection{"f1", std::nullopt}, {"b1", "b3"}},
      {FolderCollection{"f1", "FAV"}, {"b1"}},
      {TagCollection{"Fav"}, {"b1", "b2"}},
      {TagCollection{"other"}, {}},
  };
  for (const auto& c : cases) {
    auto books = resolve_collection_books(conn_, c.collection);
    ASSERT_TRUE(books) << books.error().display();
    // Writes the collection as JSON on a mismatch, so the failing row of the table can be
    // identified.
    EXPECT_EQ(*books, c.books) << ::bq::json::write(c.collection);
  }
  // A bad folder or tag makes the open itself fail. An unknown but non-empty tag such as other is
  // no error and simply selects no books.
  EXPECT_EQ(registry_.open(store(), FolderCollection{"gone", {}}).error().display(),
            "folder not found");
  EXPECT_EQ(registry_.open(store(), FolderCollection{"none", {}}).error().display(),
            "folder not found");
  EXPECT_EQ(registry_.open(store(), TagCollection{""}).error().display(),
            "tag name cannot be empty");
}

TEST_F(BatchThemes, CollectionJsonIsTaggedByKind) {
  // The space after the closing brace is deliberate: trailing whitespace is accepted, while the
  // trailing x in the list below is not.
  auto folder = ::bq::json::read_text<ReaderThemeCollection>(
      R"({"kind":"folder","uuid":"f1","tagName":"x"} )");
  ASSERT_TRUE(folder) << folder.error().display();
  EXPECT_EQ(std::get<FolderCollection>(*folder).tag_name, "x");
  auto selection =
      ::bq::json::read_text<ReaderThemeCollection>(R"({"kind":"selection","bookUuids":["a"]})");
  ASSERT_TRUE(selection);
  // In order: an unknown kind, a missing name, a name of the wrong type, and text left over after
  // the value.
  for (const char* bad : {R"({"kind":"shelf"})", R"({"kind":"author"})",
                          R"({"kind":"tag","name":1})", R"({"kind":"author","name":"a"} x)"}) {
    EXPECT_FALSE(::bq::json::read_text<ReaderThemeCollection>(bad)) << bad;
  }
}

TEST_F(BatchThemes, ALargeSelectionIsResolvedInChunks) {
  std::vector<std::string> uuids;
  // Zero padding makes text order equal number order, so the expected list can be read off
  // directly.
  for (int i = 0; i < 1200; ++i) uuids.push_back(fmt::format("u{:04}", i));
  uuids.push_back("b2");
  // Only u0000, u0400 and u0800 become real books, spreading the matches over a list of 1201
  // uuids.
  for (int i = 0; i < 1200; i += 400) add_book(uuids[i], "NULL");
  auto books = resolve_collection_books(conn_, SelectionCollection{uuids});
  ASSERT_TRUE(books) << books.error().display();
  // b2 was last in the input but comes first here, so the order must hold over the whole result
  // and not just within one chunk.
  EXPECT_EQ(*books, (std::vector<std::string>{"b2", "u0000", "u0400", "u0800"}));
}

TEST_F(BatchThemes, AtMostFourSessionsAreOpen) {
  std::vector<SessionHandle> sessions;
  for (int i = 0; i < 4; ++i) sessions.push_back(open_all());
  // Even an empty selection takes up a session, so the fifth open is refused although it holds no
  // books.
  EXPECT_EQ(registry_.open(store(), SelectionCollection{}).error().display(),
            "too many batch theme sessions");
  // Removal frees a slot but does not destroy the session while a handle is held. The old handle
  // stays readable, is marked closed, and refuses further operations.
  ASSERT_TRUE(registry_.remove(sessions[0]->id));
  EXPECT_TRUE(sessions[0]->closed);
  EXPECT_EQ(registry_.find(sessions[0]->id).error().display(), "batch theme session closed");
  EXPECT_EQ(run(*sessions[0], ResetOperation{}).error().display(), "batch theme session closed");
  // Removing an unknown id succeeds, so closing a session twice or too late need not be handled as
  // an error.
  EXPECT_TRUE(registry_.remove("never-opened"));
  EXPECT_TRUE(registry_.open(store(), SelectionCollection{}));
  EXPECT_EQ(*registry_.find(sessions[1]->id), sessions[1]);
}

TEST_F(BatchThemes, ASavedSessionGivesEveryBookTheTheme) {
  auto session = open_all();
  auto set = run(*session, SetEntryOperation{"theme_mode", "dark"});
  ASSERT_TRUE(set) << set.error().display();
  EXPECT_EQ(set->changed_count, 3u);
  // The change batch names books whose stored theme changed, so it stays empty while an operation
  // touches the draft alone.
  EXPECT_TRUE(set->changes.reader_theme_book_uuids.empty());
  EXPECT_EQ(stored_rows(), "");  // only the draft changed
  EXPECT_TRUE(view(*session)->has_changes);

  auto saved = run(*session, SaveOperation{}, 77);
  ASSERT_TRUE(saved) << saved.error().display();
  EXPECT_EQ(saved->changed_count, 3u);
  EXPECT_EQ(saved->changes.reader_theme_book_uuids, (std::vector<std::string>{"b1", "b2", "b3"}));
  const std::string document = R"({"schemaVersion":2,"entries":{"theme_mode":"dark"}})";
  // The flag is 0 in each row although the books followed the global theme before: setting an
  // entry also stops them following.
  EXPECT_EQ(stored_rows(), "b1:0:" + document + " b2:0:" + document + " b3:0:" + document);
  EXPECT_EQ(integer("SELECT count(*) FROM book_reader_themes WHERE updated_at = 77"), 3);
  auto after = view(*session);
  ASSERT_TRUE(after);
  // After the save the draft and the stored rows agree again, which is what clears has_changes on
  // the same, still open session.
  EXPECT_FALSE(after->has_changes);
  EXPECT_EQ(after->entries["theme_mode"].state, "uniform");
  EXPECT_EQ(after->entries["theme_mode"].value, "dark");
  EXPECT_EQ(after->display_theme.theme_mode, "dark");
  EXPECT_EQ(after->follows_global, false);

  // A second save writes nothing; a reset then a save deletes the rows.
  auto again = run(*session, SaveOperation{}, 78);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->changed_count, 0u);
  EXPECT_TRUE(again->changes.reader_theme_book_uuids.empty());
  // Reset empties the draft only. The next save carries that to the table by deleting the three
  // rows, and it reports all three books as changed.
  ASSERT_TRUE(run(*session, ResetOperation{}));
  auto cleared = run(*session, SaveOperation{});
  ASSERT_TRUE(cleared);
  EXPECT_EQ(cleared->changes.reader_theme_book_uuids.size(), 3u);
  EXPECT_EQ(stored_rows(), "");
}

TEST_F(BatchThemes, FollowingAndResettingCountOnlyRealChanges) {
  auto session = open_all();
  struct Step {
    BatchReaderThemeOperation operation;
    uint64_t changed;
  };
  // The steps share one session, so each count depends on the step before. Books start without
  // rows and already follow, hence 0 twice. After false and then true the books follow again, yet
  // the final reset still counts 3, because a draft row that follows is not the same as having no
  // row.
  const Step steps[] = {
      {SetFollowsGlobalOperation{true}, 0},  {ResetOperation{}, 0},
      {SetFollowsGlobalOperation{false}, 3}, {SetFollowsGlobalOperation{false}, 0},
      {SetFollowsGlobalOperation{true}, 3},  {ResetOperation{}, 3},
  };
  for (const auto& step : steps) {
    auto result = run(*session, step.operation);
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_EQ(result->changed_count, step.changed) << ::bq::json::write(step.operation);
  }
  // The reset above removed the draft rows, so this creates them afresh, with no entries and the
  // flag off.
  ASSERT_TRUE(run(*session, SetFollowsGlobalOperation{false}));
  const auto draft = batch_theme_draft_snapshot(*session);
  EXPECT_EQ(draft->rows[0].overrides_json, kEmptyDocument);
  EXPECT_FALSE(draft->rows[0].follows_global);
}

TEST_F(BatchThemes, SetEntryOnAFollowingBookKeepsOnlyTheNewEntry) {
  // The book follows the global theme but still has a dark entry stored from an earlier time.
  exec(
      "INSERT INTO book_reader_themes(book_uuid, follows_global, overrides_json, updated_at) "
      R"(VALUES ('b1', 1, '{"schemaVersion":2,"entries":{"theme_mode":"dark"}}', 1))");
  auto session = open(SelectionCollection{{"b1"}});
  auto result = run(*session, SetEntryOperation{"typography.font_scale", 120});
  ASSERT_TRUE(result) << result.error().display();
  const auto draft = batch_theme_draft_snapshot(*session);
  // theme_mode is gone: entries that were hidden while the book followed do not come back when a
  // new one is set. The integer 120 is written as 120.0.
  EXPECT_EQ(draft->rows[0].overrides_json,
            R"({"schemaVersion":2,"entries":{"typography.font_scale":120.0}})");
  // Stored entries of a following book do not appear in the view.
  auto session2 = open(SelectionCollection{{"b1"}});
  // The first session never saved, so this one loads the original row with its dark entry, and the
  // entry is still left out.
  EXPECT_TRUE(view(*session2)->override_entry_ids.empty());
}

TEST_F(BatchThemes, BadEntriesFailBeforeAnyRowChanges) {
  // With no books there is no row on which to try the entry, so this shows that the id is checked
  // even for an empty session.
  auto empty = open(SelectionCollection{});
  EXPECT_EQ(run(*empty, SetEntryOperation{"no.such.entry", 1}).error().display(),
            "unknown book reader theme entry: no.such.entry");
  auto session = open_all();
  // 17 is the wrong type for theme_mode. The operation must fail as a whole and leave none of the
  // three draft rows altered.
  EXPECT_FALSE(run(*session, SetEntryOperation{"theme_mode", 17}));
  EXPECT_FALSE(view(*session)->has_changes);
}

TEST_F(BatchThemes, AnOutdatedSnapshotIsReportedStale) {
  auto session = open_all();
  // Dereferenced into a separate value, so that it keeps the old state when the next operation
  // changes the draft.
  const auto before = *batch_theme_draft_snapshot(*session);
  ASSERT_TRUE(run(*session, SetFollowsGlobalOperation{false}));
  // Calls the operation directly because run always takes a new snapshot. A stale snapshot is
  // reported as a successful result holding nothing, which differs from an error.
  auto stale =
      apply_batch_theme_operation(store(), *session, before, {}, ResetOperation{}, 1, "/x");
  ASSERT_TRUE(stale) << stale.error().display();
  EXPECT_FALSE(stale->has_value());
}

TEST_F(BatchThemes, TheViewSummarisesTheBooks) {
  auto empty = open(SelectionCollection{});
  auto none = view(*empty);
  ASSERT_TRUE(none) << none.error().display();
  EXPECT_EQ(none->book_count, 0u);
  EXPECT_FALSE(none->follows_global);
  // The entries are listed even when there are no books, each in the state empty and without a
  // value.
  EXPECT_EQ(none->entries.size(), 40u);
  for (const auto& [id, entry] : none->entries) {
    EXPECT_EQ(entry.state, "empty") << id;
    EXPECT_FALSE(entry.value) << id;
  }
  EXPECT_EQ(none->display_theme, none->global_theme);

  auto session = open_all();
  auto all_following = view(*session);
  ASSERT_TRUE(all_following);
  EXPECT_EQ(all_following->follows_global, true);
  EXPECT_EQ(all_following->entries["theme_mode"].state, "uniform");

  // b2 now has its own font scale of 140 while b1 and b3 follow the global theme. A new session is
  // opened below to load this row.
  exec(
      "INSERT INTO book_reader_themes(book_uuid, follows_global, overrides_json, updated_at) "
      R"(VALUES ('b2', 0, '{"schemaVersion":2,"entries":{"typography.font_scale":140}}', 1))");
  auto mixed_session = open_all();
  auto mixed = view(*mixed_session);
  ASSERT_TRUE(mixed);
  EXPECT_FALSE(mixed->follows_global);
  EXPECT_EQ(mixed->entries["typography.font_scale"].state, "mixed");
  // One book overriding an entry is enough for its id to be listed; the others need not have it.
  EXPECT_EQ(mixed->override_entry_ids, std::vector<std::string>{"typography.font_scale"});
  const std::string json = ::bq::json::write(*mixed);
  // A mixed entry is written without a value key, since the books share no single value.
  EXPECT_NE(json.find(R"("typography.font_scale":{"state":"mixed"})"), std::string::npos);
  EXPECT_TRUE(json.starts_with(R"({"sessionId":")" + mixed_session->id + R"(","bookCount":3,)"));
  EXPECT_TRUE(json.ends_with(R"("changedCount":0,"skippedCount":0,"hasChanges":false})")) << json;
}

TEST_F(BatchThemes, SavesRefuseToOverwriteOtherChanges) {
  // Both sessions load the same stored state, and their drafts are independent of each other until
  // one of them saves.
  auto first = open_all();
  auto second = open_all();
  ASSERT_TRUE(run(*first, SetEntryOperation{"theme_mode", "dark"}));
  ASSERT_TRUE(run(*second, SetEntryOperation{"theme_mode", "light"}));
  ASSERT_TRUE(run(*first, SaveOperation{}));
  // The first save changed rows that the second session had loaded, so writing now would replace
  // dark with light unseen.
  EXPECT_EQ(run(*second, SaveOperation{}).error().display(),
            "book theme changed while editing; reopen batch theme");
  EXPECT_TRUE(view(*second)->has_changes);  // the failed save kept the draft

  auto third = open_all();
  domain::ReaderTheme global = *settings::load_reader_theme(store());
  global.typography.font_scale = 130;
  ASSERT_TRUE(settings::update_reader_theme_value(store(), global, 9));
  // The third session made no edits of its own, yet its save is refused as well, because the
  // global theme it opened with has changed.
  EXPECT_EQ(run(*third, SaveOperation{}).error().display(),
            "global theme changed while editing; reopen batch theme");
}

TEST_F(BatchThemes, ABookDeletedAfterOpeningIsSkipped) {
  auto session = open_all();
  ASSERT_TRUE(run(*session, SetEntryOperation{"theme_mode", "dark"}));
  // The edit already sits in the draft for b2 when the book goes away, so the save has to cope
  // with a draft row that has no book.
  exec("DELETE FROM books WHERE uuid = 'b2'");
  auto saved = run(*session, SaveOperation{});
  ASSERT_TRUE(saved) << saved.error().display();
  EXPECT_EQ(saved->changes.reader_theme_book_uuids, (std::vector<std::string>{"b1", "b3"}));
  // The snapshot drops the deleted book, while the session keeps the list of uuids it was opened
  // with.
  EXPECT_EQ(saved->snapshot.rows.size(), 2u);
  EXPECT_EQ(session->book_uuids.size(), 3u);
}

TEST_F(BatchThemes, PickedBackgroundsThatNothingUsesAreDeleted) {
  // The process id keeps test runs at the same time apart, and remove_all clears what an earlier
  // run with the same id may have left.
  const auto dir =
      std::filesystem::temp_directory_path() / ("bq-batch-bg-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir / "ReaderThemeAssets");
  auto asset = [&](const std::string& name) { return dir / "ReaderThemeAssets" / name; };
  for (const char* name : {"a.png", "b.png", "kept.png"}) std::ofstream(asset(name)) << "x";
  auto background = [](const std::string& name) {
    return nlohmann::json{{"kind", "image"},
                          {"texturePreset", nullptr},
                          {"image", {{"id", "id-" + name}, {"storedFilename", name}}}};
  };
  // A stored theme of a book outside the session uses kept.png.
  add_book("b9", "NULL");
  // The entry id x is arbitrary. What matters is that the filename occurs in the stored overrides
  // of a book this session does not cover.
  exec(
      "INSERT INTO book_reader_themes(book_uuid, follows_global, overrides_json, updated_at) "
      R"(VALUES ('b9', 0, '{"schemaVersion":2,"entries":{"x":"kept.png"}}', 1))");
  auto session = open_all();
  // An ASSERT in a lambda leaves only the lambda, so the test body goes on after a failure here.
  const auto set = [&](const std::string& name) {
    auto result =
        run(*session, SetEntryOperation{"appearances.light.background", background(name)}, 50, dir);
    ASSERT_TRUE(result) << result.error().display();
  };
  set("a.png");
  EXPECT_TRUE(std::filesystem::exists(asset("a.png")));  // the draft uses it
  set("b.png");
  EXPECT_FALSE(std::filesystem::exists(asset("a.png")));  // replaced: nothing uses it
  EXPECT_TRUE(std::filesystem::exists(asset("b.png")));
  set("kept.png");
  // The draft now uses kept.png, so this reset drops its last use in the session. The file
  // survives only because of the row for b9.
  ASSERT_TRUE(run(*session, ResetOperation{}, 50, dir));
  EXPECT_FALSE(std::filesystem::exists(asset("b.png")));
  EXPECT_TRUE(std::filesystem::exists(asset("kept.png")));  // stored data owns it
  // A filename with a directory part is refused before it can enter the draft.
  EXPECT_EQ(run(*session, SetEntryOperation{"appearances.light.background", background("../x.png")},
                50, dir)
                .error()
                .display(),
            "invalid theme image filename");
  EXPECT_FALSE(view(*session)->has_changes);  // the refused entry changed nothing
  std::filesystem::remove_all(dir);
}

TEST_F(BatchThemes, OperationJsonIsStrict) {
  using Op = BatchReaderThemeOperation;
  // An explicit null counts as a value, whereas leaving the value key out is refused in the list
  // below.
  EXPECT_TRUE(::bq::json::read_text<Op>(R"({"kind":"setEntry","entryId":"a","value":null})"));
  EXPECT_TRUE(::bq::json::read_text<Op>(R"({"kind":"save"})"));
  // In order: no kind, an extra key, a missing value, a string where a boolean is needed, and an
  // unknown kind.
  for (const char* bad :
       {"{}", R"({"kind":"setEntry","entryId":"a","value":1,"extra":2})",
        R"({"kind":"setEntry","entryId":"a"})",
        R"({"kind":"setFollowsGlobal","followsGlobal":"yes"})", R"({"kind":"undo"})"}) {
    EXPECT_FALSE(::bq::json::read_text<Op>(bad)) << bad;
  }
}

}  // namespace
}  // namespace bq::book_themes
