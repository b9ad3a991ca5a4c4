// A libpdfium.so stand-in for machines without PDFium: the C entry points
// the program resolves at run time, implemented over poppler-glib and cairo.
// Callers serialise every call (the program's PDFium access lock).
#include <cairo.h>
#include <glib.h>
#include <poppler.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Last-error codes as the program interprets them.
constexpr unsigned long kErrSuccess = 0;
constexpr unsigned long kErrUnknown = 1;
constexpr unsigned long kErrFormat = 3;
constexpr unsigned long kErrPassword = 4;
constexpr unsigned long kErrPage = 6;

unsigned long g_last_error = kErrSuccess;

struct Document {
  PopplerDocument* doc = nullptr;
};

struct Page {
  PopplerPage* page = nullptr;
};

struct TextPage {
  std::u16string units;
};

struct Bitmap {
  int width = 0;
  int height = 0;
  int stride = 0;
  unsigned char* pixels = nullptr;
  bool owned = false;
};

std::u16string utf8_to_utf16(const char* text) {
  std::u16string out;
  if (text == nullptr) return out;
  glong written = 0;
  gunichar2* units = g_utf8_to_utf16(text, -1, nullptr, &written, nullptr);
  if (units == nullptr) return out;
  out.assign(reinterpret_cast<const char16_t*>(units), static_cast<std::size_t>(written));
  g_free(units);
  return out;
}

