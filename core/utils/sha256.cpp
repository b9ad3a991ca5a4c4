/*
 * Computes SHA-256 digests with OpenSSL for memory, descriptors, callback readers and files, and
 * derives text hashes and block identifiers from them. The streaming functions feed a Sha256
 * object in chunks, so large input is never held whole. The text functions collapse whitespace
 * first, so the hash covers the normalized form.
 */
#include "core/utils/sha256.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <vector>

#include "core/utils/files.h"
#include "core/utils/hex.h"
#include "core/utils/text.h"

namespace bq {

namespace {

constexpr size_t kBlockSize = 65536;
constexpr size_t kSnippetChars = 360;

// The SHA-256 implementation, looked up once: handing EVP_sha256() to every
// new digest makes OpenSSL look it up again each time, which costs more than
// hashing a short text. It is kept for the life of the process.
const EVP_MD* sha256_method() {
  static const EVP_MD* const method = [] {
    const EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    // Falls back to the built-in method when the fetch fails. The fetched object is deliberately
    // never freed, as it serves every later digest.
    return fetched ? fetched : EVP_sha256();
  }();
  return method;
}

}  // namespace

struct Sha256::State {
  EVP_MD_CTX* ctx = nullptr;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  state_->ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(state_->ctx, sha256_method(), nullptr);
}

Sha256::~Sha256() { EVP_MD_CTX_free(state_->ctx); }

void Sha256::update(std::span<const uint8_t> bytes) {
  // Empty input adds nothing to a digest, and skipping it avoids passing on a span's possibly null
  // pointer.
  if (!bytes.empty()) EVP_DigestUpdate(state_->ctx, bytes.data(), bytes.size());
}

void Sha256::update(std::string_view bytes) {
  update(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

// Finalizes the context, so call it once, after the last update; finish_hex uses it too and counts
// as that call.
std::array<uint8_t, 32> Sha256::finish() {
  std::array<uint8_t, 32> digest{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(state_->ctx, digest.data(), &length);
  return digest;
}

std::string Sha256::finish_hex() {
  const auto digest = finish();
  return hex_encode(std::span<const uint8_t>(digest));
}

std::string sha256_hex(std::span<const uint8_t> bytes) {
  Sha256 hasher;
  hasher.update(bytes);
  return hasher.finish_hex();
}

std::string sha256_hex(std::string_view bytes) {
  Sha256 hasher;
  hasher.update(bytes);
  return hasher.finish_hex();
}

Result<std::string> sha256_hex_of_reader(int fd) {
  // The function takes over the descriptor: this closes it on every return, read errors included,
  // so callers must not close it again.
  struct Closer {
    int fd;
    ~Closer() {
      if (fd >= 0) ::close(fd);
    }
  } closer{fd};
  Sha256 hasher;
  std::vector<uint8_t> buffer(kBlockSize);
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0) return fail(Error::from_errno(errno));
    if (got == 0) break;
    hasher.update(std::span<const uint8_t>(buffer.data(), static_cast<size_t>(got)));
  }
  return hasher.finish_hex();
}

Result<std::string> sha256_hex_of_limited_reader(const ByteReader& reader, uint64_t limit) {
  Sha256 hasher;
  // Never larger than the limit. A limit of 0 gives an empty buffer, skips the loop and returns
  // the hash of empty input.
  std::vector<uint8_t> buffer(limit < kBlockSize ? static_cast<size_t>(limit) : kBlockSize);
  uint64_t left = limit;
  while (left > 0) {
    // With a limit of 100000 and full reads, the first request is for 65536 bytes and the second
    // for the remaining 34464.
    const size_t want = left < kBlockSize ? static_cast<size_t>(left) : kBlockSize;
    const size_t got = BQ_TRY(reader(std::span<uint8_t>(buffer.data(), want)));
    if (got == 0) break;
    // A reader that claims more than it was given is trusted only up to the buffer.
    const size_t used = got < want ? got : want;
    hasher.update(std::span<const uint8_t>(buffer.data(), used));
    // Short reads are fine: only the bytes used are taken off, and the loop asks again until the
    // limit or the end is reached.
    left -= used;
  }
  return hasher.finish_hex();
}

Result<std::string> sha256_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return fail(Error::from_errno(errno).context(fmt::format("open file {}", display_path(path))));
  // Ownership of fd passes on here, hence no close in this function.
  auto digest = sha256_hex_of_reader(fd);
  if (!digest)
    return fail(std::move(digest).error().context(fmt::format("hash file {}", display_path(path))));
  return digest;
}

Result<std::string> hash_upload_source(const std::filesystem::path& path) {
  auto digest = sha256_file(path);
  if (!digest) {
    return fail(std::move(digest).error().context(
        fmt::format("hash upload source {}", display_path(path))));
  }
  return digest;
}

std::string normalized_text_hash(std::string_view text) {
  return sha256_hex(collapse_unicode_whitespace(text));
}

std::optional<std::string> normalized_prefix_hash(std::string_view text, size_t count) {
  const std::string normalized = collapse_unicode_whitespace(text);
  // Text with nothing left after normalization has no hash, so such texts do not all share the
  // hash of the empty string.
  if (normalized.empty()) return std::nullopt;
  // The count applies to the normalized text, not the raw one, and the cut prefix is normalized
  // once more before hashing.
  return normalized_text_hash(utf8_prefix(normalized, count));
}

std::string normalized_snippet(std::string_view text) {
  std::string normalized = collapse_unicode_whitespace(text);
  normalized.resize(utf8_prefix(normalized, kSnippetChars).size());
  return normalized;
}

// Derives the identifier from its inputs alone, so the same block gets the same value on each run.
// Changing the prefix, the order of the parts, the separator or the trimming changes every
// identifier.
std::string translation_block_uuid(std::string_view book_uuid, std::string_view source_revision,
                                   std::string_view target_locale, uint32_t section_index,
                                   uint32_t chunk_index, uint32_t block_index) {
  constexpr char kUnitSeparator = '\x1f';
  std::string name = "translation_block";
  for (std::string_view part :
       {trim_unicode_whitespace(book_uuid), trim_unicode_whitespace(source_revision),
        trim_unicode_whitespace(target_locale)}) {
    // The separator keeps neighbouring parts apart: without it, indexes 1 and 23 would give the
    // same text as 12 and 3.
    name.push_back(kUnitSeparator);
    name.append(part);
  }
  for (uint32_t index : {section_index, chunk_index, block_index}) {
    name.push_back(kUnitSeparator);
    name.append(std::to_string(index));
  }
  Sha256 hasher;
  hasher.update(name);
  auto bytes = hasher.finish();
  // Sets the UUID version to 5 in the high half and keeps the low half: 0xAB becomes 0x5B.
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x50);
  // Sets the top two bits to the standard UUID variant, binary 10: 0xFF becomes 0xBF.
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);
  // Only the first 16 of the 32 digest bytes are used; their 32 hex digits are split 8-4-4-4-12.
  const std::string hex = hex_encode(std::span<const uint8_t>(bytes.data(), 16));
  return fmt::format("{}-{}-{}-{}-{}", hex.substr(0, 8), hex.substr(8, 4), hex.substr(12, 4),
                     hex.substr(16, 4), hex.substr(20, 12));
}

}  // namespace bq
