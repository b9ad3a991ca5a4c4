// The texts of books read at their import, kept in memory for the index
// worker: a downloaded book's file is opened once, its listing and its text
// read together, and the index takes the text from here instead of opening
// and reading the stored file again. Nothing here is needed: a text that is
// missing, dropped or no longer matches its file is read from the file.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "formats/book_extractor/dispatch/book_text_extraction.h"

namespace bq::books {

class ExtractedBookTexts {
 public:
  // Room for the texts of a few dozen novels, or of some hundreds of short
  // books; a text that does not fit is read from its file when indexed, as
  // it was before, so the memory kept while books wait is bounded.
  static constexpr size_t kDefaultCapacityBytes = size_t{16} << 20;

  explicit ExtractedBookTexts(size_t capacity_bytes = kDefaultCapacityBytes)
      : capacity_(capacity_bytes) {}

  // Keeps `text` as the text of the book's file at `path`, as the file is
  // now; a text kept before for the book goes.
  void put(std::string_view book_uuid, const std::filesystem::path& path,
           formats::book_extractor::BookTextExtraction text);
  // The book's text, removed from here, when the file at `path` is the very
  // file it was read from (the same file, size and change time).
  std::optional<formats::book_extractor::BookTextExtraction> take(
      std::string_view book_uuid, const std::filesystem::path& path);
  void clear();
  size_t size_bytes() const;

 private:
  struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    int64_t size = 0;
    int64_t changed_ns = 0;
    bool operator==(const FileStamp&) const = default;
  };
  struct Entry {
    FileStamp stamp;
    size_t bytes = 0;
    formats::book_extractor::BookTextExtraction text;
  };
  static std::optional<FileStamp> stamp_of(const std::filesystem::path& path);

  const size_t capacity_;
  mutable std::mutex mutex_;
  std::map<std::string, Entry, std::less<>> entries_;
  size_t bytes_ = 0;
};

}  // namespace bq::books
