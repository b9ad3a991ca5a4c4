// A tooltip the pointer's press has answered does not come back over what
// the press opened.
#pragma once

#include <gtk/gtk.h>

namespace bq::app::shell {

// From a press of the pointer in `view` (a web view, which shows the title
// of the element under the pointer as its tooltip), the view shows no
// tooltip until the pointer has been over something without one or has
// left the view. The page learns of the pointer's arrival on a button only
// after the window has seen it, so a click made at once (or while the page
// is busy) reached the window before the page's tooltip for that button:
// the tooltip then came half a second later, over the menu or dialog the
// click had opened, and stayed there until the pointer moved.
void hold_tooltip_after_press(GtkWidget* view);

}  // namespace bq::app::shell
