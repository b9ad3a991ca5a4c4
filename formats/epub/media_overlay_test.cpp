/*
 * Runs the media overlay reader from its smallest piece up to a whole book. Clock values come
 * first, then one SMIL document parsed from a string, then the durations and class names in the
 * package metadata, and at the end EPUB files written to disk, opened as archives and read through
 * their spine. The parser keeps the tokens of each sequence once and lets phrases point at them by
 * index, so a helper joins them again wherever a test needs the full list. The limits are tested
 * twice, for one document alone and for the sum over a book.
 */
#include "formats/epub/media_overlay.h"

#include <gtest/gtest.h>

#include "testing/epub/epub_test_fixtures.h"
#include "testing/epub/narrated_epub.h"

namespace bq::formats::epub {
namespace {

// The epub:type tokens of the phrase and of every sequence around it,
// innermost first: what the reader makes of the shared sequence lists.
std::vector<std::string> media_overlay_phrase_types(
    const std::vector<MediaOverlaySequence>& sequences, const MediaOverlayPhrase& phrase) {
  // Starts from a copy of the phrase's own tokens, which are the innermost, so the phrase itself
  // stays as parsed.
  std::vector<std::string> out = phrase.types;
  // Parents come before their children, so the walk ends.
  for (std::optional<std::size_t> at = phrase.sequence; at && *at < sequences.size();
       at = sequences[*at].parent) {
    // Appending keeps the order from inside out. A cell in sequence 1, whose parent is sequence 0,
    // gives "table-cell", then "table-row", then "table".
    out.insert(out.end(), sequences[*at].types.begin(), sequences[*at].types.end());
  }
  return out;
}

// Full clocks add up as hours, minutes and seconds: "1:02:03.5" is 3600 + 120 + 3.5 = 3723.5.
// Hours may have more than two digits, but minutes must have two and stay below 60, so "1:2:3" and
// "61:00" are refused. A number without a unit counts as seconds. White space is accepted around
// the value and not before its unit, and a decimal point needs digits on both sides.
TEST(ParseSmilClockTest, EveryClockFormAndWhatIsNotOne) {
  struct Case {
    const char* text;
    // Empty means that the text must be refused, which differs from a clock that reads as 0.
    std::optional<double> seconds;
  };
  const Case cases[] = {
      {"1:02:03.5", 3723.5},
      {"0:00:00.000", 0},
      {"124:59:59", 449999},
      {"02:03.25", 123.25},
      {"00:00.5", 0.5},
      {" 3.5 ", 3.5},
      {"3.5s", 3.5},
      {"120ms", 0.12},
      {"2min", 120},
      {"1.5h", 5400},
      {"7", 7},
      {"0.000", 0},
      {"", std::nullopt},
      {"1:60:00", std::nullopt},
      {"61:00", std::nullopt},
      {"1:2:3", std::nullopt},
      {"00:5", std::nullopt},
      {"-1s", std::nullopt},
      {"3.", std::nullopt},
      {".5", std::nullopt},
      {"3 s", std::nullopt},
      {"1e3", std::nullopt},
      {"5sec", std::nullopt},
      {"1:00:00:00", std::nullopt},
      {"abc", std::nullopt},
      {"1234567890:00:00", std::nullopt},
  };
  // The comparison is exact, with no tolerance, so "120ms" has to give the same double as the
  // literal 0.12. The text is printed because a failure would otherwise not tell which row it came
  // from.
  for (const Case& c : cases) EXPECT_EQ(parse_smil_clock(c.text), c.seconds) << c.text;
}

// Leaves the root element open, and declares the epub prefix that the type and textref attributes
// of the bodies use.
constexpr char kSmilHead[] =
    "<?xml version=\"1.0\"?><smil xmlns=\"http://www.w3.org/ns/SMIL\" "
    "xmlns:epub=\"http://www.idpf.org/2007/ops\" version=\"3.0\"><head/>";

// Closes the root and does not look at the body, so a test can pass in one that is malformed on
// purpose.
std::string smil(const std::string& body) { return kSmilHead + body + "</smil>"; }

// Sources are resolved against the folder of the SMIL document: "../Text/ch1.xhtml" seen from
// OEBPS/Overlays becomes OEBPS/Text/ch1.xhtml. The clips mix clock forms, such as "1s" with
// "1500ms", and must all come out in seconds. Phrases come out as one flat list in document order,
// however deep their sequences nest.
TEST(ParseSmilTest, PhrasesInReadingOrderWithClipsTypesAndEscapes) {
  const auto phrases = parse_smil(
      smil("<body epub:textref=\"../Text/ch1.xhtml\">"
           "<par id=\"p1\"><text src=\"../Text/ch1.xhtml#h1\"/>"
           "<audio src=\"../Audio/one.mp3\" clipBegin=\"0:00:01.5\" clipEnd=\"00:02.25\"/></par>"
           // No clipBegin: the file's start; no clipEnd: its end.
           "<par><text src=\"../Text/ch1.xhtml#p1\"/><audio src=\"../Audio/one.mp3\"/></par>"
           "<seq epub:type=\"table\" epub:textref=\"../Text/ch1.xhtml#t\">"
           "  <seq epub:type=\"table-row\"><par epub:type=\"table-cell\">"
           "    <text src=\"../Text/ch1.xhtml#c1\"/>"
           "    <audio src=\"../Audio/two.mp3\" clipBegin=\"1s\" clipEnd=\"1500ms\"/></par>"
           "  <par><text src=\"../Text/ch1.xhtml#c2\"/>"
           "    <audio src=\"../Audio/two.mp3\" clipBegin=\"1.5\" clipEnd=\"2\"/></par></seq>"
           "</seq>"
           "<par epub:type=\"pagebreak\"><text src=\"../Text/ch1.xhtml#pg3\"/>"
           "<audio src=\"../Audio/two.mp3\" clipBegin=\"2\" clipEnd=\"2.5\"/></par>"
           "<seq epub:type=\"footnote\"><par><text src=\"../Text/ch1.xhtml#n1\"/>"
           "<audio src=\"../Audio/two.mp3\" clipBegin=\"3\" clipEnd=\"4\"/></par></seq>"
           "<seq epub:type=\"figure\"><par><text src=\"../Text/ch1.xhtml#f1\"/>"
           "<audio src=\"../Audio/two.mp3\" clipBegin=\"4\" clipEnd=\"5\"/></par></seq>"
           "</body>"),
      "OEBPS/Overlays/ch1.smil");
  // An assertion rather than an expectation, since the lines below read through the result.
  ASSERT_TRUE(phrases) << phrases.error().display();
  // Each sequence's tokens are kept once, its phrases name it.
  EXPECT_EQ(phrases->sequences, (std::vector<MediaOverlaySequence>{{{"table"}, std::nullopt},
                                                                   {{"table-row"}, 0},
                                                                   {{"footnote"}, std::nullopt},
                                                                   {{"figure"}, std::nullopt}}));
  using Types = std::vector<std::string>;
  using Index = std::optional<std::size_t>;
  // One expected phrase. Its types are the joined list, innermost first, and not just the tokens
  // on the phrase itself.
  struct Want {
    const char* text;
    const char* audio;
    double begin;
    std::optional<double> end;
    Types types;
    // The index of the phrase where playing goes on once the structure around this one is left, or
    // empty where there is nothing to escape from.
    Index escape_to;
  };
  // Both table cells escape to 4, the page break that follows the table. The figure is last, so
  // its target is 7, one past the final index 6; code that follows a target must expect a value
  // equal to the phrase count. The page break and the footnote carry types but have no target.
  const Want want[] = {
      {"OEBPS/Text/ch1.xhtml#h1", "OEBPS/Audio/one.mp3", 1.5, 2.25, {}, {}},
      {"OEBPS/Text/ch1.xhtml#p1", "OEBPS/Audio/one.mp3", 0, std::nullopt, {}, {}},
      {"OEBPS/Text/ch1.xhtml#c1", "OEBPS/Audio/two.mp3", 1, 1.5,
       Types{"table-cell", "table-row", "table"}, Index{4}},
      {"OEBPS/Text/ch1.xhtml#c2", "OEBPS/Audio/two.mp3", 1.5, 2, Types{"table-row", "table"},
       Index{4}},
      {"OEBPS/Text/ch1.xhtml#pg3", "OEBPS/Audio/two.mp3", 2, 2.5, Types{"pagebreak"}, {}},
      {"OEBPS/Text/ch1.xhtml#n1", "OEBPS/Audio/two.mp3", 3, 4, Types{"footnote"}, {}},
      {"OEBPS/Text/ch1.xhtml#f1", "OEBPS/Audio/two.mp3", 4, 5, Types{"figure"}, Index{7}},
  };
  // Stops the test on a wrong count, because the loop indexes the parsed phrases by the size of
  // the expected table.
  ASSERT_EQ(phrases->phrases.size(), std::size(want));
  for (std::size_t i = 0; i < std::size(want); ++i) {
    const MediaOverlayPhrase& p = phrases->phrases[i];
    EXPECT_EQ(p.text, want[i].text) << i;
    EXPECT_EQ(p.audio, want[i].audio) << i;
    EXPECT_EQ(p.clip_begin, want[i].begin) << i;
    EXPECT_EQ(p.clip_end, want[i].end) << i;
    // Goes through the sequence list, so it also fails when a phrase names the wrong sequence or a
    // sequence names the wrong parent.
    EXPECT_EQ(media_overlay_phrase_types(phrases->sequences, p), want[i].types) << i;
    EXPECT_EQ(p.escape_to, want[i].escape_to) << i;
  }
}

// A phrase needs a text, an audio file inside the book and a clip longer than nothing. The first
// five lack one of these: no audio, no text, an end before the start, an end equal to the start,
// and a remote source. They are dropped one by one and do not make the document fail.
TEST(ParseSmilTest, PassesOverPhrasesWithNothingToPlay) {
  const auto phrases = parse_smil(
      smil("<body>"
           "<par><text src=\"a.xhtml#only-text\"/></par>"
           "<par><audio src=\"a.mp3\"/></par>"
           "<par><text src=\"a.xhtml#backwards\"/><audio src=\"a.mp3\" clipBegin=\"3\" "
           "clipEnd=\"2\"/></par>"
           "<par><text src=\"a.xhtml#empty\"/><audio src=\"a.mp3\" clipBegin=\"2\" "
           "clipEnd=\"2\"/></par>"
           "<par><text src=\"a.xhtml#remote\"/><audio src=\"http://example.com/a.mp3\"/></par>"
           // An unreadable clipBegin is the start, an unreadable clipEnd the end.
           "<par><text src=\"a.xhtml#kept\"/><audio src=\"a.mp3\" clipBegin=\"soon\" "
           "clipEnd=\"later\"/></par>"
           "</body>"),
      "a.smil");
  ASSERT_TRUE(phrases);
  // Must hold before the single phrase is read by index below.
  ASSERT_EQ(phrases->phrases.size(), 1u);
  EXPECT_EQ(phrases->phrases[0].text, "a.xhtml#kept");
  // "soon" is no clock, so the clip falls back to 0 just as if the attribute were absent.
  EXPECT_EQ(phrases->phrases[0].clip_begin, 0);
  EXPECT_EQ(phrases->phrases[0].clip_end, std::nullopt);
}

// Limits are set low enough for short inputs to pass them, and each input is shaped to meet the
// one limit it is meant for. The error text names the document and, for a limit, its value.
TEST(ParseSmilTest, RefusesWhatIsNotSmilOrPastItsLimits) {
  const std::string par = "<par><text src=\"a.xhtml#x\"/><audio src=\"a.mp3\"/></par>";
  std::string many = "<body>";
  // Four phrases, one more than max_phrases allows below.
  for (int i = 0; i < 4; ++i) many += par;
  many += "</body>";
  std::string deep = "<body>";
  // Twenty nested sequences, none of them closed, against a depth of 10. The refusal is reported
  // as malformed XML.
  for (int i = 0; i < 20; ++i) deep += "<seq>";
  MediaOverlayLimits small;
  // Three is also the number of long phrases used further down, so those meet the byte limit and
  // not this one.
  small.max_phrases = 3;
  small.max_depth = 10;
  small.max_bytes = 4096;
  small.max_types = 5;
  small.max_reply_bytes = 1024;
  // The text reference alone is 308 bytes: "a.xhtml#" and 300 more. Three such phrases go past
  // max_reply_bytes and two stay within it.
  const std::string long_src =
      "<par><text src=\"a.xhtml#" + std::string(300, 'x') + "\"/><audio src=\"a.mp3\"/></par>";
  struct Case {
    std::string text;
    const char* error;
    bool book_limit;  // a limit of the whole narration, not of this document
  };
  // The type rows hold six tokens against a limit of five, once spread over a body and a sequence
  // with no phrase at all, once on a single phrase without text or audio.
  const Case cases[] = {
      {"<html><body/></html>", "a.smil is not a SMIL document", false},
      {"", "a.smil is not a SMIL document", false},
      {smil("<body><par></seq></body>"), "malformed XML in media overlay a.smil", false},
      {smil(many), "the narration has more than 3 phrases, at media overlay a.smil", true},
      {smil(deep), "malformed XML in media overlay a.smil", false},
      {smil(std::string(5000, ' ')), "media overlay a.smil is larger than 4096 bytes", false},
      // Tokens are counted as they are read, kept by a phrase or not.
      {smil("<body epub:type=\"a b c\"><seq epub:type=\"d e f\"></seq></body>"),
       "the narration has more than 5 epub:type tokens, at media overlay a.smil", true},
      {smil("<body><par epub:type=\"a b c d e f\"/></body>"),
       "the narration has more than 5 epub:type tokens, at media overlay a.smil", true},
      {smil("<body>" + long_src + long_src + long_src + "</body>"),
       "the narration has more than 1024 bytes to send, at media overlay a.smil", true},
  };
  for (const Case& c : cases) {
    const auto phrases = parse_smil(c.text, "a.smil", small);
    ASSERT_FALSE(phrases) << c.text;
    // Compares only the start of the message, which leaves room for details after it, such as what
    // the XML reader found.
    EXPECT_TRUE(phrases.error().display().starts_with(c.error)) << phrases.error().display();
    // Checks both directions: a limit of the whole narration must carry this code, and a fault of
    // the single document must not, since a book reader treats the two differently.
    EXPECT_EQ(phrases.error().code == kMediaOverlayLimitCode, c.book_limit) << c.text;
  }
  // Within the limits the same documents read.
  EXPECT_EQ(
      parse_smil(smil("<body>" + par + par + par + "</body>"), "a.smil", small)->phrases.size(),
      3u);
  // Two long phrases fit where three did not, so the limit is tested from both sides.
  EXPECT_EQ(
      parse_smil(smil("<body>" + long_src + long_src + "</body>"), "a.smil", small)->phrases.size(),
      2u);
}

// A duration without a refines attribute is the whole book's, and one with it belongs to the
// manifest item it names, stored without the "#".
TEST(ParseEpubMediaMetadataTest, DurationsAndClasses) {
  const EpubMediaMetadata meta = parse_epub_media_metadata(
      "<package><metadata>"
      "<meta property=\"media:duration\">0:01:30.5</meta>"
      "<meta property=\"media:duration\" refines=\"#mo1\">00:45</meta>"
      "<meta property=\"media:duration\" refines=\"#mo2\">45.5s</meta>"
      "<meta property=\"media:duration\" refines=\"#mo3\">a while</meta>"
      "<meta property=\"media:active-class\"> -epub-media-overlay-active </meta>"
      "<meta property=\"media:playback-active-class\">playing</meta>"
      "<meta name=\"cover\" content=\"img\"/>"
      "</metadata></package>");
  // "0:01:30.5" is 60 + 30.5 = 90.5 seconds. It is also the sum of the two readable item
  // durations, but it is read from its own element.
  EXPECT_EQ(meta.duration, 90.5);
  // The items keep document order, and "a while" for mo3 leaves no entry instead of a zero.
  EXPECT_EQ(meta.item_durations,
            (std::vector<std::pair<std::string, double>>{{"mo1", 45}, {"mo2", 45.5}}));
  // White space around the class name is removed.
  EXPECT_EQ(meta.active_class, "-epub-media-overlay-active");
  EXPECT_EQ(meta.playback_active_class, "playing");
  // Metadata without media properties equals a default value, so callers can compare against that.
  EXPECT_EQ(parse_epub_media_metadata("<package><metadata/></package>"), EpubMediaMetadata{});
}

// The manifest lists "one" before "two" while the spine has them the other way round, which shows
// whose order counts. Between them stand a document without an overlay, one whose SMIL is
// malformed, and one that names an item the manifest does not have. The latter two become problems
// and leave the rest of the book playable.
TEST(ReadEpubMediaOverlaysTest, SpineOrderWithEachDocumentsNarration) {
  const std::string par1 =
      "<par><text src=\"one.xhtml#a\"/><audio src=\"a.mp3\" clipEnd=\"1\"/></par>";
  const std::string par2 =
      "<par><text src=\"two.xhtml#b\"/><audio src=\"b.mp3\" clipBegin=\"1\"/></par>";
  const testing::Files files = {
      {"META-INF/container.xml", testing::kContainer},
      {"OEBPS/content.opf",
       "<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\"><metadata>"
       "<meta property=\"media:duration\" refines=\"#s2\">0:00:02</meta>"
       "<meta property=\"media:active-class\">active</meta></metadata><manifest>"
       "<item id=\"one\" href=\"one.xhtml\" media-type=\"application/xhtml+xml\" "
       "media-overlay=\"s1\"/>"
       "<item id=\"two\" href=\"two.xhtml\" media-type=\"application/xhtml+xml\" "
       "media-overlay=\"s2\"/>"
       "<item id=\"plain\" href=\"plain.xhtml\" media-type=\"application/xhtml+xml\"/>"
       "<item id=\"broken\" href=\"broken.xhtml\" media-type=\"application/xhtml+xml\" "
       "media-overlay=\"s3\"/>"
       "<item id=\"lost\" href=\"lost.xhtml\" media-type=\"application/xhtml+xml\" "
       "media-overlay=\"nowhere\"/>"
       "<item id=\"s1\" href=\"one.smil\" media-type=\"application/smil+xml\"/>"
       "<item id=\"s2\" href=\"two.smil\" media-type=\"application/smil+xml\"/>"
       "<item id=\"s3\" href=\"three.smil\" media-type=\"application/smil+xml\"/>"
       "</manifest><spine><itemref idref=\"two\"/><itemref idref=\"plain\"/>"
       "<itemref idref=\"broken\"/><itemref idref=\"lost\"/><itemref idref=\"one\"/>"
       "</spine></package>"},
      {"OEBPS/one.xhtml", "<html/>"},
      {"OEBPS/two.xhtml", "<html/>"},
      {"OEBPS/one.smil", smil("<body>" + par1 + "</body>")},
      {"OEBPS/two.smil", smil("<body>" + par2 + "</body>")},
      {"OEBPS/three.smil", "<smil><body><par></body></smil>"},
  };
  const auto path = testing::write_epub("narrated.epub", files);
  auto archive = archive::open_archive(path, archive::kDefaultArchiveLimits, true);
  ASSERT_TRUE(archive);
  const auto overlays = read_epub_media_overlays(*archive);
  ASSERT_TRUE(overlays) << overlays.error().display();
  EXPECT_EQ(overlays->metadata.active_class, "active");
  // Five spine items give two documents: "plain" has no narration, and "broken" and "lost" cannot
  // be read.
  ASSERT_EQ(overlays->documents.size(), 2u);
  EXPECT_EQ(overlays->documents[0].document, "OEBPS/two.xhtml");
  EXPECT_EQ(overlays->documents[0].smil, "OEBPS/two.smil");
  // The duration refines s2, the id of the SMIL item, and not the id of the XHTML document it
  // narrates.
  EXPECT_EQ(overlays->documents[0].duration, 2);
  ASSERT_EQ(overlays->documents[0].phrases.size(), 1u);
  EXPECT_EQ(overlays->documents[0].phrases[0].text, "OEBPS/two.xhtml#b");
  EXPECT_EQ(overlays->documents[0].phrases[0].audio, "OEBPS/b.mp3");
  EXPECT_EQ(overlays->documents[1].document, "OEBPS/one.xhtml");
  // No metadata refines s1, so the duration stays empty even though the phrase has a clipEnd.
  EXPECT_EQ(overlays->documents[1].duration, std::nullopt);
  // Problems follow the spine too. "plain" adds none, as having no overlay is normal.
  ASSERT_EQ(overlays->problems.size(), 2u);
  EXPECT_TRUE(overlays->problems[0].starts_with("malformed XML in media overlay OEBPS/three.smil"))
      << overlays->problems[0];
  EXPECT_EQ(overlays->problems[1], "media overlay nowhere of lost is missing from the manifest");
}

// Books whose narration would cost the product of its parts: a sequence's
// tokens over every phrase in it, one SMIL document named by every spine
// item, documents each under a limit that the book as a whole passes.
TEST(ReadEpubMediaOverlaysTest, ANarrationCostsWhatTheBookHoldsAndPastItsLimitsIsRefused) {
  // Going past a limit of the book still yields a value here, with the reason in its refused
  // field, so the read itself has to succeed in every case.
  const auto read = [](const std::string& name, const testing::Files& files,
                       const MediaOverlayLimits& limits) {
    auto archive = archive::open_archive(testing::write_epub(name, files),
                                         archive::kDefaultArchiveLimits, true);
    EXPECT_TRUE(archive);
    auto overlays = read_epub_media_overlays(*archive, limits);
    EXPECT_TRUE(overlays) << overlays.error().display();
    return std::move(*overlays);
  };
  const MediaOverlayLimits defaults;

  // 2,000 tokens over 2,000 phrases: the tokens are kept once.
  const auto typed = read("typed.epub",
                          testing::narrated_epub_files(
                              {testing::smil_with_phrases(
                                  "<body epub:type=\"" + testing::type_tokens(2000) + "\">", 2000)},
                              {0}),
                          defaults);
  EXPECT_EQ(typed.refused, std::nullopt);
  ASSERT_EQ(typed.documents.size(), 1u);
  const MediaOverlayDocument& doc = typed.documents[0];
  ASSERT_EQ(doc.sequences.size(), 1u);
  EXPECT_EQ(doc.sequences[0].types.size(), 2000u);
  ASSERT_EQ(doc.phrases.size(), 2000u);
  // Counts tokens stored on phrases. Copying them down would make 2,000 times 2,000, four million
  // strings.
  std::size_t copied = 0;
  for (const MediaOverlayPhrase& p : doc.phrases) {
    copied += p.types.size();
    // Index 0 is the body, whose types make it a sequence of its own.
    EXPECT_EQ(p.sequence, 0u);
  }
  EXPECT_EQ(copied, 0u);
  // The full list can still be rebuilt for any phrase through its sequence.
  EXPECT_EQ(media_overlay_phrase_types(doc.sequences, doc.phrases.back()).size(), 2000u);

  // 40 spine items naming one SMIL document: it is read once, at the first.
  const auto shared = read("shared.epub",
                           testing::narrated_epub_files({testing::smil_with_phrases("<body>", 500)},
                                                        std::vector<std::size_t>(40, 0)),
                           defaults);
  EXPECT_EQ(shared.refused, std::nullopt);
  // Reading it for each spine item would give 40 documents and 20,000 phrases instead of one with
  // 500.
  ASSERT_EQ(shared.documents.size(), 1u);
  EXPECT_EQ(shared.documents[0].document, "OEBPS/c0.xhtml");
  EXPECT_EQ(shared.documents[0].phrases.size(), 500u);
  // The 39 later items that name the same SMIL are passed over without a complaint.
  EXPECT_TRUE(shared.problems.empty());

  // Past a limit of the book, however its documents share it: the whole
  // narration is refused, with the reason.
  const std::string two_hundred = testing::smil_with_phrases("<body>", 200);
  // Each document holds 100 phrases of 4 tokens, so 400. Two make 800 and the third brings 1,200,
  // past the 1,000 set below.
  const std::string typed_pars =
      testing::smil_with_phrases("<body>", 100, " epub:type=\"" + testing::type_tokens(4) + "\"");
  // White space after the root: read, and kept by no phrase.
  const std::string big = testing::smil_with_phrases("<body>", 10) + std::string(120'000, ' ');
  struct Case {
    const char* name;
    std::vector<std::string> smils;
    std::vector<std::size_t> spine;
    // A pointer to member lets one loop lower a different limit for each row.
    std::size_t MediaOverlayLimits::*limit;
    std::size_t value;
    const char* refused;
  };
  // The message names the document at which the running total goes over. With 200 phrases each,
  // the total is 400 after m1 and 600 at m2, so m2 is named for a limit of 500. The two rows with
  // only two documents go over at m1.
  const Case cases[] = {
      {"phrases",
       {two_hundred, two_hundred, two_hundred},
       {0, 1, 2},
       &MediaOverlayLimits::max_phrases,
       500,
       "the narration has more than 500 phrases, at media overlay OEBPS/m2.smil"},
      {"tokens",
       {typed_pars, typed_pars, typed_pars},
       {0, 1, 2},
       &MediaOverlayLimits::max_types,
       1000,
       "the narration has more than 1000 epub:type tokens, at media overlay OEBPS/m2.smil"},
      {"reply",
       {two_hundred, two_hundred},
       {0, 1},
       &MediaOverlayLimits::max_reply_bytes,
       50'000,
       "the narration has more than 50000 bytes to send, at media overlay OEBPS/m1.smil"},
      {"read",
       {big, big},
       {0, 1},
       &MediaOverlayLimits::max_read_bytes,
       200'000,
       "the narration has more than 200000 bytes of SMIL, at media overlay OEBPS/m1.smil"},
  };
  for (const Case& c : cases) {
    MediaOverlayLimits small;
    // The other limits keep their defaults, so a refusal can only come from the one under test.
    small.*c.limit = c.value;
    const auto refused =
        read(std::string(c.name) + ".epub", testing::narrated_epub_files(c.smils, c.spine), small);
    EXPECT_EQ(refused.refused, c.refused) << c.name;
    // Documents read before the limit was met are dropped as well; half a narration is not
    // returned.
    EXPECT_TRUE(refused.documents.empty()) << c.name;
    // Under the same limits, the first of its documents alone plays.
    const auto alone = read(std::string(c.name) + "-alone.epub",
                            testing::narrated_epub_files({c.smils[0]}, {0}), small);
    EXPECT_EQ(alone.refused, std::nullopt) << c.name;
    EXPECT_EQ(alone.documents.size(), 1u) << c.name;
  }
}

}  // namespace
}  // namespace bq::formats::epub
