/*
 * Answers the reader's requests on a book's source file: byte ranges, the layout and drawings of
 * PDF pages, an EPUB's narration; it also saves an image the reader sends. Arguments are taken
 * first, and a refused one is answered at once. A command that reads a book then finds the source
 * through the library and hands the slow work to the blocking pool, whose completion callback
 * sends the reply. Where the front end names a path too, the job checks that it is the library's
 * file before reading. PDF drawings can stay behind in shared stores for later requests.
 */
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <type_traits>
#include <vector>

#include "app/app_dir.h"
#include "app/ipc/command_frame.h"
#include "app/ipc/page_drawings.h"
#include "app/reader/reader_commands.h"
#include "app/reader/reader_media_overlays.h"
#include "app/reader/reader_pdf_drawings.h"
#include "app/reader/reader_pdf_release.h"
#include "app/reader/reader_source_access.h"
#include "app/runtime/runtime.h"
#include "app/state/app_state.h"
#include "core/db/rows/books/book_rows.h"
#include "core/services/data_export/prepared_export.h"
#include "core/services/reader_source/reader_source.h"
#include "core/services/thought_export/export_image.h"
#include "core/utils/error_codes.h"
#include "core/utils/log.h"
#include "formats/archive/archive.h"
#include "formats/epub/media_overlay.h"
#include "formats/pdf/helper/pdf_helper.h"
#include "formats/pdf/pdf_page_image.h"
#include "formats/pdf/pdf_page_layout.h"

namespace bq::app::reader {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kRangeBookNotFound = "Book not found.";

using Bytes = std::vector<std::uint8_t>;

// The source file the library names for the book, found under the lock.
Result<fs::path> book_source(AppHandle& app, AppState& state, std::string_view book_uuid) {
  // The guard lives until the function returns, so the row and the path come from one hold of the
  // lock. The path is returned by value, and the blocking jobs start only after the lock is gone.
  auto guard = BQ_TRY(lock_connection(state.main_db));
  auto book = BQ_TRY(db::get_book(*guard, book_uuid));
  if (!book) return fail(Error(error_code::kBookNotFound, std::string(kRangeBookNotFound)));
  const fs::path& app_dir = app.app_data_dir();
  if (app_dir.empty()) return fail(app_data_dir_missing());
  return reader_source::load_reader_book_source(*guard, app_dir, *book);
}

}  // namespace

// The cheap refusals come before the database and the disk: arguments, state, then the two length
// checks. Only a range of 1 to 1'048'576 bytes gets as far as looking up the book.
void read_reader_book_range(AppHandle& app, InvokeRequest request) {
  auto book_uuid = take_arg<std::string>(request, "bookUuid");
  if (!book_uuid) return reply_error(request, book_uuid.error());
  auto source_path = take_arg<std::string>(request, "sourcePath");
  if (!source_path) return reply_error(request, source_path.error());
  auto offset = take_arg<std::uint64_t>(request, "offset");
  if (!offset) return reply_error(request, offset.error());
  auto length = take_arg<std::uint64_t>(request, "length");
  if (!length) return reply_error(request, length.error());
  auto state = take_state<AppState>(app, request, "state");
  if (!state) return reply_error(request, state.error());
  // Answered before the lookup, so a zero length gives an empty reply even for an unknown book or
  // a path that does not exist.
  if (*length == 0) return reply_bytes(request, {});
  // The limit itself is allowed: 1'048'576 passes, 1'048'577 is refused. It bounds what one
  // request makes the job hold in memory.
  if (*length > kReaderRangeLimit) {
    return reply_error(request, Error(error_code::kInvalidArgs, std::string(kRangeTooLarge)));
  }

  auto source = book_source(app, **state, *book_uuid);
  if (!source) return reply_error(request, source.error());
  // The reply is sent after this function has returned, so the completion callback holds the
  // request. From here on `request` is moved from, and replies go through `*shared`.
  auto shared = std::make_shared<InvokeRequest>(std::move(request));
  // Two Results are nested: the outer belongs to the pool's run of the job, the inner to the job
  // itself. The callback tests them in that order, since the inner exists only when the outer
  // holds a value.
  runtime::Runtime::shared().spawn_blocking<Result<Bytes>>(
      [source = *source, requested = *source_path, offset = *offset,
       length = *length]() -> Result<Bytes> {
        // Only the file the library names is read, never the requested path.
        BQ_CHECK(resolve_reader_source_path(source, requested));
        // For a file of 2'000'000 bytes, offset 1'999'990 with length 100 gives 10 bytes, and
        // offset 2'000'000 gives none.
        return read_source_range(source, offset, length);
      },
      [shared](Result<Result<Bytes>> outcome) {
        if (!outcome) return reply_error(*shared, outcome.error());
        if (!*outcome) return reply_error(*shared, outcome->error());
        reply_bytes(*shared, std::move(**outcome));
      });
}

