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

}  // namespace
}  // namespace bq::app::shell
