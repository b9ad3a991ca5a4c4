/*
 * Checks the rows that the evidence recorders leave behind. A test seeds library rows through the
 * fixture, calls a recorder on the shared connection, then reads the evidence back by its
 * `source_id`, which is the identity that survives edits, retirement and return. Several tests
 * record the same source repeatedly, so their steps build on the rows of earlier steps and cannot
 * be reordered freely. The last two go wider: one makes a full rebuild fail midway, the other
 * compares the ask-book recorder with a plain rewrite after each change.
 */
#include "core/library/profile/profile_evidence.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <string>

#include "core/db/rows/devices/account_rows.h"
#include "core/domain/note_document/note_block_payloads.h"
#include "core/library/profile/profile_keys.h"
#include "core/library/profile/profile_rebuild.h"
#include "core/library/profile/profile_test_support.h"

namespace bq::library::profile {
namespace {

using test_support::kDay;
using test_support::kNow;

// The title and author snapshots are filled in whether or not a book is given, so that a test can
// tell a value read from the live book ("One") from one that fell back to the block's own copy
// ("Snapshot title").
std::string excerpt_payload(std::optional<std::string> book, std::string text,
                            std::optional<std::string> chapter = std::nullopt,
                            std::optional<std::string> locator_label = std::nullopt) {
  domain::BookExcerptPayload payload;
  payload.block_kind = "book_excerpt";
  payload.book_ref.link_state = book ? "linked" : "detached";
  payload.book_ref.book_uuid = std::move(book);
  payload.book_ref.title_snapshot = "Snapshot title";
  payload.book_ref.author_snapshot = "Snapshot author";
  payload.excerpt_text = std::move(text);
  payload.chapter_label = std::move(chapter);
  payload.locator_label = std::move(locator_label);
  return *domain::write_book_excerpt_payload(payload);
}

// The context segment carries book `b2` and a text padded with blanks: eight characters, four once
// trimmed. Tests read both back, the book as the fallback for a note that names none and the
// trimmed length as `context_text_chars`.
std::string prompt_payload(std::string prompt, std::optional<std::string> source,
                           std::string status = "ready") {
  domain::AiResponsePayload payload;
  payload.block_kind = "ai_response";
  payload.prompt_status = std::move(status);
  payload.status = "done";
  payload.user_prompt = std::move(prompt);
  payload.prompt_source = std::move(source);
  domain::NoteDocumentContextSegment context;
  context.kind = "selection";
  context.text = "  four  ";
  context.book_uuid = "b2";
  payload.context_segments = {context};
  domain::NoteDocumentContextSegment selected;
  // A segment with a blank kind and no text must not be counted: of the two selected segments, the
  // expected `selected_segment_count` is 1.
  selected.kind = " ";
  payload.selected_segments = {selected, context};
  return *domain::write_ai_response_payload(payload);
}

// Comparing parsed JSON keeps the expectations free of key order and spacing. Malformed text
// throws here and so fails the test.
nlohmann::json metadata(const test_support::EvidenceRow& row) {
  return nlohmann::json::parse(row.metadata_json);
}

class ProfileEvidenceTest : public test_support::ProfileTest {
 protected:
  // An ASSERT in a helper returns from the helper alone, so after a failed record the test body
  // still runs on; the error chain printed here is then the first message to read.
  void record_note(std::string_view note) {
    auto st = record_note_profile_evidence(conn_, note, kNow);
    ASSERT_TRUE(st) << st.error().chain();
  }
  int64_t ai_snapshots() { return count("SELECT COUNT(*) FROM user_ai_profile_snapshots"); }
};

// The cases pin the order of the steps. Because tags go first, "&lt;b&gt;" survives as the text
// "<b>" and is not taken for a tag. "&amp;lt;" becomes "&lt;" at the amp step and "<" at the lt
// step that follows. In "a>b" the '>' turns into a space although no tag was open. "<br/>" leaves
// nothing but blanks, and without a title that gives no row at all.
TEST_F(ProfileEvidenceTest, NoteTextDropsMarkupBeforeDecodingEntities) {
  struct Case {
    std::optional<std::string> title;
    std::string content;
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {std::nullopt, "&lt;b&gt;", "<b>"},
      {std::nullopt, "<p>Hello</p><p>there&nbsp;you</p>", "Hello there you"},
      {std::nullopt, "&amp;lt;", "<"},
      {std::nullopt, "a>b &quot;c&quot; &#39;d&#39;", "a b \"c\" 'd'"},
      {"Title", "", "Title"},
      {"  Title  ", "<div>  body\n text </div>", "Title body text"},
      {std::nullopt, "<br/>", std::nullopt},
  };
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    // A new note for each case, so that a row left by an earlier case cannot satisfy or spoil the
    // check of a later one.
    const std::string note = "n" + std::to_string(i++);
    add_note(note, c.title, c.content);
    record_note(note);
    const auto row = evidence("note:" + note + ":user_text");
    if (!c.text) {
      EXPECT_FALSE(row);
      continue;
    }
    ASSERT_TRUE(row);
    EXPECT_EQ(row->text_snapshot, *c.text);
    EXPECT_EQ(row->source_type, kNoteUserText);
    EXPECT_TRUE(row->active);
  }
}

// The weight is taken from the full text and not from the stored snapshot, which is cut to 1200 of
// the 2000 characters. `occurred_at` follows the time given to the note, a day back, and not the
// `now` handed to the recorder.
TEST_F(ProfileEvidenceTest, LongNoteKeepsASnapshotAndWeighsItsWholeText) {
  add_book("b1", "One", "Ann");
  add_note("n1", std::nullopt, std::string(2000, 'x'), "b1", kNow - kDay);
  record_note("n1");
  const auto row = evidence("note:n1:user_text");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->text_snapshot.size(), 1200u);
  EXPECT_DOUBLE_EQ(row->base_weight, 4.0);
  EXPECT_DOUBLE_EQ(row->half_life_days, 180);
  EXPECT_EQ(row->book_uuid, "b1");
  EXPECT_EQ(row->occurred_at, kNow - kDay);
  // An absent title is stored as an explicit null, so the key is present for each note row checked
  // this way.
  EXPECT_EQ(metadata(*row), nlohmann::json::parse(R"({"note_title":null,"note_type":)"
                                                  R"("note_v2_rich_blocks","note_uuid":"n1"})"));
  // A short note weighs its floor.
  add_note("n2", "Hi", "");
  // The body is empty here, so the title alone is enough to produce a row.
  record_note("n2");
  EXPECT_DOUBLE_EQ(evidence("note:n2:user_text")->base_weight, 0.8);
}

