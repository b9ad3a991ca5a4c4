#pragma once

#include <string_view>

namespace bq::app::shell {

// The script world the reader surface's own script runs in. The surface
// frame shows the book's documents, whose scripts (when a book may run
// them) run in the frames' page world and can reach the surface page's;
// the surface's script runs beside it in this world, which shares the
// documents but none of its objects with the page's.
inline constexpr const char* kSurfaceWorld = "bq-surface";

// The addresses of the surface page the script is injected into: the
// surface page alone, on any of its hosts and of a book whose scripts run,
// never a book's document.
inline constexpr const char* kSurfacePagePattern = "bq-surface://*/reader-surface.html*";
inline constexpr const char* kBookSurfacePagePattern = "bq-book-surface://*/reader-surface.html*";

// Runs in the surface world of the surface page once it is parsed: loads
// the surface's module, which the page names, into this world.
std::string_view surface_loader_script();

}  // namespace bq::app::shell
