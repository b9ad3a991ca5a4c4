// Two editions made by pandoc at test time from the same text, the second
// with one chapter rewritten and a preface before the first. Skipped when
// pandoc is not installed.
#include "core/services/note_migration/thought_migration.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "core/library/notes/notes_test_support.h"
#include "core/utils/text.h"

// POSIX leaves environ for the program to declare. pandoc() hands it on, so the child runs with
// the test's own environment.
extern char** environ;

namespace bq::note_migration {

// GoogleTest finds this by argument-dependent lookup, so it must stand in the namespace of
// MigrationFailure; inside the unnamed namespace below it would not be found. A failed comparison
// then prints "highlight/h-storm/not_found" instead of raw bytes.
void PrintTo(const MigrationFailure& f, std::ostream* os) {
  *os << f.kind << "/" << f.uuid << "/" << f.reason;
}

namespace {

namespace fs = std::filesystem;

// Each heading becomes a chapter whose label the tests look up. "He lit the lamp at dusk." stands
// in both One and Three on purpose: the words alone cannot tell the matcher which place is meant,
// only their surroundings can.
constexpr std::string_view kFirstEdition =
    "% The Keeper\n\n"
    "# One\n\nThe keeper climbed the stairs. He lit the lamp at dusk.\n\nThe sea was calm.\n\n"
    "# Two\n\nThe storm came at night. The boats stayed in the harbour.\n\n"
    "The keeper, who had seen worse winters, kept the flame alive until dawn. At first light "
    "the fishermen came down to count their nets.\n\n"
    "Nobody slept. Nobody in the village slept that night, for the wind tore at the shutters and "
    "the rain ran down the lanes like a river in flood. The lamp held.\n\n"
    "In 1999 the old keeper retired after forty years of faithful service to the light. The "
    "town gave him a clock.\n\n"
    "# Three\n\nMorning came slowly. He lit the lamp at dusk. Gulls cried.\n";
// A preface before chapter One; in chapter Two a sentence rewritten, a comma
// dropped, a word and a mark changed in a long sentence and a year changed.
constexpr std::string_view kSecondEdition =
    "% The Keeper\n\n"
    "# Preface\n\nA word before the story.\n\n"
    "# One\n\nThe keeper climbed the stairs. He lit the lamp at dusk.\n\nThe sea was calm.\n\n"
    "# Two\n\nA gale rose in the evening. The boats stayed in the harbour.\n\n"
    "The keeper who had seen worse winters, kept the flame alive until dawn. At first light "
    "the fishermen came down to count their nets.\n\n"
    "Nobody slept. Nobody in the village slept that night, for the wind tore at the shutter and "
    "the rain ran down the lanes like a river in flood! The lamp held.\n\n"
    "In 1998 the old keeper retired after forty years of faithful service to the light. The "
    "town gave him a clock.\n\n"
    "# Three\n\nMorning came slowly. He lit the lamp at dusk. Gulls cried.\n";

// Must be word for word what the first edition says, since cfi_in searches for it. The second
// edition drops the comma after "keeper": one edit, still an approximate match.
constexpr std::string_view kKeeper =
    "The keeper, who had seen worse winters, kept the flame alive until dawn.";
// Two edits away from the second edition: "shutters" lost its last letter and the full stop became
// an exclamation mark.
constexpr std::string_view kNight =
    "Nobody in the village slept that night, for the wind tore at the shutters and the rain ran "
    "down the lanes like a river in flood.";
// Differs from the second edition by one digit, 1999 against 1998. That is no more than the edit
// in kKeeper, yet here a match is wrong, because a changed number changes what the sentence says.
constexpr std::string_view kRetired =
    "In 1999 the old keeper retired after forty years of faithful service to the light.";

// True only when pandoc ran and exited with 0. The arguments are kept in local strings because
// argv wants writable char pointers, and these must stay alive until the spawn has returned.
bool pandoc(const fs::path& markdown, const fs::path& epub) {
  std::string program = "pandoc";
  std::string in = markdown.string();
  std::string out = "--output=" + epub.string();
  std::vector<char*> argv = {program.data(), in.data(), out.data(), nullptr};
  pid_t pid = 0;
  // posix_spawnp returns the error number itself, not -1. A missing program may show up here or as
  // a child that exits with 127, depending on the system; both give false.
  if (posix_spawnp(&pid, "pandoc", nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  // The exit code has a meaning only after a normal exit, so WIFEXITED is asked before
  // WEXITSTATUS; a pandoc killed by a signal counts as failed.
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Counts code points, not bytes, because text_at cuts its passage out of a char32_t string. A
// letter of two bytes counts as one.
size_t u32_length(std::string_view text) {
  size_t n = 0;
  for (size_t i = 0; i < text.size(); i += decode_utf8_at(text, i).length) ++n;
  return n;
}

// Back to UTF-8, so that chapter text can be compared with ordinary literals and be read in a
// failure message.
std::string u8(std::u32string_view text) {
  std::string out;
  for (char32_t c : text) append_utf8(out, c);
  return out;
}

// The text at the start of a CFI, as long as `length` characters.
std::string text_at(const MigrationPublication& publication, const std::string& cfi,
                    size_t length) {
  // Each way to fail returns its own words instead of a passage, so the EXPECT_EQ of the caller
  // shows which step gave up. Only the start of the CFI is read; a wrong end is not noticed here.
  const auto point = read_cfi_start(cfi);
  if (!point) return "no point";
  for (const auto& section : publication.sections) {
    if (section.spine_step != point->spine_step || !section.chapter) continue;
    const auto index = chapter_index_of(*section.chapter, *point);
    if (!index) return "no index";
    // substr shortens a length that runs past the chapter's end, so a copy anchored too late shows
    // up as a shorter text, not as a crash.
    return u8(std::u32string_view(section.chapter->text).substr(*index, length));
  }
  return "no section";
}

class ThoughtMigrationTest : public library::notes::test_support::NotesTest {
 protected:
  // The base class goes first, because the books are added through its database. The EPUBs are
  // made anew for each test, so a file that one test appended to does not reach the next.
  void SetUp() override {
    NotesTest::SetUp();
    app_dir_ = fs::path(::testing::TempDir()) / "migration";
    fs::create_directories(app_dir_ / "books");
    for (const auto& [name, text] :
         {std::pair{"first", kFirstEdition}, std::pair{"second", kSecondEdition}}) {
      const fs::path markdown = app_dir_ / (std::string(name) + ".md");
      // The unnamed stream is destroyed at the end of this statement, which writes and closes the
      // file before pandoc opens it.
      std::ofstream(markdown) << text;
      // GTEST_SKIP returns from SetUp, and GoogleTest then leaves out the test body, which could
      // not do without the EPUBs.
      if (!pandoc(markdown, app_dir_ / "books" / (std::string(name) + ".epub")))
        GTEST_SKIP() << "pandoc is not installed";
    }
    add_book("first", "The Keeper", 1);
    add_book("second", "The Keeper, second edition", 2);
    // Paths are relative to app_dir_, so the uuids "first" and "second" must equal the file names
    // made above. Books that a test adds later are not touched by this.
    exec("UPDATE books SET path = 'books/' || uuid || '.epub'");
    auto first = parse_migration_publication(app_dir_ / "books/first.epub");
    ASSERT_TRUE(first) << first.error().display();
    first_ = std::move(*first);
    auto second = parse_migration_publication(app_dir_ / "books/second.epub");
    ASSERT_TRUE(second) << second.error().display();
    second_ = std::move(*second);
  }

  // The CFI of the first place of `text` in the chapter with `label`.
  std::string cfi_in_first(std::string_view label, std::string_view text) {
    return cfi_in(first_, label, text);
  }
  // Takes the publication as an argument so that a test can also place a highlight in the second
  // edition. A chapter is chosen by the label at its first character, which keeps the lamp of One
  // apart from the lamp of Three.
  static std::string cfi_in(const MigrationPublication& publication, std::string_view label,
                            std::string_view text) {
    for (const auto& section : publication.sections) {
      if (!section.chapter || label_at(section.labels, *section.chapter, 0) != label) continue;
      // The chapter text is held in code points, so the needle is decoded too; the position found
      // can then go straight into chapter_range_cfi as a half-open range.
      std::u32string needle;
      for (size_t i = 0; i < text.size();) {
        const Utf8Unit unit = decode_utf8_at(text, i);
        i += unit.length;
        needle.push_back(unit.code_point);
      }
      const size_t at = section.chapter->text.find(needle);
      // The label has already picked the chapter, so a text missing from it is a mistake in the
      // test and is reported below instead of being looked for elsewhere.
      if (at == std::u32string::npos) break;
      return chapter_range_cfi(*section.chapter, section.cfi_prefix, at, at + needle.size())
          .value_or("");
    }
    // The ASSERT macros return nothing and so cannot be used in a function with a result;
    // ADD_FAILURE marks the test failed and lets it go on.
    ADD_FAILURE() << "no " << text << " in " << label;
    return "";
  }

  // Sets the row's text to the passage as well, because text and CFI range both belong to the key
  // by which anchors are looked up. created_at matters too: highlights are taken oldest first,
  // which fixes the order of the expected failures.
  void highlight(std::string_view uuid, std::string_view label, std::string_view text,
                 int64_t created_at) {
    add_highlight(uuid, "first", cfi_in_first(label, text), created_at);
    auto stmt = conn_.prepare("UPDATE book_highlights SET text = ?2 WHERE uuid = ?1");
    ASSERT_TRUE(stmt);
    stmt->bind_all(uuid, text);
    ASSERT_TRUE(stmt->run());
  }

  // Runs the three steps in the order they depend on each other: snapshot, matching, transaction.
  // Every call makes a new plan, so a repeated run sees what the last one wrote. The time is 5000
  // in each run, and the tests look for it in updated_at. Tests that change something between the
  // steps call them one by one.
  Result<MigrationOutcome> migrate() {
    auto plan = BQ_TRY(prepare_thought_migration(conn_, "first", "second"));
    match_migrated_anchors(plan, app_dir_);
    return migrate_book_thoughts(conn_, plan, 5000);
  }

  fs::path app_dir_;
  // Parsed once in SetUp and used to build CFIs and read them back; later changes to the files do
  // not show here.
  MigrationPublication first_;
  MigrationPublication second_;
};

TEST_F(ThoughtMigrationTest, ThoughtsFollowTheTextToTheSecondEditionOnce) {
  highlight("h-lamp", "One", "He lit the lamp at dusk.", 10);
  highlight("h-storm", "Two", "The storm came at night.", 20);
  highlight("h-boats", "Two", "The boats stayed in the harbour.", 30);
  highlight("h-sea", "One", "The sea was calm.", 40);
  highlight("h-keeper", "Two", kKeeper, 41);
  highlight("h-night", "Two", kNight, 42);
  highlight("h-retired", "Two", kRetired, 43);
  // Three placeholders: e1 in single quotes and a1 in double quotes, so both ways of quoting must
  // be recognised, and "other", for which no block exists.
  insert_note(
      "n1", 50, "first",
      "<div>Calm before the storm.</div><div data-note-block-id='e1' "
      "data-note-block-type=\"book_excerpt\"></div><div data-note-block-id=\"a1\" "
      "data-note-block-type=\"ai_response\"></div><div data-note-block-id=\"other\"></div>");
  // The excerpt quotes h-sea, which therefore does not stand on its own: it travels with the note
  // and is not counted apart from it.
  insert_block(
      "e1", "n1", "book_excerpt",
      library::notes::test_support::excerpt_payload(
          "first", "h-sea", cfi_in_first("One", "The sea was calm."), "The sea was calm."));
  // The answer's text must reach the copy, but generation_uuid and stream_id belong to the run
  // that produced it and are expected to be null there.
  insert_block("a1", "n1", "ai_response",
               R"({"answer_markdown":"Calm.","generation_uuid":"g1","status":"completed",)"
               R"("stream_id":"s1"})",
               1);

  auto first_run = migrate();
  ASSERT_TRUE(first_run) << first_run.error().display();
  // Four standalone highlights and the note. Of the seven highlights two fail, and h-sea comes
  // along with its note, so the second book holds five highlights afterwards although only four
  // were counted.
  EXPECT_EQ(first_run->copied, 5u);
  EXPECT_EQ(first_run->already_present, 0u);
  // A rewritten sentence is not found; a year changed with an otherwise
  // equal sentence is never taken for an approximate match.
  EXPECT_EQ(first_run->failures,
            (std::vector<MigrationFailure>{{"highlight", "h-storm", "not_found"},
                                           {"highlight", "h-retired", "not_found"}}));

  // Each copy stands on its sentence as the second edition words it: the
  // lamp in chapter One although chapter Three holds the same words, the
  // long sentences through one and two edits.
  const struct {
    std::string uuid;
    std::string text;
    std::string chapter;
    std::string match_kind;
  } expected[] = {
      {"h-lamp", "He lit the lamp at dusk.", "One", "exact"},
      {"h-boats", "The boats stayed in the harbour.", "Two", "exact"},
      {"h-keeper", "The keeper who had seen worse winters, kept the flame alive until dawn.", "Two",
       "approximate"},
      {"h-night",
       "Nobody in the village slept that night, for the wind tore at the shutter and the rain ran "
       "down the lanes like a river in flood!",
       "Two", "approximate"},
  };
  // The receipt leads from the source highlight to its copy, so this also proves that the receipt
  // names a live highlight of the second book.
  for (const auto& e : expected) {
    auto stmt = conn_.prepare(
        "SELECT cfi_range, chapter_label, locator_json, created_at, source_type FROM "
        "book_highlights h JOIN idea_migration_receipts r ON r.target_entity_uuid = h.uuid "
        "WHERE r.source_entity_uuid = ?1 AND h.book_uuid = 'second' AND h.deleted_at IS NULL");
    ASSERT_TRUE(stmt);
    stmt->bind_all(e.uuid);
    ASSERT_TRUE(stmt->step().value_or(false)) << e.uuid;
    const std::string cfi = stmt->text(0).value();
    // Reads the passage back through the copy's CFI in the second edition, which tests the anchor
    // itself and not just the text stored beside it.
    EXPECT_EQ(text_at(second_, cfi, u32_length(e.text)), e.text) << cfi;
    EXPECT_EQ(stmt->text(1).value(), e.chapter) << e.uuid;
    const auto locator = nlohmann::json::parse(stmt->text(2).value());
    EXPECT_EQ(locator["idea_migration"]["match_kind"], e.match_kind) << e.uuid;
    EXPECT_EQ(locator["idea_migration"]["source_entity_uuid"], e.uuid);
    // The locator holds the wording of the second edition, not that of the source: for h-keeper
    // the text without the comma.
    EXPECT_EQ(locator["selection_text"], e.text);
    EXPECT_EQ(locator["cfi_range"], cfi);
    EXPECT_TRUE(cfi.starts_with("epubcfi(/6/")) << cfi;
    // A copy keeps the creation time of its source, not the time of the migration.
    EXPECT_EQ(
        stmt->integer(3).value(),
        count(fmt::format("SELECT created_at FROM book_highlights WHERE uuid = '{}'", e.uuid)));
    EXPECT_EQ(stmt->text(4).value(), "reader");
  }

  const std::string content = text("SELECT content FROM notes WHERE related_book_uuid = 'second'");
  // Expects one live answer to the query: the second book has a single note, with one block of
  // each type.
  const auto blocks = [&](std::string_view type) {
    return nlohmann::json::parse(
        text(fmt::format("SELECT payload_json FROM note_blocks b JOIN notes n ON n.uuid = "
                         "b.note_uuid WHERE n.related_book_uuid = 'second' AND b.block_type = '{}'",
                         type)));
  };
  const auto excerpt = blocks("book_excerpt");
  EXPECT_EQ(excerpt["book_ref"]["book_uuid"], "second");
  EXPECT_EQ(excerpt["chapter_label"], "One");
  EXPECT_EQ(excerpt["migration_origin"]["block_uuid"], "e1");
  // 17 is the length of "The sea was calm." in characters.
  EXPECT_EQ(text_at(second_, excerpt["cfi_range"], 17), "The sea was calm.");
  // The copied excerpt must point to the copy of h-sea; the old uuid would tie it to a highlight
  // of the other book.
  EXPECT_EQ(excerpt["highlight_uuid"],
            text("SELECT uuid FROM book_highlights WHERE book_uuid = 'second' AND text = 'The sea "
                 "was calm.'"));
  // The placeholders name the new blocks; the one naming no block stays.
  EXPECT_EQ(content.find("'e1'"), std::string::npos);
  EXPECT_NE(content.find("data-note-block-id=\"other\""), std::string::npos);
  // The copied excerpt's new uuid must occur in the note's content. The content goes into the SQL
  // between single quotes, so words added to n1 must not bring an apostrophe with them.
  EXPECT_EQ(count(fmt::format("SELECT instr('{}', block_uuid) > 0 FROM note_blocks WHERE "
                              "block_type = 'book_excerpt' AND note_uuid != 'n1'",
                              content)),
            1);
  const auto answer = blocks("ai_response");
  EXPECT_EQ(answer["answer_markdown"], "Calm.");
  EXPECT_TRUE(answer["generation_uuid"].is_null());
  EXPECT_TRUE(answer["stream_id"].is_null());
  EXPECT_EQ(count("SELECT created_at FROM notes WHERE related_book_uuid = 'second'"), 50);
  EXPECT_TRUE(first_run->changes.ai_profile_changed);
  // Five highlights were written, yet the book is named once.
  EXPECT_EQ(first_run->changes.highlight_book_uuids, std::vector<std::string>{"second"});
  // One intent for the copied highlights, one for the note.
  EXPECT_EQ(count("SELECT COUNT(*) FROM cloud_sync_intents WHERE coalesce_key = "
                  "'structured:second' AND reason = 'structured_push'"),
            1);
  EXPECT_GE(count("SELECT COUNT(*) FROM user_profile_evidence WHERE source_id LIKE "
                  "'highlight:reader:second:%' AND active = 1"),
            5);
  // Evidence of the source note n1 is left out, so what remains can only come from the copy.
  EXPECT_GE(count("SELECT COUNT(*) FROM user_profile_evidence WHERE source_id LIKE 'note:%' AND "
                  "source_id NOT LIKE 'note:n1:%'"),
            1);

  // Run again: nothing is copied, everything is said to be there already.
  auto second_run = migrate();
  ASSERT_TRUE(second_run) << second_run.error().display();
  EXPECT_EQ(second_run->copied, 0u);
  EXPECT_EQ(second_run->already_present, 5u);
  // Failures leave no receipt, so they are tried and reported again on every run.
  EXPECT_EQ(second_run->failures, first_run->failures);
  EXPECT_TRUE(second_run->changed_note_uuids.empty());
  EXPECT_TRUE(second_run->changes.highlight_book_uuids.empty());

  // Without receipts the copies are still recognised: the note by its
  // identity, the highlights by their ranges.
  exec("DELETE FROM idea_migration_receipts");
  auto without_receipts = migrate();
  ASSERT_TRUE(without_receipts) << without_receipts.error().display();
  EXPECT_EQ(without_receipts->copied, 0u);
  EXPECT_EQ(without_receipts->already_present, 5u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM notes WHERE related_book_uuid = 'second'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM book_highlights WHERE book_uuid = 'second'"), 5);
  // Copies recognised without a receipt get one again: four for the highlights and one for the
  // note.
  EXPECT_EQ(count("SELECT COUNT(*) FROM idea_migration_receipts"), 5);

  // Labels missing from the copies are filled in on the next run; a label
  // there stays.
  exec(
      "UPDATE book_highlights SET chapter_label = '  ' WHERE book_uuid = 'second' AND text = "
      "'He lit the lamp at dusk.'");
  // A label the reader set must survive, while the one made of blanks above counts as missing.
  exec(
      "UPDATE book_highlights SET chapter_label = 'Mine' WHERE book_uuid = 'second' AND text = "
      "'The boats stayed in the harbour.'");
  exec(
      "UPDATE note_blocks SET payload_json = json_set(payload_json, '$.chapter_label', null, "
      "'$.locator_label', 'kept') WHERE block_type = 'book_excerpt' AND note_uuid != 'n1'");
  // Kept from before the run. Every run uses 5000 as its time, so the check for 5000 below proves
  // something only together with the check that the value was different here.
  const int64_t note_updated = count("SELECT updated_at FROM notes WHERE uuid != 'n1'");
  auto labelled = migrate();
  ASSERT_TRUE(labelled) << labelled.error().display();
  EXPECT_EQ(labelled->copied, 0u);
  // Filling in a label changes the note and so puts it up for the search index, but it does not
  // count as copied.
  EXPECT_EQ(labelled->changed_note_uuids.size(), 1u);
  // The label stands in the column and again inside the locator, and both have to be filled in.
  EXPECT_EQ(text("SELECT chapter_label || '/' || json_extract(locator_json, '$.chapter_label') "
                 "FROM book_highlights WHERE book_uuid = 'second' AND text = 'He lit the lamp at "
                 "dusk.'"),
            "One/One");
  EXPECT_EQ(text("SELECT chapter_label FROM book_highlights WHERE book_uuid = 'second' AND text = "
                 "'The boats stayed in the harbour.'"),
            "Mine");
  const auto relabelled = blocks("book_excerpt");
  EXPECT_EQ(relabelled["chapter_label"], "One");
  EXPECT_EQ(relabelled["locator_label"], "kept");
  EXPECT_EQ(count("SELECT updated_at FROM notes WHERE uuid != 'n1'"), 5000);
  EXPECT_NE(note_updated, 5000);

  // A deleted copy is made again, and its receipt follows the new copy.
  exec("UPDATE notes SET deleted_at = 6000 WHERE related_book_uuid = 'second'");
  // The receipt still exists, but its target is deleted and so no longer valid. Only the note is
  // copied again; the highlights are still in place.
  auto third_run = migrate();
  ASSERT_TRUE(third_run);
  EXPECT_EQ(third_run->copied, 1u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM idea_migration_receipts WHERE entity_kind = 'note' AND "
                  "target_entity_uuid IN (SELECT uuid FROM notes WHERE deleted_at IS NULL)"),
            1);
}

TEST_F(ThoughtMigrationTest, RefusalsAndUnreadableTargets) {
  // These refusals come from the preparation, before any book file is opened.
  EXPECT_EQ(prepare_thought_migration(conn_, "first", "first").error().display(), kSameBook);
  EXPECT_EQ(prepare_thought_migration(conn_, "nobody", "first").error().display(), kSourceNotFound);
  EXPECT_EQ(prepare_thought_migration(conn_, "first", "nobody").error().display(), kTargetNotFound);
  highlight("h-lamp", "One", "He lit the lamp at dusk.", 10);
  insert_note("n-plain", 50, "first", "<div>Only my own words.</div>");
  // A missing file does not stop the migration. Every anchor gets the reason "unsupported_source",
  // and a note without anchors, such as n-plain, is still copied.
  exec("UPDATE books SET path = 'books/missing.epub' WHERE uuid = 'second'");
  auto outcome = migrate();
  ASSERT_TRUE(outcome) << outcome.error().display();
  EXPECT_EQ(outcome->copied, 1u);
  EXPECT_EQ(outcome->failures,
            (std::vector<MigrationFailure>{{"highlight", "h-lamp", "unsupported_source"}}));
}

TEST_F(ThoughtMigrationTest, EachThoughtIsCheckedBeforeItIsCopied) {
  using library::notes::test_support::excerpt_payload;
  add_book("third", "Another book", 3);
  // Belongs to a third book. The note n-foreign quotes it as if it were a highlight of the first
  // one and is refused for that.
  add_highlight("h-foreign", "third", "epubcfi(/6/4!/4/2/4,/1:0,/1:3)", 5);
  highlight("h-lamp", "One", "He lit the lamp at dusk.", 10);
  highlight("h-translated", "One", "The keeper climbed the stairs.", 11);
  // The sentence is the same in both editions, so only the mark of a translation in the locator
  // can be the reason for the refusal.
  exec(
      "UPDATE book_highlights SET locator_json = '{\"translation_block_uuid\":\"t1\"}' WHERE "
      "uuid = 'h-translated'");
  // n-split names this highlight but carries the range of "Gulls cried."; the two disagree on the
  // place, hence "unresolved_location".
  highlight("h-morning", "Three", "Morning came slowly.", 12);
  highlight("h-edited", "Three", "Gulls cried.", 13);
  // The second edition already holds the boats in another colour.
  highlight("h-boats", "Two", "The boats stayed in the harbour.", 14);
  add_highlight("t-boats", "second", cfi_in(second_, "Two", "The boats stayed in the harbour."), 1,
                "red");
  const std::string sea = cfi_in_first("One", "The sea was calm.");
  const std::string gulls = cfi_in_first("Three", "Gulls cried.");
  // One note per reason for refusal; an empty reason means that the note is copied.
  const struct {
    std::string note;
    std::string type;
    std::string payload;
    std::string reason;
  } notes[] = {
      {"n-foreign", "book_excerpt", excerpt_payload("first", "h-foreign", sea, "The sea was calm."),
       "unsupported_anchor"},
      {"n-streaming", "ai_response", R"({"generation_status":"streaming"})", "changed"},
      {"n-split", "book_excerpt", excerpt_payload("first", "h-morning", gulls, "Gulls cried."),
       "unresolved_location"},
      {"n-broken", "book_excerpt", "{not json", "unsupported_anchor"},
      {"n-translation", "book_excerpt",
       excerpt_payload("first", std::nullopt, sea, "The sea was calm.",
                       R"("translation_block_uuid":"t2")"),
       "unsupported_anchor"},
      {"n-edited", "book_excerpt", excerpt_payload("first", "h-edited", gulls, "Gulls cried."),
       "changed"},
      {"n-fine", "ai_response", R"({"generation_status":"completed"})", ""},
  };
  // Rising times make the last note the newest. Notes are planned newest first, so the expected
  // failures are read from the table backwards.
  int64_t created = 100;
  for (const auto& n : notes) {
    insert_note(n.note, created++, "first");
    insert_block(n.note + "-b", n.note, n.type, n.payload);
  }
  // The steps are called one by one here, because the edit has to fall between the snapshot and
  // the transaction.
  auto plan = prepare_thought_migration(conn_, "first", "second");
  ASSERT_TRUE(plan);
  ASSERT_TRUE(match_migrated_anchors(*plan, app_dir_));
  // Edited after the snapshot: the note and the highlight it quotes.
  exec("UPDATE notes SET content = '<div>edited</div>' WHERE uuid = 'n-edited'");
  // An edited note is reported as "changed" and the rest goes on, unlike an edited book, which
  // stops the whole migration.
  auto outcome = migrate_book_thoughts(conn_, *plan, 5000);
  ASSERT_TRUE(outcome) << outcome.error().display();
  std::vector<MigrationFailure> expected;
  for (auto it = std::rbegin(notes); it != std::rend(notes); ++it) {
    if (!it->reason.empty()) expected.push_back({"note", it->note, it->reason});
  }
  // Highlights follow the notes, oldest first: h-translated at 11 comes before h-boats at 14. The
  // highlights quoted by refused notes are not reported a second time.
  expected.push_back({"highlight", "h-translated", "unsupported_anchor"});
  expected.push_back({"highlight", "h-boats", "target_conflict"});
  EXPECT_EQ(outcome->failures, expected);
  EXPECT_EQ(outcome->copied, 2u);  // n-fine and the lamp
  // The red t-boats and the copied lamp. A refused note must not leave a copied highlight behind.
  EXPECT_EQ(count("SELECT COUNT(*) FROM book_highlights WHERE book_uuid = 'second'"), 2);
}

TEST_F(ThoughtMigrationTest, ChangesBetweenMatchingAndTheTransactionStopTheMigration) {
  highlight("h-lamp", "One", "He lit the lamp at dusk.", 10);
  // Each change is undone after its case, but for the last.
  const struct {
    // An SQL statement, or the word "file" for the case that changes the EPUB on disk.
    std::string change;
    std::string undo;
    std::string error;
  } cases[] = {
      {"UPDATE books SET title = 'Renamed' WHERE uuid = 'first'",
       "UPDATE books SET title = 'The Keeper' WHERE uuid = 'first'", std::string(kBookChanged)},
      {"UPDATE books SET author = 'Someone' WHERE uuid = 'second'",
       "UPDATE books SET author = NULL WHERE uuid = 'second'", std::string(kBookChanged)},
      {"file", "", std::string(kSourceChanged)},
      {"DELETE FROM books WHERE uuid = 'second'", "", std::string(kBookGone)},
  };
  // Each case plans and matches afresh, so the file that stays changed does no harm to the next
  // one: its new fingerprint is taken. Deleting the book has to come last, since no plan could be
  // made after it.
  for (const auto& c : cases) {
    auto plan = prepare_thought_migration(conn_, "first", "second");
    ASSERT_TRUE(plan);
    ASSERT_TRUE(match_migrated_anchors(*plan, app_dir_));
    if (c.change == "file") {
      // One more byte is enough to make the fingerprint differ.
      std::ofstream(app_dir_ / "books/second.epub", std::ios::app) << " ";
    } else {
      exec(c.change);
    }
    auto outcome = migrate_book_thoughts(conn_, *plan, 5000);
    ASSERT_FALSE(outcome) << c.change;
    EXPECT_EQ(outcome.error().display(), c.error) << c.change;
    // The checks come before any write, so a stopped migration leaves no copies at all.
    EXPECT_EQ(count("SELECT COUNT(*) FROM book_highlights WHERE book_uuid = 'second'"), 0);
    if (!c.undo.empty()) exec(c.undo);
  }
}

TEST_F(ThoughtMigrationTest, ReaderSourceSettingsMatterOnlyForTextBooks) {
  const struct {
    std::string path;
    // Whether a change of the heading rules counts for this path. The ending is compared without
    // regard to case, and "books/.txt" is a name without an extension, so it passes like an EPUB.
    bool checked;
  } cases[] = {{"books/a.TXT", true}, {"books/a.md", true},    {"books/a.markdown", true},
               {"books/.txt", false}, {"books/a.epub", false}, {"books/a.pdf", false}};
  for (const auto& c : cases) {
    // Removes the rule the previous case inserted; otherwise the bundle would be captured with it
    // and the insert below would change nothing.
    exec("DELETE FROM settings WHERE key = 'import.text_heading_regex'");
    db::LibraryBook book;
    book.uuid = "first";
    book.path = c.path;
    const auto captured = reader_source::load_reader_book_bundle(conn_, book);
    ASSERT_TRUE(captured);
    EXPECT_TRUE(reader_source_settings_unchanged(*captured, conn_).value()) << c.path;
    // The value is stored as JSON, hence the double quotes inside the SQL string.
    exec("INSERT INTO settings (key, value) VALUES ('import.text_heading_regex', '\"^Part\"')");
    EXPECT_EQ(reader_source_settings_unchanged(*captured, conn_).value(), !c.checked) << c.path;
  }
}

// Puts "x" inside `depth` spans, to test the nesting limit from both sides.
std::string nested(int depth) {
  std::string open;
  std::string close;
  for (int i = 0; i < depth; ++i) {
    open += "<span>";
    close += "</span>";
  }
  return open + "x" + close;
}

TEST(MigrationChapter, KeepsOnlyTheVisibleTextOfTheBody) {
  // Paragraphs, divs and h1 set a space between texts; h5, h6 and td do not. A hidden attribute
  // works by being there, aria-hidden only when it is true. With html, body and p, 253 spans make
  // 256 levels, the deepest nesting accepted; the refusal further down has 257.
  const struct {
    std::string body;
    std::string text;
  } cases[] = {
      {"<p>Hello</p><p>World</p>", "Hello World"},
      {"<p>Hello<span hidden=''>secret</span> world</p>", "Hello world"},
      {"<p>a<b aria-hidden='true'>b</b><i aria-hidden='false'>c</i></p>", "ac"},
      {"<p>a<style>s</style><noscript>n</noscript><template>t</template>b</p>", "ab"},
      {"<h5>a</h5><h6>b</h6><td>c</td>", "abc"},
      {"<div>a</div><section><h1>b</h1></section>", "a b"},
      {"<p>" + nested(253) + "</p>", "x"},
  };
  for (const auto& c : cases) {
    // The namespace is required, as a chapter without one is refused. The title in the head must
    // not show up in the text.
    auto chapter = read_migration_chapter(
        "<html xmlns='http://www.w3.org/1999/xhtml'><head><title>T</title></head><body>" + c.body +
        "</body></html>");
    ASSERT_TRUE(chapter) << c.body << ": " << chapter.error().display();
    EXPECT_EQ(u8(chapter->text), c.text) << c.body;
  }
  // A line end of two characters counts as one in the offsets after it.
  auto chapter =
      read_migration_chapter("<html xmlns='urn:x'><body><p>a\r\nb&amp;c</p></body></html>");
  // The range 2 to 5 is "b&c". In the raw source it would run from 3 to 10, but the line end and
  // the entity count as one character each. Without a head the body is the first element, hence /2
  // and not /4.
  ASSERT_TRUE(chapter);
  EXPECT_EQ(u8(chapter->text), "a b&c");
  EXPECT_EQ(chapter_range_cfi(*chapter, "/6/2", 2, 5).value(), "epubcfi(/6/2!/2/2,/1:2,/1:5)");
}

TEST(MigrationChapter, MapsTextToCfis) {
  // The wave is one code point, but four bytes in UTF-8 and two units in UTF-16, the units CFI
  // offsets count in.
  const std::string xhtml =
      "<html xmlns='http://www.w3.org/1999/xhtml'><head><title>T</title></head><body>"
      "<p>Tea &amp; <em>toast</em>,\n  at   noon.</p><p>\xF0\x9F\x8C\x8A wave</p></body></html>";
  auto chapter = read_migration_chapter(xhtml);
  ASSERT_TRUE(chapter) << chapter.error().display();
  // Positions used below: "toast" starts at 6, "noon" ends at 20, the wave is at 22 and "wave"
  // starts at 24. CFI offsets count the source's white space before it is collapsed, so "noon"
  // ends at 13 in its own text node.
  EXPECT_EQ(u8(chapter->text), "Tea & toast, at noon. \xF0\x9F\x8C\x8A wave");
  // "toast" to "noon": from the em's text into the paragraph's third text node.
  EXPECT_EQ(chapter_range_cfi(*chapter, "/6/4", 6, 20).value(), "epubcfi(/6/4!/4/2,/2/1:0,/3:13)");
  // After the wave (two UTF-16 units) "wave" starts at offset 3.
  EXPECT_EQ(chapter_range_cfi(*chapter, "/6/4", 24, 28).value(), "epubcfi(/6/4!/4/4,/1:3,/1:7)");
  // The names in brackets are skipped over, and the start is the common path followed by the first
  // part of the range.
  const auto point = read_cfi_start("epubcfi(/6/4[ch1]!/4[body]/4,/1:3,/1:7)");
  ASSERT_TRUE(point);
  EXPECT_EQ(point->spine_step, 4u);
  // The second paragraph starts at 22; three UTF-16 units are the wave and a space, two
  // characters, which gives 24.
  EXPECT_EQ(chapter_index_of(*chapter, *point), 24u);

  // Such chapters are refused instead of being read in part, since an anchor computed from a
  // guessed structure could point to the wrong place. The first two lack a namespace as well, but
  // the broken markup is reported first.
  const struct {
    std::string xhtml;
    std::string error;
  } refusals[] = {
      {"<html><body><p>&nbsp;</p></body></html>", "undeclared entity &nbsp;"},
      {"<html><body><p>x</b></body></html>", "end tag </b> does not match <p>"},
      {"<html><body><p>x</p></body></html>", "unqualified XHTML needs HTML repair"},
      {"<html xmlns='urn:x'><head><script/></head><body/></html>",
       "scripted content needs engine range resolution"},
      {"<html xmlns='urn:x'><body><switch/></body></html>",
       "EPUB switch needs engine range resolution"},
      {"<html xmlns='urn:x'><body>" + nested(255) + "</body></html>",
       "chapter nesting exceeds migration limit"},
  };
  for (const auto& r : refusals) {
    auto refused = read_migration_chapter(r.xhtml);
    ASSERT_FALSE(refused) << r.xhtml;
    EXPECT_EQ(refused.error().display(), r.error);
  }
}

}  // namespace
}  // namespace bq::note_migration