// Follows one note through its life. Its text, the excerpt block and the prompt block each give a
// row, while the paragraph block gives none, hence three. Recording retires the note's rows first,
// so whatever the current blocks no longer yield stays inactive, and the rest come back under
// their old uuids.
TEST_F(ProfileEvidenceTest, NoteRowsFollowCreationEditingAndDeletion) {
  add_book("b1", "One", "Ann");
  add_note("n1", "Idea", "first text", "b1");
  add_block("n1", "x1", "book_excerpt", excerpt_payload("b1", "a kept line", "Ch 1"), 0);
  add_block("n1", "p1", "ai_response", prompt_payload("why does it end so?", "custom"), 1);
  add_block("n1", "q1", "paragraph", "{}", 2);
  add_ai_snapshot("curiosity_profile", "{}", "h");
  record_note("n1");
  EXPECT_EQ(active_evidence(), 3);
  EXPECT_EQ(ai_snapshots(), 0);
  const auto text = *evidence("note:n1:user_text");
  const auto excerpt = *evidence("note:n1:block:x1:excerpt");
  const auto prompt = *evidence("note:n1:block:p1:prompt");

  // Recording again keeps the rows and their uuids.
  record_note("n1");
  EXPECT_EQ(evidence("note:n1:user_text")->uuid, text.uuid);
  EXPECT_EQ(evidence("note:n1:block:x1:excerpt")->uuid, excerpt.uuid);
  EXPECT_EQ(evidence("note:n1:block:p1:prompt")->uuid, prompt.uuid);
  EXPECT_EQ(active_evidence(), 3);

  // An edit that drops the excerpt block and changes the text.
  exec("UPDATE note_blocks SET deleted_at = 5 WHERE block_uuid = 'x1'");
  exec("UPDATE notes SET content = 'second text' WHERE uuid = 'n1'");
  record_note("n1");
  EXPECT_FALSE(evidence("note:n1:block:x1:excerpt")->active);
  EXPECT_EQ(evidence("note:n1:user_text")->text_snapshot, "Idea second text");
  EXPECT_EQ(evidence("note:n1:user_text")->uuid, text.uuid);
  EXPECT_EQ(active_evidence(), 2);

  // Deletion retires everything of the note and the AI profile.
  add_ai_snapshot("curiosity_profile", "{}", "h");
  exec("UPDATE notes SET deleted_at = 9 WHERE uuid = 'n1'");
  ASSERT_TRUE(deactivate_note_profile_evidence(conn_, "n1"));
  EXPECT_EQ(active_evidence(), 0);
  EXPECT_EQ(ai_snapshots(), 0);
  // Re-recording a deleted note writes nothing.
  record_note("n1");
  EXPECT_EQ(active_evidence(), 0);
}

