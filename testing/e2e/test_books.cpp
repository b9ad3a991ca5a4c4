// Writes books of the formats no tool here makes, for the end-to-end tests
// and the benchmarks:
//   bq-test-books mobi OUT TITLE AUTHOR COVER.jpg CHAPTERS
//     a MOBI book (file version 6, uncompressed text records) of CHAPTERS
//     chapters of text, with the cover as its first image record, named by
//     the EXTH cover offset;
//   bq-test-books mobi-html OUT TITLE AUTHOR BODY.html
//     a MOBI 6 book (PalmDOC text, no images) of the markup in BODY.html;
//   bq-test-books azw3 OUT TITLE AUTHOR CHAPTERS
//     a KF8-only book of CHAPTERS chapters of text, as converters write a
//     book without images: no EXTH boundary, no image or font records;
//   bq-test-books azw3-html OUT TITLE AUTHOR CHAPTER.html...
//     a KF8-only book of the same kind whose chapters hold the markup of
//     the files given, one chapter each;
//   bq-test-books azw3-css OUT TITLE AUTHOR SHEET.css CHAPTER.html...
//     the same, each chapter linking the style sheet given (its CSS flow);
//   bq-test-books pdf OUT TITLE PAGES [LINE]
//     a PDF of PAGES pages of text, each page headed with its number, the
//     first page's text ended with LINE when given.
#include <cairo-pdf.h>
#include <cairo.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "testing/mobi/mobi_test_writer.h"

