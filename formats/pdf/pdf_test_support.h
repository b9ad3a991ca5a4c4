// Test-only: small PDFs drawn with cairo, and the stand-in PDFium library
// made available to the loader.
#pragma once

#include <cairo-pdf.h>
#include <cairo.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "formats/pdf/pdfium_library.h"

namespace bq::formats::pdf::testing {

// Configures the stand-in library the build made. The configured library is
// set once per process, so a test that needs another one runs in a process
// of its own.
inline void use_test_pdfium() {
  if (auto st = configure_pdfium_library(BQ_TEST_PDFIUM_LIBRARY); !st) {
    std::fprintf(stderr, "%s\n", st.error().chain().c_str());
  }
}

// One page per entry, each line of text drawn with the toy font API.
inline void write_pdf(const std::filesystem::path& path,
                      const std::vector<std::vector<std::string>>& pages,
                      std::optional<std::string> title = std::nullopt, double width = 612,
                      double height = 792) {
  cairo_surface_t* surface = cairo_pdf_surface_create(path.c_str(), width, height);
  if (title) cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_TITLE, title->c_str());
  cairo_t* cr = cairo_create(surface);
  for (const auto& lines : pages) {
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 14);
    double y = 60;
    for (const std::string& line : lines) {
      cairo_move_to(cr, 40, y);
      cairo_show_text(cr, line.c_str());
      y += 24;
    }
    cairo_show_page(cr);
  }
  cairo_destroy(cr);
  cairo_surface_finish(surface);
  cairo_surface_destroy(surface);
}

// A PDF of the objects given (numbered from 1, the first the catalog) and
// its cross-reference table.
inline void write_pdf_objects(const std::filesystem::path& path,
                              const std::vector<std::string>& objects) {
  std::string out = "%PDF-1.7\n";
  std::vector<std::size_t> offsets;
  for (std::size_t n = 0; n < objects.size(); ++n) {
    offsets.push_back(out.size());
    out += std::to_string(n + 1) + " 0 obj\n" + objects[n] + "\nendobj\n";
  }
  const std::size_t xref = out.size();
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t offset : offsets) {
    std::string field = std::to_string(offset);
    out += std::string(10 - field.size(), '0') + field + " 00000 n \n";
  }
  out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
         " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  std::FILE* file = std::fopen(path.c_str(), "wb");
  std::fwrite(out.data(), 1, out.size(), file);
  std::fclose(file);
}

// A one-page PDF with `text` on its page, the title "Padded" and an unused
// stream object of `padding` bytes (a hole in the file) before the
// cross-reference table.
inline void write_padded_pdf(const std::filesystem::path& path, const std::string& text,
                             std::uint64_t padding) {
  const std::string content = "BT /F1 18 Tf 20 100 Td (" + text + ") Tj ET";
  const std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 200] /Contents 4 0 R /Resources << /Font "
      "<< /F1 5 0 R >> >> >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
      "<< /Title (Padded) >>",
      "<< /Length " + std::to_string(padding) + " >>\nstream\n"};
  std::FILE* out = std::fopen(path.c_str(), "wb");
  std::vector<long> offsets;
  std::fputs("%PDF-1.4\n", out);
  for (std::size_t n = 0; n < objects.size(); ++n) {
    offsets.push_back(std::ftell(out));
    std::fprintf(out, "%zu 0 obj\n%s", n + 1, objects[n].c_str());
    if (n + 1 < objects.size()) std::fputs("\nendobj\n", out);
  }
  std::fseek(out, static_cast<long>(padding), SEEK_CUR);
  std::fputs("\nendstream\nendobj\n", out);
  const long xref = std::ftell(out);
  std::fprintf(out, "xref\n0 %zu\n0000000000 65535 f \n", offsets.size() + 1);
  for (long offset : offsets) std::fprintf(out, "%010ld 00000 n \n", offset);
  std::fprintf(out, "trailer\n<< /Size %zu /Root 1 0 R /Info 6 0 R >>\nstartxref\n%ld\n%%%%EOF\n",
               offsets.size() + 1, xref);
  std::fclose(out);
}

}  // namespace bq::formats::pdf::testing