// The loaded document, or null with the last error set from `error`.
void* opened_document(PopplerDocument* doc, GError* error) {
  if (doc == nullptr) {
    g_last_error =
        error != nullptr && error->domain == POPPLER_ERROR && error->code == POPPLER_ERROR_ENCRYPTED
            ? kErrPassword
            : kErrFormat;
    if (error != nullptr) g_error_free(error);
    return nullptr;
  }
  g_last_error = kErrSuccess;
  return new Document{doc};
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void FPDF_InitLibrary(void) {}

__attribute__((visibility("default"))) unsigned long FPDF_GetLastError(void) {
  return g_last_error;
}

__attribute__((visibility("default"))) void* FPDF_LoadMemDocument64(const void* data,
                                                                    std::size_t size,
                                                                    const char* password) {
  // The caller keeps the bytes alive until the document is closed.
  GBytes* bytes = g_bytes_new_static(data, size);
  GError* error = nullptr;
  PopplerDocument* doc = poppler_document_new_from_bytes(bytes, password, &error);
  g_bytes_unref(bytes);
  return opened_document(doc, error);
}

// Poppler reads the file as it needs it, so a large file is never held whole.
__attribute__((visibility("default"))) void* FPDF_LoadDocument(const char* file_path,
                                                               const char* password) {
  GFile* file = g_file_new_for_path(file_path);
  GError* error = nullptr;
  PopplerDocument* doc = poppler_document_new_from_gfile(file, password, nullptr, &error);
  g_object_unref(file);
  return opened_document(doc, error);
}

__attribute__((visibility("default"))) void FPDF_CloseDocument(void* document) {
  auto* d = static_cast<Document*>(document);
  if (d == nullptr) return;
  g_object_unref(d->doc);
  delete d;
}

__attribute__((visibility("default"))) int FPDF_GetPageCount(void* document) {
  auto* d = static_cast<Document*>(document);
  return d == nullptr ? 0 : poppler_document_get_n_pages(d->doc);
}

__attribute__((visibility("default"))) void* FPDF_LoadPage(void* document, int index) {
  auto* d = static_cast<Document*>(document);
  if (d == nullptr || index < 0 || index >= poppler_document_get_n_pages(d->doc)) {
    g_last_error = kErrPage;
    return nullptr;
  }
  PopplerPage* page = poppler_document_get_page(d->doc, index);
  if (page == nullptr) {
    g_last_error = kErrPage;
    return nullptr;
  }
  return new Page{page};
}

__attribute__((visibility("default"))) void FPDF_ClosePage(void* page) {
  auto* p = static_cast<Page*>(page);
  if (p == nullptr) return;
  g_object_unref(p->page);
  delete p;
}

__attribute__((visibility("default"))) float FPDF_GetPageWidthF(void* page) {
  double w = 0, h = 0;
  poppler_page_get_size(static_cast<Page*>(page)->page, &w, &h);
  return static_cast<float>(w);
}

__attribute__((visibility("default"))) float FPDF_GetPageHeightF(void* page) {
  double w = 0, h = 0;
  poppler_page_get_size(static_cast<Page*>(page)->page, &w, &h);
  return static_cast<float>(h);
}

// Format 4 is 32-bit BGRA, which is cairo's ARGB32 on little-endian machines.
__attribute__((visibility("default"))) void* FPDFBitmap_CreateEx(int width, int height, int format,
                                                                 void* first_scan, int stride) {
  if (width <= 0 || height <= 0 || format != 4) return nullptr;
  auto* b = new Bitmap{width, height, stride, static_cast<unsigned char*>(first_scan), false};
  if (b->pixels == nullptr) {
    b->stride = width * 4;
    b->pixels = static_cast<unsigned char*>(g_try_malloc0(static_cast<gsize>(b->stride) * height));
    b->owned = true;
    if (b->pixels == nullptr) {
      delete b;
      return nullptr;
    }
  }
  if (b->stride < width * 4) {
    if (b->owned) g_free(b->pixels);
    delete b;
    return nullptr;
  }
  return b;
}

__attribute__((visibility("default"))) void FPDFBitmap_Destroy(void* bitmap) {
  auto* b = static_cast<Bitmap*>(bitmap);
  if (b == nullptr) return;
  if (b->owned) g_free(b->pixels);
  delete b;
}

__attribute__((visibility("default"))) int FPDFBitmap_FillRect(void* bitmap, int left, int top,
                                                               int width, int height,
                                                               unsigned long color) {
  auto* b = static_cast<Bitmap*>(bitmap);
  if (b == nullptr) return 0;
  const int x0 = std::max(0, left), y0 = std::max(0, top);
  const int x1 = std::min(b->width, left + width), y1 = std::min(b->height, top + height);
  const unsigned char px[4] = {
      static_cast<unsigned char>(color), static_cast<unsigned char>(color >> 8),
      static_cast<unsigned char>(color >> 16), static_cast<unsigned char>(color >> 24)};
  for (int y = y0; y < y1; ++y) {
    unsigned char* row = b->pixels + static_cast<std::size_t>(y) * b->stride;
    for (int x = x0; x < x1; ++x) std::memcpy(row + x * 4, px, 4);
  }
  return 1;
}

__attribute__((visibility("default"))) void FPDF_RenderPageBitmap(void* bitmap, void* page,
                                                                  int start_x, int start_y,
                                                                  int size_x, int size_y,
                                                                  int rotate, int flags) {
  (void)rotate;
  (void)flags;
  auto* b = static_cast<Bitmap*>(bitmap);
  auto* p = static_cast<Page*>(page);
  if (b == nullptr || p == nullptr || size_x <= 0 || size_y <= 0) return;
  double w = 0, h = 0;
  poppler_page_get_size(p->page, &w, &h);
  if (!(w > 0) || !(h > 0)) return;
  cairo_surface_t* surface = cairo_image_surface_create_for_data(b->pixels, CAIRO_FORMAT_ARGB32,
                                                                 b->width, b->height, b->stride);
  cairo_t* cr = cairo_create(surface);
  cairo_translate(cr, start_x, start_y);
  cairo_scale(cr, size_x / w, size_y / h);
  poppler_page_render(p->page, cr);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  cairo_surface_destroy(surface);
}

__attribute__((visibility("default"))) void* FPDFText_LoadPage(void* page) {
  auto* p = static_cast<Page*>(page);
  if (p == nullptr) return nullptr;
  char* text = poppler_page_get_text(p->page);
  auto* t = new TextPage{utf8_to_utf16(text)};
  g_free(text);
  return t;
}

__attribute__((visibility("default"))) void FPDFText_ClosePage(void* text_page) {
  delete static_cast<TextPage*>(text_page);
}

__attribute__((visibility("default"))) int FPDFText_CountChars(void* text_page) {
  auto* t = static_cast<TextPage*>(text_page);
  if (t == nullptr) return -1;
  return static_cast<int>(std::min<std::size_t>(t->units.size(), INT32_MAX));
}

// Writes up to `count` units from `start` and a terminator; returns the
// units written, terminator included.
__attribute__((visibility("default"))) int FPDFText_GetText(void* text_page, int start, int count,
                                                            unsigned short* result) {
  auto* t = static_cast<TextPage*>(text_page);
  if (t == nullptr || result == nullptr || start < 0 || count < 0) return 0;
  const std::size_t from = std::min<std::size_t>(start, t->units.size());
  const std::size_t n = std::min<std::size_t>(count, t->units.size() - from);
  for (std::size_t i = 0; i < n; ++i) result[i] = t->units[from + i];
  result[n] = 0;
  return static_cast<int>(n + 1);
}

// The value of a document-information key as UTF-16LE with a terminator;
// returns the byte length needed.
__attribute__((visibility("default"))) unsigned long FPDF_GetMetaText(void* document,
                                                                      const char* tag, void* buffer,
                                                                      unsigned long buflen) {
  auto* d = static_cast<Document*>(document);
  if (d == nullptr || tag == nullptr) return 0;
  gchar* value = nullptr;
  if (std::strcmp(tag, "Title") == 0) {
    value = poppler_document_get_title(d->doc);
  } else if (std::strcmp(tag, "Author") == 0) {
    value = poppler_document_get_author(d->doc);
  } else if (std::strcmp(tag, "Subject") == 0) {
    value = poppler_document_get_subject(d->doc);
  } else if (std::strcmp(tag, "Keywords") == 0) {
    value = poppler_document_get_keywords(d->doc);
  } else if (std::strcmp(tag, "Creator") == 0) {
    value = poppler_document_get_creator(d->doc);
  } else if (std::strcmp(tag, "Producer") == 0) {
    value = poppler_document_get_producer(d->doc);
  }
  std::u16string units = utf8_to_utf16(value);
  g_free(value);
  units.push_back(u'\0');
  const unsigned long needed = static_cast<unsigned long>(units.size() * 2);
  if (buffer != nullptr && buflen >= needed) {
    auto* out = static_cast<unsigned char*>(buffer);
    for (std::size_t i = 0; i < units.size(); ++i) {
      out[2 * i] = static_cast<unsigned char>(units[i]);
      out[2 * i + 1] = static_cast<unsigned char>(units[i] >> 8);
    }
  }
  return needed;
}

}  // extern "C"
