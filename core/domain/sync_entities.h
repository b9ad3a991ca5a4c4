// The entity records that synchronisation exchanges between devices, one
// struct per entity kind, with their fields in wire order. Absent optional
// fields are written as null so that every record keeps every key, except
// `base_change_time`: the change time of the version the writing device had
// taken from the account when it made the change, left out when it knows
// none (and by writers that keep none), so that a record without one reads
// and orders as before.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/domain/ask_book_records.h"
#include "core/domain/book_annotations.h"
#include "core/domain/note_record.h"
#include "core/domain/reading_session_slice_entry.h"
#include "core/domain/shelf_records.h"
#include "core/json/record.h"

namespace bq::domain {

// The note fields stay in the public NoteRecord base, so code that takes a NoteRecord reference
// can work on this entry directly. Copying the entry into a plain NoteRecord slices the two added
// fields away.
struct CloudNoteEntry : NoteRecord {
  std::string device_id;
  // Must stay absent rather than 0 when unknown: an empty optional and 0 compare unequal, and a
  // stored 0 would count as a real change time.
  std::optional<int64_t> base_change_time;

  // The defaulted comparison takes in the base as well as both members, so the same note from two
  // devices gives unequal entries.
  bool operator==(const CloudNoteEntry&) const = default;
};
// fields_of places the fields of NoteRecord first, so a field added to that record's description
// joins this one without a change here. Members declared in this struct must be listed by hand:
// one left out would still count in the comparison but would not be part of the wire form.
BQ_JSON_RECORD(CloudNoteEntry, "CloudNoteEntry", fields_of<NoteRecord>(),
               field("device_id", &CloudNoteEntry::device_id),
               field("base_change_time", &CloudNoteEntry::base_change_time, object_form_only))

struct CloudNoteBlockEntry {
  std::string block_uuid;
  std::string note_uuid;
  std::optional<std::string> related_book_uuid;
  std::string block_type;
  // Carried as text, so it is escaped once more inside the entry: a payload {"a":1} is written as
  // "{\"a\":1}". A reader has to parse the entry first and then this string.
  std::string payload_json;
  int64_t sort_order = 0;
  int64_t created_at = 0;
  int64_t updated_at = 0;
  // A deletion is a time on an otherwise complete entry; no other field depends on it, so the
  // required ones must still be filled.
  std::optional<int64_t> deleted_at;
  std::string device_id;
  std::optional<int64_t> base_change_time;

  bool operator==(const CloudNoteBlockEntry&) const = default;
};
// A live block that belongs to no book is written with "related_book_uuid":null and
// "deleted_at":null, but with no base_change_time key if that time is unknown. The option on each
// line makes this difference, so a new optional field needs the right one.
BQ_JSON_RECORD(CloudNoteBlockEntry, "CloudNoteBlockEntry",
               field("block_uuid", &CloudNoteBlockEntry::block_uuid),
               field("note_uuid", &CloudNoteBlockEntry::note_uuid),
               field("related_book_uuid", &CloudNoteBlockEntry::related_book_uuid,
                     null_when_absent),
               field("block_type", &CloudNoteBlockEntry::block_type),
               field("payload_json", &CloudNoteBlockEntry::payload_json),
               field("sort_order", &CloudNoteBlockEntry::sort_order),
               field("created_at", &CloudNoteBlockEntry::created_at),
               field("updated_at", &CloudNoteBlockEntry::updated_at),
               field("deleted_at", &CloudNoteBlockEntry::deleted_at, null_when_absent),
               field("device_id", &CloudNoteBlockEntry::device_id),
               field("base_change_time", &CloudNoteBlockEntry::base_change_time, object_form_only))

struct CloudAskBookThreadEntry : AskBookThread {
  std::string device_id;
  std::optional<int64_t> base_change_time;

  bool operator==(const CloudAskBookThreadEntry&) const = default;
};
// The thread's own fields come first and keep their order; the device and the base time close the
// record, as in the note entry.
BQ_JSON_RECORD(CloudAskBookThreadEntry, "CloudAskBookThreadEntry", fields_of<AskBookThread>(),
               field("device_id", &CloudAskBookThreadEntry::device_id),
               field("base_change_time", &CloudAskBookThreadEntry::base_change_time,
                     object_form_only))

// The message with its thread's book after the thread uuid; an absent output
// revision reads as 0.
struct CloudAskBookMessageEntry : AskBookMessage {
  // Nothing in the record ties this to the thread, so whoever fills the entry has to look the book
  // up and keep the two in agreement.
  std::optional<std::string> related_book_uuid;
  std::string device_id;
  std::optional<int64_t> base_change_time;

