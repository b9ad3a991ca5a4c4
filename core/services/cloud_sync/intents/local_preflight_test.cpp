/*
 * Runs the preflight over real temporary directories and compares each report as one line of text.
 * Every test starts from an input that passes and spoils single fields of it, so the expected line
 * shows both which checks ran and which one ended the run. The staging tests also look at the
 * directory afterwards or put obstacles in its place.
 */
#include "core/services/cloud_sync/intents/local_preflight.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <functional>

namespace bq::services::cloud_sync {
namespace {

namespace fs = std::filesystem;

class LocalPreflightTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so it needs a writable string of its
    // own.
    std::string tmpl = (fs::temp_directory_path() / "bq_preflight_XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
  }
  void TearDown() override {
    std::error_code ignored;
    // Gives a directory that a test made read-only its owner rights back before the tree is
    // deleted. Tests without such a directory get an error here, which is dropped.
    fs::permissions(root_ / "locked", fs::perms::owner_all, ignored);
    fs::remove_all(root_);
  }
  LocalPreflightInput passing() {
    LocalPreflightInput input;
    input.provider = "webdav";
    input.network_available = true;
    input.credentials_available = true;
    input.oauth_scope_granted = true;
    // Neither level exists at first, so the preflight has to create the parent as well.
    input.staging_directory = root_ / "cloud-sync" / "file-backed-staging";
    return input;
  }
  // Joins the names of the checks and the outcome: a run without network gives "network ->
  // network_unavailable", a clean one ends in "-> ok". A kind that does not match its error class
  // adds a remark, which breaks the comparison.
  static std::string describe(const LocalPreflightReport& report) {
    std::string out;
    for (const auto& check : report.checks) out += check + " ";
    if (report.failure) {
      out += "-> " + report.failure->error_class;
      // The kind stands for the class it is reported under.
      if (local_preflight_error_class(report.failure->kind) != report.failure->error_class) {
        out += " (kind of another class)";
      }
    } else {
      out += "-> ok";
    }
    return out;
  }
  fs::path root_;
};

TEST_F(LocalPreflightTest, TheFirstFailedCheckEndsThePreflight) {
  struct Case {
    const char* name;
    std::function<void(LocalPreflightInput&)> change;
    const char* expected;
  };
  const Case cases[] = {
      {"everything in place", [](LocalPreflightInput&) {},
       "network credentials private_staging oauth_scope -> ok"},
      {"offline and no credentials",
       [](LocalPreflightInput& i) {
         // Two things are wrong at once; only the first in check order may appear in the report.
         i.network_available = false;
         i.credentials_available = false;
       },
       "network -> network_unavailable"},
      {"local network asked for and refused",
       [](LocalPreflightInput& i) { i.check_local_network_permission = true; },
       "network local_network_permission -> local_network_permission_required"},
      {"local network asked for and granted",
       [](LocalPreflightInput& i) {
         i.check_local_network_permission = true;
         i.local_network_permitted = true;
       },
       "network local_network_permission credentials private_staging oauth_scope -> ok"},
      {"no credentials", [](LocalPreflightInput& i) { i.credentials_available = false; },
       "network credentials -> credential_unavailable"},
      {"scope missing", [](LocalPreflightInput& i) { i.oauth_scope_granted = false; },
       "network credentials private_staging oauth_scope -> oauth_scope_missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LocalPreflightInput input = passing();
    c.change(input);
    const LocalPreflightReport report = run_local_preflight(input);
    EXPECT_EQ(report.provider, "webdav");
    EXPECT_EQ(describe(report), c.expected);
  }
}

TEST_F(LocalPreflightTest, StagingIsCreatedProbedAndLeftAsItWas) {
  const LocalPreflightInput input = passing();
  // Makes sure the directory is missing beforehand, so that finding it later proves the preflight
  // created it.
  ASSERT_FALSE(fs::exists(input.staging_directory));
  EXPECT_FALSE(run_local_preflight(input).failure);
  ASSERT_TRUE(fs::is_directory(input.staging_directory));
  EXPECT_TRUE(fs::is_empty(input.staging_directory));
  // A second run over the existing directory passes and leaves it empty too.
  EXPECT_FALSE(run_local_preflight(input).failure);
  EXPECT_TRUE(fs::is_empty(input.staging_directory));
}

TEST_F(LocalPreflightTest, UnusableStagingFailsBeforeTheScopeCheck) {
  struct Case {
    const char* name;
    fs::path staging;
  };
  std::ofstream(root_ / "a-file") << "x";
  fs::create_directories(root_ / "locked");
  // Without the write bit the directory still counts as existing, so creating it succeeds and the
  // failure comes from opening the probe file.
  fs::permissions(root_ / "locked", fs::perms::owner_read | fs::perms::owner_exec);
  const Case cases[] = {
      {"a file in the way", root_ / "a-file"},
      {"below a file", root_ / "a-file" / "staging"},
      {"a directory that refuses writes", root_ / "locked"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Root is not held back by the permission bits, so the probe would succeed and the case would
    // prove nothing.
    if (std::string(c.name) == "a directory that refuses writes" && geteuid() == 0) continue;
    LocalPreflightInput input = passing();
    input.staging_directory = c.staging;
    // The scope is missing as well, so a run that went on past the staging check would show it in
    // the text.
    input.oauth_scope_granted = false;
    EXPECT_EQ(describe(run_local_preflight(input)),
              "network credentials private_staging -> private_staging_unavailable");
  }
}

}  // namespace
}  // namespace bq::services::cloud_sync
