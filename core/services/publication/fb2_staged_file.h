// A file that an FB2 build writes into its staging directory: a section
// document or a binary resource, under its id.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace bq::publication {

struct Fb2StagedFile {
  std::string id;
  std::filesystem::path path;
  std::uint64_t size = 0;
};

}  // namespace bq::publication
