#include "core/services/data_export/prepared_export.h"

#include <string_view>

#include "core/services/thought_export/export_file.h"

namespace bq::data_export {

Status save_prepared_export(std::span<const uint8_t> bytes, const std::filesystem::path& output) {
  return thought_export::write_thoughts_export_file(
      output, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace bq::data_export
