// The page a PDF given on the command line opens at, drawn by the back end
// and shown natively over the reader's web view from the moment the window
// is mapped: the reader page needs about half a second to load before it
// can show a page of its own. A file new to the library opens at its first
// page; one already in it (the same content) where it was left, and when
// that place names no page, or the library cannot say in time, nothing is
// drawn, so that the layer never shows a page the reader does not open.
// The layer stands where the reader page lays the page out (centred in the
// view, as large as its pixels at the screen's scale), on the reader's page
// colour, so that the hand-over shows no jump. It goes once the reader page
// shows a page of its own or opens the book elsewhere than the page drawn,
// when the library comes to the front, when the reader's web process ends,
// when the window's size changes, and after a timeout at the latest, so
// that it never stays over a live page. Every function runs on the GTK main
// thread.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace bq::app {
class AppHandle;
}

namespace bq::app::shell {

class WebShell;

// Sent by a reader put in front ahead of its book once it shows a page of
// its own, or fails to open it: the native page goes. Sent with
// {"opening": N} once it knows it opens the book at page index N: the
// native page stays only when it is that page.
inline constexpr const char* kReaderAheadOwnPage = "brindle-quay:reader-ahead-own-page";

// Where an image of `pixel_width` x `pixel_height` device pixels stands in
// a view of `view_width` x `view_height` at `scale` device pixels to one:
// its size in view pixels, centred, its corner on a device pixel as the
// web view snaps it.
struct PageLayerPlace {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const PageLayerPlace&) const = default;
};
PageLayerPlace page_layer_place(int pixel_width, int pixel_height, int view_width, int view_height,
                                int scale);

// The page colour the reader page shows a PDF's pages on, as "#rrggbb".
std::string page_layer_colour(bool dark);

// The page index a PDF's saved place opens the reader at: the page a PDF
// page's reference ("pdf-page:N") or the renderer's place of a page (its
// section's step in the spine, "epubcfi(/6/2N+2...)") names; none when the
// place names none, or when only a fraction of the book is saved; the first
// page of a book never read.
std::optional<int> saved_place_page(const std::optional<std::string>& location,
                                    std::optional<double> fraction);

// What the library says of the page a book opens at.
struct OpeningPage {
  // False while the library is not open yet: asked again shortly.
  bool known = true;
  // The page index; none when no page can be named.
  std::optional<int> page;
};

struct NativePageOptions {
  // The program's theme setting ("light", "dark" or "system"); none, or
  // "system", follows the desktop's. Called on a worker thread.
  std::function<std::optional<std::string>()> theme_mode;
  // The page the book of `book_uuid` (the uuid its content gives it in the
  // library) opens at; none asked, every PDF opens at its first page. Called
  // on a worker thread.
  std::function<OpeningPage(const std::string& book_uuid)> opening_page;
  // How long the library may take to open before the layer is given up.
  std::chrono::milliseconds library_wait = std::chrono::seconds(1);
  // The latest the layer stays.
  std::chrono::milliseconds timeout = std::chrono::seconds(10);
};

// The options with the theme setting read from the program's settings, and
// the opening page from the book's saved place.
NativePageOptions native_page_options(AppHandle& app);

// Draws the page `pdf` opens at on the blocking pool at the size of window
// "main"'s reader view, and lays it over that view once drawn. A failed
// draw shows nothing (it is logged). The first page is drawn while the
// library is asked, and shown once it is known to be the one.
void show_native_page(WebShell& shell, const std::filesystem::path& pdf,
                      NativePageOptions options = {});
// Takes the layer away, and stops one still being drawn from being shown.
void drop_native_page(const char* why);

}  // namespace bq::app::shell
