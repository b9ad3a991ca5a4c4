/*
 * Keeps texts in a map by book uuid, with bytes_ always the sum of the entries' sizes. put and
 * take read the file's stamp before locking, so a slow disk does not hold up other threads.
 */
#include "core/services/books/extracted_texts.h"

#include <sys/stat.h>

#include <utility>

namespace bq::books {

namespace {

// Counts string lengths plus the size of each chunk struct, so many tiny chunks are not taken as
// free.
size_t text_bytes(const formats::book_extractor::BookTextExtraction& text) {
  size_t bytes = text.text ? text.text->size() : 0;
  for (const auto& chunk : text.chunks) {
    bytes += chunk.text.size() + sizeof(chunk);
    if (chunk.href) bytes += chunk.href->size();
    if (chunk.chapter_title) bytes += chunk.chapter_title->size();
    if (chunk.source_snapshot) bytes += chunk.source_snapshot->size();
    if (chunk.locator_json) bytes += chunk.locator_json->size();
  }
  return bytes;
}

}  // namespace

std::optional<ExtractedBookTexts::FileStamp> ExtractedBookTexts::stamp_of(
    const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  FileStamp stamp;
  stamp.device = st.st_dev;
  stamp.inode = st.st_ino;
  stamp.size = static_cast<int64_t>(st.st_size);
  // The change time is used because, unlike the modification time, a program cannot simply set it
  // back after a rewrite.
  stamp.changed_ns = static_cast<int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
  return stamp;
}

void ExtractedBookTexts::put(std::string_view book_uuid, const std::filesystem::path& path,
                             formats::book_extractor::BookTextExtraction text) {
  const auto stamp = stamp_of(path);
  const size_t bytes = text_bytes(text);
  std::lock_guard lock(mutex_);
  // The old text goes before the room is measured, so its bytes count as free and it never
  // outlives a refused replacement.
  if (auto old = entries_.find(book_uuid); old != entries_.end()) {
    bytes_ -= old->second.bytes;
    entries_.erase(old);
  }
  // Subtracting cannot wrap, as bytes_ never exceeds capacity_. With capacity 1000 and 300 used,
  // 700 fits and 701 does not.
  if (!stamp || bytes > capacity_ - bytes_) return;
  bytes_ += bytes;
  entries_.emplace(std::string(book_uuid), Entry{*stamp, bytes, std::move(text)});
}

std::optional<formats::book_extractor::BookTextExtraction> ExtractedBookTexts::take(
    std::string_view book_uuid, const std::filesystem::path& path) {
  const auto stamp = stamp_of(path);
  std::lock_guard lock(mutex_);
  auto found = entries_.find(book_uuid);
  if (found == entries_.end()) return std::nullopt;
  // The entry leaves before its stamp is compared, so a stale text also frees its room.
  Entry entry = std::move(found->second);
  entries_.erase(found);
  bytes_ -= entry.bytes;
  if (!stamp || !(*stamp == entry.stamp)) return std::nullopt;
  return std::move(entry.text);
}

void ExtractedBookTexts::clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
  bytes_ = 0;
}

size_t ExtractedBookTexts::size_bytes() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

}  // namespace bq::books
