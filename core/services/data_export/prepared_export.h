// Saving an exported file to the path the user chose: the bytes are staged
// in a private directory beside the destination, flushed to disk and moved
// over the destination, so that the destination is never left half written.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "core/utils/error.h"

namespace bq::data_export {

inline constexpr std::string_view kPreparedExportPrefix = ".brindlequay-save-";

// Each failure carries its context phrase ("missing export filename",
// "create export workspace", "create private export workspace", "write
// prepared export", "open prepared export for flushing", "flush prepared
// export", "open selected export file", "write selected export file") with
// the system's error as its cause. The staging directory never stays behind.
Status save_prepared_export(std::span<const uint8_t> bytes, const std::filesystem::path& output);

}  // namespace bq::data_export
