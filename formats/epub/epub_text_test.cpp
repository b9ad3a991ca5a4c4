/*
 * Checks the chunking at two levels: the accumulator and the document walk on strings in memory,
 * then the whole extraction on EPUB files written to disk. The in-memory walks go through
 * document_chunks, which starts a fresh accumulator; the file tests write a package with its
 * container and chapters, call extract_epub_text, and compare text, labels, hrefs and section
 * indexes. The expected numbers lean on kEpubChunkChars and on section_index being a spine
 * position, so a change to either shows up here.
 */
#include "formats/epub/epub_text.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "formats/epub/epub_metadata.h"
#include "formats/text/unicode.h"
#include "testing/epub/epub_test_fixtures.h"

namespace bq::formats::epub {
namespace {

// A spine document of one paragraph.
std::string chapter(std::string_view words) {
  // With one paragraph and no head, a short text comes out as one chunk equal to words, which the
  // tests below rely on.
  return "<html xmlns=\"http://www.w3.org/1999/xhtml\"><body><p>" + std::string(words) +
         "</p></body></html>";
}

// Leaves headings null, so no cut is made at an id and only the length can split the text.
std::vector<book_extractor::ExtractedTextChunk> document_chunks(std::string_view xhtml) {
  EpubChunkAccumulator acc;
  acc.href = "doc.xhtml";
  extract_epub_document_text(xhtml, acc);
  return acc.chunks;
}

// Covers the ways two words are parted: a run of spaces, a tab, the end of one block and the start
// of the next, and a br with no whitespace around it. Each gives one space, since
// pending_separator is a flag and not a count.
TEST(EpubAccumulatorTest, ParagraphsJoinWithSingleSpaces) {
  const auto chunks = document_chunks(
      "<html><body><p>One  two</p><p>three\tfour</p><div>five<br/>six</div></body></html>");
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0].text, "One two three four five six");
}

// Each word adds ten characters with its space. After 1200 words the count is 11999, one short of
// the limit, so the 1201st still goes in and makes 1201 * 9 + 1200 = 12009.
TEST(EpubAccumulatorTest, LongParagraphsSplitAtTheWordThatReaches12000) {
  std::string words;
  for (int i = 0; i < 3000; ++i) words += "abcdefghi ";  // 30000 characters
  const auto chunks = document_chunks("<body><p>" + words + "</p></body>");
  ASSERT_EQ(chunks.size(), 3u);
  for (std::uint32_t k = 0; k < 3; ++k) EXPECT_EQ(chunks[k].chunk_index, k);
  EXPECT_EQ(text::utf8_length(chunks[0].text), 12009u);  // 1201 words and their spaces
  EXPECT_EQ(text::utf8_length(chunks[1].text), 12009u);
  // Two full chunks take 2402 of the 3000 words; the 598 left give 598 * 9 + 597 = 5979, closed by
  // the final flush.
  EXPECT_EQ(text::utf8_length(chunks[2].text), 5979u);
  EXPECT_TRUE(chunks[0].text.ends_with("abcdefghi"));
}

// The buffer is filled by hand because append_epub_text never leaves whitespace alone in it.
// chunk_index must stay 0, or the next real chunk would leave a gap in the numbering.
TEST(EpubAccumulatorTest, FlushOfWhitespaceAddsNoChunk) {
  EpubChunkAccumulator acc;
  acc.buffer = " \n ";
  acc.char_count = 3;
  flush_epub_chunk(acc);
  EXPECT_TRUE(acc.chunks.empty());
  EXPECT_EQ(acc.chunk_index, 0u);
  EXPECT_EQ(acc.char_count, 0u);
}

