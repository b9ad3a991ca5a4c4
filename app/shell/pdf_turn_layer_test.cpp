#include "app/shell/pdf_turn_layer.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <nlohmann/json.hpp>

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

}  // namespace
}  // namespace bq::app::shell