// The fallback to the snapshot works field by field: `b1` has a title but no author, so its row
// pairs the live title "One" with "Snapshot author". A book uuid that is not found gives a row
// without a book and with the snapshot title. The blank excerpt and the unparsable payload give no
// row, and neither makes the recording of the note fail.
TEST_F(ProfileEvidenceTest, ExcerptsTakeTheirBookOrItsSnapshot) {
  add_book("b1", "One", std::nullopt);
  add_note("n1", std::nullopt, "");
  add_block("n1", "x1", "book_excerpt", excerpt_payload("b1", "  one   two "), 0);
  add_block("n1", "x2", "book_excerpt", excerpt_payload("gone", "three", std::nullopt, "p. 4"), 1);
  add_block("n1", "x3", "book_excerpt", excerpt_payload(std::nullopt, "   "), 2);
  add_block("n1", "x4", "book_excerpt", "not json", 3);
  record_note("n1");
  const auto linked = *evidence("note:n1:block:x1:excerpt");
  EXPECT_EQ(linked.text_snapshot, "one two");
  EXPECT_EQ(linked.book_uuid, "b1");
  EXPECT_DOUBLE_EQ(linked.base_weight, 0.7);
  EXPECT_DOUBLE_EQ(linked.half_life_days, 240);
  EXPECT_EQ(metadata(linked),
            nlohmann::json::parse(R"({"block_uuid":"x1","book_author":"Snapshot author",)"
                                  R"("book_title":"One","chapter_label":null,)"
                                  R"("note_uuid":"n1","search_hint":null})"));
  const auto missing = *evidence("note:n1:block:x2:excerpt");
  EXPECT_EQ(missing.book_uuid, std::nullopt);
  EXPECT_EQ(metadata(missing)["book_title"], "Snapshot title");
  // The payload has no chapter, so its locator label takes that place.
  EXPECT_EQ(metadata(missing)["chapter_label"], "p. 4");
  EXPECT_FALSE(evidence("note:n1:block:x3:excerpt"));
  EXPECT_FALSE(evidence("note:n1:block:x4:excerpt"));
}

// The prompt's source decides type and factor. With 2.0 as the weight before the factor, a
// suggestion is stored with 0.65 * 2.0 = 1.3 and a template with 0.7 * 2.0 = 1.4. A missing source
// weighs like a template, but is labelled "unknown" and flagged by `source_unknown`, so the two
// remain distinguishable.
TEST_F(ProfileEvidenceTest, PromptSourcesSetTypeFactorAndMetadata) {
  struct Case {
    std::optional<std::string> source;
    std::string type;
    double factor;
    std::string label;
    bool unknown;
  };
  const Case cases[] = {
      {"custom", "manual_prompt", 1.0, "custom", false},
      {"suggestion", "accepted_ai_prompt", 0.65, "suggestion", false},
      {"template", "manual_prompt", 0.7, "template", false},
      {std::nullopt, "manual_prompt", 0.7, "unknown", true},
  };
  add_book("b2", "Two");
  const std::string prompt(180, 'q');  // 2.0 before the factor
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string note = "n" + std::to_string(i++);
    add_note(note, std::nullopt, "");
    add_block(note, note + "-p", "ai_response", prompt_payload(prompt, c.source));
    record_note(note);
    const auto row = evidence("note:" + note + ":block:" + note + "-p:prompt");
    ASSERT_TRUE(row);
    EXPECT_EQ(row->source_type, c.type);
    EXPECT_DOUBLE_EQ(row->base_weight, c.factor * 2.0);
    EXPECT_DOUBLE_EQ(row->half_life_days, 120);
    // The note names no book, so the first context segment's book counts.
    EXPECT_EQ(row->book_uuid, "b2");
    const auto m = metadata(*row);
    EXPECT_EQ(m["prompt_source"], c.label);
    EXPECT_EQ(m["source_unknown"], c.unknown);
    EXPECT_EQ(m["selected_segment_count"], 1);
    EXPECT_EQ(m["context_text_chars"], 4);
  }
  // A prompt still being edited is not yet a signal: the block has the same text and source as the
  // first case, and its status alone keeps the row from being written.
  add_note("editing", std::nullopt, "");
  add_block("editing", "pe", "ai_response", prompt_payload(prompt, "custom", "editing"));
  record_note("editing");
  EXPECT_FALSE(evidence("note:editing:block:pe:prompt"));
}