// The reader shows a chapter of elements nested some thousands deep (its
// web engine lays out 5000): its text is searched too, where the walk
// stopped 512 deep and a chapter's text after a deep quote was lost.
TEST(EpubDocumentWalkTest, TextNestedAsDeepAsTheReaderShowsIsKept) {
  // q isn't a block element, so the spaces around "deep" come from the paragraphs beside it: the
  // end of the first and the start of the last.
  const auto nested = [](int depth) {
    std::string out = "<body><p>before</p>";
    for (int i = 0; i < depth; ++i) out += "<q>";
    out += "deep";
    for (int i = 0; i < depth; ++i) out += "</q>";
    return out + "<p>after</p></body>";
  };
  // 600 is past the 512 named above. The limit less 2 is 4998 elements, which with body makes a
  // nesting of 4999, just under the 5000 allowed.
  for (int depth : {600, static_cast<int>(kEpubTextNestingLimit) - 2}) {
    SCOPED_TRACE(depth);
    const auto chunks = document_chunks(nested(depth));
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0].text, "before deep after");
  }
}

TEST(EpubDocumentWalkTest, SkipsHiddenElementsAndStopsAtErrors) {
  // head, script, style, svg and nav each hold text that must not appear. The CDATA section keeps
  // its angle brackets as text, and the paragraph after the end of body is dropped because
  // body_seen is set and in_body no longer is.
  const auto chunks = document_chunks(
      "<html><head><title>T</title></head><body><p>Seen &amp; kept&mdash;x</p>"
      "<script>no</script><style>no</style><svg><text>no</text></svg><nav>no</nav>"
      "<![CDATA[raw <cdata>]]></body><p>after</p></html>");
  ASSERT_EQ(chunks.size(), 1u);
  // The ampersand entity is decoded, while mdash isn't one of XML's five predefined entities and
  // stays as written, joined to the letters on both sides.
  EXPECT_EQ(chunks[0].text, "Seen & kept&mdash;x raw <cdata>");
  // A document without a body still gives its text.
  EXPECT_EQ(document_chunks("<div>bare <b>text</b></div>")[0].text, "bare text");
  // The end tag of i matches no open element, so the walk ends there: "lost", read before it, is
  // kept and "too" is not.
  EXPECT_EQ(document_chunks("<body><p>kept</p><p>lost</i> too</p></body>")[0].text, "kept lost");
}

TEST(ExtractEpubTextTest, Epub3InSpineOrderWithLabelsAndLocators) {
  const auto path = testing::write_epub("text3.epub", testing::epub3_files());
  auto result = extract_epub_text(path);
  ASSERT_TRUE(result) << result.error().chain();
  EXPECT_EQ(result->format, book_extractor::BookTextFormat::kEpub);
  EXPECT_EQ(result->text, std::nullopt);
  EXPECT_EQ(result->notes,
            std::vector<std::string>{"EPUB spine item gone is missing from manifest"});
  ASSERT_EQ(result->chunks.size(), 3u);
  const auto& c0 = result->chunks[0];
  EXPECT_EQ(c0.text, "One First Hello paragraph. Second paragraph & more&mdash;here.");
  EXPECT_EQ(c0.href, "OEBPS/Text/ch1.xhtml");
  EXPECT_EQ(c0.chapter_label, "Chapter One \xE2\x80\x94");
  EXPECT_EQ(c0.section_index, 0u);
  // The whole string is compared, so a change of key, order or spacing fails here. The keys stand
  // in alphabetical order, and the label, href, indexes and snapshot repeat the fields of the
  // chunk.
  EXPECT_EQ(
      c0.locator_json,
      "{\"chapter_label\":\"Chapter One \xE2\x80\x94\",\"chunk_index\":0,\"engine\":\"foliate\","
      "\"href\":\"OEBPS/Text/ch1.xhtml\",\"section_index\":0,\"source_kind\":\"epub_spine_xhtml\","
      "\"source_snapshot\":\"One First Hello paragraph. Second paragraph & more&mdash;here.\","
      "\"target_kind\":\"locator\",\"version\":1}");
  EXPECT_EQ(result->chunks[1].text, "Kept before broken");
  // The index jumps from 0 to 3: spine positions 1 and 2 gave no chunk, and section_index doesn't
  // close the gap.
  EXPECT_EQ(result->chunks[1].section_index, 3u);
  EXPECT_EQ(result->chunks[1].chapter_label, "Chapter Two");
  EXPECT_EQ(result->chunks[2].text, "Appendix");
  EXPECT_EQ(result->chunks[2].section_index, 4u);
  EXPECT_EQ(result->chunks[2].chapter_label, "Chapter Two");
  std::uint64_t searchable = 0;
  for (const auto& c : result->chunks) searchable += book_extractor::count_searchable_chars(c.text);
  EXPECT_EQ(result->searchable_chars, searchable);
}

