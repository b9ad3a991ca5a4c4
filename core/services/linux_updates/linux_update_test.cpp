/*
 * Checks the version rule, the package targets, the decoding of service replies and the search for
 * the owning package tool. The first tests are tables of inputs and expected results that start no
 * other program. The fixture writes small shell scripts in place of the package tools, points PATH
 * at their directory and reads back the log they append to, so a test sees both the result and
 * which tool was asked. The last test runs the real dpkg-query and so needs a system with dpkg.
 */
#include "core/services/linux_updates/linux_update.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "core/services/diagnostics/build_settings.h"

namespace bq::linux_updates {
namespace {

TEST(LinuxUpdateVersion, OnlyAStrictlyGreaterThreePartReleaseIsNewer) {
  const ProgramVersion program{1, 9, 3};
  // The rows fall into three groups: ordering against 1.9.3, unusual spellings that still count (a
  // single plus, leading zeros, the largest uint64_t), and texts refused for their shape even
  // where the numbers would be greater, such as "1.10" or "v1.10.0".
  const struct {
    const char* version;
    bool newer;
  } cases[] = {
      {"1.9.3", false},
      {"1.9.2", false},
      {"0.99.99", false},
      {"1.9.4", true},
      {"1.10.0", true},
      {"2.0.0", true},
      {"+1.9.4", true},
      {"1.+9.+4", true},
      {"01.09.04", true},
      {"1.9.18446744073709551615", true},
      {"1.10", false},
      {"1.10.0.1", false},
      {"1.10.0-beta", false},
      {"v1.10.0", false},
      {" 1.10.0", false},
      {"1.10.0 ", false},
      {"1.18446744073709551616.0", false},
      {"1..0", false},
      {"1.+.0", false},
      {"1.++9.4", false},
      {"1.-9.4", false},
      {"", false},
  };
  for (const auto& c : cases) {
    LinuxUpdate release;
    release.version = c.version;
    // The quotes in the failure text make leading and trailing blanks visible, which is all that
    // sets " 1.10.0" apart from a valid row.
    EXPECT_EQ(is_newer_linux_release(program, release), c.newer) << '"' << c.version << '"';
  }
}

TEST(LinuxUpdateVersion, TheProgramVersionIgnoresPreReleaseAndBuildParts) {
  const auto plain = parse_program_version("1.9.3");
  ASSERT_TRUE(plain);
  EXPECT_EQ(std::tie(plain->major, plain->minor, plain->patch), std::make_tuple(1u, 9u, 3u));
  // The tail holds dots and digits of its own, so this also shows that parsing stops after the
  // third number.
  const auto pre = parse_program_version("2.0.1-rc.1+build.7");
  ASSERT_TRUE(pre);
  EXPECT_EQ(std::tie(pre->major, pre->minor, pre->patch), std::make_tuple(2u, 0u, 1u));
  EXPECT_FALSE(parse_program_version("1.9"));
}

TEST(LinuxUpdateTarget, TargetAndPackageType) {
  EXPECT_EQ(linux_package_target(diagnostics::build_architecture(), "deb"),
            "linux_" + std::string(diagnostics::build_architecture()) + "_deb");
  // Only the ending "_deb" with its underscore selects deb; a bare "deb" or a longer ending such
  // as "_debx" falls to rpm.
  const struct {
    const char* target;
    const char* type;
  } cases[] = {{"linux_x86_64_deb", "deb"},
               {"linux_x86_64_rpm", "rpm"},
               {"linux_aarch64_debx", "rpm"},
               {"deb", "rpm"},
               {"", "rpm"},
               {"_deb", "deb"}};
  for (const auto& c : cases) EXPECT_EQ(package_type_of_target(c.target), c.type) << c.target;
}

TEST(LinuxUpdateRecords, TheServiceReplyDecodesByTheRecordRules) {
  // Absent and null are equal for the optional fields, but version and inApp must be present.
  // Unknown keys and trailing blanks pass; wrong types, repeated keys and text after the object do
  // not.
  const struct {
    const char* text;
    bool ok;
  } cases[] = {
      {R"({})", true},
      {R"({"release":null,"shareUrl":"x"})", true},
      {R"({"release":{"version":"9.9.9","inApp":true},"extra":[1,2]})", true},
      {R"({"release":{"version":"9.9.9","inApp":false,"build":null,"size":null,"sha256":null}})",
       true},
      {R"({"release":{"version":"9.9.9"}})", false},
      {R"({"release":{"inApp":true}})", false},
      {R"({"release":{"version":"9.9.9","inApp":true,"build":"42"}})", false},
      {R"({"release":{"version":"9.9.9","inApp":true,"size":-1}})", false},
      {R"({"release":{"version":"9.9.9","inApp":true,"size":1.5}})", false},
      {R"({"release":{"version":"9.9.9","inApp":true,"sha256":7}})", false},
      {R"({"shareUrl":7})", false},
      {R"({"shareUrl":"a","shareUrl":"b"})", false},
      {R"({} x)", false},
      {R"({}  )", true},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json::read_text<LinuxUpdateCheck>(c.text).has_value(), c.ok) << c.text;
  }
  // The largest uint64_t has to come through exactly, which a detour through a double would not
  // allow.
  auto full = json::read_text<LinuxUpdateCheck>(
      R"({"release":{"version":"9.9.9","build":18446744073709551615,"inApp":true}})");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->release->build, UINT64_MAX);
  // Writing follows the field order of the record declarations, not of the input, and spells out
  // missing values as null.
  EXPECT_EQ(json::write(*full),
            R"({"shareUrl":null,"release":{"version":"9.9.9","build":18446744073709551615,)"
            R"("sha256":null,"size":null,"inApp":true}})");
}

