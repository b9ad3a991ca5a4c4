/*
 * Pins the JSON form of the manifest and the file map in both directions. The writing tests
 * compare exact text, so layout, key order and explicit nulls are part of the contract. The
 * reading tests go by key: order is free and unknown keys are skipped, while a missing required
 * key, a repeated key or a wrong type fails the whole read.
 */
#include "core/services/data_export/export_records.h"

#include <gtest/gtest.h>

namespace bq::data_export {
namespace {

TEST(ExportRecordsTest, ManifestIsPrettyWithDeclaredKeyOrderAndNulls) {
  DataExportManifest manifest;
  manifest.generated_at = 1700000000;
  // The empty second list has to print as [] on one line, while the filled one puts each item on
  // its own line.
  manifest.policy = {{"a"}, {}};
  manifest.stats = {0, 1, 4096};
  // The absent path must appear as null instead of being dropped. The é stays as raw UTF-8 and
  // just the quote is escaped.
  manifest.warnings.push_back(
      DataExportWarning{"invalid_font_path", "invalid user font filename", std::nullopt, "é\"x"});
  EXPECT_EQ(export_manifest_text(manifest),
            R"({
  "format_version": 1,
  "generated_at": 1700000000,
  "app": "Brindlequay",
  "database_path": "data/data.db",
  "file_map_path": "files/file-map.json",
  "policy": {
    "included": [
      "a"
    ],
    "excluded": []
  },
  "stats": {
    "books": 0,
    "files": 1,
    "bytes": 4096
  },
  "warnings": [
    {
      "kind": "invalid_font_path",
      "message": "invalid user font filename",
      "path": null,
      "book_uuid": "é\"x"
    }
  ]
})");
  DataExportManifest empty;
  EXPECT_NE(export_manifest_text(empty).find("\"warnings\": []"), std::string::npos);
}

TEST(ExportRecordsTest, FileMapRoundTripsInOrder) {
  // 18446744073709551615 is 2^64 - 1, the largest unsigned 64-bit value. It would not survive a
  // detour through a signed integer or a double.
  const std::vector<DataExportFileMapEntry> entries = {
      {"database", std::nullopt, std::nullopt, "/d/tmp/brindlequay-export-1.db", "data/data.db",
       std::string(64, 'a'), 12},
      {"book_source", "b1", std::nullopt, "/d/src/x.epub", "files/books/b1/x.epub",
       std::string(64, 'b'), 18446744073709551615ull, "Moby-Dick"},
  };
  const std::string text = export_file_map_text(entries);
  EXPECT_TRUE(text.starts_with("[\n  {\n    \"kind\": \"database\",\n    \"book_uuid\": null,"));
  EXPECT_FALSE(text.ends_with("\n"));
  const auto back = read_export_file_map(text);
  ASSERT_TRUE(back) << back.error().display();
  ASSERT_EQ(back->size(), 2u);
  EXPECT_TRUE(json::equal(*back, entries));
  EXPECT_EQ(export_file_map_text({}), "[]");
}

TEST(ExportRecordsTest, ReadingByKey) {
  // The four required keys other than "kind". Each case built on it adds or withholds "kind", so
  // one rule is tested at a time.
  const std::string entry_tail =
      R"("original_path": "/p", "archive_path": "files/x", "sha256": "00", "size_bytes": 3)";
  struct Case {
    std::string text;
    bool ok;
  };
  const Case cases[] = {
      // Any order, unknown keys skipped, the two ids and the title may be
      // missing (an archive made before titles were kept).
      {"[{" + entry_tail + R"(, "kind": "cover", "extra": [1])" + "}]", true},
      {"[{" + entry_tail + R"(, "kind": "cover", "book_uuid": null, "entity_uuid": "e"})" + "]",
       true},
      // A missing key, a repeated key and a value of the wrong type.
      {"[{" + entry_tail + "}]", false},
      {"[{" + entry_tail + R"(, "kind": "cover", "kind": "cover"})" + "]", false},
      {"[{" + entry_tail + R"(, "kind": 7})" + "]", false},
      {R"([{"kind": "cover", "original_path": "/p", "archive_path": "a", "sha256": "0",
          "size_bytes": -1}])",
       false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_export_file_map(c.text).has_value(), c.ok) << c.text;
  }

  // A format version of 2 and a negative time are read as they stand, and a warning without "path"
  // gives an empty optional.
  const auto warning_only = read_export_manifest(R"({"format_version": 2, "generated_at": -5,
      "app": "x", "database_path": "d", "file_map_path": "f",
      "policy": {"included": [], "excluded": []}, "stats": {"books": 1, "files": 2, "bytes": 3},
      "warnings": [{"kind": "k", "message": "m"}]})");
  ASSERT_TRUE(warning_only) << warning_only.error().display();
  EXPECT_EQ(warning_only->format_version, 2u);
  EXPECT_EQ(warning_only->generated_at, -5);
  ASSERT_EQ(warning_only->warnings.size(), 1u);
  EXPECT_FALSE(warning_only->warnings[0].path);
  EXPECT_FALSE(read_export_manifest(R"({"format_version": 1})"));
}

}  // namespace
}  // namespace bq::data_export
