// A PDF page turned with a key, forward or back by one page, is shown by
// the window itself at once, over the reader's web view, from the picture the back end drew for
// the reader page ahead of the turn: the window's own paint of a picture it
// holds is about half the time of the web engine's path from the key to a
// new page on the screen. The key still reaches the reader page, which
// turns as before and paints the same pixels under the picture; the window
// takes the picture away once the page says it shows that page itself, so
// that the screen never changes again for it (and a highlight or a search
// hit on the page appears then). The picture stands exactly over the page
// shown (same size, same place), so it is only offered for a page of the
// same size as the one shown, whole in the view, while the reader's frame
// has the keyboard. Every function runs on the GTK main thread.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>

// cairo's image surface, declared as cairo.h declares it: callers that never
// draw need not see cairo's headers.
typedef struct _cairo_surface cairo_surface_t;

namespace bq::app::shell {

class WebShell;

// Sent by the reader page whenever what it shows changes: {"book": UUID,
// "shown": N or null, "ahead": {"page", "x", "y", "width", "height"} or
// null, "behind": the same or null}. "shown" names the page its own paint
// has put on the screen (a picture of it goes); "ahead" the page the next
// forward key turns to and where its picture stands in the view, in device
// pixels; "behind" the page the next backward key turns to.
inline constexpr const char* kPdfTurnAhead = "brindle-quay:pdf-turn-ahead";

// What one report of the reader page says.
struct TurnReport {
  std::string book;
  std::optional<int> shown;
  struct Ahead {
    int page = 0;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const Ahead&) const = default;
  };
  std::optional<Ahead> ahead;
  std::optional<Ahead> behind;
};

// The report in `payload`; none when it is no object or a field has the
// wrong type. An "ahead" or "behind" of no size, or past a sane page's
// size, is none.
std::optional<TurnReport> parse_turn_report(const nlohmann::json& payload);

// Whether the picture shown on a turn from page `from` goes on a report
// that the page's own paint shows page `shown`: it does unless that is
// still the page turned from (a report sent before the page heard the key).
bool picture_goes(std::optional<int> shown, int from);

// How a key press (its GDK key value and modifier state) turns a PDF in
// the reader: +1 forward by one page (Right, Page Down, space or n, alone),
// -1 back by one (Left, Page Up or p alone, space with Shift), 0 neither.
int turn_of_key(unsigned keyval, unsigned modifiers);

// The pixels of a kept picture's PNG, `width` x `height`, as an image
// surface to draw from; null when the bytes are no PNG or of another size.
// Safe on any thread.
cairo_surface_t* picture_surface(std::span<const std::uint8_t> png, int width, int height);

// Listens for the reader page's reports and the main window's keys; a
// second call does nothing.
void watch_pdf_turns(WebShell& shell);

// Takes a picture shown away and forgets the one made ready.
void drop_pdf_turn(const char* why);

}  // namespace bq::app::shell
