#include "core/services/covers/cover_hyphenation.h"

#include <hyphen.h>
#include <unicode/uchar.h>
#include <unicode/ucnv.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

#include "core/utils/text.h"

namespace bq::covers {

namespace fs = std::filesystem;

namespace {

// Fewest letters kept before and after a break: "a-" or "-ly" alone on a
// line reads badly on a cover.
constexpr int kLeftMinimum = 2;
constexpr int kRightMinimum = 3;

struct DictionaryFree {
  void operator()(HyphenDict* dict) const { hnj_hyphen_free(dict); }
};

// Loaded dictionaries by file; a file that does not load is kept as null so
// it is tried once. The lock is also held while a word is hyphenated, so a
// dictionary is only ever read by one thread at a time.
struct Dictionaries {
  std::mutex mutex;
  std::map<std::string, std::unique_ptr<HyphenDict, DictionaryFree>> loaded;
};

Dictionaries& dictionaries() {
  static Dictionaries d;
  return d;
}

bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// The word in the dictionary's encoding, with the index of the last byte of
// each character; none when a character has no form in that encoding.
std::optional<std::pair<std::string, std::vector<size_t>>> encode_word(const HyphenDict& dict,
                                                                       std::u32string_view word) {
  std::string bytes;
  std::vector<size_t> last_byte;
  if (dict.utf8) {
    for (char32_t c : word) {
      append_utf8(bytes, c);
      last_byte.push_back(bytes.size() - 1);
    }
    return std::make_pair(std::move(bytes), std::move(last_byte));
  }
  UErrorCode status = U_ZERO_ERROR;
  UConverter* converter = ucnv_open(dict.cset, &status);
  if (U_FAILURE(status)) return std::nullopt;
  ucnv_setFromUCallBack(converter, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  bool ok = U_SUCCESS(status);
  for (char32_t c : word) {
    if (!ok) break;
    UChar units[2];
    int32_t length = 0;
    U16_APPEND_UNSAFE(units, length, c);
    char out[8];
    status = U_ZERO_ERROR;
    const int32_t written = ucnv_fromUChars(converter, out, sizeof out, units, length, &status);
    // Single-byte encodings only: the patterns count one byte a letter.
    ok = U_SUCCESS(status) && written == 1;
    if (ok) {
      bytes.push_back(out[0]);
      last_byte.push_back(bytes.size() - 1);
    }
  }
  ucnv_close(converter);
  if (!ok) return std::nullopt;
  return std::make_pair(std::move(bytes), std::move(last_byte));
}

}  // namespace

fs::path hyphenation_dictionary_for(std::string_view language, const fs::path& directory) {
  std::string tag(language);
  std::replace(tag.begin(), tag.end(), '-', '_');
  const size_t cut = tag.find('_');
  const std::string primary = ascii_lower(tag.substr(0, cut));
  if (primary.empty() || primary.size() > 8 ||
      !std::all_of(primary.begin(), primary.end(), [](char c) { return c >= 'a' && c <= 'z'; })) {
    return {};
  }
  std::string region;
  if (cut != std::string::npos) {
    const std::string rest = tag.substr(cut + 1);
    const std::string first = rest.substr(0, rest.find('_'));
    const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (first.size() == 2 && letter(first[0]) && letter(first[1])) {
      for (char c : first) region.push_back(c >= 'a' ? static_cast<char>(c - 'a' + 'A') : c);
    }
  }
  if (!region.empty()) {
    const fs::path exact = directory / ("hyph_" + primary + "_" + region + ".dic");
    if (is_file(exact)) return exact;
  }
  const fs::path alone = directory / ("hyph_" + primary + ".dic");
  if (is_file(alone)) return alone;
  std::vector<fs::path> regional;
  std::error_code ec;
  for (fs::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with("hyph_" + primary + "_") && name.ends_with(".dic") &&
        is_file(it->path())) {
      regional.push_back(it->path());
    }
  }
  if (regional.empty()) return {};
  std::sort(regional.begin(), regional.end());
  return regional.front();
}

std::vector<size_t> hyphenation_points(std::u32string_view word, std::string_view language,
                                       const fs::path& directory) {
  std::vector<size_t> points;
  // Only the letters are hyphenated: punctuation around them stays with
  // the first or last piece.
  size_t begin = 0, end = word.size();
  while (begin < end && !u_isalpha(UChar32(word[begin]))) ++begin;
  while (end > begin && !u_isalpha(UChar32(word[end - 1]))) --end;
  if (end - begin < size_t(kLeftMinimum + kRightMinimum)) return points;
  std::u32string letters;
  for (size_t i = begin; i < end; ++i) {
    const char32_t c = word[i];
    if (!u_isalpha(UChar32(c))) return points;  // "e-mail", "R2D2": left whole
    letters.push_back(static_cast<char32_t>(u_tolower(UChar32(c))));
  }
  const fs::path file = hyphenation_dictionary_for(language, directory);
  if (file.empty()) return points;

  Dictionaries& d = dictionaries();
  std::lock_guard lock(d.mutex);
  auto it = d.loaded.find(file.string());
  if (it == d.loaded.end()) {
    it = d.loaded.emplace(file.string(), hnj_hyphen_load(file.c_str())).first;
  }
  HyphenDict* dict = it->second.get();
  if (!dict) return points;
  const auto encoded = encode_word(*dict, letters);
  if (!encoded) return points;
  const auto& [bytes, last_byte] = *encoded;
  std::vector<char> hyphens(bytes.size() + 5, 0);
  char** rep = nullptr;
  int* pos = nullptr;
  int* cut = nullptr;
  const int failed = hnj_hyphen_hyphenate3(dict, bytes.data(), static_cast<int>(bytes.size()),
                                           hyphens.data(), nullptr, &rep, &pos, &cut, kLeftMinimum,
                                           kRightMinimum, kLeftMinimum, kRightMinimum);
  for (size_t i = 0; !failed && i + 1 < last_byte.size(); ++i) {
    const size_t b = last_byte[i];
    // A point that changes the spelling ("Schiff-fahrt") is left out: the
    // break would have to rewrite the word.
    if ((hyphens[b] & 1) && !(rep && rep[b])) points.push_back(begin + i + 1);
  }
  if (rep) {
    for (size_t i = 0; i < bytes.size(); ++i) free(rep[i]);
    free(rep);
  }
  free(pos);
  free(cut);
  return points;
}

}  // namespace bq::covers
