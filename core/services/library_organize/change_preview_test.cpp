/*
 * Pins the JSON form of library changes by feeding short JSON texts to the reader and comparing
 * the written text or the error message literally. One group of cases sends changes through read
 * and write, a second collects inputs that must be refused, and a third reads the request records
 * that carry lists of changes. The last case writes a record built in code, once alone and once
 * wrapped as a change. Since whole strings are compared, a change of field order, null handling or
 * message wording fails here.
 */
#include "core/services/library_organize/change_preview.h"

#include <gtest/gtest.h>

namespace bq::library_organize {
namespace {

using nlohmann::json;

// A refused read comes back as text starting with "error: ", so the comparison in the caller
// prints the reader's message instead of stopping at a missing value. The text itself must be
// valid JSON, because json::parse throws otherwise.
std::string round_trip(std::string_view text) {
  auto change = read_change_preview(json::parse(text));
  if (!change) return "error: " + change.error().message;
  return ::bq::json::write(*change);
}

// The written order has to come from the record declarations: the first input puts "name" before
// "kind", yet "kind" is written first.
TEST(ChangePreviewTest, ReadsAndWritesBackInDeclarationOrder) {
  struct Case {
    const char* input;
    const char* written;
  };
  // Object and array forms are mixed on purpose. ["create_folder","Later"] and a folder given as
  // ["f","F"] are both written back as objects, so the array form is accepted on input only. The
  // two tag cases share one record type and differ in kind alone, which shows that the kind
  // survives the trip.
  const Case cases[] = {
      // Unknown keys are dropped; the kind comes first.
      {R"({"name":"Reading","kind":"create_folder","extra":[1]})",
       R"({"kind":"create_folder","name":"Reading"})"},
      {R"({"kind":"remove_book_tag","book_uuid":"b","title":"T","tag":"x"})",
       R"({"kind":"remove_book_tag","book_uuid":"b","title":"T","tag":"x"})"},
      {R"({"kind":"add_book_tag","book_uuid":"b","title":"T","tag":"x"})",
       R"({"kind":"add_book_tag","book_uuid":"b","title":"T","tag":"x"})"},
      // Absent and null folders are both written as null.
      {R"({"kind":"move_book_to_folder","book_uuid":"b","title":"T"})",
       R"({"kind":"move_book_to_folder","book_uuid":"b","title":"T","from_folder":null,"to_folder":null})"},
      {R"({"kind":"move_book_to_folder","book_uuid":"b","title":"T","from_folder":null,"to_folder":["f","F"]})",
       R"({"kind":"move_book_to_folder","book_uuid":"b","title":"T","from_folder":null,"to_folder":{"folder_uuid":"f","name":"F"}})"},
      {R"(["create_folder","Later"])", R"({"kind":"create_folder","name":"Later"})"},
      {R"({"kind":"rename_book_tag","before_name":"a","after_name":"b","book_count":3})",
       R"({"kind":"rename_book_tag","before_name":"a","after_name":"b","book_count":3})"},
      // Patch keys in byte order, a cleared field as null; metadata fields
      // left out are written as null.
      {R"({"kind":"update_book_metadata","book_uuid":"b","before":{"title":"Old"},)"
       R"("after":{"title":"A","author":null},"metadata_patch":{"title":"A","author":null},)"
       R"("changed_fields":["title"]})",
       R"({"kind":"update_book_metadata","book_uuid":"b","before":{"title":"Old","author":null,)"
       R"("publisher":null,"description":null},"after":{"title":"A","author":null,"publisher":null,)"
       R"("description":null},"metadata_patch":{"author":null,"title":"A"},"changed_fields":["title"]})"},
      {R"({"kind":"delete_book","book_uuid":"b","title":"T","author":"A","folder":{"folder_uuid":"f","name":"F"}})",
       R"({"kind":"delete_book","book_uuid":"b","title":"T","author":"A","folder":{"folder_uuid":"f","name":"F"}})"},
  };
  // The input is added to the failure text, as it is the only thing that tells the table's rows
  // apart.
  for (const auto& c : cases) EXPECT_EQ(round_trip(c.input), c.written) << c.input;
}

TEST(ChangePreviewTest, ReadFailuresCarryTheReaderMessages) {
  // The names stand in the order of LibraryOrganizeChangeKind. A kind that is added, renamed or
  // moved in the reader's table changes this message, so the list must be edited with it.
  const std::string kinds =
      "one of `update_book_metadata`, `create_folder`, `rename_folder`, `move_book_to_folder`, "
      "`add_book_tag`, `remove_book_tag`, `rename_book_tag`, `rename_author`, `delete_book`, "
      "`delete_folder`";
  // The fields are std::string and not const char*, because one message is joined with `kinds` at
  // run time and needs an owner.
  struct Case {
    std::string input;
    std::string message;
  };
  // Lengths in the messages count the values after the kind: ["create_folder","A","B"] has length
  // 2, and ["delete_folder"] has length 0. Too few values name the struct and its element count,
  // while too many say "elements in sequence". A book_count of 3.0 is refused although it is a
  // whole number, as only a JSON integer is taken.
  const Case cases[] = {
      {R"({"name":"x"})", "missing field `kind`"},
      {R"({"kind":"move_book"})", "unknown variant `move_book`, expected " + kinds},
      {R"({"kind":3})", "invalid type: integer `3`, expected variant identifier"},
      {R"("create_folder")",
       "invalid type: string \"create_folder\", expected internally tagged enum "
       "LibraryOrganizeChangePreview"},
      {R"([])", "missing field `kind`"},
      {R"(["create_folder","A","B"])", "invalid length 2, expected 1 element in sequence"},
      {R"(["delete_folder"])",
       "invalid length 0, expected struct LibraryOrganizeDeleteFolderPreview with 3 elements"},
      {R"(["delete_folder","f","F",1,2])", "invalid length 4, expected 3 elements in sequence"},
      {R"({"kind":"delete_folder","folder_uuid":"f","name":"F","book_count":-1})",
       "invalid value: integer `-1`, expected usize"},
      {R"({"kind":"delete_folder","folder_uuid":"f","name":"F","book_count":3.0})",
       "invalid type: floating point `3.0`, expected usize"},
      {R"({"kind":"delete_folder","folder_uuid":"f","name":"F","book_count":"3"})",
       "invalid type: string \"3\", expected usize"},
      {R"({"kind":"update_book_metadata","book_uuid":"b","before":{"title":"a"},"after":{"title":"a"},"metadata_patch":{}})",
       "missing field `changed_fields`"},
      {R"({"kind":"update_book_metadata","book_uuid":"b","before":{},"after":{"title":"a"},"metadata_patch":{},"changed_fields":[]})",
       "missing field `title`"},
      {R"({"kind":"update_book_metadata","book_uuid":"b","before":1,"after":{"title":"a"},"metadata_patch":{},"changed_fields":[]})",
       "invalid type: integer `1`, expected struct LibraryOrganizeBookMetadata"},
      {R"({"kind":"update_book_metadata","book_uuid":"b","before":["a","b","c","d","e"],"after":{"title":"a"},"metadata_patch":{},"changed_fields":[]})",
       "invalid length 5, expected 4 elements in sequence"},
      {R"({"kind":"update_book_metadata","book_uuid":"b","before":{"title":"a"},"after":{"title":"a"},"metadata_patch":[],"changed_fields":[]})",
       "invalid type: sequence, expected a map"},
      {R"({"kind":"update_book_metadata","book_uuid":"b","before":{"title":"a"},"after":{"title":"a"},"metadata_patch":{"title":1},"changed_fields":[]})",
       "invalid type: integer `1`, expected a string"},
      {R"({"kind":"move_book_to_folder","book_uuid":"b","title":"T","to_folder":["f"]})",
       "invalid length 1, expected struct LibraryOrganizeFolderRef with 2 elements"},
      {R"({"kind":"create_folder","name":7})", "invalid type: integer `7`, expected a string"},
  };
  for (const auto& c : cases) {
    auto change = read_change_preview(json::parse(c.input));
    // Must be an ASSERT: error() below is only meaningful on a failed read. The first input that
    // is wrongly accepted therefore ends the test, while a wrong message lets the remaining rows
    // run.
    ASSERT_FALSE(change) << c.input;
    EXPECT_EQ(change.error().message, c.message) << c.input;
  }
}

TEST(ChangePreviewTest, RequestRecordsReadTheirListsAndFields) {
  auto empty = ::bq::json::read_value<LibraryOrganizeApplyRequest>(json::object());
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->changes.empty());
  EXPECT_TRUE(empty->updates.empty());

