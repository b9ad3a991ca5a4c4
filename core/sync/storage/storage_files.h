// The local-file side of the storage providers: checking an upload source
// before it is sent, writing a download so that it only ever replaces its
// destination whole, and the clean-up after a failed download.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/utils/error.h"
#include "core/utils/sha256.h"

namespace bq::sync::storage {

// The bytes of the upload source after compare_upload_source.
Result<std::string> check_upload_source(const std::filesystem::path& path, int64_t expected_size,
                                        std::string_view expected_sha256);
// A negative expected size is not compared; a blank expected hash is not
// checked, any other is compared without regard to ASCII case.
Status compare_upload_source(const std::filesystem::path& path, std::string_view bytes,
                             int64_t expected_size, std::string_view expected_sha256);

// Removes the file (ignoring failure), then each parent that is empty, up
// to but not including `stop`. Never fails.
void remove_file_and_empty_parents(const std::filesystem::path& file,
                                   const std::filesystem::path& stop);

struct StagedFile {
  int64_t size_bytes = 0;
  std::string sha256;
};

// Creates the missing parent folders and puts `bytes` at `path`, staged
// beside it and renamed over it.
Result<StagedFile> write_local_file(const std::filesystem::path& path, std::string_view bytes);

// A file that a provider fills chunk by chunk: created exclusively as
// ".tmp" and six random letters and digits beside the destination (whose
// folder is made first), counted and hashed as it grows, and renamed onto
// the destination by commit. Dropped before commit, or after a failed
// step, it removes the staging file and leaves the destination untouched.
class StagedFileWriter {
 public:
  static Result<StagedFileWriter> create(const std::filesystem::path& destination);

  StagedFileWriter(StagedFileWriter&& other) noexcept;
  StagedFileWriter& operator=(StagedFileWriter&&) = delete;
  ~StagedFileWriter();

  Status write(std::span<const char> chunk);
  Status write(std::string_view chunk) { return write(std::span<const char>(chunk)); }
  // Replaces the destination with the staged bytes.
  Result<StagedFile> commit();
  // Removes the staging file now; the destination stays as it was.
  void discard();

  int64_t size_bytes() const { return size_; }
  const std::filesystem::path& staging_path() const { return staging_; }

 private:
  // What each step names when it fails.
  struct Texts {
    std::string create_directory;
    std::string create_staging;
    std::string write_staging;
    std::string publish;
  };
  StagedFileWriter(std::filesystem::path destination, std::filesystem::path staging, int fd,
                   Texts texts);
  static Result<StagedFileWriter> open(const std::filesystem::path& destination,
                                       const Texts& texts);
  friend Result<StagedFile> write_local_file(const std::filesystem::path& path,
                                             std::string_view bytes);

  std::filesystem::path destination_;
  std::filesystem::path staging_;
  int fd_ = -1;
  Texts texts_;
  int64_t size_ = 0;
  std::unique_ptr<Sha256> digest_;
};

}  // namespace bq::sync::storage
