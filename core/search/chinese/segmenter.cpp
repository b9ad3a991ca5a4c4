#include "core/search/chinese/segmenter.h"

#include <string>

#include "core/search/chinese/segmenter_data.h"
#include "core/utils/text.h"

namespace bq::search::chinese {
namespace {

using detail::SegmenterData;

constexpr char32_t kInvalid = 0xFFFFFFFF;  // an ill-formed UTF-8 unit

struct Unit {
  char32_t cp;
  size_t byte;  // offset of the first byte
};

// The decoded text plus one sentinel unit at its end.
std::vector<Unit> decode(std::string_view text) {
  std::vector<Unit> units;
  units.reserve(text.size() + 1);
  size_t pos = 0;
  while (pos < text.size()) {
    auto c = static_cast<unsigned char>(text[pos]);
    if (c < 0x80) {
      units.push_back({c, pos});
      ++pos;
      continue;
    }
    Utf8Unit u = decode_utf8_in_scan(text, pos);
    units.push_back({u.valid ? u.code_point : kInvalid, pos});
    pos += u.length;
  }
  units.push_back({0, text.size()});
  return units;
}

using detail::is_han;

bool is_ascii_alnum(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }

// Characters segmented together through the dictionary: Han ideographs,
// ASCII letters and digits, and + # & . _ % -.
bool is_block_char(char32_t c) {
  if (is_han(c) || is_ascii_alnum(c)) {
    return true;
  }
  switch (c) {
    case '+':
    case '#':
    case '&':
    case '.':
    case '_':
    case '%':
    case '-':
      return true;
    default:
      return false;
  }
}

class Cutter {
 public:
  Cutter(const SegmenterData& data, const std::vector<Unit>& units, std::vector<Segment>& out)
      : data_(data), units_(units), out_(out) {}

  void run(bool hmm) {
    const size_t n = units_.size() - 1;
    size_t i = 0;
    while (i < n) {
      if (is_block_char(units_[i].cp)) {
        size_t j = i + 1;
        while (j < n && is_block_char(units_[j].cp)) {
          ++j;
        }
        cut_block(i, j, hmm);
        i = j;
      } else if (units_[i].cp == '\r' && i + 1 < n && units_[i + 1].cp == '\n') {
        emit(i, i + 2);
        i += 2;
      } else {
        emit(i, i + 1);
        ++i;
      }
    }
  }

  // The frequency of the word over units [begin, end); 0 when none.
  uint32_t frequency(size_t begin, size_t end) const {
    const uint32_t node = node_of(begin, end);
    return node == 0 ? 0 : data_.frequency[node];
  }

  // Whether units [i, i + gram) are a dictionary word, for a gram of 2 or
  // 3 inside one of the segments cut: read from what the route found.
  bool starts_word(size_t i, size_t gram) const {
    return (words_at_[i] & (gram == 2 ? kWord2 : kWord3)) != 0;
  }

 private:
  // The trie node of units [begin, end); 0 when none.
  uint32_t node_of(size_t begin, size_t end) const {
    uint32_t node = 0;
    for (size_t k = begin; k < end; ++k) {
      node = data_.child(node, units_[k].cp);
      if (node == 0) {
        return 0;
      }
    }
    return node;
  }

  bool is_word(size_t begin, size_t end) const {
    const uint32_t node = node_of(begin, end);
    return node != 0 && data_.log_probability[node] != detail::kPrefixOnly;
  }

  void emit(size_t begin, size_t end) {
    out_.push_back({units_[begin].byte, units_[end].byte, begin, end});
  }