// Switching the setting on does not touch rows already stored. The row of "about" goes inactive
// when that note is recorded again, because the recorder retires first and then writes nothing for
// an excluded book. "free" has no book and is recorded as usual.
TEST_F(ProfileEvidenceTest, ExcludingBooksKeepsOnlyBooklessNotes) {
  add_book("b1", "One");
  add_note("about", std::nullopt, "about the book", "b1");
  add_note("free", std::nullopt, "a free thought");
  record_note("about");
  ASSERT_TRUE(evidence("note:about:user_text")->active);
  set_setting(kExcludeFromAiProfileKey, "1");
  record_note("about");
  record_note("free");
  EXPECT_FALSE(evidence("note:about:user_text")->active);
  EXPECT_TRUE(evidence("note:free:user_text")->active);
  // A value that is no valid bool makes the recorder fail rather than count as on or off, so a
  // damaged setting cannot silently decide whether book evidence is written.
  set_setting(kExcludeFromAiProfileKey, "yes");
  EXPECT_EQ(record_note_profile_evidence(conn_, "about", kNow).error().display(),
            "invalid bool setting value for library.exclude_from_ai_profile");
}

// Weight is a base per rating plus the length bonus of the text. "ok" adds 2 / 90 to 3.0; a rating
// without a comment is stored as "One: good", nine characters, giving 2.8 + 0.1 = 2.9; 200
// characters would add 2.22 but are held at 1.5, giving 3.7. The case without a rating must come
// last, since it expects the row of the earlier cases to exist and be retired.
TEST_F(ProfileEvidenceTest, ReviewsWeighTheirRatingAndText) {
  add_book("b1", "One", "Ann");
  // A row of the same book under another identity. Recording the book retires it, and as only the
  // review is written again, it stays inactive through all the cases.
  add_evidence("book_review", "book:b1:reading_activity", "b1", kNow, 1);
  struct Case {
    std::optional<std::string> rating;
    std::optional<std::string> comment;
    std::optional<std::string> text;
    double weight;
  };
  const Case cases[] = {
      {"bad", "ok", "ok", 3.0 + 2.0 / 90},
      {"good", std::nullopt, "One: good", 2.8 + 9.0 / 90},
      {"average", std::string(200, 'c'), std::string(200, 'c'), 2.2 + 1.5},
      {std::nullopt, "just a comment", std::nullopt, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rating.value_or("<none>"));
    // The cases share one stats row. The conflict branch replaces rating and comment but leaves
    // `updated_at` as first inserted, which the check of `occurred_at` relies on.
    auto stmt = conn_.prepare(
        "INSERT INTO book_stats(book_uuid, user_rating, user_comment, updated_at) "
        "VALUES('b1', ?1, ?2, ?3) ON CONFLICT(book_uuid) DO UPDATE SET "
        "user_rating = excluded.user_rating, user_comment = excluded.user_comment");
    ASSERT_TRUE(stmt);
    stmt->bind_all(c.rating, c.comment, kNow - kDay);
    ASSERT_TRUE(stmt->run());
    ASSERT_TRUE(record_book_profile_evidence(conn_, "b1", kNow));
    EXPECT_FALSE(evidence("book:b1:reading_activity")->active);
    const auto row = evidence("book:b1:review");
    ASSERT_TRUE(row);
    EXPECT_EQ(row->active, c.text.has_value());
    if (!c.text) continue;
    EXPECT_EQ(row->text_snapshot, *c.text);
    EXPECT_DOUBLE_EQ(row->base_weight, c.weight);
    EXPECT_DOUBLE_EQ(row->half_life_days, 540);
    EXPECT_EQ(row->occurred_at, kNow - kDay);
    EXPECT_EQ(metadata(*row)["rating"], *c.rating);
    EXPECT_EQ(metadata(*row)["book_author"], "Ann");
  }
  // A book that is gone retires its review; no row is ever written for one
  // that never had a review.
  ASSERT_TRUE(record_book_profile_evidence(conn_, "nobody", kNow));
  EXPECT_FALSE(evidence("book:nobody:review"));
}