// A JSON spine item is indexed as the XHTML document of its fallback chain,
// under that document's href and its Contents label, at its own spine
// position; an item whose chain loops gives no text.
TEST(ExtractEpubTextTest, SpineItemsAreReadThroughTheirFallbacks) {
  // Three cases in one spine: data falls back to page, which isn't in the spine itself; loop names
  // itself as its fallback; last needs none.
  const std::string opf =
      "<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\" unique-identifier=\"id\">"
      "<metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
      "<dc:identifier id=\"id\">urn:uuid:3</dc:identifier><dc:title>F</dc:title></metadata>"
      "<manifest>"
      "<item id=\"nav\" href=\"nav.xhtml\" media-type=\"application/xhtml+xml\" "
      "properties=\"nav\"/>"
      "<item id=\"data\" href=\"d.json\" media-type=\"application/json\" fallback=\"page\"/>"
      "<item id=\"page\" href=\"page.xhtml\" media-type=\"application/xhtml+xml\"/>"
      "<item id=\"loop\" href=\"l.xml\" media-type=\"application/xml\" fallback=\"loop\"/>"
      "<item id=\"last\" href=\"last.xhtml\" media-type=\"application/xhtml+xml\"/>"
      "</manifest><spine><itemref idref=\"data\"/><itemref idref=\"loop\"/>"
      "<itemref idref=\"last\"/></spine></package>";
  const auto path = testing::write_epub(
      "fallbacks.epub",
      {{"META-INF/container.xml", testing::kContainer},
       {"OEBPS/content.opf", opf},
       {"OEBPS/nav.xhtml",
        "<html xmlns=\"http://www.w3.org/1999/xhtml\" xmlns:epub=\"http://www.idpf.org/2007/ops\">"
        "<body><nav epub:type=\"toc\"><ol><li><a href=\"page.xhtml\">Fallen</a></li>"
        "<li><a href=\"last.xhtml\">Last</a></li></ol></nav></body></html>"},
       {"OEBPS/d.json", "{\"raw\": \"json\"}"},
       {"OEBPS/page.xhtml", chapter("Fallback words")},
       {"OEBPS/l.xml", "<p>Looping words</p>"},
       {"OEBPS/last.xhtml", chapter("Last words")}});
  auto result = extract_epub_text(path);
  ASSERT_TRUE(result) << result.error().chain();
  // loop has a media type that is_spine_text_media_type accepts, so it's the null from
  // epub_spine_document that keeps its words out.
  ASSERT_EQ(result->chunks.size(), 2u);
  EXPECT_EQ(result->chunks[0].text, "Fallback words");
  EXPECT_EQ(result->chunks[0].href, "OEBPS/page.xhtml");
  EXPECT_EQ(result->chunks[0].section_index, 0u);
  EXPECT_EQ(result->chunks[0].chapter_label, "Fallen");
  EXPECT_EQ(result->chunks[1].text, "Last words");
  // Position 2, since the looping item at 1 gives no chunk but keeps its place.
  EXPECT_EQ(result->chunks[1].section_index, 2u);
}

