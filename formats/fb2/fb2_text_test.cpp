/*
 * Covers the path from FB2 markup to chunks in steps: sections and their labels, the structural
 * and size limits, the decoding of bytes, the cutting into chunks, and whole files read from disk.
 * Most section tests wrap their bodies with fb2_doc, and the simpler ones flatten the result with
 * sections_of. Expected texts have their white space squeezed, as the section reader leaves them.
 * Limits are tried on both sides, at the last accepted value and one step past it.
 */
#include "formats/fb2/fb2_text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "testing/archive/zip_writer.h"

namespace bq::formats::fb2 {
namespace {

namespace zt = archive::testing;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Surrounds the bodies with a description and a binary that must leave no trace in the sections:
// neither "Hidden" nor "AAAA" may turn up in a text. Tests that compare whole texts check this
// without saying so.
std::string fb2_doc(std::string_view bodies) {
  return std::string(R"(<?xml version="1.0" encoding="utf-8"?>
<FictionBook xmlns="http://www.gribuser.ru/xml/fictionbook/2.0" xmlns:l="http://www.w3.org/1999/xlink">
<description><title-info><book-title>Hidden</book-title></title-info></description>
)") + std::string(bodies) +
         "<binary id=\"c.jpg\" content-type=\"image/jpeg\">AAAA</binary></FictionBook>";
}

// Parallel lists: entry k of both belongs to section k.
struct Labels {
  std::vector<std::string> texts;
  std::vector<std::optional<std::string>> labels;
};

Labels sections_of(std::string_view doc) {
  auto sections = read_fb2_sections(doc);
  // Not an ASSERT, because that returns without a value and cannot stand in a function that
  // returns one. On failure the caller gets empty lists and its own comparison fails too.
  EXPECT_TRUE(sections) << sections.error().chain();
  Labels out;
  if (!sections) return out;
  for (const Fb2Section& s : *sections) {
    EXPECT_EQ(s.id, "fb2-section:" + std::to_string(s.index));
    out.texts.push_back(s.text);
    out.labels.push_back(s.label);
  }
  return out;
}

TEST(Fb2Sections, MainBodyChildrenBecomeSectionsWithLabels) {
  const Labels got = sections_of(fb2_doc(R"(<body>
  <title><p>Book Title</p></title>
  <epigraph><p>Words of wisdom</p><text-author>Sage</text-author></epigraph>
  <section><title><p>Chapter 1</p></title><p>First text.</p>
    <section><title><p>Nested</p></title><p>Inner</p></section></section>
  <section><p>No title here</p><p>second para</p></section>
  stray main-body text
</body>)"));
  // The title, the epigraph and each section directly inside the body become sections of their
  // own. The nested section stays in its parent's text, and the stray text belongs to no child and
  // is lost.
  EXPECT_THAT(got.texts,
              ElementsAre("Book Title", "Words of wisdom Sage",
                          "Chapter 1 First text. Nested Inner", "No title here second para"));
  // The epigraph has no title, so its first paragraph is the label, without the text-author after
  // it. "Nested" changes nothing, as the first title is kept.
  EXPECT_THAT(got.labels,
              ElementsAre("Book Title", "Words of wisdom", "Chapter 1", "No title here"));
}

// The reader's Contents lists a chapter (a top-level section) and the
// sections directly inside it: each passage is labelled by the nearest of
// them before it; a deeper section's title is not in the Contents and
// changes nothing.
TEST(Fb2Sections, PassagesAreLabelledByTheNearestSectionTitleOfTheContents) {
  // About 24,000 characters, enough to spread the text under "One A" over more than one chunk.
  std::string long_section;
  for (int i = 0; i < 2500; ++i) long_section += "swell" + std::to_string(i) + " ";
  auto sections = read_fb2_sections(fb2_doc(
      "<body><title><p>Book</p></title>"
      "<section id=\"one\"><title><p>One</p></title><p>alphaword</p>"
      "<section id=\"one-a\"><title><p>One <emphasis>A</emphasis></p></title><p>bravoword " +
      long_section +
      "</p><section id=\"one-a-i\"><title><p>One A i</p></title><p>charlieword</p></section>"
      "</section><p>  deltaword after the subsection</p>"
      "<section><title><p> </p></title><p>echoword under an empty title</p></section>"
      "<section id=\"one-b\"><title><p>One B</p></title><p>foxtrotword</p></section></section>"
      "<section><title><p>Two</p></title><p>golfword</p></section></body>"
      "<body name=\"notes\"><section><title><p>1</p></title><p>hotelword</p></section></body>"));
  ASSERT_TRUE(sections) << sections.error().chain();
  // The book title, "One" with its inner sections, "Two", and the notes body as a whole.
  ASSERT_EQ(sections->size(), 4u);
  EXPECT_TRUE((*sections)[1].text.starts_with("One alphaword One A bravoword swell0 swell1"));
  const auto chunks = build_fb2_chunks(*sections);
  const auto label_of = [&](std::string_view word) -> std::optional<std::string> {
    // Gives the label of the first chunk that holds the word, so a search word has to be found
    // nowhere earlier.
    for (const auto& chunk : chunks)
      if (chunk.text.find(word) != std::string::npos) return chunk.chapter_label;
    ADD_FAILURE() << word << " is in no chunk";
    return std::nullopt;
  };
  // Labels follow the order of the text and not the nesting: deltaword stands after the inner
  // section has closed and is still under "One A". The blank title adds no heading, so echoword
  // stays there as well, and swell2499 shows that a later chunk of a split range keeps its label.
  const std::pair<std::string_view, std::optional<std::string>> cases[] = {
      {"Book", "Book"},       {"alphaword", "One"},     {"bravoword", "One A"},
      {"swell2499", "One A"}, {"charlieword", "One A"}, {"deltaword", "One A"},
      {"echoword", "One A"},  {"foxtrotword", "One B"}, {"golfword", "Two"},
      {"hotelword", "1"},
  };
  for (const auto& [word, label] : cases) EXPECT_EQ(label_of(word), label) << word;
  // The heading's own text opens the chunk it labels, and the chunks of a
  // section are numbered on across its headings.
  std::vector<std::uint32_t> numbers;
  for (const auto& chunk : chunks) {
    if (chunk.section_index != 1) continue;
    numbers.push_back(chunk.chunk_index);
    if (chunk.text.find("foxtrotword") != std::string::npos)
      EXPECT_EQ(chunk.text, "One B foxtrotword");
  }
  // The headings make three ranges, opened by "One", "One A" and "One B", so a fourth chunk proves
  // that the long one was split. The loop below then finds the numbers without gap or restart.
  ASSERT_GE(numbers.size(), 4u);
  for (std::uint32_t k = 0; k < numbers.size(); ++k) EXPECT_EQ(numbers[k], k);
}

TEST(Fb2Sections, NotesBodyIsOneSectionAndImagesAreSkipped) {
  std::string notes = "<body name=\"notes\"><title><p>Notes</p></title>";
  // Sections inside a further body do not become sections of their own: all 20 end up in the one
  // text checked below.
  for (int i = 1; i <= 20; ++i)
    notes += "<section id=\"n" + std::to_string(i) + "\"><p>note</p></section>";
  notes += "</body>";
  const Labels got = sections_of(fb2_doc(
      "<body><section><image l:href=\"#c.jpg\"/></section>"
      "<section><p>one<empty-line/>two<image l:href=\"#c.jpg\">alt</image></p></section></body>" +
      notes));
  // The word "alt" inside the second image is skipped with its element, and the empty-line tag
  // supplies the space between "one" and "two".
  ASSERT_EQ(got.texts.size(), 2u);
  EXPECT_EQ(got.texts[0], "one two");  // the image-only section used no number
  EXPECT_EQ(got.labels[0], "one two");
  EXPECT_EQ(got.labels[1], "Notes");
  EXPECT_THAT(got.texts[1], HasSubstr("Notes note note"));
}

TEST(Fb2Sections, StructuralFailures) {
  std::string deep = "<FictionBook>";
  for (int i = 0; i < 255; ++i) deep += "<a>";
  std::string ok = deep;
  // One end tag for each of the 256 open elements; the last "</a>" is then turned into the end tag
  // of the root.
  for (int i = 0; i < 256; ++i) ok += "</a>";
  ok.replace(ok.size() - 4, 4, "</FictionBook>");
  // 256 open elements (FictionBook plus 255) are read; one more level fails.
  EXPECT_TRUE(read_fb2_sections(ok));
  // An empty tag counts as a level although it closes at once, so it fails at 256 open elements.
  auto too_deep = read_fb2_sections(deep + "<b/>");
  ASSERT_FALSE(too_deep);
  EXPECT_EQ(too_deep.error().display(), "FB2 XML nesting exceeds the configured limit");

  // The markup is well formed up to the cut, so the error comes from the count of open elements
  // and not from the tokenizer.
  auto truncated = read_fb2_sections("<FictionBook><body><section><p>x");
  ASSERT_FALSE(truncated);
  EXPECT_EQ(truncated.error().display(), "FB2 XML is truncated");

  // Here the end tag does not match the open element, which is reported as a parse error.
  auto bad = read_fb2_sections("<FictionBook><body></section></body></FictionBook>");
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad.error().display(), HasSubstr("cannot parse FB2 XML: "));
}

// A binary is measured by what its Base64 decodes to, against a bound of 6
// bytes here: eight digits are exactly 6 bytes, two more a seventh.
TEST(Fb2Sections, ABinaryOverTheBoundIsRefused) {
  struct Case {
    const char* binaries;
    bool refused;
  };
  const Case cases[] = {
      {"<binary id=\"a\">QUJDREVG</binary>", false},
      {"<binary id=\"a\">QUJD\n REVG\t\r\n</binary>", false},  // white space is no Base64
      {"<binary id=\"a\">QUJDREU=</binary>", false},           // padding decodes to nothing
      {"<binary id=\"a\">QUJDREVG</binary><binary id=\"b\">QUJDREVG</binary>", false},
      {"<binary id=\"a\">QUJDREVGRw</binary>", true},
      {"<binary id=\"a\">QUJD<!--x-->RE<![CDATA[VGRw]]></binary>", true},  // pieces add up
      {"<binary id=\"a\">QUJDREVGRw", true},  // refused before the end of a cut-off binary
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.binaries);
    // The paragraph holds 18 Base64 digits, which would make 13 bytes and break the bound if
    // ordinary text were counted. The cut-off case gets no closing root tag, so its error shows
    // that the bound is tested before the truncation.
    const std::string doc =
        std::string("<FictionBook><body><section><p>QUJDREVGR QUJDREVGR</p></section></body>") +
        c.binaries + (std::string_view(c.binaries).ends_with("</binary>") ? "</FictionBook>" : "");
    auto sections = read_fb2_sections(doc, 6);
    if (!c.refused) {
      ASSERT_TRUE(sections) << sections.error().display();
      EXPECT_EQ((*sections)[0].text, "QUJDREVGR QUJDREVGR");  // text is not a binary
      continue;
    }
    ASSERT_FALSE(sections);
    EXPECT_EQ(sections.error().code, "limit_exceeded");
    EXPECT_EQ(sections.error().display(), "FB2 binary (picture) holds more than 6 bytes");
  }
}

// The reader's conversion refuses a book of more sections than it makes, so
// the import refuses it as soon as it has read one section more: a book of
// 200,000 tiny sections took some 400 MB to import and never opened. Only
// sections with text count, those of the further bodies too.
TEST(Fb2Sections, MoreSectionsThanTheReaderMakesAreRefused) {
  // Each section gets a short text of its own, since a blank one would not count towards the
  // limit.
  const auto book = [](std::uint64_t sections, std::string_view more) {
    std::string doc = "<FictionBook><body>";
    for (std::uint64_t i = 0; i < sections; ++i)
      doc += "<section><p>s" + std::to_string(i) + "</p></section>";
    return doc + "</body>" + std::string(more) + "</FictionBook>";
  };
  // The blank section in a second body goes past the limit in markup but not in text, so it is
  // accepted. A notes body with one paragraph is one full section and tips the count over.
  const struct {
    const char* name;
    std::string doc;
    bool refused;
  } cases[] = {
      {"as many as the reader makes", book(kFb2SectionLimit, ""), false},
      {"and empty ones", book(kFb2SectionLimit, "") + "<body><section> </section></body>", false},
      {"one more", book(kFb2SectionLimit + 1, ""), true},
      {"one more in a notes body", book(kFb2SectionLimit, "<body name=\"notes\"><p>n</p></body>"),
       true},
      {"200,000", book(200'000, ""), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto sections = read_fb2_sections(c.doc);
    if (!c.refused) {
      ASSERT_TRUE(sections) << sections.error().display();
      // Exactly the limit in both accepted cases, so the blank section left nothing behind.
      EXPECT_EQ(sections->size(), kFb2SectionLimit);
      continue;
    }
    ASSERT_FALSE(sections);
    EXPECT_EQ(sections.error().code, "limit_exceeded");
    EXPECT_EQ(sections.error().display(), "FB2 section count exceeds the limit");
  }
}

// A document in UTF-8 is read where it lies; any other is decoded into the
// storage given, as the decoder does.
TEST(Fb2Bytes, Utf8IsReadInPlaceOtherEncodingsAreDecoded) {
  struct Case {
    std::string bytes;
    std::string text;
    bool in_place;
  };
  const std::string doc = "<FictionBook><p>\xD0\xA7</p></FictionBook>";
  // One byte-order mark is stepped over in place, but two need the decoder, which removes both.
  // The byte FF is not valid UTF-8 and becomes U+FFFD. In windows-1251 the byte D7 is U+0427,
  // written D0 A7 in UTF-8; the declaration itself is kept as it was.
  const Case cases[] = {
      {doc, doc, true},
      {"<?xml version=\"1.0\" encoding=\"utf-8\"?>" + doc,
       "<?xml version=\"1.0\" encoding=\"utf-8\"?>" + doc, true},
      {"\xEF\xBB\xBF" + doc, doc, true},
      {"\xEF\xBB\xBF\xEF\xBB\xBF" + doc, doc, false},
      {"<p>\xFF</p>", "<p>\xEF\xBF\xBD</p>", false},
      {"<?xml version=\"1.0\" encoding=\"windows-1251\"?><p>\xD7</p>",
       "<?xml version=\"1.0\" encoding=\"windows-1251\"?><p>\xD0\xA7</p>", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    std::string storage;
    auto text = decode_fb2_bytes(c.bytes, storage);
    ASSERT_TRUE(text) << text.error().display();
    EXPECT_EQ(*text, c.text);
    // In place means that the whole view lies within the caller's bytes.
    const bool in_place = text->data() >= c.bytes.data() &&
                          text->data() + text->size() <= c.bytes.data() + c.bytes.size();
    EXPECT_EQ(in_place, c.in_place);
    // extract_fb2_text relies on this: it frees the source bytes when the storage is filled.
    EXPECT_EQ(storage.empty(), c.in_place);
  }
}

TEST(Fb2Chunks, LongSectionSplitsWithLocators) {
  std::string words;
  while (words.size() < 30000) words += "word ";
  // Built by hand with no label and no headings, so the text is one range and only its length
  // causes the cuts.
  std::vector<Fb2Section> sections = {{"fb2-section:0", words, std::nullopt, 0}};
  const auto chunks = build_fb2_chunks(sections);
  ASSERT_EQ(chunks.size(), 3u);
  for (std::uint32_t k = 0; k < 3; ++k) {
    EXPECT_EQ(chunks[k].chunk_index, k);
    EXPECT_EQ(chunks[k].href, "fb2-section:0");
  }
  const auto locator = nlohmann::json::parse(*chunks[1].locator_json);
  // A section without a label has the key with a null value, not a missing key.
  EXPECT_TRUE(locator["chapter_label"].is_null());
  EXPECT_EQ(locator["source_kind"], "fb2_xml");
  EXPECT_EQ(locator["engine"], "foliate");
  EXPECT_EQ(locator["chunk_index"], 1);
  // rfind from position 0 tests for a prefix. It fixes the order of the first keys, which a
  // comparison of parsed JSON would not notice.
  EXPECT_EQ(
      chunks[0].locator_json->rfind("{\"chapter_label\":null,\"chunk_index\":0,\"engine\"", 0), 0u);
}

TEST(Fb2Extract, PlainFileFbzAndMisdeclaredEncoding) {
  zt::TempDir dir;
  const std::string doc =
      fb2_doc("<body><section><title><p>Ch</p></title><p>Hello world</p></section></body>");
  // The upper-case extension still has to be read as a plain file.
  const auto plain = extract_fb2_text(dir.write("Book.FB2", zt::to_bytes(doc)));
  ASSERT_TRUE(plain) << plain.error().chain();
  EXPECT_EQ(plain->format, book_extractor::BookTextFormat::kFb2);
  ASSERT_EQ(plain->chunks.size(), 1u);
  EXPECT_EQ(plain->chunks[0].text, "Ch Hello world");
  // "Ch", "Hello" and "world" make 2 + 5 + 5 = 12; the spaces are not counted.
  EXPECT_EQ(plain->searchable_chars, 12u);
  EXPECT_TRUE(plain->notes.empty());

  const zt::ZipImage zip =
      zt::ZipWriter().add_directory("x.fb2/").add_deflated("Book.FB2", doc).finish();
  // The second name contains .fb2 but ends in .zip, and the last extension decides. The directory
  // x.fb2/ in the archive must not be taken for the book.
  for (const char* name : {"book.fbz", "book.fb2.zip"}) {
    const auto fbz = extract_fb2_text(dir.write(name, zip.bytes));
    ASSERT_TRUE(fbz) << fbz.error().chain();
    EXPECT_EQ(fbz->chunks.size(), 1u);
    EXPECT_THAT(fbz->notes, ElementsAre("FBZ native extraction used zip entry Book.FB2."));
  }

  // Declared as UTF-8, but E9 is a single Latin-1 byte. The declaration is followed, so the byte
  // is replaced and the book is still read.
  std::string latin =
      "<?xml version=\"1.0\" "
      "encoding=\"utf-8\"?><FictionBook><body><section><p>caf\xE9</p></section></body></"
      "FictionBook>";
  const auto lossy = extract_fb2_text(dir.write("l.fb2", zt::to_bytes(latin)));
  ASSERT_TRUE(lossy);
  EXPECT_EQ(lossy->chunks.at(0).text, "caf\xEF\xBF\xBD");
}

TEST(Fb2Extract, SourceErrors) {
  zt::TempDir dir;
  auto missing = extract_fb2_text(dir.path() / "none.fb2");
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().display(), HasSubstr("cannot stat FB2 file "));
  EXPECT_NE(missing.error().cause, nullptr);

  // A directory with the right extension passes the name test and has to be refused by its file
  // type.
  std::filesystem::create_directory(dir.path() / "d.fb2");
  EXPECT_EQ(extract_fb2_text(dir.path() / "d.fb2").error().display(),
            "FB2 source is not a regular file");

  // The only name ending in .fb2 is a directory, which does not count as an entry to read.
  const auto no_fb2 = zt::ZipWriter().add_directory("x.fb2/").add_stored("a.txt", "x").finish();
  EXPECT_EQ(extract_fb2_text(dir.write("n.fbz", no_fb2.bytes)).error().display(),
            "FBZ archive does not contain an .fb2 entry");

  auto corrupt = extract_fb2_text(dir.write("c.fbz", zt::to_bytes("not a zip")));
  ASSERT_FALSE(corrupt);
  EXPECT_THAT(corrupt.error().display(), HasSubstr("cannot open FBZ zip "));
}

}  // namespace
}  // namespace bq::formats::fb2
