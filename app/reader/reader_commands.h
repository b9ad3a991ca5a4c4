// The reader commands: opening a book with a resource session and closing
// the session, direct reads of the book's source file, its PDF pages drawn
// as images, image saves, and the offer and run of the text EPUB upgrade.
#pragma once

#include "app/ipc/app_handle.h"
#include "app/ipc/invoke_request.h"

namespace bq::app::reader {

void prepare_reader_book(AppHandle& app, InvokeRequest request);
void close_reader_resource_session(AppHandle& app, InvokeRequest request);

void read_reader_book_range(AppHandle& app, InvokeRequest request);
// A page of the book's PDF drawn by the back end to fit the reader's view,
// as PNG bytes, shown until the reader's own page is ready.
void render_reader_pdf_page(AppHandle& app, InvokeRequest request);
// Lets go of a page's drawing kept for the surface under `address` once the
// surface has read it; an address not kept is no error.
void release_reader_pdf_drawing(AppHandle& app, InvokeRequest request);
// The book's PDF as the reader lays it out: its page count, title, author
// and outline, and a page's size and text placed on it.
void read_reader_pdf_book(AppHandle& app, InvokeRequest request);
void read_reader_pdf_page(AppHandle& app, InvokeRequest request);
void save_reader_image(AppHandle& app, InvokeRequest request);
// The book's narration (EPUB media overlays): an empty list of documents
// for a book without one.
void get_reader_media_overlays(AppHandle& app, InvokeRequest request);

void get_text_epub_upgrade_offer(AppHandle& app, InvokeRequest request);
void upgrade_text_epub_schema(AppHandle& app, InvokeRequest request);

}  // namespace bq::app::reader
