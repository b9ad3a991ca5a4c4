/*
 * Checks which differences the keys and digests ignore and which they must notice. Digests are
 * compared with one another rather than with fixed values, so the tests hold the rules and not a
 * particular JSON layout.
 */
#include "core/services/note_migration/migration_fingerprints.h"

#include <gtest/gtest.h>

#include "core/services/note_migration/migration_publication.h"

namespace bq::note_migration {
namespace {

TEST(MigrationRangeKey, IgnoresAssertionsAndRangeNotation) {
  // The third case is a point, so it keeps its wrapper. The last has three commas and is no range
  // of parent, start and end, so it comes back as it was.
  const std::pair<std::string, std::string> cases[] = {
      {"epubcfi(/6/4!/4/2,/1:3,/1:9)", "/6/4!/4/2/1:3|/6/4!/4/2/1:9"},
      {"epubcfi(/6/4[chap1]!/4/2,/1:3,/1:9)", "/6/4!/4/2/1:3|/6/4!/4/2/1:9"},
      {"epubcfi(/6/4[c]!/4/2/1:3)", "epubcfi(/6/4!/4/2/1:3)"},
      {"epubcfi(/6/4!/4,/2/1:0,/4/1:2,x)", "epubcfi(/6/4!/4,/2/1:0,/4/1:2,x)"},
  };
  for (const auto& [cfi, key] : cases) EXPECT_EQ(cfi_range_key(cfi), key) << cfi;
  EXPECT_EQ(strip_cfi_assertions("/4[chap]/2[a^]b]/1:0[;s=b]"), "/4/2/1:0");
}

TEST(MigrationNoteIdentity, IgnoresWhatAMigrationChanges) {
  // One id in double quotes and one in single quotes: both must be found and come out in the same
  // form for the notes to be equal.
  const std::string content = "<div data-note-block-id=\"{}\"></div><div data-note-block-id='{}'>";
  const auto note = [&](std::string_view a, std::string_view b, std::string payload_a,
                        std::string paragraph = "<p>x</p>") {
    std::string text = paragraph + content;
    // The first call uses up the first placeholder, so the second call fills the next one; the ids
    // must not contain "{}" themselves.
    text.replace(text.find("{}"), 2, a);
    text.replace(text.find("{}"), 2, b);
    // The second block's payload is no JSON on purpose, so the fallback to raw text runs in each
    // comparison.
    return note_identity_fingerprint(
        "T", "note_v2_rich_blocks", text,
        {{std::string(a), "book_excerpt", payload_a}, {std::string(b), "paragraph", "not json"}});
  };
  const std::string base = note("a1", "b1", R"({"excerpt_text":"x","highlight_uuid":"h1"})");
  EXPECT_EQ(base, note("a2", "b2",
                       R"({"excerpt_text":"x","highlight_uuid":"h2",)"
                       R"("migration_origin":{"block_uuid":"a1"}})"));
  // The two locators also differ in spacing, so equality needs both the removed key and the new
  // dump.
  EXPECT_EQ(
      note("a1", "b1", R"({"excerpt_text":"x","locator_json":"{\"idea_migration\":1,\"k\":2}"})"),
      note("a9", "b9", R"({"excerpt_text":"x","locator_json":"{ \"k\" : 2 }"})"));
  // Leaving out highlight_uuid makes no difference, so the changed paragraph alone must account
  // for the new digest. In the next check it is the excerpt text, since the swapped ids do not
  // count.
  EXPECT_NE(base, note("a1", "b1", R"({"excerpt_text":"x"})", "<p>y</p>"));
  EXPECT_NE(base, note("b1", "a1", R"({"excerpt_text":"y"})"));
  EXPECT_EQ(base.size(), 64u);
}

TEST(MigrationNoteIdentity, RewritesBlockIds) {
  // An unquoted value stays as written even though its id is in the map.
  const std::map<std::string, std::string> ids = {{"old", "new"}};
  const std::pair<std::string, std::string> cases[] = {
      {"<div data-note-block-id='old'>", "<div data-note-block-id=\"new\">"},
      {"<div data-note-block-id = \"old\" x>", "<div data-note-block-id = \"new\" x>"},
      {"<div data-note-block-id=\"other\">", "<div data-note-block-id=\"other\">"},
      {"<div data-note-block-id=old>", "<div data-note-block-id=old>"},
  };
  for (const auto& [content, rewritten] : cases)
    EXPECT_EQ(rewrite_note_block_ids(content, ids), rewritten) << content;
}

TEST(MigrationFingerprints, FollowTheFieldsAMigrationReliesOn) {
  db::LibraryBook book;
  book.uuid = "b";
  book.title = "T";
  const std::string plain = book_migration_fingerprint(book);
  db::LibraryBook described = book;
  described.description = "changed";
  EXPECT_EQ(book_migration_fingerprint(described), plain);
  db::LibraryBook renamed = book;
  renamed.title = "U";
  EXPECT_NE(book_migration_fingerprint(renamed), plain);
  domain::BookHighlight highlight;
  const std::string before = highlight_migration_fingerprint(highlight);
  // Goes from absent to empty, which must count as a change.
  highlight.chapter_label = "";
  EXPECT_NE(highlight_migration_fingerprint(highlight), before);
  EXPECT_EQ(note_blocks_migration_fingerprint({}).size(), 64u);
}

}  // namespace
}  // namespace bq::note_migration
