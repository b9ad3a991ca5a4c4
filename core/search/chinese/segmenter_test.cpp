#include "core/search/chinese/segmenter.h"

#include "core/search/chinese/segmenter_data.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace bq::search::chinese {
namespace {

enum class Mode { kCut, kCutNoHmm, kSearch };

std::vector<std::string> words(std::string_view text, Mode mode) {
  Segmenter segmenter;
  std::vector<Segment> segments = mode == Mode::kSearch ? segmenter.cut_for_search(text)
                                                        : segmenter.cut(text, mode == Mode::kCut);
  std::vector<std::string> out;
  for (const Segment& s : segments) {
    out.emplace_back(text.substr(s.byte_begin, s.byte_end - s.byte_begin));
  }
  return out;
}

struct Case {
  std::string text;
  Mode mode;
  std::vector<std::string> expected;
};

TEST(Segmenter, SegmentsLikeTheReferenceSegmenter) {
  const std::vector<Case> cases = {
      {"我来到北京清华大学", Mode::kCut, {"我", "来到", "北京", "清华大学"}},
      {"我来到北京清华大学",
       Mode::kSearch,
       {"我", "来到", "北京", "清华", "华大", "大学", "清华大学"}},
      // 杭研 is no dictionary word: only the model joins it.
      {"他来到了网易杭研大厦", Mode::kCut, {"他", "来到", "了", "网易", "杭研", "大厦"}},
      {"他来到了网易杭研大厦", Mode::kCutNoHmm, {"他", "来到", "了", "网易", "杭", "研", "大厦"}},
      {"中华人民共和国",
       Mode::kSearch,
       {"中华", "华人", "人民", "共和", "共和国", "中华人民共和国"}},
      {"小明硕士毕业于中国科学院计算所",
       Mode::kSearch,
       {"小明", "硕士", "毕业", "于", "中国", "科学", "学院", "科学院", "中国科学院", "计算",
        "计算所"}},
      {"Hello, world 3.14% C++ a.b",
       Mode::kCut,
       {"Hello", ",", " ", "world", " ", "3.14%", " ", "C++", " ", "a", ".", "b"}},
      {"Hello, world 3.14% C++ a.b",
       Mode::kCutNoHmm,
       {"Hello", ",", " ", "world", " ", "3", ".", "14", "%", " ", "C++", " ", "a", ".", "b"}},
      // A CR LF pair is one segment; other white space goes one by one.
      {"a\r\nb\r\r\n", Mode::kCut, {"a", "\r\n", "b", "\r", "\r\n"}},
      // Full-width forms and characters outside the common ideographs are
      // never joined.
      {"ＡＢＣ１２3abc中文", Mode::kSearch, {"Ａ", "Ｂ", "Ｃ", "１", "２", "3abc", "中文"}},
      {"𠀀中文〇", Mode::kCut, {"𠀀", "中文", "〇"}},
      {"", Mode::kSearch, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(words(c.text, c.mode), c.expected) << c.text << " mode " << static_cast<int>(c.mode);
  }
}

// Every segment of a text, offsets included, folded into one number.
uint64_t digest(const std::vector<Segment>& segments) {
  uint64_t h = 14695981039346656037ull;
  auto mix = [&](uint64_t v) {
    for (int i = 0; i < 8; ++i) {
      h = (h ^ ((v >> (8 * i)) & 0xFF)) * 1099511628211ull;
    }
  };
  for (const Segment& s : segments) {
    mix(s.byte_begin);
    mix(s.byte_end);
    mix(s.char_begin);
    mix(s.char_end);
  }
  mix(segments.size());
  return h;
}

// Running prose, mixed scripts and a long run of common characters in an
// order no dictionary knows: the segments and offsets of each mode are
// pinned, so a faster segmenter must cut exactly as this one does.
TEST(Segmenter, CutsRealTextExactlyAsBefore) {
  std::string prose =
      "我来到北京清华大学，在图书馆里读了一本关于中国历史的书。"
      "他来到了网易杭研大厦，和同事们讨论新的搜索引擎设计方案。"
      "小明硕士毕业于中国科学院计算所，后在日本京都大学深造。"
      "这本电子书的全文检索需要中文分词，也需要处理English words、"
      "数字3.14%和C++这样的符号。春天来了，公园里的花都开了，"
      "孩子们在草地上放风筝，老人们坐在长椅上聊天。\n"
      "天下大势，分久必合，合久必分。周末七国分争，并入于秦。及秦灭之后，"
      "楚、汉分争，又并入于汉。汉朝自高祖斩白蛇而起义，一统天下，"
      "后来光武中兴，传至献帝，遂分为三国。\r\n"
      "满纸荒唐言，一把辛酸泪！都云作者痴，谁解其中味？"
      "人工智能（AI）技术在2026年取得了长足进展，机器学习模型的参数量超过1.5万亿。"
      "结婚的和尚未结婚的；南京市长江大桥；研究生命的起源；"
      "他说的确实在理；乒乓球拍卖完了；工信处女干事每月经过下属科室。";
  std::string shuffled;
  const std::string pool = "的一是在不了有和人这中大为上个国我以要他时来用们生到作地于出就分对成会";
  std::mt19937 rng(11);
  for (int i = 0; i < 3000; ++i) {
    const size_t at = (rng() % (pool.size() / 3)) * 3;
    shuffled += pool.substr(at, 3);
    if (rng() % 17 == 0) shuffled += rng() % 2 ? "，" : "ab1 ";
  }
  struct Pinned {
    const std::string* text;
    Mode mode;
    uint64_t expected;
  };
  const std::vector<Pinned> cases = {
      {&prose, Mode::kCut, 7421837138534363543ull},
      {&prose, Mode::kCutNoHmm, 11427894468310382841ull},
      {&prose, Mode::kSearch, 17289776613200362288ull},
      {&shuffled, Mode::kCut, 7974385499963478079ull},
      {&shuffled, Mode::kCutNoHmm, 3681700728878806521ull},
      {&shuffled, Mode::kSearch, 4123927510925198588ull},
  };
  Segmenter segmenter;
  for (const Pinned& c : cases) {
    const std::vector<Segment> got = c.mode == Mode::kSearch
                                         ? segmenter.cut_for_search(*c.text)
                                         : segmenter.cut(*c.text, c.mode == Mode::kCut);
    EXPECT_EQ(digest(got), c.expected)
        << (c.text == &prose ? "prose" : "shuffled") << " mode " << static_cast<int>(c.mode);
  }
}

TEST(Segmenter, ReportsByteAndCharacterOffsets) {
  // 𠀀 takes four bytes, 中 and 文 three each.
  std::vector<Segment> got = cut_for_search("a 𠀀中华人民共和国");
  ASSERT_EQ(got.size(), 9u);
  EXPECT_EQ(got[0], (Segment{0, 1, 0, 1}));
  EXPECT_EQ(got[1], (Segment{1, 2, 1, 2}));
  EXPECT_EQ(got[2], (Segment{2, 6, 2, 3}));
  EXPECT_EQ(got[3], (Segment{6, 12, 3, 5}));    // 中华
  EXPECT_EQ(got[4], (Segment{9, 15, 4, 6}));    // 华人
  EXPECT_EQ(got[7], (Segment{18, 27, 7, 10}));  // 共和国
  EXPECT_EQ(got[8], (Segment{6, 27, 3, 10}));   // the whole word
}

TEST(Segmenter, KnowsDictionaryFrequencies) {
  Segmenter segmenter;
  EXPECT_GT(segmenter.frequency("清华大学"), 0u);
  EXPECT_GT(segmenter.frequency("C++"), 0u);
  EXPECT_EQ(segmenter.frequency("清华大"), 0u);  // only a prefix
  EXPECT_EQ(segmenter.frequency("杭研"), 0u);
  EXPECT_EQ(segmenter.frequency(""), 0u);
  EXPECT_EQ(segmenter.frequency("\xE4\xB8"), 0u);
}

// A text without Han ideographs is cut with the small dictionary of the
// words spelled without them; a Han character after a separator makes the
// same text go through the whole dictionary, which must cut it the same.
TEST(Segmenter, TextWithoutHanIsCutAsTheWholeDictionaryWould) {
  const std::vector<std::string> texts = {
      "C++ and c# at AT&T, up 3.14% on 2026-12-29",
      "CPP c+ C+++ c## AT&TAT&T ATT AT&",
      "x86_64-linux.gnu_abi+v2 #tag 50%off 1.2.3",
      "\xC3\x9C" "n\xC3\xAF" "code \xE3\x81\xB2\xE3\x82\x89 \xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4",
      "stray \xFF\xFE bytes\r\nand lines",
  };
  for (const std::string& text : texts) {
    for (Mode mode : {Mode::kCut, Mode::kCutNoHmm, Mode::kSearch}) {
      std::vector<std::string> whole = words(text + "\xE3\x80\x82\xE4\xB8\xAD", mode);
      ASSERT_GE(whole.size(), 2u);
      whole.resize(whole.size() - 2);
      EXPECT_EQ(words(text, mode), whole) << text;
    }
  }
}

// The small dictionary, made at build time, holds exactly the nodes of the
// whole trie that a text without Han ideographs can reach, in the same
// breadth-first order, with the same frequencies and total, and the
// whole model's start and transition tables.
TEST(Segmenter, TheHanFreeDictionaryIsTheWholeOnesHanFreePart) {
  const detail::SegmenterData& whole = detail::segmenter_data();
  const detail::SegmenterData& small = detail::han_free_segmenter_data();
  std::vector<uint32_t> code_point = {whole.code_point[0]};
  std::vector<uint32_t> frequency = {whole.frequency[0]};
  std::vector<double> log_probability = {whole.log_probability[0]};
  std::vector<uint32_t> first_child;
  std::vector<uint32_t> order = {0};
  for (size_t at = 0; at < order.size(); ++at) {
    const uint32_t n = order[at];
    first_child.push_back(static_cast<uint32_t>(order.size()));
    for (uint32_t c = whole.first_child[n]; c < whole.first_child[n + 1]; ++c) {
      if (detail::is_han(whole.code_point[c])) continue;
      order.push_back(c);
      code_point.push_back(whole.code_point[c]);
      frequency.push_back(whole.frequency[c]);
      log_probability.push_back(whole.log_probability[c]);
    }
  }
  first_child.push_back(static_cast<uint32_t>(order.size()));
  ASSERT_GT(order.size(), 10u);
  EXPECT_EQ(small.code_point, code_point);
  EXPECT_EQ(small.frequency, frequency);
  EXPECT_EQ(small.first_child, first_child);
  EXPECT_EQ(small.log_probability, log_probability);
  EXPECT_EQ(small.log_total, whole.log_total);
  EXPECT_TRUE(std::equal(std::begin(small.start), std::end(small.start), std::begin(whole.start)));
  EXPECT_TRUE(std::equal(&small.transition[0][0], &small.transition[0][0] + 16,
                         &whole.transition[0][0]));
  EXPECT_EQ(small.emit_count, 0u);
}

// Plain segmentation covers the input exactly, in order, for any bytes.
void expect_cover(std::string_view text) {
  for (bool hmm : {true, false}) {
    std::vector<Segment> got = cut(text, hmm);
    size_t byte = 0;
    size_t chars = 0;
    for (const Segment& s : got) {
      ASSERT_EQ(s.byte_begin, byte);
      ASSERT_EQ(s.char_begin, chars);
      ASSERT_LT(s.byte_begin, s.byte_end);
      ASSERT_LT(s.char_begin, s.char_end);
      byte = s.byte_end;
      chars = s.char_end;
    }
    ASSERT_EQ(byte, text.size());
  }
  for (const Segment& s : cut_for_search(text)) {
    ASSERT_LE(s.byte_end, text.size());
    ASSERT_LT(s.byte_begin, s.byte_end);
  }
}

TEST(Segmenter, HostileInputNeverBreaksIt) {
  std::vector<std::string> texts = {
      "\xFF\xFE\x80中\xE4\xB8文",      // stray and truncated sequences
      "\xED\xA0\x80\xF4\x90\x80\x80",  // a surrogate, above U+10FFFF
      std::string("中\0文", 5),       std::string(200000, 'a'), std::string(1 << 20, '.'),
  };
  std::string han;
  for (int i = 0; i < 100000; ++i) {
    han += "的一是";
  }
  texts.push_back(han);
  std::mt19937 rng(7);
  for (int n = 0; n < 50; ++n) {
    std::string noise(1000, '\0');
    for (char& c : noise) {
      c = static_cast<char>(rng());
    }
    texts.push_back(noise);
  }
  for (const std::string& text : texts) {
    expect_cover(text);
  }
  // An ill-formed unit counts as one character.
  EXPECT_EQ(cut("\xFF中").back(), (Segment{1, 4, 1, 2}));
}

}  // namespace
}  // namespace bq::search::chinese
