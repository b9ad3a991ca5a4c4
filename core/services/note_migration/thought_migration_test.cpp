// Two editions made by pandoc at test time from the same text, the second
// with one chapter rewritten and a preface before the first. Skipped when
// pandoc is not installed.
#include "core/services/note_migration/thought_migration.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "core/library/notes/notes_test_support.h"
#include "core/utils/text.h"

extern char** environ;

namespace bq::note_migration {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kFirstEdition =
    "% The Keeper\n\n"
    "# One\n\nThe keeper climbed the stairs. He lit the lamp at dusk.\n\nThe sea was calm.\n\n"
    "# Two\n\nThe storm came at night. The boats stayed in the harbour.\n\n"
    "# Three\n\nMorning came slowly. He lit the lamp at dusk. Gulls cried.\n";
constexpr std::string_view kSecondEdition =
    "% The Keeper\n\n"
    "# Preface\n\nA word before the story.\n\n"
    "# One\n\nThe keeper climbed the stairs. He lit the lamp at dusk.\n\nThe sea was calm.\n\n"
    "# Two\n\nA gale rose in the evening. The boats stayed in the harbour.\n\n"
    "# Three\n\nMorning came slowly. He lit the lamp at dusk. Gulls cried.\n";

bool pandoc(const fs::path& markdown, const fs::path& epub) {
  std::string program = "pandoc";
  std::string in = markdown.string();
  std::string out = "--output=" + epub.string();
  std::vector<char*> argv = {program.data(), in.data(), out.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, "pandoc", nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string u8(std::u32string_view text) {
  std::string out;
  for (char32_t c : text) append_utf8(out, c);
  return out;
}

// The text at the start of a CFI, as long as `length` characters.
std::string text_at(const MigrationPublication& publication, const std::string& cfi,
                    size_t length) {
  const auto point = read_cfi_start(cfi);
  if (!point) return "no point";
  for (const auto& section : publication.sections) {
    if (section.spine_step != point->spine_step || !section.chapter) continue;
    const auto index = chapter_index_of(*section.chapter, *point);
    if (!index) return "no index";
    return u8(std::u32string_view(section.chapter->text).substr(*index, length));
  }
  return "no section";
}

class ThoughtMigrationTest : public library::notes::test_support::NotesTest {
 protected:
  void SetUp() override {
    NotesTest::SetUp();
    app_dir_ = fs::path(::testing::TempDir()) / "migration";
    fs::create_directories(app_dir_ / "books");
    for (const auto& [name, text] :
         {std::pair{"first", kFirstEdition}, std::pair{"second", kSecondEdition}}) {
      const fs::path markdown = app_dir_ / (std::string(name) + ".md");
      std::ofstream(markdown) << text;
      if (!pandoc(markdown, app_dir_ / "books" / (std::string(name) + ".epub")))
        GTEST_SKIP() << "pandoc is not installed";
    }
    add_book("first", "The Keeper", 1);
    add_book("second", "The Keeper, second edition", 2);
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
    for (const auto& section : first_.sections) {
      if (section.chapter_label != label || !section.chapter) continue;
      std::u32string needle;
      for (size_t i = 0; i < text.size();) {
        const Utf8Unit unit = decode_utf8_at(text, i);
        i += unit.length;
        needle.push_back(unit.code_point);
      }
      const size_t at = section.chapter->text.find(needle);
      if (at == std::u32string::npos) break;
      return chapter_range_cfi(*section.chapter, section.cfi_prefix, at, at + needle.size())
          .value_or("");
    }
    ADD_FAILURE() << "no " << text << " in " << label;
    return "";
  }

  void highlight(std::string_view uuid, std::string_view label, std::string_view text,
                 int64_t created_at) {
    add_highlight(uuid, "first", cfi_in_first(label, text), created_at);
    auto stmt = conn_.prepare("UPDATE book_highlights SET text = ?2 WHERE uuid = ?1");
    ASSERT_TRUE(stmt);
    stmt->bind_all(uuid, text);
    ASSERT_TRUE(stmt->run());
  }

  Result<MigrationOutcome> migrate() {
    auto plan = BQ_TRY(prepare_thought_migration(conn_, "first", "second"));
    match_migrated_anchors(plan, app_dir_);
    return migrate_book_thoughts(conn_, plan, 5000);
  }

  fs::path app_dir_;
  MigrationPublication first_;
  MigrationPublication second_;
};

TEST_F(ThoughtMigrationTest, ThoughtsFollowTheTextToTheSecondEditionOnce) {
  highlight("h-lamp", "One", "He lit the lamp at dusk.", 10);
  highlight("h-storm", "Two", "The storm came at night.", 20);
  highlight("h-boats", "Two", "The boats stayed in the harbour.", 30);
  highlight("h-sea", "One", "The sea was calm.", 40);
  insert_note("n1", 50, "first",
              "<div>Calm before the storm.</div><div data-note-block-id=\"e1\" "
              "data-note-block-type=\"book_excerpt\"></div>");
  insert_block(
      "e1", "n1", "book_excerpt",
      library::notes::test_support::excerpt_payload(
          "first", "h-sea", cfi_in_first("One", "The sea was calm."), "The sea was calm."));

  auto first_run = migrate();
  ASSERT_TRUE(first_run) << first_run.error().display();
  EXPECT_EQ(first_run->copied, 3u);
  EXPECT_EQ(first_run->already_present, 0u);
  EXPECT_EQ(first_run->failures,
            (std::vector<MigrationFailure>{{"highlight", "h-storm", "not_found"}}));

  // Every copied anchor points at the same sentence in the second edition,
  // the lamp in chapter One although chapter Three holds the same words.
  const struct {
    std::string text;
    std::string chapter;
  } expected[] = {{"He lit the lamp at dusk.", "One"},
                  {"The boats stayed in the harbour.", "Two"},
                  {"The sea was calm.", "One"}};
  for (const auto& e : expected) {
    auto stmt = conn_.prepare(
        "SELECT cfi_range, chapter_label FROM book_highlights WHERE book_uuid = 'second' AND "
        "text = ?1 AND deleted_at IS NULL");
    ASSERT_TRUE(stmt);
    stmt->bind_all(e.text);
    ASSERT_TRUE(stmt->step().value_or(false)) << e.text;
    const std::string cfi = stmt->text(0).value();
    EXPECT_EQ(text_at(second_, cfi, e.text.size()), e.text) << cfi;
    EXPECT_EQ(stmt->text(1).value(), e.chapter);
    EXPECT_TRUE(cfi.starts_with("epubcfi(/6/")) << cfi;
  }
  const std::string payload = text(
      "SELECT payload_json FROM note_blocks b JOIN notes n ON n.uuid = b.note_uuid "
      "WHERE n.related_book_uuid = 'second'");
  const auto excerpt = nlohmann::json::parse(payload);
  EXPECT_EQ(excerpt["book_ref"]["book_uuid"], "second");
  EXPECT_EQ(text_at(second_, excerpt["cfi_range"], 17), "The sea was calm.");
  EXPECT_EQ(excerpt["highlight_uuid"],
            text("SELECT uuid FROM book_highlights WHERE book_uuid = 'second' AND text = 'The sea "
                 "was calm.'"));
  EXPECT_EQ(count("SELECT created_at FROM notes WHERE related_book_uuid = 'second'"), 50);

  auto second_run = migrate();
  ASSERT_TRUE(second_run) << second_run.error().display();
  EXPECT_EQ(second_run->copied, 0u);
  EXPECT_EQ(second_run->already_present, 3u);
  EXPECT_EQ(second_run->failures, first_run->failures);
  EXPECT_EQ(count("SELECT COUNT(*) FROM notes WHERE related_book_uuid = 'second'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM book_highlights WHERE book_uuid = 'second'"), 3);

  // A deleted copy is made again, and its receipt follows the new copy.
  exec("UPDATE notes SET deleted_at = 6000 WHERE related_book_uuid = 'second'");
  auto third_run = migrate();
  ASSERT_TRUE(third_run);
  EXPECT_EQ(third_run->copied, 1u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM idea_migration_receipts WHERE entity_kind = 'note'"), 1);
}

TEST_F(ThoughtMigrationTest, RefusalsAndUnreadableTargets) {
  EXPECT_EQ(prepare_thought_migration(conn_, "first", "first").error().display(), kSameBook);
  EXPECT_EQ(prepare_thought_migration(conn_, "nobody", "first").error().display(), kSourceNotFound);
  EXPECT_EQ(prepare_thought_migration(conn_, "first", "nobody").error().display(), kTargetNotFound);
  highlight("h-lamp", "One", "He lit the lamp at dusk.", 10);
  insert_note("n-plain", 50, "first", "<div>Only my own words.</div>");
  exec("UPDATE books SET path = 'books/missing.epub' WHERE uuid = 'second'");
  auto outcome = migrate();
  ASSERT_TRUE(outcome) << outcome.error().display();
  EXPECT_EQ(outcome->copied, 1u);
  EXPECT_EQ(outcome->failures,
            (std::vector<MigrationFailure>{{"highlight", "h-lamp", "unsupported_source"}}));
}

TEST(MigrationChapter, MapsTextToCfis) {
  const std::string xhtml =
      "<html xmlns='http://www.w3.org/1999/xhtml'><head><title>T</title></head><body>"
      "<p>Tea &amp; <em>toast</em>,\n  at   noon.</p><p>\xF0\x9F\x8C\x8A wave</p></body></html>";
  auto chapter = read_migration_chapter(xhtml);
  ASSERT_TRUE(chapter) << chapter.error().display();
  EXPECT_EQ(u8(chapter->text), "Tea & toast, at noon. \xF0\x9F\x8C\x8A wave");
  // "toast" to "noon": from the em's text into the paragraph's third text node.
  EXPECT_EQ(chapter_range_cfi(*chapter, "/6/4", 6, 20).value(), "epubcfi(/6/4!/4/2,/2/1:0,/3:13)");
  // After the wave (two UTF-16 units) "wave" starts at offset 3.
  EXPECT_EQ(chapter_range_cfi(*chapter, "/6/4", 24, 28).value(), "epubcfi(/6/4!/4/4,/1:3,/1:7)");
  const auto point = read_cfi_start("epubcfi(/6/4[ch1]!/4[body]/4,/1:3,/1:7)");
  ASSERT_TRUE(point);
  EXPECT_EQ(point->spine_step, 4u);
  EXPECT_EQ(chapter_index_of(*chapter, *point), 24u);

  const struct {
    std::string xhtml;
    std::string error;
  } refusals[] = {
      {"<html><body><p>&nbsp;</p></body></html>", "undeclared entity &nbsp;"},
      {"<html><body><p>x</b></body></html>", "end tag </b> does not match <p>"},
  };
  for (const auto& r : refusals) {
    auto refused = read_migration_chapter(r.xhtml);
    ASSERT_FALSE(refused) << r.xhtml;
    EXPECT_EQ(refused.error().display(), r.error);
  }
}

}  // namespace
}  // namespace bq::note_migration