  // The most probable route over the dictionary words of [begin, end):
  // next_[k] is the end of the word that starts at k. On the way it notes
  // which units start a word of 2 and of 3 units, for search mode.
  void route(size_t begin, size_t end) {
    const size_t len = end - begin;
    score_.assign(len + 1, 0.0);
    next_.assign(len + 1, 0);
    for (size_t k = len; k-- > 0;) {
      const size_t at = begin + k;
      double best = 0;
      size_t best_end = 0;
      bool found = false;
      uint8_t words = 0;
      uint32_t node = 0;
      for (size_t x = at; x < end; ++x) {
        node = x == at + 1 ? data_.second_child(node, units_[at].cp, units_[x].cp)
                           : data_.child(node, units_[x].cp);
        if (node == 0) {
          break;
        }
        const double lp = data_.log_probability[node];
        if (lp == detail::kPrefixOnly) {
          continue;
        }
        if (x == at + 1) {
          words |= kWord2;
        } else if (x == at + 2) {
          words |= kWord3;
        }
        double s = lp + score_[x + 1 - begin];
        // On equal scores the longer word wins.
        if (!found || s >= best) {
          best = s;
          best_end = x + 1;
          found = true;
        }
      }
      if (!found) {
        // A character that is no word weighs as one seen once.
        uint32_t single = data_.child(0, units_[at].cp);
        double lp = single != 0 && data_.log_probability[single] != detail::kPrefixOnly
                        ? data_.log_probability[single]
                        : -data_.log_total;
        best = lp + score_[k + 1];
        best_end = at + 1;
      }
      score_[k] = best;
      next_[k] = best_end;
      words_at_[at] = words;
    }
  }

  void cut_block(size_t begin, size_t end, bool hmm) {
    route(begin, end);
    size_t x = begin;
    size_t buf = x;  // start of pending single characters
    if (!hmm) {
      while (x < end) {
        size_t y = next_[x - begin];
        if (y - x == 1 && is_ascii_alnum(units_[x].cp)) {
          x = y;
          continue;
        }
        if (buf < x) {
          emit(buf, x);
        }
        emit(x, y);
        x = y;
        buf = x;
      }
      if (buf < x) {
        emit(buf, x);
      }
      return;
    }
    while (x < end) {
      size_t y = next_[x - begin];
      if (y - x == 1) {
        x = y;
        continue;
      }
      flush_singles(buf, x);
      emit(x, y);
      x = y;
      buf = x;
    }
    flush_singles(buf, x);
  }

  // A run of characters the route took one by one: a dictionary word stays
  // split, anything else goes through the model for unknown words.
  void flush_singles(size_t begin, size_t end) {
    if (end - begin == 0) {
      return;
    }
    if (end - begin == 1) {
      emit(begin, end);
      return;
    }
    if (!is_word(begin, end)) {
      cut_unknown(begin, end);
      return;
    }
    for (size_t k = begin; k < end; ++k) {
      emit(k, k + 1);
    }
  }

  // Han runs through the model; letters and digits (a decimal part and a
  // percent sign included) together; other characters in runs.
  void cut_unknown(size_t begin, size_t end) {
    size_t i = begin;
    while (i < end) {
      char32_t c = units_[i].cp;
      size_t j = i + 1;
      if (is_han(c)) {
        while (j < end && is_han(units_[j].cp)) {
          ++j;
        }
        viterbi(i, j);
      } else if (is_ascii_alnum(c)) {
        while (j < end && is_ascii_alnum(units_[j].cp)) {
          ++j;
        }
        if (j + 1 < end && units_[j].cp == '.' && is_ascii_digit(units_[j + 1].cp)) {
          j += 2;
          while (j < end && is_ascii_digit(units_[j].cp)) {
            ++j;
          }
        }
        if (j < end && units_[j].cp == '%') {
          ++j;
        }
        emit(i, j);
      } else {
        while (j < end && !is_han(units_[j].cp) && !is_ascii_alnum(units_[j].cp)) {
          ++j;
        }
        emit(i, j);
      }
      i = j;
    }
  }

