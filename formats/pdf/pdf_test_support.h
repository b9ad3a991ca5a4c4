// Test-only: small PDFs drawn with cairo, and the stand-in PDFium library
// made available to the loader.
#pragma once

#include <cairo-pdf.h>
#include <cairo.h>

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

}  // namespace bq::formats::pdf::testing
