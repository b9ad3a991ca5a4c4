/*
 * Serves the compiled-in front end from a sorted table of entries over one blob. A request path is
 * first normalised to a key, then resolved through the fallbacks to an entry that exists, and last
 * turned into bytes by `take`, where `get` and `lookup` meet. Bytes come straight from the blob
 * when the asset is stored, else from a decompressed copy. Those copies are tracked in a cache
 * shared under one mutex, indexed by an entry's place in the table, so the table must not change
 * while a set uses it.
 */
#include <brotli/decode.h>

#include <algorithm>
#include <mutex>

#include "app/shell/app_scheme.h"
#include "app/shell/embedded_asset_table.h"
#include "core/utils/hex.h"

namespace bq::app::shell {

// Provided by the generated table of the front-end build.
extern const EmbeddedAssetEntry kEmbeddedAssetEntries[];
extern const size_t kEmbeddedAssetCount;
extern const char* const kEmbeddedScriptHashes[];
extern const size_t kEmbeddedScriptHashCount;
std::string_view embedded_asset_blob();

namespace {

// Invalid escapes are kept as they are.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // An escape needs two characters after the sign: in "/%" there are none, so the sign is copied
    // as it stands.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_digit_value(text[i + 1]);
      const int lo = hex_digit_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

}  // namespace

std::string asset_key_of_request_path(std::string_view path) {
  // Cut before decoding, so an escaped "?" stays part of the name: "/a%3Fb" gives the key "/a?b".
  path = path.substr(0, path.find_first_of("?#"));
  const std::string_view origin = kAppOrigin;
  if (path.substr(0, origin.size()) == origin) path.remove_prefix(origin.size() - 1);
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::string decoded = percent_decode(path);
  if (!decoded.empty() && decoded.front() == '/') decoded.erase(0, 1);
  if (decoded.empty()) return "/index.html";
  return "/" + decoded;
}

// The vectors get one slot per entry at construction and never grow. They are reached through a
// pointer, so the set's const methods can fill them; they do so holding `mutex`.
struct EmbeddedAssetSet::Cache {
  explicit Cache(size_t n) : tried(n, false), kept(n), served(n) {}
  std::mutex mutex;
  // Per entry: whether `get` has decompressed it, what it keeps (set once,
  // never changed after), and what the requests still hold.
  std::vector<bool> tried;
  std::vector<std::shared_ptr<const std::string>> kept;
  std::vector<std::weak_ptr<const std::string>> served;
};

EmbeddedAssetSet::EmbeddedAssetSet(std::span<const EmbeddedAssetEntry> entries,
                                   std::string_view blob)
    : entries_(entries), blob_(blob), cache_(std::make_unique<Cache>(entries.size())) {}

EmbeddedAssetSet::~EmbeddedAssetSet() = default;

// The binary search relies on the table being in byte order; an entry out of place may not be
// found. The result points into the table, from which `take` works out its index.
const EmbeddedAssetEntry* EmbeddedAssetSet::find(std::string_view key) const {
  auto it = std::lower_bound(
      entries_.begin(), entries_.end(), key,
      [](const EmbeddedAssetEntry& e, std::string_view k) { return std::string_view(e.key) < k; });
  if (it == entries_.end() || std::string_view(it->key) != key) return nullptr;
  return &*it;
}

std::shared_ptr<const std::string> EmbeddedAssetSet::decompress(
    const EmbeddedAssetEntry& entry) const {
  auto out = std::make_shared<std::string>(entry.size, '\0');
  size_t out_size = out->size();
  const auto* in = reinterpret_cast<const uint8_t*>(blob_.data() + entry.offset);
  // The recorded size bounds the output: a stream that unpacks to more or
  // less than it is refused.
  if (BrotliDecoderDecompress(entry.compressed_size, in, &out_size,
                              reinterpret_cast<uint8_t*>(out->data())) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      out_size != entry.size)
    return nullptr;
  return out;
}

const EmbeddedAssetEntry* EmbeddedAssetSet::find_in_blob(std::string_view key) const {
  const EmbeddedAssetEntry* entry = find(key);
  // The offset is checked first and then subtracted, since adding the two could overflow: in a
  // blob of 100 bytes an entry at 10 may have at most 90.
  if (!entry || entry->offset > blob_.size() ||
      entry->compressed_size > blob_.size() - entry->offset)
    return nullptr;
  return entry;
}

std::optional<EmbeddedAsset> EmbeddedAssetSet::take(std::string_view key, bool keep) const {
  const EmbeddedAssetEntry* entry = find_in_blob(key);
  if (!entry) return std::nullopt;
  if (entry->compressed_size == entry->size)
    return EmbeddedAsset{entry->mime_type, blob_.substr(entry->offset, entry->size), nullptr};
  const size_t index = static_cast<size_t>(entry - entries_.data());
  // Held through the decompression too, so two threads asking for the same asset unpack it once.
  std::lock_guard lock(cache_->mutex);
  std::shared_ptr<const std::string> served = cache_->served[index].lock();
  if (keep && !cache_->tried[index]) {
    // Set whatever the outcome: a refused stream leaves a null in `kept` and is not tried again,
    // by `get` or by `lookup`.
    cache_->tried[index] = true;
    // A copy that requests still hold is taken over, which avoids a second one in memory.
    cache_->kept[index] = served ? served : decompress(*entry);
  }
  // What `get` keeps is served from there.
  if (cache_->tried[index]) {
    if (!cache_->kept[index]) return std::nullopt;
    return EmbeddedAsset{entry->mime_type, *cache_->kept[index], nullptr};
  }
  if (!served) {
    served = decompress(*entry);
    if (!served) return std::nullopt;
    cache_->served[index] = served;
  }
  // The view points into the string that `owner` shares, so the bytes last as long as the caller
  // keeps the owner.
  return EmbeddedAsset{entry->mime_type, *served, served};
}

std::optional<EmbeddedAsset> EmbeddedAssetSet::get(std::string_view key) const {
  return take(key, true);
}

std::string EmbeddedAssetSet::resolve_key(std::string_view request_path) const {
  const std::string key = asset_key_of_request_path(request_path);
  // For "/dir" the candidates are "/dir", "/dir.html", "/dir/index.html" and "/index.html". Being
  // in the table decides it: an entry whose stream is later refused does not pass the request on
  // to the next.
  for (std::string candidate :
       {key, key + ".html", key + "/index.html", std::string("/index.html")}) {
    if (find(candidate)) return candidate;
  }
  return {};
}

std::optional<EmbeddedAsset> EmbeddedAssetSet::lookup(std::string_view request_path) const {
  const std::string key = resolve_key(request_path);
  if (key.empty()) return std::nullopt;
  return take(key, false);
}

std::vector<std::string> EmbeddedAssetSet::keys() const {
  std::vector<std::string> out;
  for (const auto& e : entries_) out.emplace_back(e.key);
  return out;
}

const EmbeddedAssetSet& embedded_asset_set() {
  // Built on first use and kept until the process ends, so views into it and into what `get` keeps
  // stay valid that long.
  static const EmbeddedAssetSet set({kEmbeddedAssetEntries, kEmbeddedAssetCount},
                                    embedded_asset_blob());
  return set;
}

std::span<const char* const> embedded_script_hashes() {
  return {kEmbeddedScriptHashes, kEmbeddedScriptHashCount};
}

// Goes through `lookup`, so unknown paths get the main page, and the returned owner must be held
// while the bytes are read.
std::optional<EmbeddedAsset> find_embedded_asset(std::string_view path) {
  return embedded_asset_set().lookup(path);
}

}  // namespace bq::app::shell