  bool operator==(const CloudAskBookMessageEntry&) const = default;
};
// The base fields are taken in ranges of start and count so that two fields can be placed or
// treated apart. If the role were field 2 and the output revision field 9, the ranges would be 0
// to 1, then the book, 2 to 8, the revision with its default, and 10 to the end. Both constants
// must follow the field order of AskBookMessage, or a field would be doubled, lost or moved.
BQ_JSON_RECORD(CloudAskBookMessageEntry, "CloudAskBookMessageEntry",
               fields_of<AskBookMessage, 0, kAskBookMessageRoleField>(),
               field("related_book_uuid", &CloudAskBookMessageEntry::related_book_uuid,
                     null_when_absent),
               fields_of<AskBookMessage, kAskBookMessageRoleField,
                         kAskBookMessageOutputRevisionField - kAskBookMessageRoleField>(),
               field("generation_output_revision",
                     &CloudAskBookMessageEntry::generation_output_revision, defaulted),
               fields_of<AskBookMessage, kAskBookMessageOutputRevisionField + 1>(),
               field("device_id", &CloudAskBookMessageEntry::device_id),
               field("base_change_time", &CloudAskBookMessageEntry::base_change_time,
                     object_form_only))

struct CloudUserAccountEntry {
  std::string account_uuid;
  std::optional<std::string> username;
  std::optional<std::string> avatar;
  // The entry names neither a device nor a base change time, so this and deleted_at are the only
  // times a reader has for ordering two versions.
  int64_t updated_at = 0;
  std::optional<int64_t> deleted_at;

  bool operator==(const CloudUserAccountEntry&) const = default;
};
BQ_JSON_RECORD(CloudUserAccountEntry, "CloudUserAccountEntry",
               field("account_uuid", &CloudUserAccountEntry::account_uuid),
               field("username", &CloudUserAccountEntry::username, null_when_absent),
               field("avatar", &CloudUserAccountEntry::avatar, null_when_absent),
               field("updated_at", &CloudUserAccountEntry::updated_at),
               field("deleted_at", &CloudUserAccountEntry::deleted_at, null_when_absent))

struct CloudUserAiProfileEntry {
  std::string profile_key;
  std::string summary_json;
  int64_t updated_at = 0;
  std::string model;
  std::string input_hash;
  std::optional<int64_t> deleted_at;

  // The model and the input hash count too, so an equal summary made by another model or from
  // another input is still a different entry.
  bool operator==(const CloudUserAiProfileEntry&) const = default;
};
BQ_JSON_RECORD(CloudUserAiProfileEntry, "CloudUserAiProfileEntry",
               field("profile_key", &CloudUserAiProfileEntry::profile_key),
               field("summary_json", &CloudUserAiProfileEntry::summary_json),
               field("updated_at", &CloudUserAiProfileEntry::updated_at),
               field("model", &CloudUserAiProfileEntry::model),
               field("input_hash", &CloudUserAiProfileEntry::input_hash),
               field("deleted_at", &CloudUserAiProfileEntry::deleted_at, null_when_absent))

struct CloudSettingEntry {
  std::string key;
  // A structured setting travels as its JSON text, never as a nested value.
  std::string value;
  int64_t updated_at = 0;
  std::optional<int64_t> deleted_at;

  // The value is compared as text, so a structured setting whose JSON has other spacing or key
  // order counts as different even when it means the same.
  bool operator==(const CloudSettingEntry&) const = default;
};
BQ_JSON_RECORD(CloudSettingEntry, "CloudSettingEntry", field("key", &CloudSettingEntry::key),
               field("value", &CloudSettingEntry::value),
               field("updated_at", &CloudSettingEntry::updated_at),
               field("deleted_at", &CloudSettingEntry::deleted_at, null_when_absent))

struct CloudDeviceEntry {
  std::string device_uuid;
  std::string device_name;
  std::optional<std::string> platform;
  std::optional<std::string> model;
  std::optional<std::string> app_version;
  int64_t created_at = 0;
  int64_t updated_at = 0;
  // Counts in the plain comparison below, so two entries from successive runs are unequal under
  // ==. Use same_device_version to decide whether the device entry really changed.
  int64_t last_seen_at = 0;
  std::optional<int64_t> deleted_at;

