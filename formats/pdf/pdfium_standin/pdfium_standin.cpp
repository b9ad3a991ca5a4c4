// A libpdfium.so stand-in for machines without PDFium: the C entry points
// the program resolves at run time, implemented over poppler-glib and cairo.
// Callers serialise every call (the program's PDFium access lock).
#include <cairo.h>
#include <gio/gio.h>
#include <glib.h>
#include <poppler.h>
#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace {

// Last-error codes as the program interprets them.
constexpr unsigned long kErrSuccess = 0;
constexpr unsigned long kErrUnknown = 1;
constexpr unsigned long kErrFormat = 3;
constexpr unsigned long kErrPassword = 4;
constexpr unsigned long kErrPage = 6;

unsigned long g_last_error = kErrSuccess;

// A destination: the page it goes to.
struct Dest {
  int page = -1;
};

// An outline entry, linked as PDFium hands them out: first child, next
// sibling.
struct Bookmark {
  std::u16string title;
  Dest dest;
  Bookmark* first_child = nullptr;
  Bookmark* next = nullptr;
};

struct Document {
  PopplerDocument* doc = nullptr;
  // Every read of the file goes through it: cancelled, the reads fail, and
  // poppler's drawing of a page runs out of content and ends.
  GCancellable* reads = nullptr;
  // The outline, read on the first request for it.
  bool outline_read = false;
  std::deque<Bookmark> bookmarks;
  std::size_t title_units = 0;
  Bookmark* first = nullptr;
  // The fonts of the pages read so far, up to `fonts_scanned`, and whether
  // one of them is a Type 3 font, whose glyphs are programs of the file.
  PopplerFontInfo* fonts = nullptr;
  int fonts_scanned = 0;
  bool glyph_programs = false;
};

// How far a progressive drawing of a page has come.
enum class Progress { kNone, kToStart, kGivenUp };

// PDFium's action types.
constexpr unsigned long kActionUnsupported = 0;
constexpr unsigned long kActionGoTo = 1;
constexpr unsigned long kActionUri = 3;

// What a link does: go to a page of the book, or open an address.
struct Action {
  unsigned long type = kActionUnsupported;
  Dest dest;
  std::string uri;
};

// A link of a page: its area in page space (origin at the bottom left).
struct Link {
  double left = 0, top = 0, right = 0, bottom = 0;
  Action action;
};

// A page holds at most this many links, each address at most this long.
constexpr std::size_t kPageLinkLimit = 10000;
constexpr std::size_t kLinkUriLimit = 8192;

struct Page {
  PopplerPage* page = nullptr;
  Document* document = nullptr;
  Progress progress = Progress::kNone;
  // A drawing asked for and not started yet.
  void* bitmap = nullptr;
  int start_x = 0, start_y = 0, size_x = 0, size_y = 0;
  // The page's links, read on the first request for them.
  bool links_read = false;
  std::deque<Link> links;
};

// PDFium's IFSDK_PAUSE.
struct Pause {
  int version;
  int (*NeedToPauseNow)(void* self);
  void* user;
};

constexpr int kRenderToBeContinued = 1;
constexpr int kRenderDone = 2;
constexpr int kRenderFailed = 3;

// A character's box in page space (origin at the bottom left).
struct CharBox {
  double left = 0, right = 0, bottom = 0, top = 0;
};