// Package tools stubbed through PATH: each answers with the exit status
// the test gives it.
class PackageOwnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's directory;
    // leftovers under the same name are removed first.
    dir_ =
        std::filesystem::temp_directory_path() / ("bq-package-owner-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    saved_path_ = ::getenv("PATH");
  }
  void TearDown() override {
    ::setenv("PATH", saved_path_.c_str(), 1);
    std::filesystem::remove_all(dir_);
  }
  void stub(const std::string& tool, int status) {
    const auto path = dir_ / tool;
    // The stream is a temporary, closed at the end of this statement. That matters because Linux
    // refuses to execute a file that is still open for writing.
    std::ofstream(path) << "#!/bin/sh\necho \"$0 $*\" >>" << (dir_ / "calls").string() << "\nexit "
                        << status << "\n";
    // A newly written file has no execute permission, and the PATH search would not run it.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  }
  // Only the stubs (and the shell they run in) are found.
  void only_stubs() { ::setenv("PATH", dir_.c_str(), 1); }
  std::string calls() {
    // When no stub ran there is no log, and the result is an empty string.
    std::ifstream in(dir_ / "calls");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::filesystem::path dir_;
  std::string saved_path_;
};

TEST_F(PackageOwnerTest, TheDebianQueryRunsFirstAndWins) {
  const struct {
    int dpkg;  // -1: not installed
    int rpm;
    const char* kind;  // null: none found
    bool rpm_asked;
  } cases[] = {{0, 0, "deb", false},
               {1, 0, "rpm", true},
               {-1, 0, "rpm", true},
               {1, 1, nullptr, true},
               {-1, -1, nullptr, false}};
  for (const auto& c : cases) {
    // Each row starts without the tools and the log of the row before, otherwise a tool meant to
    // be missing would still answer.
    std::filesystem::remove(dir_ / "dpkg-query");
    std::filesystem::remove(dir_ / "rpm");
    std::filesystem::remove(dir_ / "calls");
    if (c.dpkg >= 0) stub("dpkg-query", c.dpkg);
    if (c.rpm >= 0) stub("rpm", c.rpm);
    only_stubs();
    auto kind = detect_package_kind("/opt/brindlequay/bin/brindlequay");
    ::setenv("PATH", saved_path_.c_str(), 1);
    if (c.kind) {
      ASSERT_TRUE(kind) << kind.error().display();
      EXPECT_EQ(*kind, c.kind);
    } else {
      ASSERT_FALSE(kind);
      EXPECT_EQ(kind.error().display(), "Could not identify the installed Linux package");
    }
    const std::string seen = calls();
    if (c.dpkg >= 0)
      EXPECT_NE(seen.find("dpkg-query -S /opt/brindlequay/bin/brindlequay"), std::string::npos);
    // In the last row rpm would be the next tool to try, but with no stub it cannot leave a line
    // in the log.
    EXPECT_EQ(seen.find("rpm -qf /opt/brindlequay/bin/brindlequay") != std::string::npos,
              c.rpm_asked && c.rpm >= 0)
        << seen;
  }
}

TEST_F(PackageOwnerTest, TheRealDpkgQueryKnowsTheOwnerOfASystemFile) {
  // dpkg-query belongs to the dpkg package on every Debian system; a file
  // made here belongs to none.
  EXPECT_TRUE(query_package_owner("dpkg-query", "-S", "/usr/bin/dpkg-query"));
  // The stub is not run here; it only serves as a file that no package owns.
  stub("unowned", 0);
  EXPECT_FALSE(query_package_owner("dpkg-query", "-S", (dir_ / "unowned").string()));
  EXPECT_FALSE(query_package_owner("no-such-package-tool", "-S", "/usr/bin/dpkg-query"));
}

}  // namespace
}  // namespace bq::linux_updates
