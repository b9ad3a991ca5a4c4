// Saving an exported file to the path the user chose: the bytes are staged
// in a file beside the destination, flushed to disk and renamed over it, so
// the destination either keeps its old content or gets the whole new one.
// When the destination's folder refuses the staged file or the rename, the
// save fails and the old file stays as it was; nothing is ever rewritten in
// place.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "core/utils/error.h"

namespace bq::data_export {

// Saves as the Thoughts export does. Failures: "missing export filename",
// or "create staged export", "write staged export", "flush staged export",
// "replace export destination" with the system's error as cause. No staged
// file stays behind.
Status save_prepared_export(std::span<const uint8_t> bytes, const std::filesystem::path& output);

}  // namespace bq::data_export