  bool operator==(const CloudDeviceEntry&) const = default;
};
BQ_JSON_RECORD(CloudDeviceEntry, "CloudDeviceEntry",
               field("device_uuid", &CloudDeviceEntry::device_uuid),
               field("device_name", &CloudDeviceEntry::device_name),
               field("platform", &CloudDeviceEntry::platform, null_when_absent),
               field("model", &CloudDeviceEntry::model, null_when_absent),
               field("app_version", &CloudDeviceEntry::app_version, null_when_absent),
               field("created_at", &CloudDeviceEntry::created_at),
               field("updated_at", &CloudDeviceEntry::updated_at),
               field("last_seen_at", &CloudDeviceEntry::last_seen_at),
               field("deleted_at", &CloudDeviceEntry::deleted_at, null_when_absent))

// A device moves its own last-seen time on every run without making a new
// version of its entry, so two entries that differ only there are one
// version of the device.
inline bool same_device_version(CloudDeviceEntry a, const CloudDeviceEntry& b) {
  // The first argument is the function's own copy, so levelling its last-seen time with the
  // other's leaves the caller's entry untouched.
  a.last_seen_at = b.last_seen_at;
  // A member added to the struct later is compared here without further work. Last-seen times 100
  // and 200 with all else equal give true; if updated_at is also 5 against 6, the result is false.
  return a == b;
}

struct CloudUserFontEntry {
  std::string uuid;
  std::string original_filename;
  std::string display_name;
  std::string file_extension;
  int64_t file_size = 0;
  int64_t imported_at = 0;
  // Compared element by element, so the same names in another order make the entries unequal. An
  // empty list is an ordinary value, not an absent one.
  std::vector<std::string> post_script_names;
  std::string sha256;
  // Absent independently of cloud_path: the types allow an entry with either, both or neither, so
  // code must test each before using it.
  std::optional<std::string> file_id;
  std::optional<std::string> cloud_path;
  int64_t updated_at = 0;
  std::optional<int64_t> deleted_at;

  bool operator==(const CloudUserFontEntry&) const = default;
};
BQ_JSON_RECORD(CloudUserFontEntry, "CloudUserFontEntry", field("uuid", &CloudUserFontEntry::uuid),
               field("original_filename", &CloudUserFontEntry::original_filename),
               field("display_name", &CloudUserFontEntry::display_name),
               field("file_extension", &CloudUserFontEntry::file_extension),
               field("file_size", &CloudUserFontEntry::file_size),
               field("imported_at", &CloudUserFontEntry::imported_at),
               field("post_script_names", &CloudUserFontEntry::post_script_names),
               field("sha256", &CloudUserFontEntry::sha256),
               field("file_id", &CloudUserFontEntry::file_id, null_when_absent),
               field("cloud_path", &CloudUserFontEntry::cloud_path, null_when_absent),
               field("updated_at", &CloudUserFontEntry::updated_at),
               field("deleted_at", &CloudUserFontEntry::deleted_at, null_when_absent))

struct CloudReadingPositionEntry {
  std::string book_uuid;
  std::optional<std::string> last_cfi;
  std::optional<std::string> last_href;
  std::optional<std::string> last_chapter_label;
  // Compared exactly, without tolerance: 0.3 and 0.1 + 0.2 are different positions, and a NaN
  // would make the entry unequal even to itself. No range is enforced here.
  std::optional<double> last_percentage;
  int64_t updated_at = 0;
  std::optional<int64_t> deleted_at;
  // The key is device_uuid here, whereas the other entries with a base change time call it
  // device_id. Code that reads the writing device from raw JSON has to treat positions apart.
  std::string device_uuid;
  std::optional<int64_t> base_change_time;

  bool operator==(const CloudReadingPositionEntry&) const = default;
};
// The four fields that describe the place are optional one by one, so a position may carry a
// percentage and no CFI, or the reverse. Their keys are present either way.
BQ_JSON_RECORD(
    CloudReadingPositionEntry, "CloudReadingPositionEntry",
    field("book_uuid", &CloudReadingPositionEntry::book_uuid),
    field("last_cfi", &CloudReadingPositionEntry::last_cfi, null_when_absent),
    field("last_href", &CloudReadingPositionEntry::last_href, null_when_absent),
    field("last_chapter_label", &CloudReadingPositionEntry::last_chapter_label, null_when_absent),
    field("last_percentage", &CloudReadingPositionEntry::last_percentage, null_when_absent),
    field("updated_at", &CloudReadingPositionEntry::updated_at),
    field("deleted_at", &CloudReadingPositionEntry::deleted_at, null_when_absent),
    field("device_uuid", &CloudReadingPositionEntry::device_uuid),
    field("base_change_time", &CloudReadingPositionEntry::base_change_time, object_form_only))

struct CloudBookmarkEntry : BookBookmark {
  std::string device_id;
  std::optional<int64_t> base_change_time;

