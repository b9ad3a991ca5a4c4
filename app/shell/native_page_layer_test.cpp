#include "app/shell/native_page_layer.h"

#include <gtest/gtest.h>

namespace bq::app::shell {
namespace {

// Where the reader page lays out the image of a page: centred in the view at
// its pixels' size, its corner on a device pixel.
TEST(NativePageLayer, StandsWhereTheReaderPageLaysThePageOut) {
  struct Case {
    int pw, ph, vw, vh, scale;
    PageLayerPlace expected;
  };
  const Case cases[] = {
      // A portrait page fitted to the height, an even margin on each side.
      {566, 800, 1280, 800, 1, {357, 0, 566, 800}},
      // An odd margin: the half pixel goes to the right, as the web view
      // rounds the corner.
      {565, 800, 1280, 800, 1, {358, 0, 565, 800}},
      // A landscape page fitted to the width.
      {1280, 905, 1280, 1000, 1, {0, 48, 1280, 905}},
      {1280, 904, 1280, 1001, 1, {0, 49, 1280, 904}},
      // Twice the pixels on a doubled screen stand at the same place; an odd
      // pixel count leaves the corner on a device pixel.
      {1132, 1600, 1280, 800, 2, {357, 0, 566, 800}},
      {1131, 1600, 1280, 800, 2, {357.5, 0, 565.5, 800}},
      // No scale is taken as one.
      {100, 100, 300, 300, 0, {100, 100, 100, 100}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(page_layer_place(c.pw, c.ph, c.vw, c.vh, c.scale), c.expected)
        << c.pw << "x" << c.ph << " in " << c.vw << "x" << c.vh << " at " << c.scale;
  }
}

// The page a saved place opens the reader at, read as the reader page reads
// it: the native page shows that page, or none where it names none.
TEST(NativePageLayer, OpensAtThePageTheSavedPlaceNames) {
  struct Case {
    std::optional<std::string> location;
    std::optional<double> fraction;
    std::optional<int> page;
  };
  const Case cases[] = {
      // Never read, or read at the very start: the first page.
      {std::nullopt, std::nullopt, 0},
      {std::nullopt, 0.0, 0},
      {"", std::nullopt, 0},
      // A page's reference, and the renderer's place of a page.
      {"pdf-page:0", std::nullopt, 0},
      {"pdf-page:41", 0.2, 41},
      {"epubcfi(/6/2)", std::nullopt, 0},
      {"epubcfi(/6/8!/4/2/1:0)", 0.1, 3},
      {"epubcfi(/6/24)", std::nullopt, 11},
      // Places that name no page: nothing is drawn.
      {std::nullopt, 0.5, std::nullopt},
      {"", 0.5, std::nullopt},
      {"pdf-page:", std::nullopt, std::nullopt},
      {"pdf-page:4x", std::nullopt, std::nullopt},
      {"pdf-page:-1", std::nullopt, std::nullopt},
      {"pdf-page:99999999999999999999", std::nullopt, std::nullopt},
      {"epubcfi(/6/7)", std::nullopt, std::nullopt},
      {"epubcfi(/6/0)", std::nullopt, std::nullopt},
      {"epubcfi(/4/2)", std::nullopt, std::nullopt},
      {"chapter-3.xhtml", 0.3, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(saved_place_page(c.location, c.fraction), c.page)
        << c.location.value_or("(none)") << " " << c.fraction.value_or(-1);
  }
}

}  // namespace
}  // namespace bq::app::shell
