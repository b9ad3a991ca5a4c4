// The clippings files themselves: reading one as text for a preview or an
// import, and keeping a copy of a picked "My Clippings.txt" in the archive
// kindle/clippings/raw of the application data directory with a small
// metadata file beside it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/json/record.h"
#include "core/utils/error.h"

namespace bq::clippings {

inline constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";

// The whole file as UTF-8 text; the system's error for a missing file, an
// error for a file above the size bound or with other bytes than UTF-8.
Result<std::string> read_kindle_clippings_file(const std::filesystem::path& path);

struct KindleClippingsArchive {
  std::string raw_path;
  uint64_t bytes = 0;
  int64_t fetched_at = 0;
  std::string source_internal_path;
  std::string metadata_path;
  std::string text;
};
BQ_JSON_RECORD(KindleClippingsArchive, "KindleClippingsArchive",
               field("raw_path", &KindleClippingsArchive::raw_path),
               field("bytes", &KindleClippingsArchive::bytes),
               field("fetched_at", &KindleClippingsArchive::fetched_at),
               field("source_internal_path", &KindleClippingsArchive::source_internal_path),
               field("metadata_path", &KindleClippingsArchive::metadata_path),
               field("text", &KindleClippingsArchive::text))

// Copies the picked file to "MyClippings-upload-{time}-{uuid}.txt" in the
// archive, writes the ".json" metadata beside it and hands back the copy's
// text. Each failure has its own message; files written before it stay.
Result<KindleClippingsArchive> archive_kindle_clippings_file(const std::filesystem::path& app_dir,
                                                             const std::filesystem::path& source,
                                                             int64_t now);

}  // namespace bq::clippings