  bool operator==(const CloudBookmarkEntry&) const = default;
};
// Takes the bookmark's fields whole, because none of them needs an option other than the one its
// own record gives it.
BQ_JSON_RECORD(CloudBookmarkEntry, "CloudBookmarkEntry", fields_of<BookBookmark>(),
               field("device_id", &CloudBookmarkEntry::device_id),
               field("base_change_time", &CloudBookmarkEntry::base_change_time, object_form_only))

// An absent style reads as the record's default.
struct CloudHighlightEntry : BookHighlight {
  std::string device_id;
  std::optional<int64_t> base_change_time;

  bool operator==(const CloudHighlightEntry&) const = default;
};
// The style has a line of its own only so that it can be given the defaulted option. The first
// range stops just before it and the second starts one past it: with the style at index 4, fields
// 0 to 3 come first, then the style, then 5 onward. kHighlightStyleField must therefore move
// whenever the fields of BookHighlight are reordered.
BQ_JSON_RECORD(CloudHighlightEntry, "CloudHighlightEntry",
               fields_of<BookHighlight, 0, kHighlightStyleField>(),
               field("style", &CloudHighlightEntry::style, defaulted),
               fields_of<BookHighlight, kHighlightStyleField + 1>(),
               field("device_id", &CloudHighlightEntry::device_id),
               field("base_change_time", &CloudHighlightEntry::base_change_time, object_form_only))

struct CloudBookTagEntry : BookTagRecord {
  std::string device_id;
  std::optional<int64_t> base_change_time;

  bool operator==(const CloudBookTagEntry&) const = default;
};
// A field added to BookTagRecord goes out ahead of these two, which shifts their place in the wire
// order but not their keys.
BQ_JSON_RECORD(CloudBookTagEntry, "CloudBookTagEntry", fields_of<BookTagRecord>(),
               field("device_id", &CloudBookTagEntry::device_id),
               field("base_change_time", &CloudBookTagEntry::base_change_time, object_form_only))

struct CloudBookFolderEntry : BookFolderRecord {
  std::string device_id;
  std::optional<int64_t> base_change_time;

  // Includes the device, so the same folder written by two devices is unequal; to compare the
  // folders alone, compare the BookFolderRecord parts.
  bool operator==(const CloudBookFolderEntry&) const = default;
};
BQ_JSON_RECORD(CloudBookFolderEntry, "CloudBookFolderEntry", fields_of<BookFolderRecord>(),
               field("device_id", &CloudBookFolderEntry::device_id),
               field("base_change_time", &CloudBookFolderEntry::base_change_time, object_form_only))

struct CloudBookFolderMembershipEntry {
  // The entry has no uuid of its own, so the book is what identifies it. With room for one folder,
  // a move changes folder_uuid instead of adding a second entry.
  std::string book_uuid;
  // Absent: the book is in no folder.
  std::optional<std::string> folder_uuid;
  int64_t updated_at = 0;
  std::optional<int64_t> deleted_at;
  std::string device_id;
  std::optional<int64_t> base_change_time;

  bool operator==(const CloudBookFolderMembershipEntry&) const = default;
};
// A null folder with a null deletion time is a live statement that the book lies outside every
// folder, which is not the same as a deleted entry. Both keys are written, so a reader can tell
// the two apart.
BQ_JSON_RECORD(CloudBookFolderMembershipEntry, "CloudBookFolderMembershipEntry",
               field("book_uuid", &CloudBookFolderMembershipEntry::book_uuid),
               field("folder_uuid", &CloudBookFolderMembershipEntry::folder_uuid, null_when_absent),
               field("updated_at", &CloudBookFolderMembershipEntry::updated_at),
               field("deleted_at", &CloudBookFolderMembershipEntry::deleted_at, null_when_absent),
               field("device_id", &CloudBookFolderMembershipEntry::device_id),
               field("base_change_time", &CloudBookFolderMembershipEntry::base_change_time,
                     object_form_only))

struct CloudBookTtsProgressEntry {
  std::string uuid;
  std::string book_uuid;
  // Absent differs from 0, which is a possible index, so test whether a value is present and not
  // whether it is nonzero.
  std::optional<uint32_t> section_index;
  std::optional<std::string> locator;
  std::optional<std::string> sentence_mark;
  std::optional<std::string> sentence_text_hash;
  int64_t updated_at = 0;
  std::optional<int64_t> deleted_at;
  std::string device_id;

