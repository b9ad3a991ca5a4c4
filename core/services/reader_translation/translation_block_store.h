// The rows of `book_translation_blocks` as reader translation registers,
// lists, stores and fails them. Every stored translation is queued for
// synchronisation in the same transaction.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/connection.h"
#include "core/db/rows/ai/translation_block_rows.h"
#include "core/domain/change_batch.h"
#include "core/utils/error.h"

namespace bq::services::reader_translation {

inline constexpr size_t kNeighbourHashChars = 96;

struct TranslationBlockInput {
  std::string book_uuid;
  std::string source_revision;
  std::string target_locale;
  uint32_t section_index = 0;
  uint32_t chunk_index = 0;
  uint32_t block_index = 0;
  std::optional<std::string> href;
  std::optional<std::string> locator_json;
  // Whitespace-normalised.
  std::string source_text;
  std::string source_text_hash;
  std::optional<std::string> source_prefix_hash;
  std::optional<std::string> source_suffix_hash;
};

Result<bool> translation_book_exists(db::Connection& conn, std::string_view book_uuid);

// The row input with its hashes, or "missing translation source text".
Result<TranslationBlockInput> build_translation_block_input(
    std::string_view book_uuid, std::string_view source_revision, std::string_view target_locale,
    uint32_t section_index, uint32_t chunk_index, uint32_t block_index,
    std::optional<std::string> href, std::optional<std::string> locator_json,
    std::string_view source_text, std::optional<std::string_view> prefix_text,
    std::optional<std::string_view> suffix_text);

// Inserts the block as "pending", or refreshes the row of the same natural
// key, which turns "stale" when its source text hash changed. The row's uuid.
Result<std::string> upsert_translation_block(db::Connection& conn,
                                             const TranslationBlockInput& input, int64_t now);

// Live blocks of the section, every status, by chunk then block index.
Result<std::vector<db::BookTranslationBlock>> list_section_translation_blocks(
    db::Connection& conn, std::string_view book_uuid, std::string_view source_revision,
    std::string_view target_locale, uint32_t section_index);

Result<std::optional<db::BookTranslationBlock>> load_translation_block(db::Connection& conn,
                                                                      std::string_view uuid);

// Stores the trimmed translation on the live block of an existing book only
// while its source hash still matches; otherwise an empty notice.
Result<domain::CoreDomainChangeBatch> store_translated_block(
    db::Connection& conn, std::string_view block_uuid, std::string_view source_text_hash,
    std::string_view translated_text, std::optional<std::string_view> model, int64_t now);

// Marks the block failed with the error and one more attempt; stays local.
Result<domain::CoreDomainChangeBatch> mark_translation_block_failed(db::Connection& conn,
                                                                   std::string_view block_uuid,
                                                                   std::string_view error,
                                                                   int64_t now);

}  // namespace bq::services::reader_translation