// A document the spine lists again and again (a package of a few kilobytes
// can list one a million times) gives its text once, at its first place:
// each listing was read and indexed as a section of its own.
TEST(ExtractEpubTextTest, ADocumentListedManyTimesIsReadOnce) {
  // The spine is a, b, then a 50000 times more: 50002 items for two files. b stands between the
  // listings of a, so comparing each item with the previous one alone wouldn't be enough.
  std::string spine = "<itemref idref=\"a\"/><itemref idref=\"b\"/>";
  for (int i = 0; i < 50000; ++i) spine += "<itemref idref=\"a\"/>";
  const std::string opf =
      "<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\" unique-identifier=\"id\">"
      "<metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
      "<dc:identifier id=\"id\">urn:uuid:4</dc:identifier><dc:title>R</dc:title></metadata>"
      "<manifest><item id=\"a\" href=\"a.xhtml\" media-type=\"application/xhtml+xml\"/>"
      "<item id=\"b\" href=\"b.xhtml\" media-type=\"application/xhtml+xml\"/></manifest>"
      "<spine>" +
      spine + "</spine></package>";
  const auto path =
      testing::write_epub("repeated.epub", {{"META-INF/container.xml", testing::kContainer},
                                            {"OEBPS/content.opf", opf},
                                            {"OEBPS/a.xhtml", chapter("Again words")},
                                            {"OEBPS/b.xhtml", chapter("Other words")}});
  auto result = extract_epub_text(path);
  ASSERT_TRUE(result) << result.error().chain();
  ASSERT_EQ(result->chunks.size(), 2u);
  EXPECT_EQ(result->chunks[0].text, "Again words");
  EXPECT_EQ(result->chunks[0].section_index, 0u);
  EXPECT_EQ(result->chunks[1].text, "Other words");
  EXPECT_EQ(result->chunks[1].section_index, 1u);
}

// Chapters and a cover whose file names hold Japanese and accented letters
// and spaces, named in the package by their letters and by percent-encoded
// bytes, in archives that store the names as UTF-8 with and without the
// archive's UTF-8 flag (Info-ZIP's zip leaves it off).
TEST(ExtractEpubTextTest, NativeFileNamesWithAndWithoutTheUtf8Flag) {
  // The first chapter's href has its letters as raw UTF-8 and only the space as %20; the second
  // has its accented letters percent-encoded too, after a raw folder name.
  const std::string opf =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\" unique-identifier=\"id\">"
      "<metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
      "<dc:identifier id=\"id\">urn:uuid:2</dc:identifier><dc:title>Names</dc:title></metadata>"
      "<manifest>"
      "<item id=\"one\" "
      "href=\"\xE6\x96\x87/\xE7\xAC\xAC\xE4\xB8\x80\xE7\xAB\xA0%20\xE8\x8D\x89.xhtml\" "
      "media-type=\"application/xhtml+xml\"/>"
      "<item id=\"two\" href=\"\xE6\x96\x87/caf%C3%A9%20cr%C3%A8me.xhtml\" "
      "media-type=\"application/xhtml+xml\"/>"
      "<item id=\"cover\" href=\"\xE7\x94\xBB/\xE5\xA4\x8F\xE7\x9B\xAE%20\xC3\xA9.png\" "
      "media-type=\"image/png\" properties=\"cover-image\"/>"
      "</manifest><spine><itemref idref=\"one\"/><itemref idref=\"two\"/></spine></package>";
  // Entry names are in decoded form, with real spaces and UTF-8 bytes, so a chapter is found only
  // if its href is percent-decoded before the lookup.
  const std::vector<std::pair<std::string, std::string>> files = {
      {"META-INF/container.xml", testing::kContainer},
      {"OEBPS/content.opf", opf},
      {"OEBPS/\xE6\x96\x87/\xE7\xAC\xAC\xE4\xB8\x80\xE7\xAB\xA0 \xE8\x8D\x89.xhtml",
       chapter("Kusamakura yamaji")},
      {"OEBPS/\xE6\x96\x87/caf\xC3\xA9 cr\xC3\xA8me.xhtml",
       chapter("Cr\xC3\xA8me br\xC3\xBBl\xC3\xA9"
               "e")},
      {"OEBPS/\xE7\x94\xBB/\xE5\xA4\x8F\xE7\x9B\xAE \xC3\xA9.png",
       std::string(testing::kPng, sizeof testing::kPng - 1)},
  };
  // 0x0800 is bit 11 of a zip entry's flags, which declares the name to be UTF-8. With 0 the bytes
  // are the same but undeclared.
  for (const std::uint16_t flags : {std::uint16_t{0}, std::uint16_t{0x0800}}) {
    SCOPED_TRACE(flags);
    archive::testing::ZipWriter zip;
    zip.add_stored("mimetype", "application/epub+zip");
    for (const auto& [name, data] : files) {
      archive::testing::ZipWriterEntry entry;
      entry.name = name;
      entry.data = archive::testing::to_bytes(data);
      // Method 8 is deflate, so reading these entries also takes decompression.
      entry.method = 8;
      entry.flags = flags;
      zip.add(std::move(entry));
    }
    const auto path = std::filesystem::path(::testing::TempDir()) / "native_names.epub";
    archive::testing::write_file(path, zip.finish().bytes);

    auto result = extract_epub_text(path);
    ASSERT_TRUE(result) << result.error().chain();
    // gtest evaluates the streamed part only on failure, so front() isn't called on an empty
    // vector.
    EXPECT_TRUE(result->notes.empty()) << result->notes.front();
    ASSERT_EQ(result->chunks.size(), 2u);
    EXPECT_EQ(result->chunks[0].text, "Kusamakura yamaji");
    EXPECT_EQ(result->chunks[0].href,
              "OEBPS/\xE6\x96\x87/\xE7\xAC\xAC\xE4\xB8\x80\xE7\xAB\xA0 \xE8\x8D\x89.xhtml");
    // The literal is split because a hex escape takes in every hex digit that follows: xA9 with an
    // e right after it would be read as one longer escape.
    EXPECT_EQ(result->chunks[1].text,
              "Cr\xC3\xA8me br\xC3\xBBl\xC3\xA9"
              "e");
    EXPECT_EQ(result->chunks[1].href, "OEBPS/\xE6\x96\x87/caf\xC3\xA9 cr\xC3\xA8me.xhtml");

    auto metadata = read_epub_metadata(path);
    ASSERT_TRUE(metadata) << metadata.error().chain();
    ASSERT_TRUE(metadata->cover_bytes);
    // The size given to the zip writer above, so no byte of the cover was dropped or added.
    EXPECT_EQ(metadata->cover_bytes->size(), sizeof testing::kPng - 1);
  }
}

