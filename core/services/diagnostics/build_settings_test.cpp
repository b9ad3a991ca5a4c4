#include "core/services/diagnostics/build_settings.h"

#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <string>

namespace bq::diagnostics {
namespace {

// The test runs on the machine it was built for, so the kernel's machine
// name is the build architecture.
TEST(BuildSettings, ArchitectureIsTheOneThisProgramWasBuiltFor) {
  utsname name{};
  ASSERT_EQ(uname(&name), 0);
  EXPECT_EQ(build_architecture(), std::string(name.machine));
}

}  // namespace
}  // namespace bq::diagnostics