  bool operator==(const CloudBookTtsProgressEntry&) const = default;
};
// The device is named but there is no base change time, so the entry cannot tell a reader which
// earlier version its writer had seen.
BQ_JSON_RECORD(CloudBookTtsProgressEntry, "CloudBookTtsProgressEntry",
               field("uuid", &CloudBookTtsProgressEntry::uuid),
               field("book_uuid", &CloudBookTtsProgressEntry::book_uuid),
               field("section_index", &CloudBookTtsProgressEntry::section_index, null_when_absent),
               field("locator", &CloudBookTtsProgressEntry::locator, null_when_absent),
               field("sentence_mark", &CloudBookTtsProgressEntry::sentence_mark, null_when_absent),
               field("sentence_text_hash", &CloudBookTtsProgressEntry::sentence_text_hash,
                     null_when_absent),
               field("updated_at", &CloudBookTtsProgressEntry::updated_at),
               field("deleted_at", &CloudBookTtsProgressEntry::deleted_at, null_when_absent),
               field("device_id", &CloudBookTtsProgressEntry::device_id))

// One block of a section translated (or to be translated) into a target
// locale for one source revision of a book.
struct TranslationBlock {
  std::string uuid;
  std::string book_uuid;
  std::string source_revision;
  std::string target_locale;
  // These three indexes are plain numbers and cannot say "not set": a block that was never filled
  // in reads as section 0, chunk 0, block 0.
  uint32_t section_index = 0;
  uint32_t chunk_index = 0;
  uint32_t block_index = 0;
  std::optional<std::string> href;
  std::optional<std::string> locator_json;
  std::string source_text_hash;
  std::optional<std::string> source_prefix_hash;
  std::optional<std::string> source_suffix_hash;
  std::string source_text;
  // Not optional, so a block still waiting for its translation has an empty string here, while
  // completed_at can be truly absent.
  std::string translated_text;
  // Free text rather than an enum, so reading does not reject an unknown status; code that
  // branches on it needs a case for values it does not know.
  std::string status;
  std::optional<std::string> model;
  int64_t prompt_version = 0;
  int64_t created_at = 0;
  int64_t updated_at = 0;
  std::optional<int64_t> completed_at;
  std::optional<int64_t> deleted_at;

  // Covers the timestamps and the status as well as the texts, so a block that was only touched
  // again no longer equals its earlier copy.
  bool operator==(const TranslationBlock&) const = default;
};
// The cloud entry below takes over this whole list, so adding, renaming or reordering a field here
// changes the wire form of both records.
BQ_JSON_RECORD(TranslationBlock, "TranslationBlock", field("uuid", &TranslationBlock::uuid),
               field("book_uuid", &TranslationBlock::book_uuid),
               field("source_revision", &TranslationBlock::source_revision),
               field("target_locale", &TranslationBlock::target_locale),
               field("section_index", &TranslationBlock::section_index),
               field("chunk_index", &TranslationBlock::chunk_index),
               field("block_index", &TranslationBlock::block_index),
               field("href", &TranslationBlock::href, null_when_absent),
               field("locator_json", &TranslationBlock::locator_json, null_when_absent),
               field("source_text_hash", &TranslationBlock::source_text_hash),
               field("source_prefix_hash", &TranslationBlock::source_prefix_hash, null_when_absent),
               field("source_suffix_hash", &TranslationBlock::source_suffix_hash, null_when_absent),
               field("source_text", &TranslationBlock::source_text),
               field("translated_text", &TranslationBlock::translated_text),
               field("status", &TranslationBlock::status),
               field("model", &TranslationBlock::model, null_when_absent),
               field("prompt_version", &TranslationBlock::prompt_version),
               field("created_at", &TranslationBlock::created_at),
               field("updated_at", &TranslationBlock::updated_at),
               field("completed_at", &TranslationBlock::completed_at, null_when_absent),
               field("deleted_at", &TranslationBlock::deleted_at, null_when_absent))

struct CloudTranslationBlockEntry : TranslationBlock {
  std::string device_id;

  bool operator==(const CloudTranslationBlockEntry&) const = default;
};
// Translation blocks travel with the writing device but without a base change time, so the device
// is the last field and the only one added.
BQ_JSON_RECORD(CloudTranslationBlockEntry, "CloudTranslationBlockEntry",
               fields_of<TranslationBlock>(),
               field("device_id", &CloudTranslationBlockEntry::device_id))

}  // namespace bq::domain