namespace {

namespace mobi = bq::formats::mobi::testing;

constexpr const char* kSentence =
    "The tide came in over the quay while the lamps were lit one by one along the harbour wall. ";

bool write_file(const char* path, const mobi::Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// Record 0's EXTH names the title and author.
void name_book(mobi::Record0& r0, const std::string& title, const std::string& author) {
  r0.full_name = title;
  r0.exth = std::vector<mobi::ExthRecord>{mobi::exth_text(100, author), mobi::exth_text(503, title),
                                          mobi::exth_text(524, "en")};
}

// The PalmDB of the records, named after the title.
int write_palm_book(const char* out, const std::string& title,
                    const std::vector<mobi::Bytes>& records) {
  mobi::Bytes file = mobi::palmdb(records);
  for (std::size_t i = 0; i < title.size() && i < 31; ++i) {
    file[i] = static_cast<std::uint8_t>(title[i] == ' ' ? '_' : title[i]);
  }
  const std::string type = "BOOKMOBI";
  std::copy(type.begin(), type.end(), file.begin() + 60);
  return write_file(out, file) ? 0 : 1;
}

int write_mobi(const char* out, const std::string& title, const std::string& author,
               const char* cover_path, int chapters) {
  std::ifstream in(cover_path, std::ios::binary);
  const mobi::Bytes cover((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (cover.empty()) {
    std::fprintf(stderr, "no cover at %s\n", cover_path);
    return 1;
  }
  std::string html = "<html><head><guide></guide></head><body>";
  for (int c = 1; c <= chapters; ++c) {
    html += "<h2>Chapter " + std::to_string(c) + "</h2>";
    for (int p = 0; p < 12; ++p) {
      html += "<p>";
      for (int s = 0; s < 5; ++s) html += kSentence;
      html += "</p>";
    }
    if (c < chapters) html += "<mbp:pagebreak/>";
  }
  html += "</body></html>";

  std::vector<mobi::Bytes> text;
  for (std::size_t at = 0; at < html.size(); at += 4096) {
    text.push_back(mobi::bytes_of(std::string_view(html).substr(at, 4096)));
  }
  mobi::Record0 r0;
  r0.compression = 1;
  r0.text_length = static_cast<std::uint32_t>(html.size());
  r0.text_record_count = static_cast<std::uint16_t>(text.size());
  r0.header_length = 232;
  r0.first_resource = static_cast<std::uint32_t>(1 + text.size());
  name_book(r0, title, author);
  r0.exth->push_back(mobi::exth_u32(201, 0));

  std::vector<mobi::Bytes> records{mobi::mobi_record0(r0)};
  records.insert(records.end(), text.begin(), text.end());
  records.push_back(cover);
  records.push_back({0xE9, 0x8E, 0x0D, 0x0A});
  return write_palm_book(out, title, records);
}

int write_mobi_html(const char* out, const std::string& title, const std::string& author,
                    const char* html_path) {
  std::ifstream in(html_path, std::ios::binary);
  const std::string html((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (html.empty()) {
    std::fprintf(stderr, "no markup at %s\n", html_path);
    return 1;
  }
  std::vector<mobi::Bytes> records{{}};
  for (std::size_t at = 0; at < html.size(); at += 4096) {
    records.push_back(mobi::text_record(std::string_view(html).substr(at, 4096), 2));
  }
  mobi::Record0 r0;
  r0.compression = 2;
  r0.text_length = static_cast<std::uint32_t>(html.size());
  r0.text_record_count = static_cast<std::uint16_t>(records.size() - 1);
  r0.header_length = 232;
  r0.extra_flags = 3;
  name_book(r0, title, author);
  records[0] = mobi::mobi_record0(r0);
  return write_palm_book(out, title, records);
}

// `css`: the style sheet every chapter links, where given.
int write_kf8(const char* out, const std::string& title, const std::string& author,
              std::vector<mobi::Kf8Chapter> chapters, const std::string& css = "") {
  mobi::Kf8Options book;
  book.chapters = std::move(chapters);
  book.text_record_size = 4096;
  book.first_sequence = 0;
  const std::string link = css.empty() ? ""
                                       : "<link rel=\"stylesheet\" type=\"text/css\" "
                                         "href=\"kindle:flow:0001?mime=text/css\"/>";
  if (!css.empty()) book.css = css;
  book.skeleton =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?><html xmlns=\"http://www.w3.org/1999/xhtml\">"
      "<head><title>" +
      title + "</title>" + link + "</head><body></body></html>";
  name_book(book.header, title, author);
  return write_palm_book(out, title, mobi::kf8_records(book));
}

int write_azw3(const char* out, const std::string& title, const std::string& author, int chapters) {
  std::vector<mobi::Kf8Chapter> made;
  for (int c = 1; c <= chapters; ++c) {
    std::string body = "<h2>Chapter " + std::to_string(c) + "</h2>";
    for (int p = 0; p < 12; ++p) {
      body += "<p>";
      for (int s = 0; s < 5; ++s) body += kSentence;
      body += "</p>";
    }
    made.push_back({"Chapter " + std::to_string(c), body});
  }
  return write_kf8(out, title, author, std::move(made));
}

int write_azw3_html(const char* out, const std::string& title, const std::string& author,
                    char** paths, int count, const std::string& css = "") {
  std::vector<mobi::Kf8Chapter> chapters;
  for (int c = 0; c < count; ++c) {
    std::ifstream in(paths[c], std::ios::binary);
    std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (body.empty()) {
      std::fprintf(stderr, "no markup at %s\n", paths[c]);
      return 1;
    }
    chapters.push_back({"Chapter " + std::to_string(c + 1), std::move(body)});
  }
  return write_kf8(out, title, author, std::move(chapters), css);
}

int write_pdf(const char* out, const std::string& title, int pages, const std::string& line_text) {
  cairo_surface_t* surface = cairo_pdf_surface_create(out, 612, 792);
  cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_TITLE, title.c_str());
  cairo_t* cr = cairo_create(surface);
  for (int page = 1; page <= pages; ++page) {
    cairo_select_font_face(cr, "serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    cairo_set_font_size(cr, 20);
    cairo_move_to(cr, 72, 96);
    cairo_show_text(cr, ("Page " + std::to_string(page)).c_str());
    cairo_select_font_face(cr, "serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 11);
    for (int line = 0; line < 40; ++line) {
      cairo_move_to(cr, 72, 130 + line * 15);
      cairo_show_text(cr, "The tide came in over the quay while the lamps were lit one by one.");
    }
    if (page == 1 && !line_text.empty()) {
      cairo_move_to(cr, 72, 130 + 40 * 15);
      cairo_show_text(cr, line_text.c_str());
    }
    cairo_show_page(cr);
  }
  cairo_destroy(cr);
  cairo_surface_finish(surface);
  const bool ok = cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string kind = argc > 1 ? argv[1] : "";
  if (kind == "mobi" && argc == 7) {
    return write_mobi(argv[2], argv[3], argv[4], argv[5], std::atoi(argv[6]));
  }
  if (kind == "mobi-html" && argc == 6) return write_mobi_html(argv[2], argv[3], argv[4], argv[5]);
  if (kind == "azw3" && argc == 6) return write_azw3(argv[2], argv[3], argv[4], std::atoi(argv[5]));
  if (kind == "azw3-html" && argc >= 6) {
    return write_azw3_html(argv[2], argv[3], argv[4], argv + 5, argc - 5);
  }
  if (kind == "azw3-css" && argc >= 7) {
    std::ifstream in(argv[5], std::ios::binary);
    const std::string css((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (css.empty()) {
      std::fprintf(stderr, "no style sheet at %s\n", argv[5]);
      return 1;
    }
    return write_azw3_html(argv[2], argv[3], argv[4], argv + 6, argc - 6, css);
  }
  if (kind == "pdf" && (argc == 5 || argc == 6)) {
    return write_pdf(argv[2], argv[3], std::atoi(argv[4]), argc == 6 ? argv[5] : "");
  }
  std::fprintf(stderr,
               "usage: bq-test-books mobi OUT TITLE AUTHOR COVER.jpg CHAPTERS\n"
               "       bq-test-books mobi-html OUT TITLE AUTHOR BODY.html\n"
               "       bq-test-books azw3 OUT TITLE AUTHOR CHAPTERS\n"
               "       bq-test-books azw3-html OUT TITLE AUTHOR CHAPTER.html...\n"
               "       bq-test-books azw3-css OUT TITLE AUTHOR SHEET.css CHAPTER.html...\n"
               "       bq-test-books pdf OUT TITLE PAGES [LINE]\n");
  return 2;
}
