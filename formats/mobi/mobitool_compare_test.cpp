// Our MOBI text against the text that libmobi's mobitool dumps from the same
// generated book, compared word by word with the markup taken out.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "formats/mobi/kindle_text.h"
#include "testing/archive/zip_writer.h"
#include "testing/mobi/mobi_test_writer.h"

namespace bq::formats::mobi {
namespace {

namespace zt = archive::testing;
using testing::Bytes;

// The shell's `command -v` exits with 0 only if it finds the tool, so its absence leads to a skip
// and not a failure.
bool have_mobitool() { return std::system("command -v mobitool >/dev/null 2>&1") == 0; }

// A MOBI 6 book of PalmDOC or uncompressed text records of at most 4096
// bytes, each with a one-byte multibyte trailer and a one-byte trailing entry.
Bytes mobi6_file(const std::string& rawml, std::uint16_t compression) {
  std::vector<Bytes> text;
  // The cut is made by byte count, so a tag, an entity or a multibyte character may be split
  // between two records. The words match only if the reader joins the records before it interprets
  // them.
  for (std::size_t at = 0; at < rawml.size(); at += 4096) {
    const std::string_view piece = std::string_view(rawml).substr(at, 4096);
    Bytes r = compression == 2 ? testing::palmdoc_compress(piece) : testing::bytes_of(piece);
    // The trailers go on after compression, so they are plain bytes at the end of the stored
    // record.
    r.push_back(0x00);
    r.push_back(0x81);
    text.push_back(std::move(r));
  }
  testing::Record0 h;
  h.compression = compression;
  h.text_length = static_cast<std::uint32_t>(rawml.size());
  h.text_record_count = static_cast<std::uint16_t>(text.size());
  // Announces the two trailers added above; they are not part of the text.
  h.extra_flags = 3;
  h.full_name = "Compare Book";
  std::vector<Bytes> records{testing::mobi_record0(h)};
  records.insert(records.end(), text.begin(), text.end());
  Bytes file = testing::palmdb(records);
  // The database name and the type and creator that Kindle readers expect.
  const std::string name = "Compare_Book";
  // Overwrites the start of the PalmDB header in place: the name at 0, then type and creator as
  // eight bytes at 60. The file size and record offsets stay as they were.
  std::copy(name.begin(), name.end(), file.begin());
  const std::string type = "BOOKMOBI";
  std::copy(type.begin(), type.end(), file.begin() + 60);
  return file;
}

std::string decode_entity(const std::string& entity) {
  if (entity == "amp") return "&";
  if (entity == "lt") return "<";
  if (entity == "gt") return ">";
  if (entity == "quot") return "\"";
  if (entity == "apos") return "'";
  // An unknown entity goes back unchanged, so it shows up as a word difference instead of
  // vanishing.
  return "&" + entity + ";";
}

std::vector<std::string> words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// Takes a tag from its "<" up to but not including the ">". For "</B" the leading "</" is removed
// and the rest lowered to "b"; for "<font size=2" the name ends at the space.
bool is_inline_tag(std::string tag) {
  tag.erase(0, tag.find_first_not_of("</"));
  tag = tag.substr(0, tag.find_first_of(" />"));
  for (auto& ch : tag) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  static const std::set<std::string> kInline = {"a",    "b",    "i",     "u",   "em",  "strong",
                                                "span", "font", "small", "big", "sub", "sup"};
  return kInline.count(tag) != 0;
}

// Block tags become spaces, inline tags nothing, the five XML entities their
// characters.
std::vector<std::string> markup_words(const std::string& markup) {
  std::string text;
  for (std::size_t i = 0; i < markup.size(); ++i) {
    if (markup[i] == '<') {
      const std::size_t end = markup.find('>', i);
      // An unclosed tag ends the text; what follows it is dropped.
      if (end == std::string::npos) break;
      // The space keeps "</h1><p>" from gluing two words together, while "<b>quiet</b>," must stay
      // the single word "quiet,".
      if (!is_inline_tag(markup.substr(i, end - i))) text += ' ';
      i = end;
    } else if (markup[i] == '&') {
      const std::size_t end = markup.find(';', i);
      // With no semicolon within 8 characters this is a bare ampersand, and scanning goes on at
      // the next character.
      if (end == std::string::npos || end - i > 8) {
        text += '&';
        continue;
      }
      // The decoded characters go to the output and are not scanned again, so "&lt;end&gt;"
      // becomes the word "<end>" and is not taken for a tag.
      text += decode_entity(markup.substr(i + 1, end - i - 1));
      i = end;
    } else {
      text += markup[i];
    }
  }
  return words(text);
}

// Returns the first .rawml file the directory yields, or an empty string if there is none, which
// the test treats as a failed dump.
std::string rawml_of(const std::filesystem::path& dir) {
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() == ".rawml") {
      const auto bytes = zt::read_file(entry.path());
      return std::string(bytes.begin(), bytes.end());
    }
  }
  return {};
}

