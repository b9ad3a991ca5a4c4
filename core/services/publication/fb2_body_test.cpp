/*
 * Runs small FB2 documents through the conversion and checks the entries, files and error codes
 * that come back. Whole documents go mainly through the fixture's convert, while the binary
 * writer, the content-type function and the section count are also called directly. The staging
 * directory is shared by the cases of a test, so loops that convert clear the sections folder, or
 * rebuild the whole directory, before each conversion.
 */
#include "core/services/publication/fb2_body.h"

#include <gtest/gtest.h>

#include "core/services/publication/fb2_binaries.h"
#include "testing/memory/peak_rss.h"
#include "testing/publication/fb2_test_support.h"

namespace bq::publication {
namespace {

using testing::fb2_doc;
using testing::read_text;
using testing::well_formed_xml;

// The base fixture supplies staging_, convert and fragments. Its SetUp can be called again to
// rebuild the directory.
class Fb2BodyTest : public testing::StagingTest {};

// The content of a body element and the exact markup its single section must hold.
struct MappingCase {
  const char* body;
  const char* fragment;
};

TEST_F(Fb2BodyTest, ElementsMapToXhtml) {
  // Among the rules pinned here: a section title's paragraph becomes h1, but strong inside a
  // stanza; an element without a mapping, such as foo, vanishes with its content; element names
  // match in any case; attributes outside the known set, such as style, are dropped. References
  // that cannot be resolved, &nbsp; and &#0;, stay as written with their ampersand escaped, while
  // &#x41; becomes A. A double hyphen in a comment is parted, since XML forbids it there.
  const MappingCase cases[] = {
      {"<section><title><p>Part  One</p></title><p>x</p></section>",
       "<section class=\"section\"><header class=\"title\"><h1 class=\"p\">Part  One</h1>"
       "</header><p class=\"p\">x</p></section>"},
      {"<image l:href=\"#cover.jpg\"/>",
       "<img data-fb2-resource=\"cover.jpg\" src=\"#cover.jpg\"/>"},
      {"<section><p>a<image/></p></section>",
       "<section class=\"section\"><p class=\"p\">a<img src=\"data:,\"/></p></section>"},
      {"<section><p><a l:href=\"#n1\" type=\"note\">1</a></p></section>",
       "<section class=\"section\"><p class=\"p\"><a class=\"a\" href=\"#n1\" "
       "epub:type=\"noteref\">1</a></p></section>"},
      {"<section><poem><stanza><title><p>I</p></title><v>line</v></stanza></poem></section>",
       "<section class=\"section\"><blockquote class=\"poem\"><p class=\"stanza\"><header "
       "class=\"title\"><strong class=\"p\">I</strong></header><span class=\"v\">line</span>"
       "<br/></p></blockquote></section>"},
      {"<section><p>a<foo><p>x</p></foo>b</p></section>",
       "<section class=\"section\"><p class=\"p\">ab</p></section>"},
      {"<section><p>&nbsp;&#x41;&#0;&lt;</p></section>",
       "<section class=\"section\"><p class=\"p\">&amp;nbsp;A&amp;#0;&lt;</p></section>"},
      {"<section><p>x<!--a--b--></p></section>",
       "<section class=\"section\"><p class=\"p\">x<!--a- -b--></p></section>"},
      {"<Section><P>x</P><FOO>y</FOO></Section>",
       "<section class=\"section\"><p class=\"p\">x</p></section>"},
      {"<section><p>a</p><empty-line/><subtitle>s</subtitle></section>",
       "<section class=\"section\"><p class=\"p\">a</p><br class=\"empty-line\"/><h2 "
       "class=\"subtitle\">s</h2></section>"},
      {"<section><table><tr align=\"left\"><td valign=\"top\" colspan=\"2\" id=\"c\" "
       "style=\"x\">v</td></tr></table></section>",
       "<section class=\"section\"><table class=\"table\"><tr class=\"tr\" align=\"left\"><td "
       "class=\"td\" colspan=\"2\" valign=\"top\" id=\"c\">v</td></tr></table></section>"},
      {"<section><p>q&quot;'<emphasis>e</emphasis><strikethrough>s</strikethrough></p></section>",
       "<section class=\"section\"><p class=\"p\">q\"'<em class=\"emphasis\">e</em><s "
       "class=\"strikethrough\">s</s></p></section>"},
      {"<title><p>Book</p></title>",
       "<section class=\"title\"><h1 class=\"p\">Book</h1></section>"},
  };
  for (const MappingCase& c : cases) {
    SCOPED_TRACE(c.body);
    // Removes the section files of the case before, as all cases write to one directory.
    std::filesystem::remove_all(staging_ / "sections");
    std::filesystem::create_directories(staging_ / "sections");
    auto result = convert(fb2_doc(std::string("<body>") + c.body + "</body>"));
    ASSERT_TRUE(result) << result.error().message;
    const auto frags = fragments(*result);
    // Must stop the test on failure, because the next line indexes the first fragment.
    ASSERT_EQ(frags.size(), 1u);
    EXPECT_EQ(frags[0], c.fragment);
    // Parses the whole file, so the wrapper around the fragment is checked as well.
    EXPECT_TRUE(well_formed_xml(read_text(result->sections[0].path)));
  }
}

TEST_F(Fb2BodyTest, UnitsLegacyIndexesNotesAndSubitems) {
  // Five parts are at work: stray text in the main body, a titled section with nested ones, a
  // section of blanks only, an untitled section and a notes body. The stray text and the blank
  // section give no entry, which leaves three.
  const std::string doc = fb2_doc(
      "<body>stray<section><title><p>One</p></title>"
      "<section><title><p>Sub A</p></title><p>a</p>"
      "<section><title><p>Deep</p></title><p>d</p></section></section>"
      "<section><title><p>Sub\n B</p></title><p>b</p></section></section>"
      "<section><p> </p><p/></section>"
      "<section><p>Second  para</p></section></body>"
      "<body name=\"notes\">note text<section id=\"n1\"><p>n</p></section></body>");
  auto result = convert(doc);
  ASSERT_TRUE(result) << result.error().message;
  ASSERT_EQ(result->sections.size(), 3u);
  const auto& s = result->sections;
  EXPECT_EQ(s[0].id, "section-000000");
  EXPECT_EQ(s[0].title, "One");
  EXPECT_EQ(s[0].legacy_index, 0u);
  // linear is unset for sections of the main body and "no" for those of a notes body.
  EXPECT_FALSE(s[0].linear);
  // Only sections directly inside the unit are listed, so Deep is missing. The line break and the
  // space in the second title shrink to one space.
  EXPECT_EQ(s[0].subitems, (std::vector<Fb2Subitem>{{"Sub A", 0}, {"Sub B", 1}}));
  const std::string first = read_text(s[0].path);
  EXPECT_EQ(first.find("stray"), std::string::npos);
  // The number listed with Sub B must also stand on a title header in the file.
  EXPECT_NE(first.find("<header class=\"title\" data-foliate-id=\"1\">"), std::string::npos);
  EXPECT_EQ(first.find("notesBodyType"), std::string::npos);
  // Without a title element the heading comes from the paragraph text, its run of spaces reduced
  // to one.
  EXPECT_EQ(s[1].title, "Second para");
  // The blank section before this one used up no index, and the notes body goes on counting from
  // here.
  EXPECT_EQ(s[1].legacy_index, 1u);
  EXPECT_EQ(s[2].legacy_index, 2u);
  EXPECT_EQ(s[2].linear, std::optional<std::string>("no"));
  EXPECT_EQ(s[2].ids, std::vector<std::string>{"n1"});
  EXPECT_TRUE(s[2].subitems.empty());
  const std::string notes = read_text(s[2].path);
  // Text lying directly in a notes body is kept, unlike the stray text of the main body.
  EXPECT_NE(notes.find("<body class=\"notesBodyType\">note text<section"), std::string::npos);
  // The recorded size must equal the number of bytes on disk.
  for (const auto& entry : s) EXPECT_EQ(entry.size, read_text(entry.path).size());
}

TEST_F(Fb2BodyTest, TitlesJoinTheirTextPiecesAsTheyCome) {
  // Paragraphs of a title join without a separator, giving AB; only a blank that is really in the
  // source, such as the line break in the second case, puts a space between them. An epigraph or a
  // subtitle can supply the heading too, and a resolved reference is part of it: E, & and F give
  // E&F.
  const std::pair<const char*, const char*> cases[] = {
      {"<section><title><p>A</p><p>B</p></title><p>x</p></section>", "AB"},
      {"<section><title><p>A</p>\n<p>B</p></title><p>x</p></section>", "A B"},
      {"<section><epigraph><p>Quote</p></epigraph><p>x</p></section>", "Quote"},
      {"<section><subtitle> Sub  title </subtitle><p>x</p></section>", "Sub title"},
      {"<section><p><emphasis>E</emphasis>&amp;F</p></section>", "E&F"},
  };
  for (const auto& [body, title] : cases) {
    std::filesystem::remove_all(staging_ / "sections");
    std::filesystem::create_directories(staging_ / "sections");
    auto result = convert(fb2_doc(std::string("<body>") + body + "</body>"));
    ASSERT_TRUE(result) << body;
    EXPECT_EQ(result->sections[0].title, title) << body;
  }
}

TEST_F(Fb2BodyTest, LongParagraphIsSplitWithReopenedElementsAndNoIds) {
  // Long enough that one paragraph has to be cut into two section files.
  const std::string text(200000, 'a');
  auto result = convert(fb2_doc("<body><section id=\"c1\"><title><p>T</p></title><p id=\"x\">" +
                                text + "</p></section></body>"));
  ASSERT_TRUE(result) << result.error().message;
  ASSERT_EQ(result->sections.size(), 2u);
  // Each ID stays with the first piece. Repeating it on the reopened elements would give two
  // targets for one link.
  EXPECT_EQ(result->sections[0].ids, (std::vector<std::string>{"c1", "x"}));
  EXPECT_TRUE(result->sections[1].ids.empty());
  // Both pieces come from the same unit, so they share its index.
  EXPECT_EQ(result->sections[0].legacy_index, result->sections[1].legacy_index);
  const auto frags = fragments(*result);
  // The second file opens the section and the paragraph again, without their IDs, so that it is
  // well formed by itself.
  EXPECT_TRUE(frags[1].starts_with("<section class=\"section\"><p class=\"p\">a"));
  // Each fragment carries its own tags, so together they are longer than the text alone.
  EXPECT_EQ(frags[0].size() + frags[1].size() > text.size(), true);
  for (const auto& entry : result->sections) EXPECT_TRUE(well_formed_xml(read_text(entry.path)));
}

TEST_F(Fb2BodyTest, BinariesAreDecodedInDocumentOrder) {
  // The Base64 arrives in awkward shapes: with a space inside, not at all, as CDATA followed by a
  // comment and a line break, and split by a comment. The third ID attribute is in upper case, and
  // the last two IDs differ only in case.
  const std::string binaries =
      "<binary id=\"a\" content-type=\"IMAGE/PNG \">iVBO Rw0K</binary>"
      "<binary id=\"b\"/>"
      "<binary ID=\"c\" content-type=\"text/plain\"><![CDATA[QUJD]]><!--x-->\nRA==</binary>"
      "<binary id=\"C\">QU<!--split-->JD</binary>";
  auto result = convert(fb2_doc("<body><section><p>x</p></section></body>", "", binaries));
  ASSERT_TRUE(result) << result.error().message;
  ASSERT_EQ(result->resources.size(), 4u);
  const auto& r = result->resources;
  EXPECT_EQ(r[0].id, "a");
  EXPECT_EQ(r[0].content_type, "image/png");
  EXPECT_EQ(r[0].path.filename(), "resource-000000.bin");
  // Eight Base64 characters without padding give six bytes. The space in the source is dropped
  // before decoding.
  EXPECT_EQ(read_text(r[0].path), "\x89PNG\r\n");
  EXPECT_EQ(r[1].size, 0u);
  // A binary without a content type falls back to the octet stream.
  EXPECT_EQ(r[1].content_type, "application/octet-stream");
  // QUJD gives ABC and RA== gives D. The pieces come in two events, and the padded group is held
  // back until finish.
  EXPECT_EQ(read_text(r[2].path), "ABCD");
  EXPECT_EQ(r[2].content_type, "application/octet-stream");
  EXPECT_EQ(read_text(r[3].path), "ABC");
  EXPECT_EQ(r[3].path.filename(), "resource-000003.bin");
  // The rename must leave no partial file behind.
  EXPECT_FALSE(std::filesystem::exists(staging_ / "resources" / ".resource-000000.partial"));
}

// A binary's text is one event however long it is. Decoded as a whole, 64 MiB
// of Base64 was held twice over before its limit was even looked at.
TEST_F(Fb2BodyTest, ALongBinaryIsDecodedInSlicesAndStopsAtItsLimit) {
  // 67108864 characters would decode to 48 MiB, far over the 1 MiB limit passed below.
  const std::string text(64u << 20, 'A');
  auto writer = Fb2BinaryWriter::begin(staging_, 0, "a", "image/png", 1u << 20);
  ASSERT_TRUE(writer) << writer.error().message;
  // Reset after the text is allocated, so the peak measured below reflects append_base64 and not
  // the input.
  ASSERT_TRUE(test_memory::reset_peak_resident_bytes());
  const std::uint64_t before = test_memory::resident_bytes("VmRSS");
  // A slice of 65536 characters yields 49152 bytes, less three held back in the first. After 21
  // slices 1032189 bytes are written, and the 22nd would pass 1048576, so the call fails there
  // with most of the text unread.
  auto appended = writer->append_base64(text);
  const std::uint64_t peak = test_memory::resident_bytes("VmHWM");
  ASSERT_FALSE(appended);
  EXPECT_EQ(appended.error().code, "limit_exceeded");
  EXPECT_EQ(appended.error().message, "binary output exceeds the limit");
  // The min keeps the unsigned difference from wrapping should the peak read lower than the
  // earlier figure.
  EXPECT_LT(peak - std::min(peak, before), std::uint64_t{4} << 20);
  // The limit is tested before each write, so the file on disk never goes past it.
  EXPECT_LE(std::filesystem::file_size(staging_ / "resources" / ".resource-000000.partial"),
            std::uint64_t{1} << 20);
}

TEST(Fb2ContentType, OnlyImageTypesSurvive) {
  // Blanks around the type and its case do not matter, and image/jpg is rewritten to the
  // registered name. A blank inside the subtype, an empty subtype, a byte outside ASCII or a type
  // that is not an image gives the octet stream.
  const std::pair<std::string, std::string> cases[] = {
      {"IMAGE/PNG ", "image/png"},
      {"image/jpg", "image/jpeg"},
      {"image/svg+xml", "image/svg+xml"},
      {"text/plain", "application/octet-stream"},
      {"image/", "application/octet-stream"},
      {"image/p ng", "application/octet-stream"},
      {"image/" + std::string(122, 'a'), "application/octet-stream"},  // 128 bytes
      {"image/\xC3\xA9", "application/octet-stream"},
      {"", "application/octet-stream"},
  };
  for (const auto& [raw, expected] : cases) {
    EXPECT_EQ(normalize_fb2_content_type(raw), expected) << raw;
  }
  // The longest type accepted: 6 + 121 = 127 bytes, one fewer than the refused case in the table.
  EXPECT_EQ(normalize_fb2_content_type("image/" + std::string(121, 'a')),
            "image/" + std::string(121, 'a'));
}

// A declared entity is never expanded: its reference stays in the text as written, as an
// unknown reference does, so neither a markup value nor a chain of entities reaches the section.
TEST_F(Fb2BodyTest, DocumentTypeDeclarationsArePassedOver) {
  // Each entity names the one before it ten times, so expanding l9 would give 10^9 copies of
  // "lol", about 3 GB.
  std::string laughs = "<!ENTITY l0 \"lol\">";
  for (int i = 1; i < 10; ++i) {
    laughs += "<!ENTITY l" + std::to_string(i) + " \"";
    for (int k = 0; k < 10; ++k) laughs += "&l" + std::to_string(i - 1) + ";";
    laughs += "\">";
  }
  struct Case {
    std::string doctype;
    const char* paragraph;
    const char* fragment;
  };
  // The cases cover a bare declaration, an external identifier, entities with plain and with
  // markup values, the nested chain, and a value and a comment that contain "]>". In the last one
  // the tokenizer must not take either for the end of the declaration, or the rest would be read
  // as document content.
  const Case cases[] = {
      {"<!DOCTYPE FictionBook>", "<p>a&amp;b</p>", "<p class=\"p\">a&amp;b</p>"},
      {"<!DOCTYPE FictionBook SYSTEM \"http://127.0.0.1:9/fb.dtd\">", "<p>a</p>",
       "<p class=\"p\">a</p>"},
      {"<!DOCTYPE FictionBook [<!ENTITY w \"world\"><!ENTITY m \"<p>x</p><p>y</p>\">]>",
       "<p>&w;&m;</p>", "<p class=\"p\">&amp;w;&amp;m;</p>"},
      {"<!DOCTYPE FictionBook [" + laughs + "]>", "<p>&l9;</p>", "<p class=\"p\">&amp;l9;</p>"},
      {"<!DOCTYPE FictionBook [<!ENTITY q \"]><body><p>q</p></body>\"><!-- ]> -->]>", "<p>&q;</p>",
       "<p class=\"p\">&amp;q;</p>"},
  };
  for (const Case& c : cases) {
    // Shortened because the chain of entities would flood the failure output.
    SCOPED_TRACE(c.doctype.substr(0, 80));
    std::filesystem::remove_all(staging_ / "sections");
    std::filesystem::create_directories(staging_ / "sections");
    std::string doc = fb2_doc(std::string("<body><section>") + c.paragraph + "</section></body>");
    // Puts the declaration right after the document's first line, ahead of the remaining markup.
    doc.insert(doc.find('\n') + 1, c.doctype);
    auto result = convert(doc);
    ASSERT_TRUE(result) << result.error().message;
    const auto frags = fragments(*result);
    ASSERT_EQ(frags.size(), 1u);
    EXPECT_EQ(frags[0], std::string("<section class=\"section\">") + c.fragment + "</section>");
    EXPECT_TRUE(well_formed_xml(read_text(result->sections[0].path)));
  }
}

// A document that must be refused, with the code, the phase and, where it is fixed here, the
// message.
struct FailureCase {
  std::string doc;
  const char* code;
  const char* phase;
  const char* message;  // empty: the reader's own text
};

TEST_F(Fb2BodyTest, HostileDocumentsFailWithTheirCodes) {
  const std::string section = "<section><p>x</p></section>";
  const std::string body = "<body>" + section + "</body>";
  std::string nested;
  // Inside the r element this makes 258 levels, two more than are accepted.
  for (int i = 0; i < 257; ++i) nested += "<a>";
  // The Base64 cases fail at different points. QQ==QUJD has padding before its last group and
  // QU*DQUJD a bad character in the first, so both stop in append_base64. QUJDRA has six
  // characters, too few for a decode there, and fails in finish, as does QR== with its spare bits
  // set. The IDs of 4097 bytes and the heading of kFb2HeadingLimit + 1 are one past their bounds.
  // &nbsp; is refused in an attribute, though in text it is kept as written.
  const FailureCase cases[] = {
      {fb2_doc("<body><section><body>x</body></section></body>"), "invalid_fb2", "parse",
       "nested FB2 bodies are invalid"},
      {"<FictionBook><body>" + section, "invalid_fb2", "parse", "FB2 XML is truncated"},
      {"<FictionBook>" + body + "<binary id=\"a\">QUJD", "invalid_fb2", "parse",
       "FB2 XML is truncated"},
      {fb2_doc("<body><section><p> </p></section></body><body/>"), "invalid_fb2", "convert",
       "FB2 contains no readable sections"},
      {fb2_doc(body, "", "<binary id=\"a\">QU&amp;JD</binary>"), "invalid_fb2", "binary",
       "entity references are not allowed in binary data"},
      {fb2_doc("<body><section><p><image l:href=\"#a\" alt=\"&nbsp;\"/></p></section></body>"),
       "invalid_fb2", "parse", ""},
      {fb2_doc("<body><section id><p>x</p></section></body>"), "invalid_fb2", "parse", ""},
      {fb2_doc("<body><section><p>x</section></body>"), "invalid_fb2", "parse", ""},
      {fb2_doc(body, "", "<binary>QUJD</binary>"), "invalid_fb2", "binary", "binary ID is missing"},
      {fb2_doc(body, "", "<binary id=\"\">QUJD</binary>"), "invalid_fb2", "binary",
       "binary ID is missing"},
      {fb2_doc(body, "", "<binary id=\"a\"/><binary id=\"a\"/>"), "invalid_fb2", "binary",
       "duplicate binary ID"},
      {fb2_doc(body, "", "<binary id=\"" + std::string(4097, 'i') + "\"/>"), "limit_exceeded",
       "binary", "binary ID exceeds the limit"},
      {fb2_doc(body, "", "<binary id=\"a\">QQ==QUJD</binary>"), "invalid_fb2", "binary",
       "binary Base64 padding is invalid"},
      {fb2_doc(body, "", "<binary id=\"a\">QUJDRA</binary>"), "invalid_fb2", "binary",
       "binary Base64 is invalid"},
      {fb2_doc(body, "", "<binary id=\"a\">QU*DQUJD</binary>"), "invalid_fb2", "binary",
       "binary Base64 is invalid"},
      {fb2_doc(body, "", "<binary id=\"a\">QR==</binary>"), "invalid_fb2", "binary",
       "binary Base64 is invalid"},
      {fb2_doc(body, "", "<binary id=\"a\">QUJD\xC3\xA9</binary>"), "invalid_fb2", "binary",
       "binary Base64 is not ASCII"},
      {fb2_doc(body, "", "<binary id=\"a\"><binary id=\"b\">QUJD</binary></binary>"), "invalid_fb2",
       "binary", "nested FB2 binary resources are invalid"},
      {fb2_doc("<body><section id=\"" + std::string(4097, 'i') + "\"><p>x</p></section></body>"),
       "limit_exceeded", "convert", "FB2 element ID exceeds the limit"},
      {"<r>" + nested, "limit_exceeded", "parse", "FB2 XML nesting exceeds the limit"},
      {fb2_doc("<body><section><p>" + std::string(kFb2HeadingLimit + 1, 'h') +
               "</p></section></body>"),
       "limit_exceeded", "convert", "FB2 heading text exceeds the limit"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.doc.substr(0, 200));
    // The whole directory goes, not just the sections: a failed binary leaves its partial file,
    // and begin opens with O_EXCL, so the next binary of index 0 would fail with an I/O error
    // instead.
    std::filesystem::remove_all(staging_);
    SetUp();
    auto result = convert(c.doc);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, c.code);
    EXPECT_EQ(result.error().phase, c.phase);
    // Where the wording belongs to the reader, only the presence of a message is checked.
    if (c.message[0] != '\0') {
      EXPECT_EQ(result.error().message, c.message);
    } else {
      EXPECT_FALSE(result.error().message.empty());
    }
  }
}

// Pins the upper edge of the nesting check in on_start: 256 open elements pass and one more would
// not.
TEST_F(Fb2BodyTest, NestingOf256ElementsIsAccepted) {
  std::string open, close;
  for (int i = 0; i < 250; ++i) {
    open += "<x>";
    close += "</x>";
  }
  // FictionBook, body, section, p and 252 more: 256 open elements.
  open += "<x><x>";
  close += "</x></x>";
  auto result = convert("<FictionBook><body><section><p>" + open + "deep" + close +
                        "text</p></section></body></FictionBook>");
  ASSERT_TRUE(result) << result.error().message;
  // The x elements have no mapping, so "deep" is dropped with them and only the text after them
  // remains.
  EXPECT_EQ(fragments(*result)[0], "<section class=\"section\"><p class=\"p\">text</p></section>");
}

TEST_F(Fb2BodyTest, UnreadableSourceIsAnIoError) {
  // The file does not exist, so opening it fails before anything is tokenized, and the error
  // carries the parse phase.
  auto result = convert_fb2_body(staging_ / "missing.fb2", staging_);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, "io_error");
  EXPECT_EQ(result.error().phase, "parse");
}

