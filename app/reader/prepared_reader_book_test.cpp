/*
 * Pins the JSON text the reader gets for an opened book and for an archive source. Whole strings
 * are compared, so a key that is renamed, moved or dropped fails a test just as a wrong value
 * does. The last test leaves JSON aside and follows one field across many file names.
 */
#include "app/reader/prepared_reader_book.h"

#include <gtest/gtest.h>

#include <limits>
#include <regex>

#include "core/json/record.h"

namespace bq::app::reader {
namespace {

TEST(PreparedReaderBook, SessionUrlsLieBelowTheTransportsBaseUrl) {
  reader_resource::ReaderSessionDescriptor session;
  session.session_id = std::string(32, 'a');
  session.manifest_resource_id = "0123456789abcdef0123456789abcdef";
  session.manifest_size = 321;
  session.format = reader_resource::ReaderFormat::kFbz;
  const auto source = reader_archive_source(session, "http://127.0.0.1:4567/token");
  EXPECT_EQ(json::write(source),
            R"({"protocol_version":1,"session_id":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",)"
            R"("format":"fbz","manifest_url":"http://127.0.0.1:4567/token/__brindlequay_resource/)"
            R"(v1/sessions/aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa/resources/)"
            R"(0123456789abcdef0123456789abcdef","manifest_size":321,)"
            R"("resource_base_url":"http://127.0.0.1:4567/token/__brindlequay_resource/v1/)"
            R"(sessions/aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa/resources/",)"
            R"("resource_transport":"loopback-http","supports_large_direct_resource_urls":true})");
  // The manifest URL must be this base plus a bare resource id, so the base needs its closing
  // slash. The match covers the whole remainder: 32 hex digits and nothing else.
  EXPECT_TRUE(source.resource_base_url.ends_with("/resources/"));
  EXPECT_TRUE(std::regex_match(source.manifest_url.substr(source.resource_base_url.size()),
                               std::regex("[0-9a-f]{32}")));
}

TEST(PreparedReaderBook, KeysInOrderWithNullsForWhatIsNotStored) {
  db::LibraryBook book;
  book.uuid = "b-1";
  book.title = "Title";
  // The path holds the byte 0xff, which is not UTF-8, so U+FFFD is expected in its place; its
  // three bytes stand in an ordinary literal because a raw string takes no escapes.
  // text_source_format is null although the source is a .txt, as the book's own path is not set.
  const std::string bare =
      R"({"split_large_sections":false,"book_uuid":"b-1","title":"Title","title_direction":null,)"
      R"("author":null,)"
      R"("cover_path":null,"source_path":"/lib/)"
      "\xef\xbf\xbd"
      R"(.txt","source_format":"txt",)"
      R"("source_size":0,"last_read_at":null,"last_cfi":null,"last_href":null,)"
      R"("last_percentage":null,"user_rating":null,"user_comment":null,"archive_source":null,)"
      R"("text_source_format":null})";
  EXPECT_EQ(json::write(prepared_reader_book(book, "/lib/\xff.txt", false)), bare);

  book.author = "A";
  book.cover_path = "covers/b-1/c.png";
  book.stats.last_read_at = 1700000000;
  book.stats.last_cfi = "epubcfi(/6/4)";
  book.stats.last_href = "ch1.xhtml";
  book.stats.last_percentage = 0.25;
  book.stats.user_rating = "5";
  book.stats.user_comment = "good";
  // A name that is only ".epub" has no extension, hence the null source_format. The x delimiter is
  // needed because the CFI ends in a parenthesis and a quote, which would close a plain raw
  // string.
  EXPECT_EQ(json::write(prepared_reader_book(book, "/lib/.epub", true)),
            R"({"split_large_sections":true,"book_uuid":"b-1","title":"Title",)"
            R"("title_direction":null,"author":"A",)"
            R"("cover_path":"covers/b-1/c.png","source_path":"/lib/.epub","source_format":null,)"
            R"x("source_size":0,"last_read_at":1700000000,"last_cfi":"epubcfi(/6/4)",)x"
            R"("last_href":"ch1.xhtml","last_percentage":0.25,"user_rating":"5",)"
            R"("user_comment":"good","archive_source":null,"text_source_format":null})");
  for (double odd :
       {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
    book.stats.last_percentage = odd;
    // JSON has no NaN or infinity, so the field must be empty; a zero in its place would fail
    // here.
    EXPECT_FALSE(prepared_reader_book(book, "/lib/a.epub", false).last_percentage);
  }
}

// Only a book whose own file is text is read through an EPUB converted
// from it, whatever the file the reader is given.
TEST(PreparedReaderBook, TheTextFormatOfABookConvertedFromText) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"/lib/a.md", "md"}, {"/lib/a.markdown", "md"}, {"/lib/A.TXT", "txt"}, {"/lib/a.epub", {}},
      {"/lib/a.pdf", {}},  {"/lib/a.txt.epub", {}},   {"/lib/README", {}},   {"", {}},
  };
  for (const auto& [path, format] : cases) {
    db::LibraryBook book;
    book.path = path;
    // The reader's file is the same EPUB in each case, so the result can only follow book.path.
    EXPECT_EQ(prepared_reader_book(book, "/cache/b.epub", false).text_source_format, format)
        << path;
  }
}

}  // namespace
}  // namespace bq::app::reader