namespace {

// The book's PDF as the library names it (never the requested path, which
// must name the same file), handed to `read` on a blocking thread; its
// result is the reply.
template <class Read, class Reply>
void with_reader_pdf(AppHandle& app, InvokeRequest request, const std::string& book_uuid,
                     const std::string& source_path, Read read, Reply reply) {
  auto state = take_state<AppState>(app, request, "state");
  if (!state) return reply_error(request, state.error());
  auto source = book_source(app, **state, book_uuid);
  if (!source) return reply_error(request, source.error());
  using Value = typename std::invoke_result_t<Read, const fs::path&>::value_type;
  auto shared = std::make_shared<InvokeRequest>(std::move(request));
  // `read` must return a Result, whose value type becomes `Value`, and `reply` gets that value by
  // move. Both callables are copied into the job and the callback, so they have to own what they
  // capture.
  runtime::Runtime::shared().spawn_blocking<Result<Value>>(
      [source = *source, requested = source_path, read]() -> Result<Value> {
        BQ_CHECK(resolve_reader_source_path(source, requested));
        return read(source);
      },
      [shared, reply](Result<Result<Value>> outcome) {
        // Noted before the outcome is looked at, so a failed read counts as a use as well.
        note_reader_pdf_use();
        if (!outcome) return reply_error(*shared, outcome.error());
        if (!*outcome) return reply_error(*shared, outcome->error());
        reply(*shared, std::move(**outcome));
      });
}

// Turns the outline tree into nested JSON, one call per level. An entry without a page gets `page`
// null, and an entry without children gets an empty `items` array.
nlohmann::json outline_json(const std::vector<formats::pdf::PdfOutlineEntry>& entries) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& entry : entries) {
    out.push_back({{"title", entry.title},
                   {"page", entry.page ? nlohmann::json(*entry.page) : nlohmann::json()},
                   {"items", outline_json(entry.items)}});
  }
  return out;
}

// A page index argument, refused past what PDFium counts in.
Result<int> page_index_arg(InvokeRequest& request) {
  auto page_index = BQ_TRY(take_arg<std::uint32_t>(request, "pageIndex"));
  // 2'147'483'647 is the highest index let through. Without this check 4'294'967'295 would turn
  // into -1 in the cast below.
  if (page_index > static_cast<std::uint32_t>(std::numeric_limits<int>::max())) {
    return fail(Error(error_code::kInvalidArgs, "PDF page index is out of range"));
  }
  return static_cast<int>(page_index);
}

}  // namespace