  // An empty array gives no value for either list and still reads.
  auto short_array = ::bq::json::read_value<LibraryOrganizeApplyRequest>(json::array());
  ASSERT_TRUE(short_array) << short_array.error().message;

  // Leaving a list out is allowed, but an explicit null is not: the default covers absence only.
  auto null_changes = ::bq::json::read_value<LibraryOrganizeApplyRequest>(json::parse(R"({"changes":null})"));
  ASSERT_FALSE(null_changes);
  EXPECT_EQ(null_changes.error().message, "invalid type: null, expected a sequence");

  // One bad element fails the whole request, even though the create_folder before it is valid.
  auto bad_change = ::bq::json::read_value<LibraryOrganizeApplyRequest>(
      json::parse(R"({"changes":[{"kind":"create_folder","name":"A"},{"kind":"nope"}]})"));
  ASSERT_FALSE(bad_change);
  // rfind with position 0 is a prefix test. The list of kinds that follows in the message is
  // pinned by the failure cases above.
  EXPECT_EQ(bad_change.error().message.rfind("unknown variant `nope`", 0), 0u);

  // A change in array form also works inside a list: after the kind, "f", "F" and 2 fill
  // folder_uuid, name and book_count in declaration order.
  auto full = ::bq::json::read_value<LibraryOrganizeApplyRequest>(json::parse(
      R"({"changes":[["delete_folder","f","F",2]],"updates":[{"book_uuid":"b","metadata_patch":{"author":null}}]})"));
  ASSERT_TRUE(full) << full.error().message;
  ASSERT_EQ(full->changes.size(), 1u);
  EXPECT_EQ(full->changes[0].kind, LibraryOrganizeChangeKind::DeleteFolder);
  EXPECT_EQ(full->changes[0].as<LibraryOrganizeDeleteFolderPreview>().book_count, 2u);
  ASSERT_EQ(full->updates.size(), 1u);
  // The key must be present with no value, which means "clear the author". at() would throw if the
  // reader had dropped the null entry.
  EXPECT_FALSE(full->updates[0].metadata_patch.at("author").has_value());

