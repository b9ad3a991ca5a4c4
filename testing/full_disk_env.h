// The real file system, except that renaming something to a name `refused`
// picks fails as on a full disk: for the tests of what a writer leaves
// behind when the rename that publishes its work fails.
#pragma once

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string_view>

#include "core/utils/env.h"

namespace bq::test_support {

class FullDiskEnv : public Env {
 public:
  // Given the final name of the rename's target.
  std::function<bool(std::string_view)> refused;
  int refusals = 0;

  Status rename_file(const std::filesystem::path& from, const std::filesystem::path& to) override {
    if (refused && refused(to.filename().native())) {
      ++refusals;
      return fail(Error::from_errno(ENOSPC));
    }
    return Env::rename_file(from, to);
  }
};

}  // namespace bq::test_support