// The count taken before the conversion sees the same sections the conversion
// would write: each case's verdict under a bound of two agrees with the number
// of sections its conversion gives.
TEST_F(Fb2BodyTest, SectionCountBeforeTheConversionAgreesWithIt) {
  // Fills the bound of two exactly, so each case below turns on whether what it adds counts as a
  // third section.
  const std::string two = "<section><p>a</p></section><section><p>b</p></section>";
  struct CountCase {
    const char* name;
    std::string body;
    bool past;
  };
  // Text, an image, a resolved reference or a body title makes a third section. Blanks, an empty
  // line, text inside an unknown element, text between the parts and a second body do not. The
  // last case is a complete document, because its byte-order mark must come first.
  const CountCase cases[] = {
      {"two sections", "<body>" + two + "</body>", false},
      {"a third with text", "<body>" + two + "<section><p>c</p></section></body>", true},
      {"a third of blanks only",
       "<body>" + two + "<section><p> \n</p><empty-line/></section></body>", false},
      {"a third with text only in an unknown element",
       "<body>" + two + "<section><foo><p>c</p></foo></section></body>", false},
      {"a third that is an image", "<body>" + two + "<image l:href=\"#i\"/></body>", true},
      {"a third whose text is a reference",
       "<body>" + two + "<section><p>&#x41;</p></section></body>", true},
      {"a third title", "<body><title><p>T</p></title>" + two + "</body>", true},
      {"text between parts", "<body>x" + two + "y</body>", false},
      {"notes in a second body",
       "<body>" + two + "</body><body name=\"notes\">" + two + two + "</body>", false},
      {"a byte-order mark", "\xEF\xBB\xBF<r><body>" + two + two + "</body></r>", true},
  };
  for (const auto& [name, body, past] : cases) {
    SCOPED_TRACE(name);
    const std::string doc = body.starts_with("\xEF\xBB\xBF") ? body : fb2_doc(body);
    // The count writes nothing, so it can run before the folder is cleared for the conversion.
    const Status counted = check_fb2_section_count(doc, 2);
    std::filesystem::remove_all(staging_ / "sections");
    std::filesystem::create_directories(staging_ / "sections");
    auto converted = convert_fb2_body_text(doc, staging_);
    ASSERT_TRUE(converted) << converted.error().message;
    std::size_t main_sections = 0;
    // An unset linear marks a section of the main body, so each of those adds one and the notes
    // sections add none.
    for (const Fb2PublicationSection& s : converted->sections) main_sections += !s.linear;
    // Holds the table to what the conversion really wrote; the checks below then hold the count to
    // the table.
    EXPECT_EQ(main_sections > 2, past);
    if (past) {
      // The message is read only after the result is known to be a failure.
      ASSERT_FALSE(counted);
      EXPECT_EQ(counted.error().code, "limit_exceeded");
      EXPECT_EQ(counted.error().message, "FB2 section count exceeds the limit");
    } else {
      EXPECT_TRUE(counted) << counted.error().message;
    }
  }
}

// A book of 200,000 tiny sections is past the bound: it is refused by the
// count, before a single section file is written, where the conversion wrote
// and synced 50,000 files first.
TEST_F(Fb2BodyTest, BookPastTheSectionBoundIsRefusedBeforeAnyFileIsWritten) {
  std::string body = "<body>";
  // Each section has text, so each one counts as a unit.
  for (int i = 0; i < 200000; ++i) body += "<section><p>x</p></section>";
  body += "</body>";
  auto result = convert_fb2_body_text(fb2_doc(body), staging_);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, "limit_exceeded");
  EXPECT_EQ(result.error().message, "FB2 section count exceeds the limit");
  // An empty folder shows that the refusal came from the count and not from the conversion's own
  // bound, which would act only after files had been written.
  EXPECT_TRUE(std::filesystem::is_empty(staging_ / "sections"));
}

}  // namespace
}  // namespace bq::publication
