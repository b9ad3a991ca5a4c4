#include "app/reader/reader_pdf_drawings.h"

#include <gtest/gtest.h>

#include <vector>

namespace bq::app {
namespace {

const formats::pdf::PageImageBox kView{800, 600, 2};
const formats::pdf::PageImageBox kCover{160, 160, 1};

// A page asked for cancels the drawings still under way of pages the
// reader no longer keeps: farther than its reach, in the same file, at the
// same box.
TEST(ReaderPdfDrawings, APageAskedForCancelsTheDrawingsNoLongerKept) {
  struct Under {
    const char* file;
    int page;
    formats::pdf::PageImageBox box;
    bool cancelled;
  };
  const struct {
    const char* name;
    std::vector<Under> under_way;
    int asked;
  } cases[] = {
      {"a turn keeps the pages within reach",
       {{"a.pdf", 10, kView, false}, {"a.pdf", 11, kView, false}, {"a.pdf", 9, kView, false}},
       11},
      // The front end's window, centred on the page it loads, lets it go too.
      {"a turn leaves the page behind it",
       {{"a.pdf", 10, kView, false}, {"a.pdf", 11, kView, false}, {"a.pdf", 9, kView, true}},
       12},
      {"a jump cancels the pages left",
       {{"a.pdf", 10, kView, true}, {"a.pdf", 11, kView, true}, {"a.pdf", 48, kView, false}},
       50},
      {"another book is not this one's", {{"b.pdf", 10, kView, false}}, 50},
      {"a cover is drawn at a box of its own", {{"a.pdf", 0, kCover, false}}, 50},
  };
  for (const auto& c : cases) {
    ReaderPdfDrawings drawings;
    std::vector<ReaderPdfDrawings::Drawing> under_way;
    for (const Under& u : c.under_way) under_way.push_back(drawings.begin(u.file, u.page, u.box));
    const auto asked = drawings.begin("a.pdf", c.asked, kView);
    EXPECT_FALSE(asked.cancelled()) << c.name;
    for (std::size_t i = 0; i < under_way.size(); ++i) {
      EXPECT_EQ(under_way[i].cancelled(), c.under_way[i].cancelled) << c.name << ", drawing " << i;
      // What is cancelled is the flag the drawing's pause asks.
      EXPECT_EQ(under_way[i].bound().cancelled->load(), c.under_way[i].cancelled) << c.name;
    }
  }
}

}  // namespace
}  // namespace bq::app
