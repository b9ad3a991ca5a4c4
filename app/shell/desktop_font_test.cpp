#include "app/shell/desktop_font.h"

#include <gtest/gtest.h>

namespace bq::app::shell {
namespace {

TEST(DesktopFont, NamesTheFamiliesOfGtksFontName) {
  struct Case {
    const char* gtk_font_name;
    const char* style_sheet;
  };
  const Case cases[] = {
      {"Cantarell 11", ":root { --desktop-font-family: \"Cantarell\"; }"},
      {"Sans 10", ":root { --desktop-font-family: \"Sans\"; }"},
      {"DejaVu Sans Bold Italic 9", ":root { --desktop-font-family: \"DejaVu Sans\"; }"},
      {"Noto Sans, Noto Sans CJK SC 10",
       ":root { --desktop-font-family: \"Noto Sans\", \"Noto Sans CJK SC\"; }"},
      // A name that would close the string or the rule stays inside it.
      {"Evil\"; } body { color: red 10", ":root { --desktop-font-family: \"Evil\\\"; } body { color: red\"; }"},
      {"Back\\slash 10", ":root { --desktop-font-family: \"Back\\\\slash\"; }"},
      // No family: the pages keep their own list.
      {"", ""},
      {"12", ""},
      {" , 10", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(desktop_font_style_sheet(c.gtk_font_name), c.style_sheet) << c.gtk_font_name;
  }
}

}  // namespace
}  // namespace bq::app::shell