TEST(ExtractEpubTextTest, Epub2LabelsComeFromTheNcx) {
  const auto path = testing::write_epub("text2.epub", testing::epub2_files());
  auto result = extract_epub_text(path);
  ASSERT_TRUE(result) << result.error().chain();
  EXPECT_TRUE(result->notes.empty());
  ASSERT_EQ(result->chunks.size(), 3u);
  EXPECT_EQ(result->chunks[0].text, "Part I");
  // Spine position 0 gave no chunk, so the first chunk has index 1.
  EXPECT_EQ(result->chunks[0].section_index, 1u);
  // The part's entry holds the chapters' entries.
  EXPECT_EQ(result->chunks[0].chapter_label, "Part I");
  EXPECT_NE(result->chunks[0].locator_json->find("\"chapter_label\":\"Part I\""),
            std::string::npos);
  EXPECT_EQ(result->chunks[1].chapter_label, "The First Chapter");
  EXPECT_EQ(result->chunks[1].section_index, 2u);
  EXPECT_EQ(result->chunks[2].chapter_label, "Second & Last");
  EXPECT_EQ(result->chunks[2].href, "Text/chap2.xhtml");
}

// A book laid out as some publishing chains write one: an NCX whose parts
// and chapters hold their sections' entries, one file per chapter whose
// sections are marked by ids in the middle of the file, and a spine that
// lists each section again as an item with a fragment. Each passage is
// labelled by the nearest entry before it, the chapters' own included.
TEST(ExtractEpubTextTest, EachPassageIsLabelledByTheNearestEntryBeforeIt) {
  // The spine positions, which the last checks use, are part 0, c9 1, c9#o93 2, c10 3, c10#o103 4,
  // c10#o1031 5 and loose 6.
  const std::string opf =
      "<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"2.0\" unique-identifier=\"id\">"
      "<metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
      "<dc:identifier id=\"id\">urn:uuid:5</dc:identifier><dc:title>Manual</dc:title></metadata>"
      "<manifest><item id=\"ncx\" href=\"toc.ncx\" media-type=\"application/x-dtbncx+xml\"/>"
      "<item id=\"part\" href=\"part.xhtml\" media-type=\"application/xhtml+xml\"/>"
      "<item id=\"c9\" href=\"c9.xhtml\" media-type=\"application/xhtml+xml\"/>"
      "<item id=\"c9#o93\" href=\"c9.xhtml#o93\" media-type=\"application/xhtml+xml\"/>"
      "<item id=\"c10\" href=\"c10.xhtml\" media-type=\"application/xhtml+xml\"/>"
      "<item id=\"c10#o103\" href=\"c10.xhtml#o103\" media-type=\"application/xhtml+xml\"/>"
      "<item id=\"c10#o1031\" href=\"c10.xhtml#o1031\" media-type=\"application/xhtml+xml\"/>"
      "<item id=\"loose\" href=\"loose.xhtml\" media-type=\"application/xhtml+xml\"/>"
      "</manifest><spine toc=\"ncx\"><itemref idref=\"part\"/><itemref idref=\"c9\"/>"
      "<itemref idref=\"c9#o93\"/><itemref idref=\"c10\"/><itemref idref=\"c10#o103\"/>"
      "<itemref idref=\"c10#o1031\"/><itemref idref=\"loose\"/></spine></package>";
  // inner goes inside the navPoint after its content, so points passed there become its children.
  const auto point = [](std::string_view label, std::string_view src, std::string_view inner) {
    return fmt::format(
        "<navPoint><navLabel><text>{}</text></navLabel><content src=\"{}\"/>{}"
        "</navPoint>",
        label, src, inner);
  };
  const std::string ncx =
      "<ncx xmlns=\"http://www.daisy.org/z3986/2005/ncx/\"><navMap>" +
      point("Customizing", "part.xhtml",
            point("9. Contents", "c9.xhtml", point("9.3 Preseeding", "c9.xhtml#o93", "")) +
                point("10. Run time", "c10.xhtml",
                      point("10.3 Persistence", "c10.xhtml#o103",
                            point("10.3.1 The persistence.conf file", "c10.xhtml#o1031", "")))) +
      "</navMap></ncx>";
  const auto body = [](std::string_view inner) {
    return "<html xmlns=\"http://www.w3.org/1999/xhtml\"><body>" + std::string(inner) +
           "</body></html>";
  };
  // The listed ids sit on three kinds of tag: a p, a div that wraps later blocks, and an empty a
  // inside a paragraph, which goes through the empty-tag branch of the walk. loose.xhtml is in the
  // spine but in no entry of the contents.
  const auto path = testing::write_epub(
      "sections.epub",
      {{"META-INF/container.xml", testing::kContainer},
       {"OEBPS/content.opf", opf},
       {"OEBPS/toc.ncx", ncx},
       {"OEBPS/part.xhtml", body("<h1>Customizing</h1><p>partword</p>")},
       {"OEBPS/c9.xhtml", body("<h1>9. Contents</h1><p>ninthword</p><p id=\"o93\">9.3 "
                               "Preseeding</p><p>preseedword</p>")},
       {"OEBPS/c10.xhtml",
        body("<h1>10. Run time</h1><p>tenthword</p><div id=\"o103\"><h2>10.3</h2>"
             "<p>persistword</p><p><a id=\"o1031\"/>10.3.1</p><p>confword</p></div>"
             "<p id=\"unlisted\">tailword</p>")},
       {"OEBPS/loose.xhtml", body("<p>looseword</p>")}});
  auto result = extract_epub_text(path);
  ASSERT_TRUE(result) << result.error().chain();
  // Returns the first chunk in result order that holds the word, or null. The pointer leads into
  // result->chunks, so result must stay alive and unchanged while it's used.
  const auto chunk_of = [&](std::string_view word) -> const book_extractor::ExtractedTextChunk* {
    for (const auto& chunk : result->chunks)
      if (chunk.text.find(word) != std::string::npos) return &chunk;
    return nullptr;
  };
  // In c9 the walk reads the title and ninthword, closes that chunk at the id o93, and goes on
  // under the new label, so one file yields two labels.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"partword", "Customizing"},
      {"ninthword", "9. Contents"},
      {"preseedword", "9.3 Preseeding"},
      {"tenthword", "10. Run time"},
      {"persistword", "10.3 Persistence"},
      {"confword", "10.3.1 The persistence.conf file"},
      // An id that no entry names changes nothing; a document that no entry
      // points into is under the last heading before it.
      {"tailword", "10.3.1 The persistence.conf file"},
      {"looseword", "10.3.1 The persistence.conf file"},
  };
  for (const auto& [word, label] : cases) {
    const auto* chunk = chunk_of(word);
    // ASSERT rather than EXPECT, because the next lines dereference the pointer.
    ASSERT_NE(chunk, nullptr) << word;
    EXPECT_EQ(chunk->chapter_label, label) << word;
    ASSERT_TRUE(chunk->locator_json);
    EXPECT_NE(chunk->locator_json->find(fmt::format("\"chapter_label\":\"{}\"", label)),
              std::string::npos)
        << word;
  }
  // A heading's own text opens the chunk it labels.
  EXPECT_TRUE(chunk_of("confword")->text.starts_with("10.3.1 ")) << chunk_of("confword")->text;
  // preseedword and confword carry the positions of the items that name the whole files, 1 and 3,
  // not those of the fragment items at 2 and 5.
  EXPECT_EQ(chunk_of("preseedword")->section_index, 1u);
  EXPECT_EQ(chunk_of("confword")->section_index, 3u);
  EXPECT_EQ(chunk_of("looseword")->section_index, 6u);
}

