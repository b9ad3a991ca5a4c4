/*
 * Checks the batch builders, the shared library operations and the path from a batch to an emitted
 * event. The database test runs on an in-memory connection with the library schema. The event
 * tests use a headless handle, whose `take_events` also empties its list, so each call sees only
 * what was published since the one before.
 */
#include "app/state/library_changes.h"

#include <gtest/gtest.h>

#include <atomic>

#include "app/ipc/headless_app_handle.h"
#include "app/state/change_events.h"
#include "core/db/schema.h"

namespace bq::app {
namespace {

TEST(LibraryChangeBatches, ConstructorsSetTheirFieldsNormalised) {
  // " b2 " and "b2" become one entry after trimming, the blank ones go, and "b1" moves to the
  // front.
  auto books = change_batch_for_books({" b2 ", "b1", "b2", "", "  "});
  EXPECT_EQ(books.library_book_uuids, (std::vector<std::string>{"b1", "b2"}));
  // The text form of a UUID has 36 characters, 32 hex digits and 4 hyphens. The value differs from
  // batch to batch, so only its length is checked.
  EXPECT_EQ(books.change_id.size(), 36u);
  EXPECT_FALSE(books.library_structure_changed);

  auto placement = change_batch_for_book_placement(" b1 ");
  EXPECT_EQ(placement.library_book_uuids, (std::vector<std::string>{"b1"}));
  EXPECT_TRUE(placement.library_structure_changed);

  auto bookmarks = change_batch_for_book_bookmarks("b1");
  EXPECT_EQ(bookmarks.bookmark_book_uuids, (std::vector<std::string>{"b1"}));
  EXPECT_FALSE(bookmarks.ai_profile_changed);

  auto highlights = change_batch_for_book_highlights("b1");
  EXPECT_EQ(highlights.highlight_book_uuids, (std::vector<std::string>{"b1"}));
  // The builder never sets this flag; it comes from normalising, which sets it for highlights and,
  // as checked above, not for bookmarks.
  EXPECT_TRUE(highlights.ai_profile_changed);

  auto [value, empty] = pair_with_empty_change_batch(std::string("theme"));
  EXPECT_EQ(value, "theme");
  EXPECT_TRUE(change_batch_is_empty(empty));
  // Even an empty batch has an id of its own, which the emptiness test ignores.
  EXPECT_NE(empty.change_id, books.change_id);
}

TEST(LibraryChangeBatches, FixedErrorTexts) {
  EXPECT_EQ(invalid_library_page_cursor_error(Error("bad base64")).display(),
            "invalid library page cursor");
  EXPECT_EQ(invalid_book_picker_cursor_error(Error("bad json")).display(),
            "invalid book picker cursor");
  EXPECT_EQ(channel_closed_error().display(), "channel closed");
}

TEST(LibraryChangeBatches, ReadingHomeSuppressionIsRemovedOnce) {
  auto conn = db::Connection::open_in_memory();
  ASSERT_TRUE(conn);
  ASSERT_TRUE(db::initialize_library_schema(*conn));
  ASSERT_TRUE(
      conn->exec("INSERT INTO books(uuid, title) VALUES ('b1', 'One');"
                 "INSERT INTO reading_home_suppressions VALUES ('b1', 1)"));

  // The refusal leaves the row alone, which the next call proves by still finding it.
  auto blank = delete_reading_home_suppression(*conn, " \t ");
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().display(), "book uuid cannot be empty");

  auto first = delete_reading_home_suppression(*conn, " b1 ");
  ASSERT_TRUE(first) << first.error().display();
  EXPECT_TRUE(first->changed);
  EXPECT_TRUE(first->batch.reading_home_changed);

  // Removing what is already gone succeeds, and the empty batch means that publishing it would
  // send nothing.
  auto second = delete_reading_home_suppression(*conn, "b1");
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->changed);
  EXPECT_TRUE(change_batch_is_empty(second->batch));
}

TEST(LibraryChangeBatches, CancelledConceptStreamIsTakenOnce) {
  std::set<std::string> cancelled = {"s1"};
  EXPECT_FALSE(take_cancelled_concept_stream(cancelled, "s2"));
  EXPECT_TRUE(take_cancelled_concept_stream(cancelled, "s1"));
  EXPECT_FALSE(take_cancelled_concept_stream(cancelled, "s1"));
}

// At namespace scope, so the lambda below can count without a capture. It is a running total.
std::atomic<int> cover_refreshes{0};

TEST(ChangeEvents, PublishSendsOnlyNonEmptyBatchesAndRefreshesCoversForBooks) {
  HeadlessAppHandle app(std::filesystem::temp_directory_path());
  app.manage(std::make_shared<GeneratedCoverRefresh>(
      GeneratedCoverRefresh{[](AppHandle&) { ++cover_refreshes; }}));

  // A batch with nothing but its id makes no event.
  auto only_id = domain::new_change_batch();
  publish_app_changes(app, only_id);
  EXPECT_TRUE(app.take_events().empty());

  auto settings = domain::new_change_batch();
  // A fixed id makes the start of the payload predictable.
  settings.change_id = "c1";
  settings.settings.push_back({"reader.font", {}});
  publish_app_changes(app, settings);
  EXPECT_EQ(cover_refreshes.load(), 0);
  auto events = app.take_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].event, "brindlequay:core-domain-changes");
  EXPECT_TRUE(events[0].target.empty());
  const std::string text = events[0].payload.dump();
  // `rfind` from position 0 can match only at the very start, so this is a prefix check; the later
  // keys are left open.
  EXPECT_EQ(text.rfind(R"({"changes":{"change_id":"c1","library_book_uuids":[])", 0), 0u) << text;

  publish_app_changes(app, change_batch_for_books({"b1"}));
  publish_app_changes(app, change_batch_for_book_placement("b1"));
  // One refresh for each batch. The placement batch meets both conditions, a named book and a
  // structure change, yet starts only one: 1 + 1 = 2.
  EXPECT_EQ(cover_refreshes.load(), 2);
  EXPECT_EQ(app.take_events().size(), 2u);
}

struct StreamEvent {
  std::string stream_id;
  std::optional<std::string> status;
  std::optional<std::string> presentation_payload_json;
};
// The two optionals differ on purpose: `status` is written as null when absent, while the payload,
// without `null_when_absent`, loses its key.
BQ_JSON_RECORD(StreamEvent, "StreamEvent", field("stream_id", &StreamEvent::stream_id),
               field("status", &StreamEvent::status, null_when_absent),
               field("presentation_payload_json", &StreamEvent::presentation_payload_json))

TEST(ChangeEvents, AiStreamEventKeepsTheRecordsShape) {
  HeadlessAppHandle app(std::filesystem::temp_directory_path());
  emit_ai_action_stream(app, StreamEvent{"s1", std::nullopt, std::nullopt});
  auto events = app.take_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].event, "ai_action_stream");
  EXPECT_EQ(events[0].payload.dump(), R"({"stream_id":"s1","status":null})");
}

}  // namespace
}  // namespace bq::app