struct TextPage {
  std::u16string units;
  // One box per UTF-16 unit (both units of a pair share one).
  std::vector<CharBox> boxes;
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

// `units` and a terminator as UTF-16LE into a buffer of `buflen` bytes when
// they fit, as PDFium writes its strings; returns the bytes they take.
unsigned long write_utf16le(std::u16string units, void* buffer, unsigned long buflen) {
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

// The loaded document, or null with the last error set from `error`.
void* opened_document(PopplerDocument* doc, GError* error, GCancellable* reads) {
  if (doc == nullptr) {
    g_last_error =
        error != nullptr && error->domain == POPPLER_ERROR && error->code == POPPLER_ERROR_ENCRYPTED
            ? kErrPassword
            : kErrFormat;
    if (error != nullptr) g_error_free(error);
    g_object_unref(reads);
    return nullptr;
  }
  g_last_error = kErrSuccess;
  auto* document = new Document();
  document->doc = doc;
  document->reads = reads;
  return document;
}

// The document read from `stream`, every read through the document's
// cancellable.
void* document_from_stream(GInputStream* stream, GError* error, const char* password) {
  GCancellable* reads = g_cancellable_new();
  PopplerDocument* doc =
      stream == nullptr ? nullptr
                        : poppler_document_new_from_stream(stream, -1, password, reads, &error);
  if (stream != nullptr) g_object_unref(stream);
  return opened_document(doc, error, reads);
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
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  return document_from_stream(stream, nullptr, password);
}

// Poppler reads the file as it needs it, so a large file is never held whole.
__attribute__((visibility("default"))) void* FPDF_LoadDocument(const char* file_path,
                                                               const char* password) {
  GFile* file = g_file_new_for_path(file_path);
  GError* error = nullptr;
  GFileInputStream* stream = g_file_read(file, nullptr, &error);
  g_object_unref(file);
  return document_from_stream(G_INPUT_STREAM(stream), error, password);
}

__attribute__((visibility("default"))) void FPDF_CloseDocument(void* document) {
  auto* d = static_cast<Document*>(document);
  if (d == nullptr) return;
  if (d->fonts != nullptr) poppler_font_info_free(d->fonts);
  g_object_unref(d->doc);
  g_object_unref(d->reads);
  delete d;
}

// Not PDFium's: whether a page of the document up to page `index` (from 0)
// uses a Type 3 font, whose glyphs are content streams of the file. Poppler
// draws them through cairo by calling itself for each glyph, without a
// bound on the depth, so that a glyph that shows its own font recurses
// until the thread's stack runs out and the process ends; the program
// draws the pages of such a document in a helper process. The fonts are
// read page by page as far as asked, once (a font is named at the first
// page that uses it), so that the first pages of a long book cost little.
__attribute__((visibility("default"))) int BQ_FPDF_UsesGlyphPrograms(void* document, int index) {
  auto* d = static_cast<Document*>(document);
  if (d == nullptr) return 0;
  const int pages = poppler_document_get_n_pages(d->doc);
  if (d->fonts == nullptr) d->fonts = poppler_font_info_new(d->doc);
  constexpr int kPagesAtOnce = 16;
  while (!d->glyph_programs && d->fonts_scanned <= index && d->fonts_scanned < pages) {
    PopplerFontsIter* iter = nullptr;
    const int count = std::min(kPagesAtOnce, index + 1 - d->fonts_scanned);
    // Its result says only whether these pages named a font: pages without
    // one are followed by more.
    poppler_font_info_scan(d->fonts, count, &iter);
    d->fonts_scanned += count;
    if (iter != nullptr) {
      do {
        d->glyph_programs = poppler_fonts_iter_get_font_type(iter) == POPPLER_FONT_TYPE_TYPE3;
      } while (!d->glyph_programs && poppler_fonts_iter_next(iter));
      poppler_fonts_iter_free(iter);
    }
  }
  return d->glyph_programs ? 1 : 0;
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
  auto* opened = new Page;
  opened->page = page;
  opened->document = d;
  return opened;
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

}  // extern "C"

namespace {

void draw_page(Bitmap* b, Page* p, int start_x, int start_y, int size_x, int size_y) {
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

// The thread that watches a page's drawing or text reading: it asks the
// work's pause every couple of milliseconds (poppler has no steps to return
// between, so the pause is asked from this thread) and, told to pause,
// cancels the document's reads, which ends poppler's reading of the page's
// content at its next read. One thread serves every such work of the
// process (the callers serialise them), and while works follow each other
// it keeps asking without being woken for each, so that a page of a long
// book costs no thread of its own and no hand-over between threads; it
// sleeps once nothing was watched for a while, and is joined when the
// library is unloaded.
class PageWatcher {
 public:
  ~PageWatcher() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  // Runs `work` watched; returns whether it was told to pause.
  template <class Work>
  bool run(GCancellable* reads, Pause* pause, Work&& work) {
    bool wake = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!started()) {
        // No thread to spare: the work runs unwatched.
        work();
        return false;
      }
      pause_ = pause;
      reads_ = reads;
      paused_ = false;
      wake = sleeping_;
    }
    if (wake) changed_.notify_all();
    work();
    bool paused = false;
    {
      // The pause is asked under the lock, so that it is not asked once
      // this call has returned.
      std::lock_guard<std::mutex> lock(mutex_);
      pause_ = nullptr;
      paused = paused_;
    }
    g_cancellable_reset(reads);
    return paused;
  }

 private:
  static constexpr auto kAskEvery = std::chrono::milliseconds(2);
  static constexpr auto kSleepAfter = std::chrono::milliseconds(200);

  // Called with the lock held.
  bool started() {
    if (!tried_) {
      tried_ = true;
      try {
        thread_ = std::thread([this] { watch(); });
      } catch (const std::system_error&) {
      }
    }
    return thread_.joinable();
  }

  void watch() {
    pthread_setname_np(pthread_self(), "pdf-page-watch");
    auto last_watched = std::chrono::steady_clock::now();
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
      const auto now = std::chrono::steady_clock::now();
      if (pause_ != nullptr) last_watched = now;
      if (pause_ == nullptr && now - last_watched >= kSleepAfter) {
        sleeping_ = true;
        changed_.wait(lock, [&] { return pause_ != nullptr || stopping_; });
        sleeping_ = false;
        last_watched = std::chrono::steady_clock::now();
        continue;
      }
      if (changed_.wait_for(lock, kAskEvery, [&] { return stopping_; })) break;
      if (pause_ != nullptr && pause_->NeedToPauseNow(pause_) != 0) {
        paused_ = true;
        g_cancellable_cancel(reads_);
        // Asked no more: the work ends at its next read.
        pause_ = nullptr;
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::thread thread_;
  bool tried_ = false;
  bool stopping_ = false;
  bool sleeping_ = false;
  Pause* pause_ = nullptr;
  GCancellable* reads_ = nullptr;
  bool paused_ = false;
};

PageWatcher g_watcher;

// Runs `work` on the page's document, watched; returns whether it was told
// to pause.
template <class Work>
bool run_watched(Document* d, Pause* pause, Work&& work) {
  return g_watcher.run(d->reads, pause, std::forward<Work>(work));
}

// Draws the page asked for, watched; returns whether it was told to pause.
bool draw_watched(Page* p, Pause* pause) {
  return run_watched(p->document, pause, [&] {
    draw_page(static_cast<Bitmap*>(p->bitmap), p, p->start_x, p->start_y, p->size_x, p->size_y);
  });
}

// A drawing asked for: started unless the pause asks to wait first. One
// told to pause part way is given up, not resumed: its document may have
// been read in part.
int continue_drawing(Page* p, Pause* pause) {
  if (p->progress != Progress::kToStart) return kRenderFailed;
  if (pause->NeedToPauseNow(pause) != 0) return kRenderToBeContinued;
  if (draw_watched(p, pause)) {
    p->progress = Progress::kGivenUp;
    return kRenderToBeContinued;
  }
  p->progress = Progress::kNone;
  return kRenderDone;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void FPDF_RenderPageBitmap(void* bitmap, void* page,
                                                                  int start_x, int start_y,
                                                                  int size_x, int size_y,
                                                                  int rotate, int flags) {
  (void)rotate;
  (void)flags;
  draw_page(static_cast<Bitmap*>(bitmap), static_cast<Page*>(page), start_x, start_y, size_x,
            size_y);
}

__attribute__((visibility("default"))) int FPDF_RenderPageBitmap_Start(void* bitmap, void* page,
                                                                       int start_x, int start_y,
                                                                       int size_x, int size_y,
                                                                       int rotate, int flags,
                                                                       void* paused) {
  (void)rotate;
  (void)flags;
  auto* p = static_cast<Page*>(page);
  auto* pause = static_cast<Pause*>(paused);
  if (bitmap == nullptr || p == nullptr || pause == nullptr || pause->version != 1 ||
      pause->NeedToPauseNow == nullptr) {
    return kRenderFailed;
  }
  // The page's links, handed out already, stay as they are.
  p->progress = Progress::kToStart;
  p->bitmap = bitmap;
  p->start_x = start_x;
  p->start_y = start_y;
  p->size_x = size_x;
  p->size_y = size_y;
  return continue_drawing(p, pause);
}

__attribute__((visibility("default"))) int FPDF_RenderPage_Continue(void* page, void* paused) {
  auto* p = static_cast<Page*>(page);
  auto* pause = static_cast<Pause*>(paused);
  if (p == nullptr || pause == nullptr || pause->version != 1 || pause->NeedToPauseNow == nullptr) {
    return kRenderFailed;
  }
  return continue_drawing(p, pause);
}

__attribute__((visibility("default"))) void FPDF_RenderPage_Close(void* page) {
  auto* p = static_cast<Page*>(page);
  if (p == nullptr) return;
  p->progress = Progress::kNone;
  p->bitmap = nullptr;
}

}  // extern "C"

namespace {

// The page's text and a box for each of its units.
TextPage* read_text_page(Page* p) {
  char* text = poppler_page_get_text(p->page);
  auto* t = new TextPage{utf8_to_utf16(text), {}};
  // Poppler gives one rectangle per character of that text, from the top
  // left of the page.
  PopplerRectangle* rects = nullptr;
  guint n_rects = 0;
  double width = 0, height = 0;
  poppler_page_get_size(p->page, &width, &height);
  if (text != nullptr && poppler_page_get_text_layout(p->page, &rects, &n_rects)) {
    t->boxes.reserve(t->units.size());
    guint at = 0;
    for (std::size_t i = 0; i < t->units.size(); ++i) {
      CharBox box;
      if (at < n_rects) {
        const PopplerRectangle& r = rects[at];
        box = {std::min(r.x1, r.x2), std::max(r.x1, r.x2), height - std::max(r.y1, r.y2),
               height - std::min(r.y1, r.y2)};
      }
      t->boxes.push_back(box);
      // A surrogate pair is one character.
      const char16_t unit = t->units[i];
      if (unit < 0xD800 || unit > 0xDBFF || i + 1 >= t->units.size()) ++at;
    }
  }
  g_free(rects);
  g_free(text);
  return t;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void* FPDFText_LoadPage(void* page) {
  auto* p = static_cast<Page*>(page);
  if (p == nullptr) return nullptr;
  return read_text_page(p);
}

// Not PDFium's: FPDFText_LoadPage, given up when `paused` (an IFSDK_PAUSE,
// asked every couple of milliseconds) says so: a page whose content takes
// minutes to read (forms that draw forms, a billion times over) then gives
// no text, and `*stopped` is set; the document may have been read in part
// and is to be opened afresh. Poppler reads the whole content of a page to
// find its text, so this bounds its time as the drawing's pause does.
__attribute__((visibility("default"))) void* BQ_FPDFText_LoadPageWithin(void* page, void* paused,
                                                                        int* stopped) {
  auto* p = static_cast<Page*>(page);
  auto* pause = static_cast<Pause*>(paused);
  if (stopped != nullptr) *stopped = 0;
  if (p == nullptr || pause == nullptr || pause->version != 1 || pause->NeedToPauseNow == nullptr) {
    return nullptr;
  }
  TextPage* t = nullptr;
  if (run_watched(p->document, pause, [&] { t = read_text_page(p); })) {
    delete t;
    if (stopped != nullptr) *stopped = 1;
    return nullptr;
  }
  return t;
}

__attribute__((visibility("default"))) int FPDFText_GetCharBox(void* text_page, int index,
                                                               double* left, double* right,
                                                               double* bottom, double* top) {
  auto* t = static_cast<TextPage*>(text_page);
  if (t == nullptr || index < 0 || static_cast<std::size_t>(index) >= t->boxes.size() ||
      left == nullptr || right == nullptr || bottom == nullptr || top == nullptr) {
    return 0;
  }
  const CharBox& box = t->boxes[index];
  *left = box.left;
  *right = box.right;
  *bottom = box.bottom;
  *top = box.top;
  return 1;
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

namespace {

// The 1-based page an action of the outline goes to, or 0.
int action_page(PopplerDocument* doc, PopplerAction* action) {
  if (action == nullptr || action->type != POPPLER_ACTION_GOTO_DEST) return 0;
  PopplerDest* dest = action->goto_dest.dest;
  if (dest == nullptr) return 0;
  if (dest->type != POPPLER_DEST_NAMED) return dest->page_num;
  PopplerDest* found = poppler_document_find_dest(doc, dest->named_dest);
  if (found == nullptr) return 0;
  const int page = found->page_num;
  poppler_dest_free(found);
  return page;
}

// The entries at `iter` and after it, with their children, at most 64
// levels down, 100,000 entries and 16 Mi title units (the program's text
// limit) in all: entries may share one long title object.
Bookmark* read_outline_level(Document& d, PopplerIndexIter* iter, int depth) {
  if (iter == nullptr || depth > 64) return nullptr;
  Bookmark* first = nullptr;
  Bookmark* last = nullptr;
  do {
    if (d.bookmarks.size() >= 100000 || d.title_units > (1u << 24)) break;
    Bookmark& entry = d.bookmarks.emplace_back();
    PopplerAction* action = poppler_index_iter_get_action(iter);
    if (action != nullptr) {
      entry.title = utf8_to_utf16(action->any.title);
      d.title_units += entry.title.size();
      entry.dest.page = action_page(d.doc, action) - 1;
      poppler_action_free(action);
    }
    PopplerIndexIter* child = poppler_index_iter_get_child(iter);
    entry.first_child = read_outline_level(d, child, depth + 1);
    if (child != nullptr) poppler_index_iter_free(child);
    if (last != nullptr)
      last->next = &entry;
    else
      first = &entry;
    last = &entry;
  } while (poppler_index_iter_next(iter));
  return first;
}

Bookmark* outline_of(Document& d) {
  if (!d.outline_read) {
    d.outline_read = true;
    PopplerIndexIter* iter = poppler_index_iter_new(d.doc);
    d.first = read_outline_level(d, iter, 0);
    if (iter != nullptr) poppler_index_iter_free(iter);
  }
  return d.first;
}

}  // namespace

// The outline's first entry under `bookmark` (under the root for null).
__attribute__((visibility("default"))) void* FPDFBookmark_GetFirstChild(void* document,
                                                                        void* bookmark) {
  auto* d = static_cast<Document*>(document);
  if (d == nullptr) return nullptr;
  Bookmark* root = outline_of(*d);
  return bookmark == nullptr ? root : static_cast<Bookmark*>(bookmark)->first_child;
}

__attribute__((visibility("default"))) void* FPDFBookmark_GetNextSibling(void* document,
                                                                         void* bookmark) {
  if (document == nullptr || bookmark == nullptr) return nullptr;
  return static_cast<Bookmark*>(bookmark)->next;
}

// The title as UTF-16LE with a terminator; returns the byte length needed.
__attribute__((visibility("default"))) unsigned long FPDFBookmark_GetTitle(void* bookmark,
                                                                           void* buffer,
                                                                           unsigned long buflen) {
  if (bookmark == nullptr) return 0;
  return write_utf16le(static_cast<Bookmark*>(bookmark)->title, buffer, buflen);
}

__attribute__((visibility("default"))) void* FPDFBookmark_GetDest(void* document, void* bookmark) {
  if (document == nullptr || bookmark == nullptr) return nullptr;
  Dest& dest = static_cast<Bookmark*>(bookmark)->dest;
  return dest.page >= 0 ? &dest : nullptr;
}

// The outline's actions are read into their destinations above; the only
// actions handed out are those of a page's links.
__attribute__((visibility("default"))) void* FPDFBookmark_GetAction(void*) { return nullptr; }

__attribute__((visibility("default"))) unsigned long FPDFAction_GetType(void* action) {
  return action == nullptr ? kActionUnsupported : static_cast<Action*>(action)->type;
}

__attribute__((visibility("default"))) void* FPDFAction_GetDest(void* document, void* action) {
  auto* a = static_cast<Action*>(action);
  if (document == nullptr || a == nullptr || a->type != kActionGoTo || a->dest.page < 0)
    return nullptr;
  return &a->dest;
}

// The address of a link that opens one, in 7-bit ASCII with a terminator;
// returns the byte length needed.
__attribute__((visibility("default"))) unsigned long FPDFAction_GetURIPath(void* document,
                                                                           void* action,
                                                                           void* buffer,
                                                                           unsigned long buflen) {
  auto* a = static_cast<Action*>(action);
  if (document == nullptr || a == nullptr || a->type != kActionUri) return 0;
  const unsigned long needed = static_cast<unsigned long>(a->uri.size() + 1);
  if (buffer != nullptr && buflen >= needed) std::memcpy(buffer, a->uri.c_str(), needed);
  return needed;
}

namespace {

// The links poppler finds on the page, within the limits above: those that
// go to a page of the book and those that open an address; others (a
// launch, a form's action) are kept as unsupported.
std::deque<Link>& links_of(Page& p) {
  if (p.links_read) return p.links;
  p.links_read = true;
  GList* mappings = poppler_page_get_link_mapping(p.page);
  for (GList* at = mappings; at != nullptr && p.links.size() < kPageLinkLimit; at = at->next) {
    auto* mapping = static_cast<PopplerLinkMapping*>(at->data);
    if (mapping == nullptr || mapping->action == nullptr) continue;
    Link& link = p.links.emplace_back();
    // poppler gives the area in page space, from the page's bottom left, as
    // PDFium does.
    link.left = std::min(mapping->area.x1, mapping->area.x2);
    link.right = std::max(mapping->area.x1, mapping->area.x2);
    link.bottom = std::min(mapping->area.y1, mapping->area.y2);
    link.top = std::max(mapping->area.y1, mapping->area.y2);
    PopplerAction* action = mapping->action;
    if (action->type == POPPLER_ACTION_GOTO_DEST) {
      link.action.type = kActionGoTo;
      link.action.dest.page = action_page(p.document->doc, action) - 1;
    } else if (action->type == POPPLER_ACTION_URI && action->uri.uri != nullptr &&
               std::strlen(action->uri.uri) <= kLinkUriLimit) {
      link.action.type = kActionUri;
      link.action.uri = action->uri.uri;
    }
  }
  poppler_page_free_link_mapping(mappings);
  return p.links;
}

}  // namespace

// The link at `*start_pos` (from 0) of the page, moving the position on.
__attribute__((visibility("default"))) int FPDFLink_Enumerate(void* page, int* start_pos,
                                                              void** link) {
  auto* p = static_cast<Page*>(page);
  if (p == nullptr || start_pos == nullptr || link == nullptr || *start_pos < 0) return 0;
  std::deque<Link>& links = links_of(*p);
  if (static_cast<std::size_t>(*start_pos) >= links.size()) return 0;
  *link = &links[static_cast<std::size_t>(*start_pos)];
  ++*start_pos;
  return 1;
}

// PDFium's FS_RECTF.
struct RectF {
  float left, top, right, bottom;
};

__attribute__((visibility("default"))) int FPDFLink_GetAnnotRect(void* link, RectF* rect) {
  auto* l = static_cast<Link*>(link);
  if (l == nullptr || rect == nullptr) return 0;
  *rect = {static_cast<float>(l->left), static_cast<float>(l->top), static_cast<float>(l->right),
           static_cast<float>(l->bottom)};
  return 1;
}

// A link's own destination: the stand-in hands every destination out
// through the link's action.
__attribute__((visibility("default"))) void* FPDFLink_GetDest(void*, void*) { return nullptr; }

__attribute__((visibility("default"))) void* FPDFLink_GetAction(void* link) {
  auto* l = static_cast<Link*>(link);
  return l == nullptr ? nullptr : &l->action;
}

__attribute__((visibility("default"))) int FPDFDest_GetDestPageIndex(void* document, void* dest) {
  if (document == nullptr || dest == nullptr) return -1;
  return static_cast<Dest*>(dest)->page;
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
  return write_utf16le(units, buffer, buflen);
}

}  // extern "C"
