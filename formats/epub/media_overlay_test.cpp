#include "formats/epub/media_overlay.h"

#include <gtest/gtest.h>

#include "testing/epub/epub_test_fixtures.h"

namespace bq::formats::epub {
namespace {

TEST(ParseSmilClockTest, EveryClockFormAndWhatIsNotOne) {
  struct Case {
    const char* text;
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
  for (const Case& c : cases) EXPECT_EQ(parse_smil_clock(c.text), c.seconds) << c.text;
}

constexpr char kSmilHead[] =
    "<?xml version=\"1.0\"?><smil xmlns=\"http://www.w3.org/ns/SMIL\" "
    "xmlns:epub=\"http://www.idpf.org/2007/ops\" version=\"3.0\"><head/>";

std::string smil(const std::string& body) { return kSmilHead + body + "</smil>"; }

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
  ASSERT_TRUE(phrases) << phrases.error().display();
  using Types = std::vector<std::string>;
  using Index = std::optional<std::size_t>;
  struct Want {
    const char* text;
    const char* audio;
    double begin;
    std::optional<double> end;
    Types types;
    Index escape_to;
  };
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
  ASSERT_EQ(phrases->size(), std::size(want));
  for (std::size_t i = 0; i < std::size(want); ++i) {
    const MediaOverlayPhrase& p = (*phrases)[i];
    EXPECT_EQ(p.text, want[i].text) << i;
    EXPECT_EQ(p.audio, want[i].audio) << i;
    EXPECT_EQ(p.clip_begin, want[i].begin) << i;
    EXPECT_EQ(p.clip_end, want[i].end) << i;
    EXPECT_EQ(p.types, want[i].types) << i;
    EXPECT_EQ(p.escape_to, want[i].escape_to) << i;
  }
}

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
  ASSERT_EQ(phrases->size(), 1u);
  EXPECT_EQ((*phrases)[0].text, "a.xhtml#kept");
  EXPECT_EQ((*phrases)[0].clip_begin, 0);
  EXPECT_EQ((*phrases)[0].clip_end, std::nullopt);
}

TEST(ParseSmilTest, RefusesWhatIsNotSmilOrPastItsLimits) {
  const std::string par = "<par><text src=\"a.xhtml#x\"/><audio src=\"a.mp3\"/></par>";
  std::string many = "<body>";
  for (int i = 0; i < 4; ++i) many += par;
  many += "</body>";
  std::string deep = "<body>";
  for (int i = 0; i < 20; ++i) deep += "<seq>";
  MediaOverlayLimits small;
  small.max_phrases = 3;
  small.max_depth = 10;
  small.max_bytes = 4096;
  struct Case {
    std::string text;
    const char* error;
  };
  const Case cases[] = {
      {"<html><body/></html>", "a.smil is not a SMIL document"},
      {"", "a.smil is not a SMIL document"},
      {smil("<body><par></seq></body>"), "malformed XML in media overlay a.smil"},
      {smil(many), "media overlay a.smil has more than 3 phrases"},
      {smil(deep), "malformed XML in media overlay a.smil"},
      {smil(std::string(5000, ' ')), "media overlay a.smil is larger than 4096 bytes"},
  };
  for (const Case& c : cases) {
    const auto phrases = parse_smil(c.text, "a.smil", small);
    ASSERT_FALSE(phrases) << c.text;
    EXPECT_TRUE(phrases.error().display().starts_with(c.error)) << phrases.error().display();
  }
  // Within the limits the same documents read.
  EXPECT_EQ(parse_smil(smil("<body>" + par + par + par + "</body>"), "a.smil", small)->size(), 3u);
}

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
  EXPECT_EQ(meta.duration, 90.5);
  EXPECT_EQ(meta.item_durations,
            (std::vector<std::pair<std::string, double>>{{"mo1", 45}, {"mo2", 45.5}}));
  EXPECT_EQ(meta.active_class, "-epub-media-overlay-active");
  EXPECT_EQ(meta.playback_active_class, "playing");
  EXPECT_EQ(parse_epub_media_metadata("<package><metadata/></package>"), EpubMediaMetadata{});
}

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
  ASSERT_EQ(overlays->documents.size(), 2u);
  EXPECT_EQ(overlays->documents[0].document, "OEBPS/two.xhtml");
  EXPECT_EQ(overlays->documents[0].smil, "OEBPS/two.smil");
  EXPECT_EQ(overlays->documents[0].duration, 2);
  ASSERT_EQ(overlays->documents[0].phrases.size(), 1u);
  EXPECT_EQ(overlays->documents[0].phrases[0].text, "OEBPS/two.xhtml#b");
  EXPECT_EQ(overlays->documents[0].phrases[0].audio, "OEBPS/b.mp3");
  EXPECT_EQ(overlays->documents[1].document, "OEBPS/one.xhtml");
  EXPECT_EQ(overlays->documents[1].duration, std::nullopt);
  ASSERT_EQ(overlays->problems.size(), 2u);
  EXPECT_TRUE(overlays->problems[0].starts_with("malformed XML in media overlay OEBPS/three.smil"))
      << overlays->problems[0];
  EXPECT_EQ(overlays->problems[1], "media overlay nowhere of lost is missing from the manifest");
}

}  // namespace
}  // namespace bq::formats::epub
