/*
 * Cuts text into index tokens in two ways: overlapping pairs of index characters, and segments
 * from the Chinese segmenter. Each way has one form that builds Token objects and one that hands
 * only the texts to a sink. The two forms must give the same texts in the same order, so a change
 * to one needs its match in the other.
 */
#include "core/search/tokenizer/index_tokenizers.h"

#include <array>
#include <mutex>

#include "core/search/chinese/segmenter.h"
#include "core/utils/text.h"

namespace bq::search {

namespace {

constexpr bool ascii_index_character(char32_t c) {
  const bool punctuation = (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) ||
                           (c >= 0x5B && c <= 0x60) || (c >= 0x7B && c <= 0x7E);
  const bool space = c == 0x20 || (c >= 0x09 && c <= 0x0D);
  return !punctuation && !space;
}

// Filled at compile time, so an ASCII character costs one lookup.
constexpr std::array<bool, 128> kAsciiIndexCharacters = [] {
  std::array<bool, 128> table{};
  for (char32_t c = 0; c < 128; ++c) table[c] = ascii_index_character(c);
  return table;
}();

}  // namespace

bool is_index_character(char32_t c) {
  if (c < 0x80) return kAsciiIndexCharacters[c];
  return !is_unicode_whitespace(c);
}

std::vector<IndexCharacter> collect_index_characters(std::string_view text) {
  std::vector<IndexCharacter> out;
  size_t pos = 0;
  while (pos < text.size()) {
    Utf8Unit unit = decode_utf8_at(text, pos);
    if (is_index_character(unit.code_point)) {
      out.push_back({pos, unit.code_point, pos + unit.length});
    }
    pos += unit.length;
  }
  return out;
}

std::vector<Token> cjk_bigram_tokens(std::string_view text) {
  std::vector<IndexCharacter> chars = collect_index_characters(text);
  std::vector<Token> out;
  // Besides having no pair to give, an empty list would make the size() - 1 below wrap round.
  if (chars.size() < 2) {
    return out;
  }
  out.reserve(chars.size() - 1);
  for (size_t i = 0; i + 1 < chars.size(); ++i) {
    Token token;
    token.offset_from = chars[i].byte_start;
    // The range runs to the end of the second character and so takes in whatever was skipped
    // between: "A-B c" has index characters at 0, 2 and 4, giving the ranges 0-3 and 2-5.
    token.offset_to = chars[i + 1].byte_end;
    token.text.assign(text.substr(token.offset_from, token.offset_to - token.offset_from));
    for (char& c : token.text) {
      if (c >= 'A' && c <= 'Z') {
        c = static_cast<char>(c - 'A' + 'a');
      }
    }
    token.position = static_cast<uint32_t>(i);
    out.push_back(std::move(token));
  }
  return out;
}

void cjk_bigram_texts(std::string_view text, TokenTextSink& sink) {
  // Lowering the whole text once lowers every pair: bytes of multi-byte
  // UTF-8 sequences never fall in A-Z.
  std::string lowered(text);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  const std::string_view view(lowered);
  constexpr size_t kNone = std::string_view::npos;
  // Byte start of the last index character seen; 0 is a valid start, so npos stands for none yet.
  size_t previous = kNone;
  size_t pos = 0;
  while (pos < text.size()) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    size_t length = 1;
    bool index = false;
    if (byte < 0x80) {
      index = kAsciiIndexCharacters[byte];
    } else {
      const Utf8Unit unit = decode_utf8_at(text, pos);
      length = unit.length;
      index = is_index_character(unit.code_point);
    }
    if (index) {
      // Offsets found in `text` fit `lowered` because lowering keeps every byte in place. The view
      // points into this local copy, so a sink that keeps the text must copy it.
      if (previous != kNone) sink.token(view.substr(previous, pos + length - previous));
      previous = pos;
    }
    pos += length;
  }
}

std::vector<Token> CjkNgramTokenizer::tokenize(std::string_view text) const {
  return cjk_bigram_tokens(text);
}

void CjkNgramTokenizer::texts(std::string_view text, TokenTextSink& sink) const {
  cjk_bigram_texts(text, sink);
}

CjkNgramTokenizer cjk_ngram() { return {}; }

// A once_flag can be neither copied nor moved, so it is held behind the shared_ptr for the
// tokenizer to stay copyable.
struct ZhWordsTokenizer::Shared {
  std::once_flag once;
  std::unique_ptr<chinese::Segmenter> segmenter;
};

ZhWordsTokenizer::ZhWordsTokenizer() : shared_(std::make_shared<Shared>()) {}

const ZhWordsTokenizer::Shared& ZhWordsTokenizer::shared() const {
  // Threads that arrive together wait for a single construction; if it throws, the next call tries
  // again.
  std::call_once(shared_->once,
                 [this] { shared_->segmenter = std::make_unique<chinese::Segmenter>(); });
  return *shared_;
}

std::vector<Token> ZhWordsTokenizer::tokenize(std::string_view text) const {
  std::vector<chinese::Segment> segments = shared().segmenter->cut_for_search(text, true);
  std::vector<Token> out;
  out.reserve(segments.size());
  for (const chinese::Segment& s : segments) {
    Token token;
    token.text.assign(text.substr(s.byte_begin, s.byte_end - s.byte_begin));
    // The text is cut by bytes but the offsets count characters: in "a 中华", 中华 is bytes 2-8 and
    // offsets 2-4.
    token.offset_from = s.char_begin;
    token.offset_to = s.char_end;
    token.position = static_cast<uint32_t>(out.size());
    out.push_back(std::move(token));
  }
  return out;
}

void ZhWordsTokenizer::texts(std::string_view text, TokenTextSink& sink) const {
  for (const chinese::Segment& s : shared().segmenter->cut_for_search(text, true)) {
    sink.token(text.substr(s.byte_begin, s.byte_end - s.byte_begin));
  }
}

}  // namespace bq::search