  auto no_prompt = ::bq::json::read_value<LibraryOrganizeRequest>(json::parse(R"({"run_id":"r"})"));
  ASSERT_FALSE(no_prompt);
  EXPECT_EQ(no_prompt.error().message, "missing field `prompt`");
  // Unlike the lists of an apply request, run_id takes null and reads as absent.
  auto null_run = ::bq::json::read_value<LibraryOrganizeRequest>(json::parse(R"({"prompt":"p","run_id":null})"));
  ASSERT_TRUE(null_run);
  EXPECT_FALSE(null_run->run_id);
  // Three values for two fields are refused, with a wording that differs from the one for a
  // change's surplus values.
  auto long_request = ::bq::json::read_value<LibraryOrganizeRequest>(json::parse(R"(["p","r","x"])"));
  ASSERT_FALSE(long_request);
  EXPECT_EQ(long_request.error().message, "invalid length 3, expected fewer elements in array");

  auto not_list = ::bq::json::read_value<std::vector<LibraryOrganizeChangePreview>>(json::object());
  ASSERT_FALSE(not_list);
  EXPECT_EQ(not_list.error().message, "invalid type: map, expected a sequence");
}

TEST(ChangePreviewTest, UpdatePreviewIsWrittenWithoutKindForTheUpdatesList) {
  // The patch holds just the changed field, whereas before and after carry all four.
  LibraryOrganizeUpdatePreview update{"b",
                                      {"Old", std::nullopt, std::nullopt, std::nullopt},
                                      {"New", std::nullopt, std::nullopt, std::nullopt},
                                      {{"title", "New"}},
                                      {"title"}};
  EXPECT_EQ(::bq::json::write(update),
            R"({"book_uuid":"b","before":{"title":"Old","author":null,"publisher":null,)"
            R"("description":null},"after":{"title":"New","author":null,"publisher":null,)"
            R"("description":null},"metadata_patch":{"title":"New"},"changed_fields":["title"]})");
  // The same record gains the leading "kind" once make_change wraps it. The compared prefix is 31
  // characters: 8 for {"kind":, 22 for the quoted name and 1 for the comma.
  EXPECT_EQ(::bq::json::write(make_change(update)).substr(0, 31),
            R"({"kind":"update_book_metadata",)");
}

}  // namespace
}  // namespace bq::library_organize
