/*
 * Reduces lists of catalog entries to one winner per key, sorted and cut to a limit, through one
 * template shared by books and files. For books, the greatest progress and cover of the live
 * entries are gathered before the reduction and put back on the live winners after it, because the
 * record that wins by time need not carry them. Remote references are filtered separately, without
 * touching the entries.
 */
#include "core/sync/records/catalog_consolidation.h"

#include <algorithm>
#include <array>
#include <tuple>
#include <unordered_map>

#include "core/sync/records/entity_codecs.h"
#include "core/sync/records/entity_projection.h"
#include "core/utils/text.h"

namespace bq::sync::records {

namespace {

// The latest of the three times, an absent one counting as 0, so an entry without times loses to
// one with a positive time.
int64_t file_version(const CloudBookFileCatalogEntry& e) {
  return std::max(
      {e.source_updated_at.value_or(0), e.uploaded_at.value_or(0), e.deleted_at.value_or(0)});
}

template <class T>
std::string canonical_text(const T& entry) {
  return canonical_json_text(entry_to_value(entry));
}

// Whether `next` takes the place of `kept` for the same key.
template <class T, class Version>
bool replaces(const T& next, const T& kept, Version version) {
  const int64_t a = version(next);
  const int64_t b = version(kept);
  if (a != b) return a > b;
  const bool next_deleted = next.deleted_at.has_value();
  if (next_deleted != kept.deleted_at.has_value()) return next_deleted;
  // std::string compares bytes as unsigned, a prefix being the smaller.
  return canonical_text(next) >= canonical_text(kept);
}

// One pass: slot maps each key to its index in kept, and a better entry overwrites that place. The
// order before sorting is thus the first appearance of each key.
template <class T, class Key, class Version>
std::vector<T> consolidate(std::vector<T> entries, int64_t limit, Key key, Version version) {
  std::unordered_map<std::string, size_t> slot;
  std::vector<T> kept;
  kept.reserve(entries.size());
  for (T& entry : entries) {
    // kept.size() is the index the push_back below will fill, so the two must stay paired.
    auto [it, inserted] = slot.try_emplace(key(entry), kept.size());
    if (inserted) {
      kept.push_back(std::move(entry));
    } else if (replaces(entry, kept[it->second], version)) {
      kept[it->second] = std::move(entry);
    }
  }
  // Entries of different keys that tie on version and deletion keep their order of first
  // appearance, so that order does follow the input.
  std::stable_sort(kept.begin(), kept.end(), [&](const T& a, const T& b) {
    const int64_t va = version(a);
    const int64_t vb = version(b);
    if (va != vb) return va < vb;
    return !a.deleted_at.has_value() && b.deleted_at.has_value();
  });
  // Must come before the cast below, where a negative limit would turn into a huge unsigned one.
  if (limit <= 0) return {};
  // The sort is ascending, so the cut drops the entries with the highest versions.
  if (static_cast<uint64_t>(limit) < kept.size()) kept.resize(static_cast<size_t>(limit));
  return kept;
}

}  // namespace

BookCovers greatest_live_covers(const std::vector<CloudBookCatalogEntry>& entries) {
  BookCovers covers;
  for (const CloudBookCatalogEntry& e : entries) {
    if (e.deleted_at || !e.cover) continue;
    auto [it, inserted] = covers.try_emplace(e.book_uuid, *e.cover);
    // Replaced only by a strictly greater cover; among equal ones the first stays.
    if (!inserted && cover_less(it->second, *e.cover)) it->second = *e.cover;
  }
  return covers;
}

void carry_greatest_covers(std::vector<CloudBookCatalogEntry>& entries, const BookCovers& covers) {
  for (CloudBookCatalogEntry& e : entries) {
    // Deletions keep the cover they came with, or none.
    if (e.deleted_at) continue;
    if (auto it = covers.find(e.book_uuid); it != covers.end()) e.cover = it->second;
  }
}

int64_t catalog_book_version(const CloudBookCatalogEntry& e) {
  // Absent times count as 0. The deletion time takes part too, so a deletion can win by version
  // alone.
  return std::max({e.source_updated_at.value_or(0), e.user_state_updated_at.value_or(0),
                   e.tts_progress_updated_at.value_or(0), e.last_uploaded_at.value_or(0),
                   e.deleted_at.value_or(0)});
}

bool tts_progress_less(const CloudBookTtsProgress& a, const CloudBookTtsProgress& b) {
  return std::tie(a.section_index, a.locator, a.sentence_mark, a.sentence_text_hash) <
         std::tie(b.section_index, b.locator, b.sentence_mark, b.sentence_text_hash);
}

std::vector<CloudBookCatalogEntry> consolidate_catalog_books(
    std::vector<CloudBookCatalogEntry> entries, int64_t limit) {
  // Progress and covers are collected from the full list first, since consolidate takes the
  // entries by move and drops the losers.
  std::unordered_map<std::string, CloudBookTtsProgress> progress;
  for (const CloudBookCatalogEntry& e : entries) {
    if (e.deleted_at || !e.tts_progress) continue;
    auto [it, inserted] = progress.try_emplace(e.book_uuid, *e.tts_progress);
    // Of two equal progresses the later one is kept.
    if (!inserted && !tts_progress_less(*e.tts_progress, it->second)) it->second = *e.tts_progress;
  }
  const BookCovers covers = greatest_live_covers(entries);
  std::vector<CloudBookCatalogEntry> out = consolidate(
      std::move(entries), limit, [](const CloudBookCatalogEntry& e) { return e.book_uuid; },
      catalog_book_version);
  carry_greatest_covers(out, covers);
  for (CloudBookCatalogEntry& e : out) {
    if (e.deleted_at) continue;
    auto it = progress.find(e.book_uuid);
    // A live winner with progress has itself put one in the map, so the empty branch only meets
    // books where no live entry had any.
    e.tts_progress = it == progress.end() ? std::nullopt : std::optional(it->second);
  }
  return out;
}

std::vector<CloudBookFileCatalogEntry> consolidate_catalog_book_files(
    std::vector<CloudBookFileCatalogEntry> entries, int64_t limit) {
  return consolidate(
      std::move(entries), limit,
      [](const CloudBookFileCatalogEntry& e) { return e.book_uuid + ":" + e.sha256; },
      file_version);
}

std::optional<std::string> accept_remote_object_ref(std::optional<std::string_view> reference) {
  if (!reference) return std::nullopt;
  std::string_view text = trim_unicode_whitespace(*reference);
  text = text.substr(0, text.find_first_of("?#"));
  text = trim_unicode_whitespace(text);
  // The same five prefixes as in parse_legacy_book_path; a change to one list alone makes the two
  // disagree on what is a known location.
  static constexpr std::array<std::string_view, 5> kPrefixes = {
      "cloud://", "Brindlequay/books/", "Documents/Brindlequay/books/",
      "Brindlequay/v3/objects/covers/", "Documents/Brindlequay/covers/"};
  for (std::string_view prefix : kPrefixes) {
    if (text.starts_with(prefix)) return std::string(text);
  }
  return std::nullopt;
}

}  // namespace bq::sync::records
