/*
 * Checks the text budget, the rendered card and the file name. The budget and name tests need no
 * fonts, while the card test renders real PNGs with the built front end's fonts, decodes them
 * again and compares their size with the reply. note_card supplies the sample content and decoded
 * turns a reply back into pixels.
 */
#include "core/services/thought_export/share_card.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "core/services/covers/cover_image.h"
#include "core/services/covers/cover_test_support.h"
#include "core/services/thought_export/export_image.h"
#include "core/utils/base64.h"

namespace bq::thought_export {
namespace {

// One note and one labelled excerpt, so that both allowances and the quote layout are used. The
// book has no cover path and no chapter, which exercises the layout without a picture and with an
// empty field.
ShareContent note_card(std::string text, std::string title = "A note") {
  ShareContent content;
  content.title = std::move(title);
  content.omitted_label = "Some text was left out";
  content.items.push_back({markdown_to_share_runs(text), "", "note"});
  content.items.push_back({plain_share_runs("满纸荒唐言，一把辛酸泪。都云作者痴，谁解其中味？"),
                           "红楼梦 · 第一回", "excerpt"});
  ShareBook book;
  book.uuid = "b";
  book.title = "红楼梦";
  book.author = "曹雪芹";
  content.book = book;
  return content;
}

// Decodes the reply and, when BQ_SHARE_CARD_OUT names a folder, keeps the
// picture there to be looked at.
covers::CoverImage decoded(const ShareImage& image, const std::string& name) {
  auto bytes = base64_decode(image.encoded, Base64SpareBits::kMustBeZero);
  EXPECT_TRUE(bytes);
  if (const char* out = std::getenv("BQ_SHARE_CARD_OUT")) {
    std::ofstream(std::string(out) + "/" + name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes->data()),
               static_cast<std::streamsize>(bytes->size()));
  }
  auto picture = covers::decode_cover_image(std::span<const uint8_t>(*bytes));
  EXPECT_TRUE(picture) << picture.error().display();
  return picture ? *picture : covers::CoverImage{};
}

TEST(ApplyShareTextBudget, CountsExcerptsApartFromTheRest) {
  ShareContent content;
  // With a budget of 100 the first note costs 90 + 16 = 106 and leaves nothing for "second". The
  // excerpt has its own 100 and just fits.
  content.items = {{plain_share_runs(std::string(90, 'a')), "", "note"},
                   {plain_share_runs("second"), "", "note"},
                   {plain_share_runs(std::string(100, 'e')), "", "excerpt"}};
  const ShareContent cut = apply_share_text_budget(content, 100);
  EXPECT_TRUE(cut.omitted);
  ASSERT_EQ(cut.items.size(), 2u);
  EXPECT_EQ(cut.items[0].runs, plain_share_runs(std::string(90, 'a')));
  EXPECT_EQ(cut.items[1].runs, plain_share_runs(std::string(100, 'e')));

  ShareContent styled;
  styled.items = {
      {{ShareRun{"bold part. ", true}, ShareRun{"plain tail that goes on"}}, "", "note"}};
  // The limit of 14 falls inside the second run, and the cut goes back to the end of the first
  // sentence. That leaves 10 bytes: the bold run loses its trailing space, the plain run vanishes
  // and an unstyled ellipsis follows.
  const ShareContent shortened = apply_share_text_budget(styled, 14);
  ASSERT_EQ(shortened.items.size(), 1u);
  EXPECT_EQ(shortened.items[0].runs,
            (std::vector<ShareRun>{ShareRun{"bold part.", true}, ShareRun{"…"}}));
}

TEST(ShareCard, ShortAndLongNotes) {
  const auto fonts = covers::test_support::built_font_assets();
  if (!fonts) GTEST_SKIP() << "the front end was not built";
  auto short_card =
      render_share_card_png(note_card("A *short* note with **bold** words."), std::nullopt, *fonts);
  ASSERT_TRUE(short_card) << short_card.error().display();
  EXPECT_EQ(short_card->width, 1080u);
  EXPECT_FALSE(short_card->omitted);
  EXPECT_LT(short_card->height, 1500u);
  EXPECT_EQ(short_card->filename.rfind("Brindlequay-image-A note-", 0), 0u);
  const auto short_picture = decoded(*short_card, "share-card-short.png");
  EXPECT_EQ(short_picture.width, 1080u);
  EXPECT_EQ(short_picture.height, short_card->height);

  // Some 60 clusters a round make about 24,000 in total, well over the first budget of 8192, so
  // text is left out before the height is even measured.
  std::string long_text;
  for (int i = 0; i < 400; ++i)
    long_text += "This sentence keeps the note going for a long while. 这句话让笔记更长。\n\n";
  auto long_card = render_share_card_png(note_card(long_text, ""), std::nullopt, *fonts);
  ASSERT_TRUE(long_card) << long_card.error().display();
  EXPECT_TRUE(long_card->omitted);
  EXPECT_LE(long_card->height, 8192u);
  // The lower bound shows that the search returns a nearly full card and not the tiny fallback for
  // budget 1.
  EXPECT_GT(long_card->height, 6000u);
  // The card's own title is empty here, so the name must come from the book.
  EXPECT_EQ(long_card->filename.rfind("Brindlequay-image-红楼梦-", 0), 0u);
  const auto long_picture = decoded(*long_card, "share-card-long.png");
  EXPECT_EQ(long_picture.width, 1080u);
  EXPECT_EQ(long_picture.height, long_card->height);
}

TEST(ShareImageFileName, SanitisesTheTitle) {
  const struct {
    std::optional<std::string> title;
    std::string prefix;
  } cases[] = {
      {std::nullopt, "Brindlequay-image-"},
      {" .. ", "Brindlequay-image-"},
      {"a/b", "Brindlequay-image-a_b-"},
  };
  for (const auto& c : cases) {
    const std::string name = share_image_file_name(c.title, "png");
    // After the prefix come 36 characters that differ from call to call, then the 4 of ".png". The
    // titles that are missing or hold just dots and spaces add nothing to the prefix.
    EXPECT_EQ(name.size(), c.prefix.size() + 36 + 4) << name;
    EXPECT_EQ(name.rfind(c.prefix, 0), 0u) << name;
  }
  // The same title twice must give two names, so that saved pictures do not overwrite one another.
  EXPECT_NE(share_image_file_name("x", "png"), share_image_file_name("x", "png"));
}

}  // namespace
}  // namespace bq::thought_export
