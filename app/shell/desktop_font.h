// The desktop's interface font, given to the program's pages.
#pragma once

#include <string>
#include <string_view>

namespace bq::app::shell {

// The style sheet that names the desktop's interface font for the pages, as
// the custom property --desktop-font-family on :root, from a GTK font name
// ("Cantarell 11", "Noto Sans, Noto Sans CJK SC Bold 10"): its families,
// each a quoted CSS string. Empty when the name holds no family.
//
// The pages' interface text is set in var(--desktop-font-family, system-ui)
// followed by a few common families. For every family of a list that is not
// installed, and for each size and weight the page uses, the web engine asks
// fontconfig for a match and refuses the substitute it gets, before it
// reaches one that is there: on a machine without those families that cost
// the library page about 150 ms of the web process's start. Naming the font
// GTK draws the windows with first ends the search at the first family,
// which is what system-ui means on the desktop.
std::string desktop_font_style_sheet(std::string_view gtk_font_name);

}  // namespace bq::app::shell