// The role is matched after trimming and without regard to case, so " User " counts as the user.
// The blank message and the assistant's answer give no row. A payload that does not parse costs
// the question only its `prompt_source`, which becomes null; the question itself is still
// recorded.
TEST_F(ProfileEvidenceTest, AskBookQuestionsAreTheUserMessages) {
  add_book("b1", "One", "Ann");
  add_thread("t1", "b1");
  add_message("t1", "m1", " User ", "what  is it?", R"({"prompt_source":"suggestion"})");
  add_message("t1", "m2", "assistant", "an answer");
  add_message("t1", "m3", "user", "   ");
  add_message("t1", "m4", "user", "and then?", "not json");
  ASSERT_TRUE(record_ask_book_profile_evidence(conn_, "t1", kNow));
  const auto first = *evidence("ask_book:t1:message:m1:question");
  EXPECT_EQ(first.text_snapshot, "what is it?");
  EXPECT_DOUBLE_EQ(first.base_weight, 0.9);
  EXPECT_EQ(first.book_uuid, "b1");
  const auto m = metadata(first);
  EXPECT_EQ(m["prompt_source"], "suggestion");
  EXPECT_EQ(m["thread_title"], "Thread");
  EXPECT_EQ(m["thread_summary"], "About it");
  EXPECT_EQ(m["book_author"], "Ann");
  EXPECT_TRUE(m["anchor_payload_json"].is_null());
  EXPECT_TRUE(metadata(*evidence("ask_book:t1:message:m4:question"))["prompt_source"].is_null());
  EXPECT_FALSE(evidence("ask_book:t1:message:m2:question"));
  EXPECT_FALSE(evidence("ask_book:t1:message:m3:question"));

  // For a deleted thread nothing is derived, so both question rows are retired and none is written
  // back.
  exec("UPDATE ask_book_threads SET deleted_at = 3 WHERE uuid = 't1'");
  ASSERT_TRUE(record_ask_book_profile_evidence(conn_, "t1", kNow));
  EXPECT_EQ(active_evidence(), 0);
}

// The two highlights share one locator string and so one hash; only the "reader" or "kindle" part
// of the identity keeps their rows apart. Without it, the second record would overwrite the first,
// and removing one would retire the other.
TEST_F(ProfileEvidenceTest, HighlightsWriteOrRetireTheirIdentity) {
  add_book("b1", "One");
  db::BookHighlight reader;
  reader.uuid = "h1";
  reader.book_uuid = "b1";
  reader.source_type = "reader";
  reader.cfi_range = "epubcfi(/6/2)";
  reader.text = " a  line ";
  reader.color = "yellow";
  reader.created_at = kNow - 2 * kDay;
  reader.updated_at = kNow - kDay;
  // The copy keeps the reader's `cfi_range`, but a Kindle highlight is identified by the hash of
  // its `source_id`.
  db::BookHighlight kindle = reader;
  kindle.uuid = "h2";
  kindle.source_type = "kindle";
  kindle.source_id = "epubcfi(/6/2)";

  const std::string reader_id = highlight_evidence_source_id("b1", reader.cfi_range);
  const std::string kindle_id = "highlight:kindle:b1:" + fnv1a_64_hex("epubcfi(/6/2)");
  EXPECT_EQ(reader_id, "highlight:reader:b1:" + fnv1a_64_hex("epubcfi(/6/2)"));
  EXPECT_EQ(highlight_evidence_source_id("b1", std::nullopt),
            "highlight:reader:b1:cbf29ce484222325");

  add_ai_snapshot("curiosity_profile", "{}", "h");
  ASSERT_TRUE(record_highlight_profile_evidence(conn_, reader, kNow));
  ASSERT_TRUE(record_highlight_profile_evidence(conn_, kindle, kNow));
  EXPECT_EQ(ai_snapshots(), 1);  // writing leaves the AI profile alone
  const auto row = *evidence(reader_id);
  EXPECT_TRUE(row.active);
  EXPECT_EQ(row.text_snapshot, "a line");
  // The time of the last update counts here, not the creation a day earlier.
  EXPECT_EQ(row.occurred_at, kNow - kDay);
  EXPECT_DOUBLE_EQ(row.base_weight, 0.5);
  EXPECT_EQ(metadata(row), nlohmann::json::parse(R"({"book_author":null,"book_title":"One",)"
                                                 R"("chapter_label":null,"color":"yellow",)"
                                                 R"("style":"highlight"})"));
  EXPECT_TRUE(evidence(kindle_id)->active);

  // Still has its book and text, so `deleted_at` alone must send it down the retiring path, the
  // one that also drops the AI snapshots.
  db::BookHighlight deleted = reader;
  deleted.deleted_at = kNow;
  ASSERT_TRUE(record_highlight_profile_evidence(conn_, deleted, kNow));
  EXPECT_FALSE(evidence(reader_id)->active);
  EXPECT_EQ(ai_snapshots(), 0);
  // Recording the live highlight again revives the retired row under its old uuid instead of
  // adding a second one.
  ASSERT_TRUE(record_highlight_profile_evidence(conn_, reader, kNow));
  EXPECT_EQ(evidence(reader_id)->uuid, row.uuid);
  ASSERT_TRUE(deactivate_highlight_profile_evidence(conn_, "b1", reader.cfi_range));
  EXPECT_FALSE(evidence(reader_id)->active);
  EXPECT_TRUE(evidence(kindle_id)->active);
}

