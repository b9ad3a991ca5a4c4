#include "app/shell/pdf_turn_layer.h"

#include <cairo.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <vector>

#include "formats/pdf/pdf_page_image.h"

namespace bq::app::shell {
namespace {

TEST(PdfTurnLayer, ReadsTheReaderPagesReports) {
  using Ahead = TurnReport::Ahead;
  struct Case {
    const char* payload;
    bool read;
    std::optional<int> shown;
    std::optional<Ahead> ahead;
    std::optional<Ahead> behind = std::nullopt;
  };
  const Case cases[] = {
      {R"({"book":"b","shown":3,"ahead":{"page":4,"x":10,"y":0,"width":600,"height":800}})", true,
       3, Ahead{4, 10, 0, 600, 800}},
      {R"({"book":"b","shown":null,"ahead":null})", true, std::nullopt, std::nullopt},
      // The page a backward key turns to, beside the one ahead or alone.
      {R"({"book":"b","shown":3,"ahead":{"page":4,"x":10,"y":0,"width":600,"height":800},)"
       R"("behind":{"page":2,"x":10,"y":0,"width":600,"height":800}})",
       true, 3, Ahead{4, 10, 0, 600, 800}, Ahead{2, 10, 0, 600, 800}},
      {R"({"book":"b","shown":0,"ahead":null,"behind":{"page":0,"x":0,"y":5,"width":60,"height":80}})",
       true, 0, std::nullopt, Ahead{0, 0, 5, 60, 80}},
      {R"({"book":"b","shown":1,"behind":{"page":-1,"x":0,"y":0,"width":600,"height":800}})", true,
       1, std::nullopt},
      {R"({"book":"b","shown":1,"behind":{"page":0,"x":0,"y":0,"width":600,"height":0}})", true, 1,
       std::nullopt},
      {R"({"book":"b","shown":5})", true, 5, std::nullopt},
      // A picture of no size, out of the view or past any page's size is
      // none; the report still says what is shown.
      {R"({"book":"b","shown":1,"ahead":{"page":2,"x":0,"y":0,"width":0,"height":800}})", true, 1,
       std::nullopt},
      {R"({"book":"b","shown":1,"ahead":{"page":2,"x":-1,"y":0,"width":600,"height":800}})", true,
       1, std::nullopt},
      {R"({"book":"b","shown":1,"ahead":{"page":2,"x":0,"y":0,"width":600,"height":99999}})", true,
       1, std::nullopt},
      // Wrong types or missing fields: no report.
      {R"({"book":"b","shown":"3"})", false, std::nullopt, std::nullopt},
      {R"({"shown":3})", false, std::nullopt, std::nullopt},
      {R"({"book":"b","ahead":{"page":2,"x":0,"y":0,"width":600}})", false, std::nullopt,
       std::nullopt},
      {R"({"book":"b","ahead":{"page":2.5,"x":0,"y":0,"width":600,"height":800}})", false,
       std::nullopt, std::nullopt},
      {R"({"book":"b","ahead":[1]})", false, std::nullopt, std::nullopt},
      {R"({"book":"b","behind":{"page":"1","x":0,"y":0,"width":600,"height":800}})", false,
       std::nullopt, std::nullopt},
      {R"({"book":"b","behind":7})", false, std::nullopt, std::nullopt},
      {R"(null)", false, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload);
    const auto report = parse_turn_report(nlohmann::json::parse(c.payload));
    ASSERT_EQ(report.has_value(), c.read);
    if (!report) continue;
    EXPECT_EQ(report->book, "b");
    EXPECT_EQ(report->shown, c.shown);
    EXPECT_EQ(report->ahead, c.ahead);
    EXPECT_EQ(report->behind, c.behind);
  }
}

TEST(PdfTurnLayer, ThePictureGoesOnceThePageShowsAnotherThanThePageTurnedFrom) {
  struct Case {
    std::optional<int> shown;
    int from;
    bool goes;
  };
  const Case cases[] = {
      // The page turned to, forward or back, painted by the page itself.
      {5, 4, true},
      {3, 4, true},
      // Still the page turned from: told before the page heard the key.
      {4, 4, false},
      // Somewhere else altogether (a jump, another book's page).
      {9, 4, true},
      {0, 4, true},
      // A turn under way says nothing shown.
      {std::nullopt, 4, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(picture_goes(c.shown, c.from), c.goes) << c.shown.value_or(-1) << " " << c.from;
  }
}

TEST(PdfTurnLayer, OnlyThePlainTurnKeysShowAPicture) {
  struct Case {
    unsigned keyval;
    unsigned modifiers;
    int turn;
  };
  const Case cases[] = {
      {GDK_KEY_Right, 0, 1},
      {GDK_KEY_Page_Down, 0, 1},
      {GDK_KEY_space, 0, 1},
      {GDK_KEY_n, 0, 1},
      {GDK_KEY_Left, 0, -1},
      {GDK_KEY_Page_Up, 0, -1},
      {GDK_KEY_p, 0, -1},
      // Space with Shift turns back.
      {GDK_KEY_space, GDK_SHIFT_MASK, -1},
      // With a modifier a key selects, zooms or is a shortcut.
      {GDK_KEY_Right, GDK_SHIFT_MASK, 0},
      {GDK_KEY_Left, GDK_SHIFT_MASK, 0},
      {GDK_KEY_space, GDK_SHIFT_MASK | GDK_CONTROL_MASK, 0},
      {GDK_KEY_Right, GDK_CONTROL_MASK, 0},
      {GDK_KEY_Right, GDK_MOD1_MASK, 0},
      {GDK_KEY_Left, GDK_MOD1_MASK, 0},
      // Num Lock alone changes nothing.
      {GDK_KEY_Right, GDK_MOD2_MASK, 1},
      {GDK_KEY_Left, GDK_MOD2_MASK, -1},
      // Keys that go elsewhere or scroll.
      {GDK_KEY_Down, 0, 0},
      {GDK_KEY_Up, 0, 0},
      {GDK_KEY_End, 0, 0},
      {GDK_KEY_Home, 0, 0},
      {GDK_KEY_N, GDK_SHIFT_MASK, 0},
      {GDK_KEY_P, GDK_SHIFT_MASK, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(turn_of_key(c.keyval, c.modifiers), c.turn) << c.keyval << " " << c.modifiers;
  }
}

// A kept picture is its page's PNG as the reader page reads it: the window's
// surface made from it has the page's pixels, for a page of text (written
// as grey) and a page in colour alike; bytes of another size or no PNG give
// no picture rather than a wrong one.
TEST(PdfTurnLayer, ReadsTheKeptPicturesPixels) {
  constexpr int kWidth = 5;
  constexpr int kHeight = 3;
  const auto page = [](bool colour) {
    std::vector<std::uint8_t> bgra;
    for (int i = 0; i < kWidth * kHeight; ++i) {
      const auto v = static_cast<std::uint8_t>(i * 17);
      const std::uint8_t b = v, g = colour ? static_cast<std::uint8_t>(255 - v) : v,
                         r = colour ? static_cast<std::uint8_t>(v / 2) : v;
      bgra.insert(bgra.end(), {b, g, r, 255});
    }
    return bgra;
  };
  for (bool colour : {false, true}) {
    SCOPED_TRACE(colour ? "colour" : "grey");
    const auto bgra = page(colour);
    const auto png = formats::pdf::encode_page_png(bgra, kWidth, kHeight);
    ASSERT_TRUE(png.has_value());
    cairo_surface_t* image = picture_surface(*png, kWidth, kHeight);
    ASSERT_NE(image, nullptr);
    const unsigned char* data = cairo_image_surface_get_data(image);
    const int stride = cairo_image_surface_get_stride(image);
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        const auto pixel = *reinterpret_cast<const std::uint32_t*>(data + y * stride + x * 4);
        const std::size_t at = static_cast<std::size_t>(y * kWidth + x) * 4;
        EXPECT_EQ(pixel & 0xffffff,
                  static_cast<std::uint32_t>(bgra[at + 2] << 16 | bgra[at + 1] << 8 | bgra[at]))
            << x << "," << y;
      }
    }
    cairo_surface_destroy(image);
    EXPECT_EQ(picture_surface(*png, kWidth + 1, kHeight), nullptr);
    EXPECT_EQ(picture_surface(*png, kWidth, kHeight - 1), nullptr);
    const std::vector<std::uint8_t> cut(png->begin(), png->begin() + png->size() / 2);
    EXPECT_EQ(picture_surface(cut, kWidth, kHeight), nullptr);
  }
  EXPECT_EQ(picture_surface(std::vector<std::uint8_t>(64, 7), kWidth, kHeight), nullptr);
  EXPECT_EQ(picture_surface({}, kWidth, kHeight), nullptr);
}

}  // namespace
}  // namespace bq::app::shell
