// Compares our search-mode segmentation with python3-jieba's on sentences
// made of dictionary words; skipped where python3-jieba is missing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "core/search/chinese/segmenter.h"

namespace bq::search::chinese {
namespace {

namespace fs = std::filesystem;

// Serves both as the source of words for the sentences and as a condition for running the test.
const char* kJiebaDict = "/usr/lib/python3/dist-packages/jieba/dict.txt";

// The first interpreter that can import jieba, judged by the exit status of a one-line script;
// empty when none can.
std::string python_with_jieba() {
  std::vector<std::string> candidates = {"/usr/bin/python3"};
#ifdef BQ_PYTHON3
  candidates.push_back(BQ_PYTHON3);
#endif
  for (const std::string& python : candidates) {
    std::string probe = python + " -c 'import jieba' >/dev/null 2>&1";
    if (std::system(probe.c_str()) == 0) {
      return python;
    }
  }
  return {};
}

std::vector<std::string> dictionary_words() {
  std::vector<std::string> words;
  std::ifstream in(kJiebaDict);
  std::string line;
  while (std::getline(in, line)) {
    // A line's word ends at its first space; without one, find gives npos and the whole line is
    // taken.
    words.push_back(line.substr(0, line.find(' ')));
  }
  return words;
}

// Sentences of 2 to 12 dictionary words, with now and then a Latin word,
// a number, a space or punctuation between them. Every fourth sentence
// shuffles the characters of its words, so that unknown words reach the
// model.
std::vector<std::string> make_sentences(const std::vector<std::string>& words, size_t count) {
  // The seed is fixed, so repeated runs of one build with the same dictionary try the same
  // sentences.
  std::mt19937 rng(20261221);
  // The upper bound needs at least one word in the list.
  std::uniform_int_distribution<size_t> pick(0, words.size() - 1);
  std::uniform_int_distribution<int> length(2, 12);
  std::uniform_int_distribution<int> extra(0, 19);
  const std::vector<std::string> extras = {"，",  "。", " ",      "Hello", "3.14%",
                                           "C++", "、", "2026年", "ABC"};
  std::vector<std::string> sentences;
  for (size_t i = 0; i < count; ++i) {
    std::string s;
    int n = length(rng);
    for (int w = 0; w < n; ++w) {
      s += words[pick(rng)];
      int e = extra(rng);
      // `e` runs from 0 to 19 and there are nine extras, so 9 words in 20 are followed by one.
      if (e < static_cast<int>(extras.size())) {
        s += extras[e];
      }
    }
    // Sentences 3, 7, 11 and so on, 250 of 1000. The extras are shuffled along with the words, so
    // "3.14%" is usually torn apart too.
    if (i % 4 == 3) {
      std::vector<std::string> chars;
      for (size_t at = 0; at < s.size();) {
        size_t len = 1;
        // The lead byte gives the character's length: 年 starts with E5, so three bytes move
        // together and the shuffled text is still valid UTF-8.
        auto lead = static_cast<unsigned char>(s[at]);
        if (lead >= 0xF0) {
          len = 4;
        } else if (lead >= 0xE0) {
          len = 3;
        } else if (lead >= 0xC0) {
          len = 2;
        }
        chars.push_back(s.substr(at, len));
        at += len;
      }
      std::shuffle(chars.begin(), chars.end(), rng);
      s.clear();
      for (const std::string& c : chars) {
        s += c;
      }
    }
    sentences.push_back(s);
  }
  return sentences;
}

TEST(SegmenterDifferential, AgreesWithJiebaSearchMode) {
  std::string python = python_with_jieba();
  if (python.empty() || !fs::exists(kJiebaDict)) {
    GTEST_SKIP() << "python3-jieba is not installed";
  }
  std::vector<std::string> sentences = make_sentences(dictionary_words(), 1000);

  // The process id keeps test runs going on at the same time out of each other's files.
  fs::path dir = fs::temp_directory_path() / ("bq-segmenter-diff-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  fs::path input = dir / "in.json";
  fs::path output = dir / "out.json";
  {
    // The inner block closes the file, and so flushes it, before Python opens it.
    std::ofstream out(input);
    out << nlohmann::json(sentences).dump();
  }
  // All the sentences go through one Python process, so jieba loads its dictionary once. Its model
  // is switched on to match our search mode.
  std::string script =
      "import json, sys, logging, jieba\n"
      "jieba.setLogLevel(logging.WARNING)\n"
      "src = json.load(open(sys.argv[1], encoding='utf-8'))\n"
      "res = [list(jieba.cut_for_search(s, HMM=True)) for s in src]\n"
      "json.dump(res, open(sys.argv[2], 'w', encoding='utf-8'))\n";
  fs::path script_path = dir / "run.py";
  {
    std::ofstream out(script_path);
    out << script;
  }
  std::string command =
      python + " " + script_path.string() + " " + input.string() + " " + output.string();
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::ifstream in(output);
  nlohmann::json expected = nlohmann::json::parse(in);
  // The results are already parsed into memory, so the files can go.
  fs::remove_all(dir);
  ASSERT_EQ(expected.size(), sentences.size());

  Segmenter segmenter;
  size_t agree = 0;
  int shown = 0;
  for (size_t i = 0; i < sentences.size(); ++i) {
    std::vector<std::string> ours;
    for (const Segment& s : segmenter.cut_for_search(sentences[i])) {
      // Search mode gives overlapping segments, so each is cut from the sentence by its own
      // offsets. The comparison below covers the texts and their order.
      ours.push_back(sentences[i].substr(s.byte_begin, s.byte_end - s.byte_begin));
    }
    if (ours == expected[i].get<std::vector<std::string>>()) {
      // ADD_FAILURE does not leave the test, so the count goes on to the last sentence; at most
      // five differences are printed.
      ++agree;
    } else if (shown++ < 5) {
      ADD_FAILURE() << "differs: " << sentences[i] << "\n ours: " << nlohmann::json(ours).dump()
                    << "\n jieba: " << expected[i].dump();
    }
  }
  // Multiplying first keeps the whole-number division exact: 1000 * 99 / 100 = 990.
  EXPECT_GE(agree, sentences.size() * 99 / 100) << agree << " of " << sentences.size() << " agree";
  RecordProperty("agreeing", static_cast<int>(agree));
  std::printf("segmenter agrees with jieba on %zu of %zu sentences\n", agree, sentences.size());
}

}  // namespace
}  // namespace bq::search::chinese