TEST(MobitoolCompare, TextWordsMatch) {
  if (!have_mobitool()) GTEST_SKIP() << "mobitool is not installed";
  std::string long_body;
  // The 400 paragraphs come to more than 23000 bytes, so the book spans six text records and the
  // joins between them are tested.
  for (int i = 0; i < 400; ++i) {
    long_body +=
        "<p>Paragraph " + std::to_string(i) + " of the long chapter, tide &amp; wind.</p>\n";
  }
  const std::string rawml =
      "<html><head><guide></guide></head><body>"
      "<h1>Chapter One</h1><p>The quay at dawn was <b>quiet</b>, the river grey.</p>"
      "<mbp:pagebreak/><h1>Chapter Two</h1>" +
      long_body +
      "<mbp:pagebreak/><p>Caf\xC3\xA9 na\xC3\xAFve &lt;end&gt; \"quoted\"</p></body></html>";

  const struct {
    const char* label;
    std::uint16_t compression;
  } cases[] = {{"palmdoc", 2}, {"uncompressed", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // A fresh directory for each case keeps one case's dump from being picked up by the next.
    zt::TempDir dir;
    const auto book = dir.write(std::string(c.label) + ".mobi", mobi6_file(rawml, c.compression));
    const auto out_dir = dir.path() / "out";
    std::filesystem::create_directory(out_dir);
    const std::string command =
        "mobitool -d -o '" + out_dir.string() + "' '" + book.string() + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const std::string dumped = rawml_of(out_dir);
    ASSERT_FALSE(dumped.empty());

    const auto ours = extract_kindle_text(book);
    ASSERT_TRUE(ours) << ours.error().display();
    std::vector<std::string> our_words;
    // Chunks are flattened into one word list, so where the reader divides the text does not
    // affect the comparison.
    for (const auto& chunk : ours->chunks) {
      for (auto& w : words(chunk.text)) our_words.push_back(std::move(w));
    }
    const std::vector<std::string> their_words = markup_words(dumped);
    std::size_t same = 0;
    // Counts the equal words from the start, so `same` is also the index of the first difference.
    while (same < our_words.size() && same < their_words.size() &&
           our_words[same] == their_words[same]) {
      ++same;
    }
    // Both checks are needed to prove equal lists. If ours has 3 words and theirs the same 3 plus
    // 2 more, this one passes and the next fails at word 3.
    EXPECT_EQ(same, our_words.size()) << "first difference at word " << same << ": ours \""
                                      << (same < our_words.size() ? our_words[same] : "") << "\"";
    EXPECT_EQ(same, their_words.size())
        << "first difference at word " << same << ": theirs \""
        << (same < their_words.size() ? their_words[same] : "") << "\"";
  }
}

}  // namespace
}  // namespace bq::formats::mobi