TEST(ExtractEpubTextTest, UnreadableDocumentsCostNotesOrFailTheExtraction) {
  auto files = testing::epub3_files();
  files.erase(std::remove_if(files.begin(), files.end(),
                             [](const auto& f) {
                               return f.first == "OEBPS/nav.xhtml" ||
                                      f.first == "OEBPS/Text/ch2.xhtml";
                             }),
              files.end());
  auto result = extract_epub_text(testing::write_epub("broken_toc.epub", files));
  ASSERT_TRUE(result) << result.error().chain();
  // Notes come in the order of the work: the contents are read before the spine is walked, and the
  // items follow in spine order.
  EXPECT_EQ(
      result->notes,
      (std::vector<std::string>{
          "cannot read EPUB nav document OEBPS/nav.xhtml: cannot open zip entry OEBPS/nav.xhtml",
          "EPUB spine item gone is missing from manifest",
          "cannot read EPUB spine item OEBPS/Text/ch2.xhtml: cannot open zip entry "
          "OEBPS/Text/ch2.xhtml"}));
  // One chunk fewer than the complete files give: the removed chapter is lost and the rest stays.
  EXPECT_EQ(result->chunks.size(), 2u);

  // A zip without a container entry opens, then fails at the first read. extract_epub_text_from
  // passes that error on without the "cannot open EPUB zip" message.
  auto no_container = extract_epub_text(testing::write_epub("no_container.epub", {{"a.txt", "x"}}));
  ASSERT_FALSE(no_container);
  EXPECT_EQ(no_container.error().display(), "cannot open zip entry META-INF/container.xml");

  const auto missing = std::filesystem::path(::testing::TempDir()) / "missing.epub";
  auto not_zip = extract_epub_text(missing);
  ASSERT_FALSE(not_zip);
  // Here the file itself can't be opened, so extract_epub_text wraps the error: display() gives
  // the outer message, and the archive's own error stays reachable as cause.
  EXPECT_EQ(not_zip.error().display(), "cannot open EPUB zip " + missing.string());
  EXPECT_TRUE(not_zip.error().cause);
}

}  // namespace
}  // namespace bq::formats::epub