  void viterbi(size_t begin, size_t end) {
    using namespace detail;
    // The states each state can follow, in the order ties are settled.
    static constexpr uint8_t kPrev[4][2] = {{kE, kS}, {kB, kM}, {kM, kB}, {kS, kE}};
    const size_t len = end - begin;
    back_.resize(len * 4);
    double v[4];
    for (int s = 0; s < 4; ++s) {
      v[s] = data_.start[s] + data_.emit(s, units_[begin].cp);
    }
    for (size_t t = 1; t < len; ++t) {
      double nv[4];
      for (int s = 0; s < 4; ++s) {
        double em = data_.emit(s, units_[begin + t].cp);
        uint8_t best_prev = kPrev[s][0];
        double best = v[best_prev] + data_.transition[best_prev][s] + em;
        uint8_t other = kPrev[s][1];
        double alt = v[other] + data_.transition[other][s] + em;
        // Equal scores go to the later state name (B < E < M < S).
        if (alt > best || (alt == best && other > best_prev)) {
          best = alt;
          best_prev = other;
        }
        nv[s] = best;
        back_[t * 4 + s] = best_prev;
      }
      for (int s = 0; s < 4; ++s) {
        v[s] = nv[s];
      }
    }
    uint8_t state = v[kS] >= v[kE] ? kS : kE;
    states_.resize(len);
    for (size_t t = len; t-- > 0;) {
      states_[t] = state;
      if (t > 0) {
        state = back_[t * 4 + state];
      }
    }
    size_t word_begin = begin;
    size_t next = begin;
    for (size_t t = 0; t < len; ++t) {
      size_t at = begin + t;
      switch (states_[t]) {
        case kB:
          word_begin = at;
          break;
        case kE:
          emit(word_begin, at + 1);
          next = at + 1;
          break;
        case kS:
          emit(at, at + 1);
          next = at + 1;
          break;
        default:
          break;
      }
    }
    if (next < end) {
      emit(next, end);
    }
  }

  static constexpr uint8_t kWord2 = 1;
  static constexpr uint8_t kWord3 = 2;

  const SegmenterData& data_;
  const std::vector<Unit>& units_;
  std::vector<Segment>& out_;
  // Per unit: kWord2 | kWord3 for the words of that length starting there.
  std::vector<uint8_t> words_at_ = std::vector<uint8_t>(units_.size(), 0);
  std::vector<double> score_;
  std::vector<size_t> next_;
  std::vector<uint8_t> back_;
  std::vector<uint8_t> states_;
};

// The whole dictionary for a text with a Han ideograph; for any other the
// small one that segments it the same way.
const SegmenterData& data_for(const std::vector<Unit>& units) {
  for (const Unit& u : units) {
    if (is_han(u.cp)) return detail::segmenter_data();
  }
  return detail::han_free_segmenter_data();
}

}  // namespace

Segmenter::Segmenter() = default;

std::vector<Segment> Segmenter::cut(std::string_view utf8_text, bool hmm) const {
  std::vector<Unit> units = decode(utf8_text);
  std::vector<Segment> out;
  Cutter cutter(data_for(units), units, out);
  cutter.run(hmm);
  return out;
}

std::vector<Segment> Segmenter::cut_for_search(std::string_view utf8_text, bool hmm) const {
  std::vector<Unit> units = decode(utf8_text);
  std::vector<Segment> words;
  words.reserve(units.size());
  Cutter cutter(data_for(units), units, words);
  cutter.run(hmm);
  std::vector<Segment> out;
  out.reserve(words.size() + words.size() / 2);
  for (const Segment& w : words) {
    const size_t len = w.char_end - w.char_begin;
    for (size_t gram = 2; gram <= 3; ++gram) {
      if (len <= gram) {
        break;
      }
      for (size_t i = w.char_begin; i + gram <= w.char_end; ++i) {
        if (cutter.starts_word(i, gram)) {
          out.push_back({units[i].byte, units[i + gram].byte, i, i + gram});
        }
      }
    }
    out.push_back(w);
  }
  return out;
}

unsigned long long Segmenter::frequency(std::string_view utf8_word) const {
  std::vector<Unit> units = decode(utf8_word);
  std::vector<Segment> unused;
  Cutter cutter(data_for(units), units, unused);
  return cutter.frequency(0, units.size() - 1);
}

std::vector<Segment> cut(std::string_view utf8_text, bool hmm) {
  return Segmenter().cut(utf8_text, hmm);
}

std::vector<Segment> cut_for_search(std::string_view utf8_text, bool hmm) {
  return Segmenter().cut_for_search(utf8_text, hmm);
}

}  // namespace bq::search::chinese