// NaN needs its own case because every ordered comparison with it is false, so a floor written
// with the operands in the wrong order would let it through to the table. Values above the floors
// are stored as given.
TEST_F(ProfileEvidenceTest, InsertHoldsWeightsAtTheirFloors) {
  struct Case {
    double weight;
    double half_life;
    double stored_weight;
    double stored_half_life;
  };
  const Case cases[] = {
      {0.01, 0.5, 0.05, 1.0},
      {NAN, NAN, 0.05, 1.0},
      {2.0, 30, 2.0, 30},
  };
  int i = 0;
  for (const auto& c : cases) {
    NewProfileEvidence e;
    e.source_type = kReaderConceptLookup;
    e.source_id = "reader_lookup::" + std::to_string(i++);
    e.occurred_at = e.captured_at = kNow;
    e.base_weight = c.weight;
    e.half_life_days = c.half_life;
    e.text = "x";
    // Passes a copy of `e`, as the function takes it by value, so `e.source_id` can still be used
    // for the lookup below.
    ASSERT_TRUE(insert_user_profile_evidence(conn_, e));
    const auto row = *evidence(e.source_id);
    EXPECT_DOUBLE_EQ(row.base_weight, c.stored_weight);
    EXPECT_DOUBLE_EQ(row.half_life_days, c.stored_half_life);
    EXPECT_EQ(row.metadata_json, "{}");
  }
}

