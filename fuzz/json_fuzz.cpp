// libFuzzer entry: the strict tokenizer and a record reader over any bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "core/json/record.h"

namespace {

// The members cover a string, an optional number, an array, a map and raw JSON, so one input can
// exercise several kinds of field.
struct FuzzRecord {
  std::string name;
  std::optional<int64_t> count;
  std::vector<double> values;
  std::map<std::string, bool> flags;
  std::optional<nlohmann::json> extra;
};
BQ_JSON_RECORD(FuzzRecord, "FuzzRecord", field("name", &FuzzRecord::name),
               field("count", &FuzzRecord::count), field("values", &FuzzRecord::values),
               field("flags", &FuzzRecord::flags), field("extra", &FuzzRecord::extra))

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto value = bq::json::parse(text)) {
    const std::string written = bq::json::write_json(*value);
    // Whatever the parser accepts, the writer must put out as text the same parser accepts again.
    if (!bq::json::parse(written)) {
      std::fprintf(stderr, "rewritten value does not parse: %s\n", written.c_str());
      __builtin_trap();
    }
    (void)bq::json::read_value<FuzzRecord>(*value);
  }
  // Valid JSON that does not fit the record is no failure. Once it fits, its written form must
  // decode too; equality of the two records is not checked.
  if (auto record = bq::json::read_text<FuzzRecord>(text)) {
    auto again = bq::json::read_text<FuzzRecord>(bq::json::write(*record));
    if (!again) __builtin_trap();
    (void)bq::json::debug_text(*record, true);
  }
  return 0;
}
