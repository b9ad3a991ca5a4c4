#include "core/services/data_export/prepared_export.h"

#include <string_view>
#include <utility>

#include "core/services/thought_export/export_file.h"

namespace bq::data_export {

namespace {

// The Thoughts export's phrases name its document; these name any file.
constexpr std::pair<std::string_view, std::string_view> kPhrases[] = {
    {"create staged Thoughts export", "create staged export"},
    {"write staged Thoughts export", "write staged export"},
    {"flush staged Thoughts export", "flush staged export"},
    {"replace Thoughts export destination", "replace export destination"},
};

}  // namespace

Status save_prepared_export(std::span<const uint8_t> bytes, const std::filesystem::path& output) {
  auto saved = thought_export::write_thoughts_export_file(
      output, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (saved) return {};
  Error error = std::move(saved).error();
  for (const auto& [from, to] : kPhrases) {
    if (error.message == from) error.message = std::string(to);
  }
  return fail(std::move(error));
}

}  // namespace bq::data_export