void read_reader_pdf_book(AppHandle& app, InvokeRequest request) {
  auto book_uuid = take_arg<std::string>(request, "bookUuid");
  if (!book_uuid) return reply_error(request, book_uuid.error());
  auto source_path = take_arg<std::string>(request, "sourcePath");
  if (!source_path) return reply_error(request, source_path.error());
  with_reader_pdf(
      app, std::move(request), *book_uuid, *source_path,
      // The outline is read in the helper process: poppler turns every title
      // of a level into text at once, which an outline sharing one long title
      // among thousands of entries makes gigabytes.
      [](const fs::path& source) { return formats::pdf::read_pdf_book_layout_in_helper(source); },
      [](InvokeRequest& reply, formats::pdf::PdfBookLayout book) {
        const nlohmann::json out = {
            {"pages", book.pages},
            {"title", book.title ? nlohmann::json(*book.title) : nlohmann::json()},
            {"author", book.author ? nlohmann::json(*book.author) : nlohmann::json()},
            {"outline", outline_json(book.outline)}};
        // Text from a PDF need not be valid UTF-8. `dump` throws on that by default; with
        // `replace` the bad bytes become U+FFFD and the reply still goes out. The -1 keeps the
        // JSON on one line.
        reply_json_text(reply, out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
      });
}

void read_reader_pdf_page(AppHandle& app, InvokeRequest request) {
  auto book_uuid = take_arg<std::string>(request, "bookUuid");
  if (!book_uuid) return reply_error(request, book_uuid.error());
  auto source_path = take_arg<std::string>(request, "sourcePath");
  if (!source_path) return reply_error(request, source_path.error());
  auto index = page_index_arg(request);
  if (!index) return reply_error(request, index.error());
  with_reader_pdf(
      app, std::move(request), *book_uuid, *source_path,
      [index = *index](const fs::path& source) {
        return formats::pdf::read_pdf_page_layout(source, index);
      },
      [](InvokeRequest& reply, formats::pdf::PdfPageLayout page) {
        // Each run as [text, x, y, width, height, ends its line].
        nlohmann::json runs = nlohmann::json::array();
        for (const auto& run : page.runs) {
          runs.push_back({run.text, run.x, run.y, run.width, run.height, run.eol});
        }
        // Each link as [x, y, width, height, page from 0 or null, address].
        nlohmann::json links = nlohmann::json::array();
        for (const auto& link : page.links) {
          // A link without a page keeps its slot as null, so the address stays at position 5.
          links.push_back({link.x, link.y, link.width, link.height,
                           link.page ? nlohmann::json(*link.page) : nlohmann::json(nullptr),
                           link.uri});
        }
        const nlohmann::json out = {{"width", page.width},
                                    {"height", page.height},
                                    {"runs", std::move(runs)},
                                    {"links", std::move(links)}};
        reply_json_text(reply, out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
      });
}

// One command with three kinds of reply: the PNG bytes by default, an address with `address`, null
// with `picture`.
void render_reader_pdf_page(AppHandle& app, InvokeRequest request) {
  auto book_uuid = take_arg<std::string>(request, "bookUuid");
  if (!book_uuid) return reply_error(request, book_uuid.error());
  auto source_path = take_arg<std::string>(request, "sourcePath");
  if (!source_path) return reply_error(request, source_path.error());
  auto page_index = take_arg<std::uint32_t>(request, "pageIndex");
  if (!page_index) return reply_error(request, page_index.error());
  auto width = take_arg<double>(request, "width");
  if (!width) return reply_error(request, width.error());
  auto height = take_arg<double>(request, "height");
  if (!height) return reply_error(request, height.error());
  auto pixel_ratio = take_arg<double>(request, "pixelRatio");
  if (!pixel_ratio) return reply_error(request, pixel_ratio.error());
  // With `address`, the drawing is kept for the surface to load, and the
  // reply is its address instead of its bytes.
  auto as_address = take_optional_arg<bool>(request, "address");
  if (!as_address) return reply_error(request, as_address.error());
  // With `picture`, only the page's pixels are kept, for the window to show
  // the page at once when a key turns to it, and the reply is null: drawn
  // only when they are not kept already.
  auto as_picture = take_optional_arg<bool>(request, "picture");
  if (!as_picture) return reply_error(request, as_picture.error());
  auto state = take_state<AppState>(app, request, "state");
  if (!state) return reply_error(request, state.error());
  if (*page_index > static_cast<std::uint32_t>(std::numeric_limits<int>::max())) {
    return reply_error(request, Error(error_code::kInvalidArgs, "PDF page index is out of range"));
  }

  auto source = book_source(app, **state, *book_uuid);
  if (!source) return reply_error(request, source.error());
  const formats::pdf::PageImageBox box{*width, *height, *pixel_ratio};
  const PagePictures::Box kept_box{*width, *height, *pixel_ratio};
  const int index = static_cast<int>(*page_index);
  const bool picture_only = as_picture->value_or(false);
  auto shared = std::make_shared<InvokeRequest>(std::move(request));
  // Asked for now, so that the drawings it cancels stop now, queued or not.
  auto drawing = std::make_shared<ReaderPdfDrawings::Drawing>(
      ReaderPdfDrawings::shared().begin(*source, index, box));
  // `picture` takes the keeping path of `address`, so from here `address` means that the drawing
  // passes through PagePictures. With `picture` true and `address` absent it is true, though the
  // reply carries no address.
  const bool address = as_address->value_or(false) || picture_only;
  runtime::Runtime::shared().spawn_blocking<Result<Bytes>>(
      [source = *source, requested = *source_path, index, box, kept_box, drawing, address,
       picture_only, book = *book_uuid]() -> Result<Bytes> {
        // Only the file the library names is drawn, never the requested path.
        BQ_CHECK(resolve_reader_source_path(source, requested));
        // The plain bytes neither look in PagePictures nor add to it: each such request draws
        // anew.
        if (!address) {
          auto image =
              BQ_TRY(formats::pdf::draw_pdf_page_image(source, index, box, drawing->bound()));
          return std::move(image.png);
        }
        // A drawing the reader's page shows is kept too, for the window to
        // show the page at once when it is turned to; one kept already (the
        // page drawn for the window before the reader turned back to it) is
        // not drawn again.
        if (auto kept = PagePictures::shared().find_drawn(book, index, kept_box)) {
          if (picture_only) return Bytes{};
          return kept->png;
        }
        auto pixels =
            BQ_TRY(formats::pdf::draw_pdf_page_pixels(source, index, box, drawing->bound()));
        Bytes png = BQ_TRY(formats::pdf::encode_page_png(pixels.bgra, pixels.width, pixels.height));
        // With `picture_only` the PNG can be moved away, since nothing needs it afterwards;
        // otherwise it is copied, because the next line returns it. After the move `png` must not
        // be read, hence the fresh empty Bytes.
        PagePictures::shared().keep({std::move(book), index, pixels.width, pixels.height,
                                     picture_only ? std::move(png) : png, kept_box});
        return picture_only ? Bytes{} : png;
      },
      [shared, address, picture_only](Result<Result<Bytes>> outcome) {
        note_reader_pdf_use();
        if (!outcome) return reply_error(*shared, outcome.error());
        if (!*outcome) return reply_error(*shared, outcome->error());
        // Tested before `address`, which is also true here. Without this line the empty Bytes
        // would be kept as a drawing and its address sent.
        if (picture_only) return reply_null(*shared);
        if (!address) return reply_bytes(*shared, std::move(**outcome));
        // The reply is the prefix plus this name, as a JSON string; `release_reader_pdf_drawing`
        // strips the same prefix to get the name back.
        const std::string name = PageDrawings::shared().keep(std::move(**outcome));
        reply_json_text(*shared, nlohmann::json(std::string(kPageDrawingAddress) + name).dump());
      });
}

void release_reader_pdf_drawing(AppHandle&, InvokeRequest request) {
  auto address = take_arg<std::string>(request, "address");
  if (!address) return reply_error(request, address.error());
  const std::string_view given(*address);
  // This also guards the `substr`, which throws when its start lies past the end, as it would for
  // an empty address.
  if (given.starts_with(kPageDrawingAddress)) {
    PageDrawings::shared().release(given.substr(kPageDrawingAddress.size()));
  }
  reply_null(request);
}

// The front end names no path here, so there is none to compare: the library's own file is opened
// directly.
void get_reader_media_overlays(AppHandle& app, InvokeRequest request) {
  auto book_uuid = take_arg<std::string>(request, "bookUuid");
  if (!book_uuid) return reply_error(request, book_uuid.error());
  auto state = take_state<AppState>(app, request, "state");
  if (!state) return reply_error(request, state.error());
  auto source = book_source(app, **state, *book_uuid);
  if (!source) return reply_error(request, source.error());
  auto shared = std::make_shared<InvokeRequest>(std::move(request));
  // Read and written on the blocking pool: a long narration's parse and its
  // JSON text never hold up the main loop.
  runtime::Runtime::shared().spawn_blocking<Result<std::string>>(
      [source = *source]() -> Result<std::string> {
        namespace ar = formats::archive;
        auto archive = BQ_TRY(ar::open_archive(source, ar::kDefaultArchiveLimits, true));
        auto overlays = BQ_TRY(formats::epub::read_epub_media_overlays(archive));
        // A refused narration is no failure: the reply succeeds and carries the reason. The log
        // line has to come first, as `overlays` is moved from in the next one.
        if (overlays.refused) log::warn("narration refused: {}", *overlays.refused);
        return json::write(reader_media_overlays(std::move(overlays)));
      },
      [shared](Result<Result<std::string>> outcome) {
        if (!outcome) return reply_error(*shared, outcome.error());
        if (!*outcome) return reply_error(*shared, outcome->error());
        reply_json_text(*shared, std::move(**outcome));
      });
}

// No book is involved. The image is decoded before anything is written, so a payload that is not
// accepted leaves no file at the output path.
void save_reader_image(AppHandle& app, InvokeRequest request) {
  auto encoded = take_arg<std::string>(request, "encoded");
  if (!encoded) return reply_error(request, encoded.error());
  auto output = take_path_arg<std::string>(request, "outputPath");
  if (!output) return reply_error(request, output.error());
  auto shared = std::make_shared<InvokeRequest>(std::move(request));
  runtime::Runtime::shared().spawn_blocking<Status>(
      [encoded = std::move(*encoded), output = std::move(*output),
       data_dir = app.app_data_dir()]() -> Status {
        auto image = BQ_TRY(thought_export::decode_export_image(encoded));
        return data_export::save_prepared_export(image.bytes, fs::path(output), data_dir);
      },
      [shared](Result<Status> outcome) {
        if (!outcome) return reply_error(*shared, outcome.error());
        // The whole chain is sent, step and cause together, as in "create export workspace: No
        // such file or directory (os error 2)".
        if (!*outcome) return reply_error(*shared, outcome->error().chain());
        reply_null(*shared);
      });
}

}  // namespace bq::app::reader