// The rebuild must be all or nothing. Besides one live row per kind of source, an evidence row of
// a note that does not exist is seeded: it has to survive the failed run untouched and be retired
// by the successful one, since nothing in the library gives it any more.
TEST_F(ProfileEvidenceTest, RebuildDerivesEverySourceAgainOrNothing) {
  add_book("b1", "One");
  add_note("n1", "Note", "text", "b1");
  add_thread("t1", "b1");
  add_message("t1", "m1", "user", "a question");
  exec(
      "INSERT INTO book_highlights(uuid, book_uuid, cfi_range, text, color, created_at, "
      "updated_at) VALUES('h1', 'b1', 'epubcfi(/6/4)', 'marked', 'yellow', 1, 1)");
  exec("INSERT INTO book_stats(book_uuid, user_rating, updated_at) VALUES('b1', 'good', 1)");
  add_evidence(kNoteUserText, "note:gone:user_text", std::nullopt, kNow, 1);
  add_ai_snapshot("curiosity_profile", "{}", "h");

  // Lets the rebuild start and then fail at its first highlight row. The trigger is temporary and
  // so exists only on this connection, the one the rebuild uses.
  exec(
      "CREATE TEMP TRIGGER fail_highlights BEFORE INSERT ON user_profile_evidence "
      "WHEN NEW.source_type = 'highlight' BEGIN SELECT RAISE(ABORT, 'injected'); END");
  auto failed = rebuild_profile_evidence(conn_, kNow);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().chain().find("injected"), std::string::npos);
  // The one active row is the seeded "note:gone" row. Any other count would mean that retired or
  // newly written rows had outlived the failure.
  EXPECT_EQ(active_evidence(), 1);
  EXPECT_EQ(ai_snapshots(), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM user_profile_snapshots"), 0);

  exec("DROP TRIGGER fail_highlights");
  ASSERT_TRUE(rebuild_profile_evidence(conn_, kNow));
  EXPECT_FALSE(evidence("note:gone:user_text")->active);
  EXPECT_TRUE(evidence("note:n1:user_text")->active);
  EXPECT_TRUE(evidence("ask_book:t1:message:m1:question")->active);
  EXPECT_TRUE(evidence(highlight_evidence_source_id("b1", "epubcfi(/6/4)"))->active);
  EXPECT_TRUE(evidence("book:b1:review")->active);
  // One row each for the note, the question, the highlight and the review.
  EXPECT_EQ(active_evidence(), 4);
  EXPECT_EQ(ai_snapshots(), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM user_profile_snapshots"), 7);
}

// The recorder of a thread writes only what changed; after every kind of
// change it must leave the rows exactly as retiring the thread's rows and
// upserting each question again does (the uuids of rows that were stored
// included).
TEST_F(ProfileEvidenceTest, AskBookRecorderEndsAsAFullRewrite) {
  add_book("b1", "One", "Ann");
  add_thread("t1", "b1");
  add_thread("T1");   // LIKE is case-blind: its rows go with t1's, as ever
  add_thread("t_1");  // '_' is no wildcard: tx1 is another thread
  add_thread("tx1");
  add_message("t1", "m1", " User ", "what  is it?", R"({"prompt_source":"suggestion"})");
  add_message("t1", "m2", "assistant", "an answer");
  add_message("t1", "m3", "user", "   ");
  add_message("t1", "m4", "user", "and then?", "not json");
  // Longer than the 1200 characters that are stored, so the comparison also covers a question
  // whose snapshot is cut.
  add_message("t1", "m5", "user", std::string(1500, 'w'));
  add_message("T1", "u1", "user", "upper case thread");
  add_message("t_1", "w1", "user", "underscore thread");
  add_message("tx1", "x1", "user", "another thread");
  // The row has to exist from the start: the later steps switch the setting with an UPDATE, which
  // would change nothing if the key were absent.
  set_setting(kExcludeFromAiProfileKey, "0");
  // Recorded at an earlier time than any step, so a step that wrongly touches one of these threads
  // shows up in `captured_at`.
  for (const char* thread : {"T1", "t_1", "tx1"}) {
    ASSERT_TRUE(record_ask_book_profile_evidence(conn_, thread, kNow - 5));
  }

  // The rewrite the recorder stands for.
  const auto full_rewrite = [&](std::string_view thread, int64_t now) -> Status {
    std::string pattern;
    for (char c : fmt::format("ask_book:{}:", thread)) {
      if (c == '%' || c == '_' || c == '\\') pattern += '\\';
      pattern += c;
    }
    auto retire = BQ_TRY(conn_.prepare(
        "UPDATE user_profile_evidence SET active = 0 WHERE source_id LIKE ?1 ESCAPE '\\'"));
    retire.bind(1, pattern + "%");
    BQ_CHECK(retire.run());
    for (auto& row : BQ_TRY(derive_ask_book_profile_evidence(conn_, thread, now))) {
      BQ_CHECK(insert_user_profile_evidence(conn_, std::move(row)));
    }
    return db::delete_user_ai_profile_snapshots(conn_);
  };
  // Rows new in a step get fresh uuids on both sides; the others keep theirs.
  const std::string rows =
      "SELECT CASE WHEN source_id IN (SELECT source_id FROM before_step) THEN uuid END, "
      "source_type, source_id, book_uuid, occurred_at, captured_at, text_snapshot, "
      "metadata_json, base_weight, half_life_days, active FROM ";

  struct Step {
    std::string_view name;
    std::string_view change;  // SQL run before the record
    std::string_view thread;
    int64_t now;
  };
  // The steps run in order on the same data, and several need the one before: a restore needs its
  // deletion, linking needs the unlinking. Times mostly move on, but "again, same time" and
  // "question payload" reuse the preceding time, so there the recorder cannot count on
  // `captured_at` differing.
  const Step steps[] = {
      {"first record", "", "t1", kNow},
      {"again, same time", "", "t1", kNow},
      {"again, later", "", "t1", kNow + 60},
      {"answer status",
       "UPDATE ask_book_messages SET generation_status = 'streaming', content = 'partial', "
       "updated_at = updated_at + 7 WHERE message_uuid = 'm2'",
       "t1", kNow + 61},
      {"question edited",
       "UPDATE ask_book_messages SET content = 'what is it now?', updated_at = updated_at + 9 "
       "WHERE message_uuid = 'm1'",
       "t1", kNow + 62},
      {"question payload",
       "UPDATE ask_book_messages SET payload_json = '{}' WHERE message_uuid = 'm1'", "t1",
       kNow + 62},
      {"blank question filled",
       "UPDATE ask_book_messages SET content = 'now asked' WHERE message_uuid = 'm3'", "t1",
       kNow + 63},
      {"question deleted", "UPDATE ask_book_messages SET deleted_at = 5 WHERE message_uuid = 'm4'",
       "t1", kNow + 64},
      {"question restored",
       "UPDATE ask_book_messages SET deleted_at = NULL WHERE message_uuid = 'm4'", "t1", kNow + 65},
      {"role changed", "UPDATE ask_book_messages SET role = 'assistant' WHERE message_uuid = 'm5'",
       "t1", kNow + 66},
      {"question added",
       "INSERT INTO ask_book_messages(message_uuid, thread_uuid, role, content, payload_json, "
       "sort_order, created_at, updated_at) VALUES('m6', 't1', 'user', 'one more', '{}', 6, 1, 2)",
       "t1", kNow + 67},
      {"thread renamed", "UPDATE ask_book_threads SET title = 'Renamed' WHERE uuid = 't1'", "t1",
       kNow + 68},
      {"book renamed", "UPDATE books SET title = 'Uno' WHERE uuid = 'b1'", "t1", kNow + 69},
      {"thread unlinked", "UPDATE ask_book_threads SET related_book_uuid = NULL WHERE uuid = 't1'",
       "t1", kNow + 70},
      {"thread linked", "UPDATE ask_book_threads SET related_book_uuid = 'b1' WHERE uuid = 't1'",
       "t1", kNow + 71},
      {"books excluded",
       "UPDATE settings SET value = '1' WHERE key = 'library.exclude_from_ai_profile'", "t1",
       kNow + 72},
      {"books included",
       "UPDATE settings SET value = '0' WHERE key = 'library.exclude_from_ai_profile'", "t1",
       kNow + 73},
      {"thread deleted", "UPDATE ask_book_threads SET deleted_at = 9 WHERE uuid = 't1'", "t1",
       kNow + 74},
      {"thread restored", "UPDATE ask_book_threads SET deleted_at = NULL WHERE uuid = 't1'", "t1",
       kNow + 75},
      {"underscore thread", "", "t_1", kNow + 76},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(std::string(step.name));
    if (!step.change.empty()) exec(step.change);
    // Added anew in each step, because the recorder has to drop the snapshots even when no
    // question changed.
    add_ai_snapshot("curiosity_profile", "{}", "h");
    exec("DROP TABLE IF EXISTS temp.before_step");
    // The common starting point: the recorder runs on the live table first, its result is set
    // aside, and then the table is put back to this copy for the rewrite.
    exec("CREATE TEMP TABLE before_step AS SELECT * FROM user_profile_evidence");

    auto st = record_ask_book_profile_evidence(conn_, step.thread, step.now);
    ASSERT_TRUE(st) << st.error().chain();
    EXPECT_EQ(ai_snapshots(), 0);
    exec("DROP TABLE IF EXISTS temp.recorded");
    exec("CREATE TEMP TABLE recorded AS SELECT * FROM user_profile_evidence");

    exec("DELETE FROM user_profile_evidence");
    exec("INSERT INTO user_profile_evidence SELECT * FROM before_step");
    st = full_rewrite(step.thread, step.now);
    ASSERT_TRUE(st) << st.error().chain();

    // Two empty tables would also compare as equal, so this keeps the two checks below from
    // passing on nothing.
    EXPECT_GT(count("SELECT COUNT(*) FROM recorded"), 0);
    // EXCEPT finds only rows that its left side has and its right side lacks, so the comparison is
    // needed in both directions: this one catches extra or differing rows of the recorder, the
    // next one rows it failed to leave.
    EXPECT_EQ(count(fmt::format(
                  "SELECT COUNT(*) FROM ({0} recorded EXCEPT {0} user_profile_evidence)", rows)),
              0);
    EXPECT_EQ(count(fmt::format(
                  "SELECT COUNT(*) FROM ({0} user_profile_evidence EXCEPT {0} recorded)", rows)),
              0);
    // Go on from the recorder's rows, so that its uuids are the ones kept.
    exec("DELETE FROM user_profile_evidence");
    exec("INSERT INTO user_profile_evidence SELECT * FROM recorded");
  }
  // Had the '_' of `t_1` matched any character, the last step would have retired this row along
  // with that thread's.
  EXPECT_TRUE(evidence("ask_book:tx1:message:x1:question")->active);
}

}  // namespace
}  // namespace bq::library::profile
