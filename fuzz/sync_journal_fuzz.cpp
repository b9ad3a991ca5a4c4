// libFuzzer entry: the records the engine keeps in data.db, read from any
// bytes: the frozen-commit journal payload and a content garbage candidate.
// A record that decodes must re-encode to bytes that decode to an equal
// record and encode to the same bytes again.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/sync/engine/frozen_commit.h"
#include "core/sync/log/objects/object_paths.h"
#include "fuzz/json_round_trip.h"

using bq::fuzz::round_trip;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto commit = bq::sync::engine::frozen_commit_from_json(text)) {
    const std::string canonical = bq::sync::engine::frozen_commit_to_json(*commit);
    auto again = bq::sync::engine::frozen_commit_from_json(canonical);
    if (!again || !bq::json::equal(*again, *commit) ||
        bq::sync::engine::frozen_commit_to_json(*again) != canonical) {
      __builtin_trap();
    }
  }
  round_trip<bq::sync::log::objects::CloudFileBackedV3ContentGcCandidate>(text);
  return 0;
}
