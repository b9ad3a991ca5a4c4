/*
 * Checks the parsing and selection rules on literal JSON and URLs, without a server. The helpers
 * entry and folder build valid resources that each test then bends in one respect, so a failure
 * points to a single rule. Most inputs sit on an edge, such as an 80 or 81 letter reason or two
 * folders created in the same second.
 */
#include "core/sync/providers/google_drive/google_drive_file.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace bq::sync::providers::google_drive {
namespace {

// Members of extra replace or extend the valid base. The object check is needed because update
// throws for other types, and entry({}) passes null to ask for the plain base.
nlohmann::json entry(nlohmann::json extra) {
  nlohmann::json value = {{"id", "f1"}, {"name", "a.json"}, {"mimeType", "application/json"}};
  if (extra.is_object()) value.update(extra);
  return value;
}

TEST(GoogleDriveFile, SizeVersionAndTimesFollowTheirRules) {
  struct Case {
    nlohmann::json extra;
    int64_t size;
    std::optional<std::string> version;
  };
  // 18446744073709551615 is the largest uint64_t and does not fit int64_t, so it reads as 0. A
  // numeric version yields none even though headRevisionId is present.
  const std::vector<Case> cases = {
      {{{"size", "123"}}, 123, std::nullopt},
      {{{"size", 123}}, 123, std::nullopt},
      {{{"size", "-5"}}, -5, std::nullopt},
      {{{"size", "12a"}}, 0, std::nullopt},
      {{{"size", 1.5}}, 0, std::nullopt},
      {{{"size", 18446744073709551615ull}}, 0, std::nullopt},
      {{{"headRevisionId", "r9"}}, 0, "r9"},
      {{{"version", 7}, {"headRevisionId", "r9"}}, 0, std::nullopt},
      {{{"version", "12"}, {"headRevisionId", "r9"}}, 0, "12"},
  };
  for (const Case& c : cases) {
    const auto file = parse_google_drive_file(entry(c.extra));
    ASSERT_TRUE(file) << c.extra.dump();
    EXPECT_EQ(file->size, c.size) << c.extra.dump();
    EXPECT_EQ(file->version, c.version) << c.extra.dump();
  }
  const auto timed = parse_google_drive_file(entry(
      {{"modifiedTime", "2024-01-02T03:04:05.678Z"}, {"createdTime", "2024-01-02T03:04:05.678Z"}}));
  ASSERT_TRUE(timed);
  EXPECT_EQ(timed->updated_at, 1704164645);
  EXPECT_EQ(timed->created_at, (DriveTimestamp{1704164645, 678000000}));
  // An unreadable time only leaves its own field empty; the file itself still parses.
  EXPECT_FALSE(parse_google_drive_file(entry({{"modifiedTime", "yesterday"}}))->updated_at);
}

TEST(GoogleDriveFile, RequiredMembersMustBeStrings) {
  EXPECT_FALSE(parse_google_drive_file(entry({{"id", 5}})));
  EXPECT_FALSE(parse_google_drive_file(nlohmann::json::array()));
  nlohmann::json no_mime = entry({});
  no_mime.erase("mimeType");
  EXPECT_FALSE(parse_google_drive_file(no_mime));
}

// Dereferencing without a check is allowed because all three required members are set here as
// strings.
GoogleDriveFile folder(std::string id, std::optional<std::string> created) {
  nlohmann::json value = {{"id", id}, {"name", "v3"}, {"mimeType", kFolderMimeType}};
  if (created) value["createdTime"] = *created;
  return *parse_google_drive_file(value);
}

TEST(GoogleDriveFile, CanonicalFolderIsTheOldestThenTheSmallerId) {
  // Folder c has no time and comes last, d is half a second later than a and b, and those two tie,
  // so the smaller id "a" wins.
  auto chosen = choose_canonical_google_drive_folder(
      {folder("c", std::nullopt), folder("b", "2024-05-01T10:00:00Z"),
       folder("a", "2024-05-01T10:00:00Z"), folder("d", "2024-05-01T10:00:00.5Z")});
  ASSERT_TRUE(chosen && *chosen);
  EXPECT_EQ((*chosen)->id, "a");
  // Fractions count; a shorter id that prefixes a longer one is smaller.
  chosen = choose_canonical_google_drive_folder(
      {folder("x", "2024-05-01T10:00:00.2Z"), folder("y", "2024-05-01T10:00:00.1Z")});
  EXPECT_EQ((*chosen)->id, "y");
  chosen =
      choose_canonical_google_drive_folder({folder("ab", std::nullopt), folder("a", std::nullopt)});
  EXPECT_EQ((*chosen)->id, "a");

  // An empty list is a success without a folder, whereas a list holding only a plain file is an
  // error.
  EXPECT_FALSE(*choose_canonical_google_drive_folder({}));
  GoogleDriveFile plain = *parse_google_drive_file(entry({}));
  auto occupied = choose_canonical_google_drive_folder({plain});
  ASSERT_FALSE(occupied);
  EXPECT_EQ(occupied.error().display(), "Google Drive collection is occupied by a non-folder");
  // A single folder among other entries is enough, even without a created time.
  EXPECT_EQ((*choose_canonical_google_drive_folder({plain, folder("z", std::nullopt)}))->id, "z");
}

TEST(GoogleDriveFile, ErrorReasonIsShortAlphanumeric) {
  auto body = [](const nlohmann::json& reason) {
    // The extra pair of braces around the reason makes errors an array with one object, the shape
    // the parser expects.
    return nlohmann::json{{"error", {{"errors", {{{"reason", reason}}}}}}}.dump();
  };
  EXPECT_EQ(google_drive_error_reason(body("rateLimitExceeded")), "rateLimitExceeded");
  EXPECT_EQ(google_drive_error_reason(body(std::string(80, 'a'))), std::string(80, 'a'));
  for (const std::string& bad :
       {body("rate_limit"), body("rate-limit"), body(""), body(std::string(81, 'a')), body(5),
        std::string(R"({"error":{"errors":[]}})"), std::string("<html>")}) {
    EXPECT_FALSE(google_drive_error_reason(bad)) << bad;
  }
}

TEST(GoogleDriveFile, OriginsAndTrustedHosts) {
  // An https URL without a port equals one that spells out 443.
  EXPECT_TRUE(same_url_origin("https://h.example/a", "https://h.example:443/b?x"));
  EXPECT_FALSE(same_url_origin("http://h.example/a", "https://h.example/a"));
  EXPECT_FALSE(same_url_origin("https://h.example/a", "https://other.example/a"));
  const std::vector<std::string> hosts = {"www.googleapis.com", "127.0.0.1:8443"};
  // The list entry has no port, so even port 9 is accepted; the entry with 8443 below refuses
  // 9443.
  EXPECT_TRUE(is_trusted_google_api_url("https://www.googleapis.com:9/drive/v3/files", hosts));
  EXPECT_FALSE(is_trusted_google_api_url("http://www.googleapis.com/drive/v3/files", hosts));
  EXPECT_TRUE(is_trusted_google_api_url("https://127.0.0.1:8443/x", hosts));
  EXPECT_FALSE(is_trusted_google_api_url("https://127.0.0.1:9443/x", hosts));
}

}  // namespace
}  // namespace bq::sync::providers::google_drive
