// Services and sessions built by hand on a temporary directory, for the
// tests of sessions, materialisation and resource responses.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/services/reader_resource/reader_resource_service.h"
#include "core/services/reader_resource/resource_response.h"
#include "core/services/reader_resource_cache/cache_files.h"
#include "formats/mobi/palmdb.h"
#include "testing/archive/zip_writer.h"

namespace bq::reader_resource::testing {

namespace fs = std::filesystem;
using formats::archive::testing::Bytes;
using formats::archive::testing::TempDir;
using formats::archive::testing::to_bytes;

// A service over `cache_root` that holds its lease the way the server start
// leaves it.
inline std::shared_ptr<ReaderResourceService> make_service(const fs::path& cache_root) {
  // A fresh id gives each service its own directory, so several can be made over one cache root.
  const fs::path lease_dir = cache_root / kRuntimeAreaDir / new_resource_id();
  // The lease file is opened inside this directory, so the directory has to exist first.
  fs::create_directories(lease_dir / "manifests");
  auto lease = reader_resource_cache::open_locked(lease_dir / "lease",
                                                  reader_resource_cache::LockMode::kExclusive);
  EXPECT_TRUE(lease);
  // release() passes the open lease on to the service, so that it does not end with the local
  // variable here.
  return std::make_shared<ReaderResourceService>(lease_dir, cache_root, lease->release());
}

// The session has an id, a key and an existing entries directory, but no source yet:
// archive_session adds an archive, and a caller that uses this directly has to set its own.
inline std::shared_ptr<ReaderResourceSession> new_session(std::string book_cache_key,
                                                          const fs::path& entries_dir) {
  auto session = std::make_shared<ReaderResourceSession>();
  session->session_id = new_resource_id();
  session->book_cache_key = std::move(book_cache_key);
  session->entries_dir = entries_dir;
  fs::create_directories(entries_dir);
  return session;
}

inline std::shared_ptr<const formats::archive::ArchiveIndex> open_book_archive(
    const fs::path& path) {
  auto index = formats::archive::open_archive(path, formats::archive::kDefaultArchiveLimits, true);
  EXPECT_TRUE(index) << index.error().display();
  // The index is moved into a const object, so several sessions can share it and none can alter
  // it.
  return std::make_shared<const formats::archive::ArchiveIndex>(std::move(*index));
}

inline std::shared_ptr<ReaderResourceSession> archive_session(const fs::path& archive_path,
                                                              std::string book_cache_key,
                                                              const fs::path& entries_dir) {
  auto session = new_session(std::move(book_cache_key), entries_dir);
  session->archive_source = open_book_archive(archive_path);
  return session;
}

// The index of a PalmDB file whose records after the first `text_records`
// ones (record 0 excluded) are resources, with stored text.
inline std::shared_ptr<const publication::MobiPublicationIndex> mobi_index_of(
    const fs::path& path, std::uint64_t text_records) {
  const Bytes file = formats::archive::testing::read_file(path);
  auto records = formats::mobi::read_palmdb_records(file, 1 << 20);
  EXPECT_TRUE(records) << records.error().display();
  // This describes the file as it is now; a change made to the file after this call leaves the
  // index with the old fingerprint.
  auto fingerprint = formats::archive::read_file_fingerprint(path, "source");
  EXPECT_TRUE(fingerprint);
  auto index = std::make_shared<publication::MobiPublicationIndex>();
  index->source_path = path;
  index->fingerprint = *fingerprint;
  index->records = std::move(*records);
  index->rendition_start = 0;
  index->text_record_count = text_records;
  // Record 0 stands before the text, so with 3 text records the text is records 1 to 3 and the
  // resources start at record 4.
  index->resource_start = 1 + text_records;
  index->compression = publication::MobiTextCompression::kStored;
  return index;
}

// Moves the file's modification time one second on, leaving its bytes.
inline void touch(const fs::path& path) {
  // Counts from the file's own time and not from the clock, so the time changes even when the file
  // was written a moment ago, and repeated calls each move it further.
  fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(1));
}

inline ReaderResourceRequest resource_request(std::string_view session_id,
                                              std::string_view resource_id,
                                              std::string method = "GET",
                                              std::optional<std::string> range = std::nullopt) {
  // The session id follows kResourceRoute with nothing between them, so the constant has to bring
  // its own separator. Each request gets a fresh id, and a range of nullopt stands for a request
  // without one.
  return ReaderResourceRequest{new_resource_id(), std::move(method),
                               std::string(kResourceRoute) + std::string(session_id) +
                                   "/resources/" + std::string(resource_id),
                               std::move(range)};
}

inline std::optional<std::string> header(const ReaderResourceResponse& response,
                                         std::string_view name) {
  for (const auto& [key, value] : response.headers) {
    // Names are compared exactly, case included, and the first match wins, so a test has to spell
    // the name as the response does.
    if (key == name) return value;
  }
  return std::nullopt;
}

inline std::string read_region(const FileRegion& region) {
  const int fd = ::open(region.path.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0) << region.path;
  std::string out(region.length, '\0');
  // Reads straight from the region's offset. A region that reaches past the end of the file reads
  // short and fails the check below; one of length 0 reads nothing and passes it.
  const ssize_t n = ::pread(fd, out.data(), out.size(), static_cast<off_t>(region.offset));
  ::close(fd);
  EXPECT_EQ(n, static_cast<ssize_t>(region.length));
  return out;
}

inline std::string body_text(const ReaderResourceResponse& response) {
  // A test gets the same text whether the response names a part of a file or carries the bytes
  // itself. Another kind of body gives an empty string, which looks the same as a body of no
  // bytes.
  if (const auto* region = std::get_if<FileRegion>(&response.body)) return read_region(*region);
  if (const auto* bytes = std::get_if<BytesBody>(&response.body)) return bytes->bytes;
  return {};
}

}  // namespace bq::reader_resource::testing
