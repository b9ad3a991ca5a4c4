/*
 * Runs the reader's source commands by name with JSON payloads and checks their replies and errors
 * against files in a test directory. The fixture puts one large file of patterned bytes in the
 * library, plus a row whose file is missing; the narration tests add small books of their own. The
 * refusal tests for PDF pages start from one payload and change a field or two. The page drawing
 * test works on a store shared by the process, so it releases what it put in.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/commands/command_test_support.h"
#include "app/ipc/page_drawings.h"
#include "core/utils/base64.h"
#include "testing/epub/epub_test_fixtures.h"
#include "testing/epub/narrated_epub.h"

namespace bq::app::testing {
namespace {

namespace fs = std::filesystem;

// `book_` is named .epub but holds only filler, which is enough for byte ranges and for refusals
// that come before any parsing.
class ReaderSourceCommandTest : public CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    manage_states();
    fs::create_directories(dir_ / "app" / "books");
    book_ = dir_ / "app" / "books" / "big.epub";
    std::string bytes(2'000'000, '\0');
    // The low byte of i * 7 runs 0, 7, 14 up to 252 at i = 36, then 3 at i = 37. It repeats only
    // every 256 bytes, so a range read from a slightly wrong offset does not compare equal.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
    // The unnamed stream is destroyed at the end of this statement, which writes out and closes
    // the file before any command reads it.
    std::ofstream(book_, std::ios::binary) << bytes;
    exec(
        "INSERT INTO books(uuid, title, path, added_at, updated_at) VALUES "
        "('big', 'Big', 'books/big.epub', 1, 1), ('gone', 'Gone', 'books/gone.epub', 1, 1)");
  }
  // `offset` and `length` are json values, so a case can also send what the command must refuse,
  // such as -1 or 1.5.
  CallResult range(std::string_view uuid, const std::string& path, nlohmann::json offset,
                   nlohmann::json length) {
    return call("read_reader_book_range",
                {{"bookUuid", uuid}, {"sourcePath", path}, {"offset", offset}, {"length", length}});
  }
  fs::path book_;
};

TEST_F(ReaderSourceCommandTest, RangeRequests) {
  // The copy has the same bytes but is another file and is refused; the link is another path to
  // the same file and is served. Identity decides, not content or spelling.
  fs::copy_file(book_, dir_ / "copy.epub");
  fs::create_symlink(book_, dir_ / "link.epub");
  const std::string gone = (dir_ / "app" / "books" / "gone.epub").string();
  struct Case {
    std::string uuid;
    std::string path;
    nlohmann::json offset, length;
    std::string error;  // empty: bytes of the book from `offset`
    size_t size = 0;
  };
  // 10 bytes are left at 1'999'990 and none at 2'000'000. The unknown book with length 0 succeeds,
  // as that is answered before the lookup, and with length 10 it fails. `gone` fails while the
  // library's path is resolved, before the two paths are compared.
  const Case cases[] = {
      {"big", book_.string(), 0, 1'048'576, "", 1'048'576},
      {"big", (dir_ / "link.epub").string(), 1'999'990, 100, "", 10},
      {"big", book_.string(), 2'000'000, 100, "", 0},
      {"unknown", "/nowhere", 0, 0, "", 0},
      {"big", (dir_ / "copy.epub").string(), 0, 10,
       "Reader source path does not match the requested book."},
      {"big", book_.string(), 0, 1'048'577, "Reader range request is too large."},
      {"unknown", book_.string(), 0, 10, "Book not found."},
      {"gone", gone, 0, 10,
       "book source file does not exist: path=" + gone + " app_directory=" +
           (dir_ / "app").string() + " error=No such file or directory (os error 2)"},
      {"big", book_.string(), -1, 10,
       "invalid args `offset` for command `read_reader_book_range`: "},
      {"big", book_.string(), 0, 1.5,
       "invalid args `length` for command `read_reader_book_range`: "},
  };
  std::ifstream in(book_, std::ios::binary);
  const std::string content((std::istreambuf_iterator<char>(in)), {});
  for (const auto& c : cases) {
    const auto r = range(c.uuid, c.path, c.offset, c.length);
    // Only the start is compared: an argument error goes on after the colon with detail that is
    // not pinned here.
    if (!c.error.empty()) {
      ASSERT_FALSE(r.ok) << c.error;
      const std::string text = error_text(r);
      EXPECT_TRUE(text.starts_with(c.error)) << text;
      continue;
    }
    ASSERT_TRUE(r.ok && r.bytes) << c.path << ": " << r.json;
    ASSERT_EQ(r.bytes->size(), c.size);
    const size_t offset = c.offset.get<size_t>();
    EXPECT_EQ(std::string(r.bytes->begin(), r.bytes->end()), content.substr(offset, c.size));
  }
}

// A page image is drawn only from the file the library names for the book,
// and its arguments are checked before anything is read.
TEST_F(ReaderSourceCommandTest, PageImageRefusals) {
  fs::copy_file(book_, dir_ / "copy.epub");
  // Every argument here is valid, though the book is no PDF: each refusal below has to come before
  // the drawing starts, or the error would be another one.
  const nlohmann::json ok = {{"bookUuid", "big"}, {"sourcePath", book_.string()},
                             {"pageIndex", 0},    {"width", 800},
                             {"height", 600},     {"pixelRatio", 1}};
  // 4'294'967'295 fits the unsigned argument and is refused by the range check, while -1 is
  // refused when the argument is taken; hence the two messages for one field.
  const struct {
    nlohmann::json changed;
    std::string message;
    std::string code;
  } refusals[] = {
      {{{"sourcePath", (dir_ / "copy.epub").string()}},
       "Reader source path does not match the requested book.",
       "invalid_args"},
      {{{"bookUuid", "unknown"}}, "Book not found.", "book_not_found"},
      {{{"pageIndex", -1}},
       "invalid args `pageIndex` for command `render_reader_pdf_page`: ",
       "invalid_args"},
      {{{"pageIndex", 4'294'967'295u}}, "PDF page index is out of range", "invalid_args"},
      {{{"width", "wide"}},
       "invalid args `width` for command `render_reader_pdf_page`: ",
       "invalid_args"},
      {{{"address", "yes"}},
       "invalid args `address` for command `render_reader_pdf_page`: ",
       "invalid_args"},
      {{{"picture", 1}},
       "invalid args `picture` for command `render_reader_pdf_page`: ",
       "invalid_args"},
      // Only the pixels kept for the window: refused as a drawing is.
      {{{"picture", true}, {"bookUuid", "unknown"}}, "Book not found.", "book_not_found"},
      {{{"picture", true}, {"sourcePath", (dir_ / "copy.epub").string()}},
       "Reader source path does not match the requested book.",
       "invalid_args"},
  };
  for (const auto& [changed, message, code] : refusals) {
    nlohmann::json payload = ok;
    payload.update(changed);
    const auto r = call("render_reader_pdf_page", payload);
    ASSERT_FALSE(r.ok) << message;
    const std::string text = error_text(r);
    EXPECT_TRUE(text.starts_with(message)) << text;
    EXPECT_EQ(error_code(r), code) << text;
  }
}

// A drawing the surface no longer shows is let go by its address; other
// addresses let nothing go and are no error.
TEST_F(ReaderSourceCommandTest, PageDrawingReleasedByItsAddress) {
  // The store is shared by the whole process, so the checks look only at the two names kept here
  // and not at how much it holds.
  auto& drawings = PageDrawings::shared();
  const std::string kept = drawings.keep({1, 2, 3});
  const std::string other = drawings.keep({4});
  const std::string address = std::string(kPageDrawingAddress) + kept;
  // A foreign prefix before a real name, the bare name and an empty string: none starts with the
  // drawing prefix, so the command answers without releasing.
  for (const std::string& given :
       {std::string("bq-surface://localhost/other/") + other, other, std::string()}) {
    ASSERT_TRUE(call("release_reader_pdf_drawing", {{"address", given}}).ok) << given;
  }
  EXPECT_NE(drawings.find(kept), nullptr);
  EXPECT_NE(drawings.find(other), nullptr);
  ASSERT_TRUE(call("release_reader_pdf_drawing", {{"address", address}}).ok);
  EXPECT_EQ(drawings.find(kept), nullptr);
  EXPECT_NE(drawings.find(other), nullptr);
  const auto missing = call("release_reader_pdf_drawing", nlohmann::json::object());
  ASSERT_FALSE(missing.ok);
  EXPECT_TRUE(error_text(missing).starts_with(
      "invalid args `address` for command `release_reader_pdf_drawing`"))
      << error_text(missing);
  drawings.release(other);
}

// The readings of a PDF's pages and outline are refused as its page images
// are: only the file the library names, checked arguments.
TEST_F(ReaderSourceCommandTest, PdfLayoutRefusals) {
  fs::copy_file(book_, dir_ / "copy.epub");
  const nlohmann::json ok = {{"bookUuid", "big"}, {"sourcePath", book_.string()}, {"pageIndex", 0}};
  // The path mismatch comes from the job on the pool, the others from before it is started; both
  // have to arrive as ordinary errors.
  const struct {
    const char* command;
    nlohmann::json changed;
    std::string message;
  } refusals[] = {
      {"read_reader_pdf_book",
       {{"sourcePath", (dir_ / "copy.epub").string()}},
       "Reader source path does not match the requested book."},
      {"read_reader_pdf_book", {{"bookUuid", "unknown"}}, "Book not found."},
      {"read_reader_pdf_book",
       {{"sourcePath", 7}},
       "invalid args `sourcePath` for command `read_reader_pdf_book`: "},
      {"read_reader_pdf_page",
       {{"sourcePath", (dir_ / "copy.epub").string()}},
       "Reader source path does not match the requested book."},
      {"read_reader_pdf_page", {{"bookUuid", "unknown"}}, "Book not found."},
      {"read_reader_pdf_page",
       {{"pageIndex", -1}},
       "invalid args `pageIndex` for command `read_reader_pdf_page`: "},
      {"read_reader_pdf_page", {{"pageIndex", 4'294'967'295u}}, "PDF page index is out of range"},
  };
  for (const auto& c : refusals) {
    nlohmann::json payload = ok;
    payload.update(c.changed);
    const auto r = call(c.command, payload);
    ASSERT_FALSE(r.ok) << c.message;
    const std::string text = error_text(r);
    EXPECT_TRUE(text.starts_with(c.message)) << c.command << ": " << text;
  }
}

TEST_F(ReaderSourceCommandTest, SavedImagesAreWrittenAsSentAndOthersNotAtAll) {
  // Only the PNG signature is real; the rest is text. The saved file must equal what was sent,
  // which encoding it again would break.
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "rest of the image";
  auto encode = [](const std::string& bytes) {
    return base64_encode(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  };
  // The name says .jpg while the bytes are PNG: the extension neither converts nor refuses the
  // image.
  const fs::path out = dir_ / "saved.jpg";
  const auto saved = call("save_reader_image", {{"encoded", encode(png)}, {"outputPath", out}});
  ASSERT_TRUE(saved.ok) << saved.json;
  EXPECT_EQ(saved.json, "null");
  std::ifstream in(out, std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), png);
  expect_save_workspaces_recorded_and_gone();

  // The first two fail for their image. The third is a good image and fails for its directory,
  // which the save does not create.
  const std::pair<nlohmann::json, std::string> refusals[] = {
      {{{"encoded", encode("plain text\n")}, {"outputPath", dir_ / "text.png"}},
       "unsupported image export format"},
      {{{"encoded", ""}, {"outputPath", dir_ / "empty.png"}}, "image size exceeds export limit"},
      {{{"encoded", encode(png)}, {"outputPath", dir_ / "missing" / "x.png"}},
       "create export workspace: No such file or directory (os error 2)"},
  };
  for (const auto& [payload, message] : refusals) {
    const auto r = call("save_reader_image", payload);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(error_text(r), message);
    // A refused save must not leave even an empty file at the output path.
    EXPECT_FALSE(fs::exists(payload["outputPath"].get<std::string>()));
  }
}

TEST_F(ReaderSourceCommandTest, TheNarrationOfABookAndOfABookWithoutOne) {
  namespace epub = formats::epub::testing;
  // A list of archive paths and contents; the package sits at index 1, which the second half of
  // the test relies on to replace it.
  epub::Files files = {
      {"META-INF/container.xml", epub::kContainer},
      {"OEBPS/content.opf",
       "<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\"><metadata>"
       "<meta property=\"media:duration\">0:00:03</meta>"
       "<meta property=\"media:active-class\">reading</meta></metadata><manifest>"
       "<item id=\"c\" href=\"c.xhtml\" media-type=\"application/xhtml+xml\" "
       "media-overlay=\"m\"/>"
       "<item id=\"m\" href=\"m.smil\" media-type=\"application/smil+xml\"/>"
       "</manifest><spine><itemref idref=\"c\"/></spine></package>"},
      {"OEBPS/c.xhtml", "<html/>"},
      {"OEBPS/m.smil",
       "<smil xmlns:epub=\"http://www.idpf.org/2007/ops\"><body><seq epub:type=\"figure\">"
       "<par><text src=\"c.xhtml#a\"/><audio src=\"a.mp3\" clipEnd=\"00:01.5\"/></par>"
       "</seq></body></smil>"},
  };
  // The EPUB of FILES in the library as book UUID.
  const auto add_book = [&](const std::string& uuid) {
    // `files` is captured by reference, so each call writes the contents as they are at that
    // moment: that is how `n` and `p` differ.
    fs::copy_file(epub::write_epub(uuid + ".epub", files),
                  dir_ / "app" / "books" / (uuid + ".epub"));
    exec("INSERT INTO books(uuid, title, path, added_at, updated_at) VALUES ('" + uuid + "', '" +
         uuid + "', 'books/" + uuid + ".epub', 1, 1)");
  };
  add_book("n");
  const auto narrated = call("get_reader_media_overlays", {{"bookUuid", "n"}});
  ASSERT_TRUE(narrated.ok) << narrated.json;
  // Compared as parsed JSON, so key order does not matter. `media:duration` 0:00:03 becomes 3,
  // `clipEnd` 00:01.5 becomes 1.5, and the missing `clipBegin` gives 0. The paths in the SMIL file
  // are relative to it, so `a.mp3` comes out as OEBPS/a.mp3.
  EXPECT_EQ(nlohmann::json::parse(narrated.json),
            nlohmann::json::parse(R"({"duration":3,"active_class":"reading",)"
                                  R"("playback_active_class":null,"documents":[{)"
                                  R"("href":"OEBPS/c.xhtml","duration":null,"phrases":[{)"
                                  R"("text":"OEBPS/c.xhtml#a","audio":"OEBPS/a.mp3","begin":0,)"
                                  R"("end":1.5,"sequence":0,"escape_to":1}],)"
                                  R"("sequences":[{"types":["figure"]}]}],"problems":[],)"
                                  R"("refused":null})"));

  files[1].second = "<package><manifest/><spine/></package>";
  add_book("p");
  const auto plain = call("get_reader_media_overlays", {{"bookUuid", "p"}});
  ASSERT_TRUE(plain.ok) << plain.json;
  EXPECT_EQ(nlohmann::json::parse(plain.json).at("documents"), nlohmann::json::array());

  // Not an EPUB at all, and no such book: errors, not an empty narration.
  EXPECT_FALSE(call("get_reader_media_overlays", {{"bookUuid", "big"}}).ok);
  EXPECT_FALSE(call("get_reader_media_overlays", {{"bookUuid", "unknown"}}).ok);
}

// Small books whose narration once cost the product of its parts: the reply
// stays the size of what the book holds, and a narration past the limits of
// a book is refused in the reply, which the reader shows while the book
// reads on.
TEST_F(ReaderSourceCommandTest, AHostileNarrationCostsWhatTheBookHoldsOrIsRefused) {
  namespace epub = formats::epub::testing;
  const auto add_book = [&](const std::string& uuid, const epub::Files& files) {
    fs::copy_file(epub::write_epub(uuid + ".epub", files),
                  dir_ / "app" / "books" / (uuid + ".epub"));
    exec("INSERT INTO books(uuid, title, path, added_at, updated_at) VALUES ('" + uuid + "', '" +
         uuid + "', 'books/" + uuid + ".epub', 1, 1)");
    const auto reply = call("get_reader_media_overlays", {{"bookUuid", uuid}});
    EXPECT_TRUE(reply.ok) << reply.json.substr(0, 200);
    return reply.json;
  };
  struct Case {
    const char* uuid;
    std::vector<std::string> smils;
    std::vector<std::size_t> spine;
    std::size_t phrases;      // played, when not refused
    std::size_t reply_bytes;  // at most
    const char* refused;      // the start of the reason, or none
  };
  // The tokens sit on the body, so all 2,000 phrases fall under them; a reply that repeated them
  // per phrase would grow with the product.
  const std::string typed_body =
      epub::smil_with_phrases("<body epub:type=\"" + epub::type_tokens(2000) + "\">", 2000);
  const std::string many = epub::smil_with_phrases("<body>", 20'000);
  // The byte limits leave 150 bytes a phrase for `typed` (300'000 / 2'000) and 125 for `shared`
  // (2'500'000 / 20'000), so repeated tokens or a document sent 40 times would go past them.
  // `phrases` adds up to 6 * 20'000 = 120'000, where five documents would be exactly 100'000.
  // `tokens` is one over its limit.
  const Case cases[] = {
      // 2,000 tokens over 2,000 phrases: once 4,000,000 tokens sent.
      {"typed", {typed_body}, {0}, 2000, 300'000, nullptr},
      // One SMIL document named by 40 spine items: read once.
      {"shared", {many}, std::vector<std::size_t>(40, 0), 20'000, 2'500'000, nullptr},
      // Six documents, each under a book's phrase limit, together over it.
      {"phrases",
       std::vector<std::string>(6, many),
       {0, 1, 2, 3, 4, 5},
       0,
       1000,
       "the narration has more than 100000 phrases"},
      {"tokens",
       {epub::smil_with_phrases("<body epub:type=\"" + epub::type_tokens(100'001) + "\">", 1)},
       {0},
       0,
       1000,
       "the narration has more than 100000 epub:type tokens"},
  };
  for (const Case& c : cases) {
    const std::string json = add_book(c.uuid, epub::narrated_epub_files(c.smils, c.spine));
    EXPECT_LE(json.size(), c.reply_bytes) << c.uuid;
    // With exceptions off, a broken reply parses to a discarded value, which is no object, so the
    // next line fails the test instead of a throw.
    const auto reply = nlohmann::json::parse(json, nullptr, false);
    ASSERT_TRUE(reply.is_object()) << c.uuid;
    std::size_t phrases = 0;
    // Summed over all documents: for `shared` the 40 spine items must still add up to 20'000, not
    // 800'000.
    for (const auto& doc : reply.at("documents")) phrases += doc.at("phrases").size();
    EXPECT_EQ(phrases, c.phrases) << c.uuid;
    // A refusal drops the whole narration: no documents at all, not the part read before the
    // limit.
    if (c.refused) {
      EXPECT_TRUE(reply.at("refused").get<std::string>().starts_with(c.refused)) << reply.dump();
      EXPECT_TRUE(reply.at("documents").empty()) << c.uuid;
    } else {
      EXPECT_TRUE(reply.at("refused").is_null()) << c.uuid;
    }
  }
}

}  // namespace
}  // namespace bq::app::testing
