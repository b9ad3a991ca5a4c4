/*
 * Checks the excerpt payload's JSON reader and writer against exact texts. Most tests parse a
 * text, look at the fields and write the payload back, which shows the canonical form: every
 * declared key in order, absent values as null, unknown keys gone. Others feed bad input and check
 * that it is refused, in one test by the reader's message as well.
 */
#include "core/domain/note_document/book_excerpt_payload.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/domain/note_document/note_block_payloads.h"

namespace bq::domain {
namespace {

using ::testing::HasSubstr;

// Holds just the required keys; leaving out any of them makes the reader fail.
constexpr std::string_view kMinimalExcerpt =
    R"({"version":1,"block_kind":"book_excerpt","book_ref":{"link_state":"linked"},)"
    R"("excerpt_text":""})";

// The same payload as the writer gives it, with each optional member spelled out as null.
constexpr std::string_view kMinimalExcerptCanonical =
    R"({"version":1,"block_kind":"book_excerpt","book_ref":{"link_state":"linked",)"
    R"("book_uuid":null,"title_snapshot":null,"author_snapshot":null},"excerpt_text":"",)"
    R"("cfi_range":null,"href":null,"chapter_label":null,"locator_label":null,)"
    R"("search_hint":null,"locator_json":null,"source_snapshot":null,"highlight_uuid":null,)"
    R"("translation_block_uuid":null,"translation_block_index":null,)"
    R"("translation_text_start_offset":null,"translation_text_end_offset":null,)"
    R"("line_color":null,"source_role":null})";

std::string rewrite_excerpt(std::string_view text) {
  auto payload = parse_book_excerpt_payload(text);
  EXPECT_TRUE(payload.has_value()) << text << ": " << payload.error().message;
  // EXPECT_TRUE records a failure but carries on, and ASSERT_TRUE cannot be used in a function
  // that returns a value. This check keeps the failed result from being dereferenced below.
  if (!payload) {
    return {};
  }
  return write_book_excerpt_payload(*payload).value();
}

TEST(BookExcerptPayload, MinimalPayloadWritesEveryKeyInOrder) {
  EXPECT_EQ(rewrite_excerpt(kMinimalExcerpt), kMinimalExcerptCanonical);
  // Trailing white space is allowed.
  EXPECT_EQ(rewrite_excerpt(std::string(kMinimalExcerpt) + "\n  \t\r"), kMinimalExcerptCanonical);
}

TEST(BookExcerptPayload, KindleImportAndMigrationKeysAreDropped) {
  // Alphabetical keys of a generic writer, with keys of its own.
  const std::string kindle =
      R"({"block_kind":"book_excerpt","book_ref":{"author_snapshot":null,"book_uuid":"b1",)"
      R"("kindle_location_end":12,"kindle_location_start":10,"kindle_page":3,)"
      R"("link_state":"kindle_location","title_snapshot":"T"},"cfi_range":null,)"
      R"("chapter_label":null,"excerpt_text":"Quote \"q\"\n","href":null,)"
      R"("locator_label":"Location 10-12","migration_origin":{"x":[1,2]},)"
      R"("search_hint":"Quote","version":1})";
  auto payload = parse_book_excerpt_payload(kindle);
  ASSERT_TRUE(payload.has_value()) << payload.error().message;
  EXPECT_EQ(payload->book_ref.link_state, kKindleLocationLinkState);
  // Comparing an optional with a plain value is false when it is empty, so this also proves that
  // the key was read.
  EXPECT_EQ(payload->book_ref.book_uuid, "b1");
  EXPECT_EQ(payload->book_ref.author_snapshot, std::nullopt);
  std::string written = write_book_excerpt_payload(*payload).value();
  // The closing quote in the second pattern matches the link state's value but not a key such as
  // kindle_location_start. Both searches must land on that value, so no "kindle" comes before it.
  EXPECT_EQ(written.find("kindle"), written.rfind("kindle_location\""));
  EXPECT_EQ(written.find("migration_origin"), std::string::npos);
  EXPECT_THAT(written, HasSubstr(R"("excerpt_text":"Quote \"q\"\n")"));
  // rfind from position 0 can match only at the start, which makes this a prefix check. It also
  // shows that the input's alphabetical order is replaced by the declared one.
  EXPECT_EQ(written.rfind(R"({"version":1,"block_kind":"book_excerpt","book_ref":{)", 0), 0u);
  // Writing again is stable.
  EXPECT_EQ(rewrite_excerpt(written), written);
}

// One bad input and a part of the message it must give; matching a part leaves room for details
// such as a position.
struct FailCase {
  std::string text;
  std::string message_part;
};

TEST(BookExcerptPayload, BadPayloadsFailWithTheReadersMessage) {
  // A valid book_ref to paste into the cases, so that they fail for their own reason and not for a
  // missing reference.
  const std::string ref = R"("book_ref":{"link_state":"x"},)";
  // The numeric cases mark the edges of the integer fields: 2147483648 is one more than an int32_t
  // can hold, and 1.0 and 1e3 are refused although their values are whole. A repeated key fails
  // even when both values are equal.
  const std::vector<FailCase> cases = {
      {"", "EOF while parsing a value"},
      {"   \n", "EOF while parsing a value"},
      {std::string(kMinimalExcerpt) + " x", "trailing characters"},
      {"{}", "missing field `version`"},
      {R"({"version":1,"block_kind":"book_excerpt","book_uuid":"b","excerpt_text":""})",
       "missing field `book_ref`"},
      {R"({"version":1,"block_kind":"k","book_ref":{"book_uuid":"b"},"excerpt_text":""})",
       "missing field `link_state`"},
      {R"({"version":1,"block_kind":"k",)" + ref + R"("excerpt_text":"a","excerpt_text":"a"})",
       "duplicate field `excerpt_text`"},
      {R"({"version":2147483648,"block_kind":"k",)" + ref + R"("excerpt_text":""})",
       "expected i32"},
      {R"({"version":1.0,"block_kind":"k",)" + ref + R"("excerpt_text":""})", "invalid type"},
      {R"({"version":1,"block_kind":null,)" + ref + R"("excerpt_text":""})", "invalid type"},
      {R"("text")", "invalid type"},
      {R"({"version":1,"block_kind":"k",)" + ref +
           R"("excerpt_text":"","translation_block_index":1e3})",
       "invalid type"},
  };
  for (const FailCase& c : cases) {
    auto payload = parse_book_excerpt_payload(c.text);
    // Stops the whole test at the first input that is wrongly accepted, since there would be no
    // error to read on the next line.
    ASSERT_FALSE(payload.has_value()) << c.text;
    EXPECT_THAT(payload.error().message, HasSubstr(c.message_part)) << c.text;
  }
  // The 200 open brackets sit under a key the record does not define, so the depth limit must hold
  // for skipped values too. They are never closed, so the limit has to be met before the end of
  // the text is.
  std::string deep(200, '[');
  auto nested = parse_book_excerpt_payload(R"({"version":1,"x":)" + deep);
  ASSERT_FALSE(nested.has_value());
  EXPECT_THAT(nested.error().message, HasSubstr("recursion limit"));
}

TEST(BookExcerptPayload, OptionalAndSignedValuesRead) {
  const std::string text =
      R"({"version":-1,"block_kind":"other","book_ref":{"link_state":""},"excerpt_text":"é",)"
      R"("translation_block_index":null,"translation_text_start_offset":-9223372036854775808,)"
      R"("source_role":"reader_context_anchor"})";
  auto payload = parse_book_excerpt_payload(text);
  ASSERT_TRUE(payload.has_value()) << payload.error().message;
  // The reader checks the shape and not the meaning: a negative version, another block kind and an
  // empty link state are all accepted.
  EXPECT_EQ(payload->version, -1);
  EXPECT_EQ(payload->translation_block_index, std::nullopt);
  // The lowest int64_t value reads without overflow.
  EXPECT_EQ(payload->translation_text_start_offset, INT64_MIN);
  EXPECT_EQ(payload->source_role, kReaderContextAnchorRole);
  std::string written = write_book_excerpt_payload(*payload).value();
  EXPECT_THAT(written, HasSubstr(R"("translation_block_index":null,)"));
  EXPECT_THAT(written, HasSubstr(R"("excerpt_text":"é")"));
}

TEST(BookExcerptPayload, WriterEscapesControlCharacters) {
  BookExcerptPayload payload;
  payload.block_kind = "book_excerpt";
  // The length of 11 counts each escape as one character: a, five control characters with short
  // escapes, 0x01, 0x1f, the quote, the backslash and z.
  payload.excerpt_text = std::string("a\b\t\n\f\r\x01\x1f\"\\z", 11);
  std::string written = write_book_excerpt_payload(payload).value();
  EXPECT_THAT(written, HasSubstr(R"("excerpt_text":"a\b\t\n\f\r\u0001\u001f\"\\z")"));
  // Reading back must undo every escape; the version matches because the struct's default of 1 was
  // written out.
  EXPECT_EQ(parse_book_excerpt_payload(written).value(), payload);
}

TEST(BookExcerptPayload, ReadsAndWritesEveryMemberInOrder) {
  auto parsed = parse_book_excerpt_payload(
      R"({"search_hint":"h","unknown":1,"version":1,"block_kind":"book_excerpt",)"
      R"("book_ref":{"link_state":"kindle_location","kindle_page":3},"excerpt_text":"",)"
      R"("cfi_range":null,"translation_block_index":7})");
  ASSERT_TRUE(parsed) << parsed.error().display();
  // search_hint came first in the input, yet the text below has it in its declared place after
  // locator_label.
  EXPECT_EQ(parsed->search_hint, "h");
  // An explicit null reads the same as a missing key.
  EXPECT_FALSE(parsed->cfi_range);
  EXPECT_EQ(parsed->translation_block_index, 7);
  auto text = write_book_excerpt_payload(*parsed);
  ASSERT_TRUE(text);
  EXPECT_EQ(
      *text,
      R"({"version":1,"block_kind":"book_excerpt","book_ref":{"link_state":"kindle_location",)"
      R"("book_uuid":null,"title_snapshot":null,"author_snapshot":null},"excerpt_text":"",)"
      R"("cfi_range":null,"href":null,"chapter_label":null,"locator_label":null,)"
      R"("search_hint":"h","locator_json":null,"source_snapshot":null,"highlight_uuid":null,)"
      R"("translation_block_uuid":null,"translation_block_index":7,)"
      R"("translation_text_start_offset":null,"translation_text_end_offset":null,)"
      R"("line_color":null,"source_role":null})");

  // In order: no text, an array instead of an object, missing members, a fractional version, a
  // book_ref without link_state, and a number where optional text belongs.
  for (const char* bad : {"", "[]", "{\"version\":1}", "{\"version\":1.5,\"block_kind\":\"x\"}",
                          R"({"version":1,"block_kind":"x","book_ref":{},"excerpt_text":""})",
                          R"({"version":1,"block_kind":"x","book_ref":{"link_state":"l"},)"
                          R"("excerpt_text":"","cfi_range":3})"}) {
    // Adds the input to any failure reported in this pass, as the check itself does not print it.
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_book_excerpt_payload(bad));
  }
}

}  // namespace
}  // namespace bq::domain
