/*
 * Checks the JSON form of synchronised entries: the exact text a note writes, its round trip, and
 * how reading treats a left-out field. Some fields take a default when missing, others make the
 * read fail with an error that names them.
 */
#include "core/domain/sync_entities.h"

#include <gtest/gtest.h>

namespace bq::domain {
namespace {

TEST(SyncEntities, AbsentOptionalsAreWrittenAsNullInFieldOrder) {
  CloudNoteEntry note;
  note.uuid = "n";
  note.content = "c";
  note.note_type = "note";
  note.created_at = 1;
  note.updated_at = -2;
  note.device_id = "d";
  // Compares the whole text, so a changed key, a changed order or an optional left out instead of
  // written as null fails here.
  EXPECT_EQ(json::write(note),
            R"({"uuid":"n","title":null,"content":"c","note_type":"note",)"
            R"("related_book_uuid":null,"created_at":1,"updated_at":-2,"deleted_at":null,)"
            R"("device_id":"d"})");
  auto back = json::read_text<CloudNoteEntry>(json::write(note));
  // Stops the test before `*back` is dereferenced on a failed read.
  ASSERT_TRUE(back.has_value()) << back.error().message;
  EXPECT_EQ(*back, note);
}

TEST(SyncEntities, DefaultsAndRequiredFields) {
  auto highlight = json::read_text<CloudHighlightEntry>(
      R"({"uuid":"h","book_uuid":"b","source_type":"reader","text":"t","color":"yellow",)"
      R"("created_at":1,"updated_at":2,"device_id":"d"})");
  ASSERT_TRUE(highlight.has_value()) << highlight.error().message;
  // The input has no `style`, so this value comes from the default.
  EXPECT_EQ(highlight->style, "highlight");

  auto message = json::read_text<CloudAskBookMessageEntry>(
      R"({"message_uuid":"m","thread_uuid":"t","role":"user","content":"c",)"
      R"("payload_json":"{}","sort_order":0,"created_at":1,"updated_at":1,"device_id":"d"})");
  ASSERT_TRUE(message.has_value()) << message.error().message;
  EXPECT_EQ(message->generation_output_revision, 0);

  auto device = json::read_text<CloudDeviceEntry>(
      R"({"device_uuid":"x","device_name":"n","created_at":1,"updated_at":2})");
  ASSERT_FALSE(device.has_value());
  // Only the part naming the field is matched; the text around it is not pinned.
  EXPECT_NE(device.error().message.find("missing field `last_seen_at`"), std::string::npos);

  auto font = json::read_text<CloudUserFontEntry>(
      R"({"uuid":"f","original_filename":"a.ttf","display_name":"A","file_extension":"ttf",)"
      R"("file_size":1,"imported_at":1,"sha256":"s","updated_at":1})");
  ASSERT_FALSE(font.has_value());
  EXPECT_NE(font.error().message.find("missing field `post_script_names`"), std::string::npos);
}

}  // namespace
}  // namespace bq::domain
