/*
 * Feeds made-up images, a signature followed by zero bytes, through the Base64 decoder and checks
 * the extension, the kept bytes and the exact error messages. The samples hold no real picture
 * data, so size and signature are tested here but not pixel decoding.
 */
#include "core/services/thought_export/export_image.h"

#include <gtest/gtest.h>

#include "core/utils/base64.h"

namespace bq::thought_export {
namespace {

std::string encode(std::string_view bytes) {
  return base64_encode(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

// Zero filling lets a test choose length and format independently.
std::string sized(std::string_view signature, size_t size) {
  std::string bytes(signature);
  bytes.resize(size, '\0');
  return bytes;
}

TEST(ExportImage, AcceptsTheFourFormatsAndKeepsTheBytes) {
  // The WEBP sample contains zero bytes, so its length is given; a plain literal would end at the
  // first one.
  const std::pair<std::string, std::string> cases[] = {
      {sized("\x89PNG\r\n\x1a\n", 64), "png"},
      {sized("\xff\xd8\xff\xe0", 64), "jpg"},
      {sized("GIF87a", 64), "gif"},
      {sized("GIF89a", 64), "gif"},
      {sized(std::string_view("RIFF\x10\0\0\0WEBPVP8 ", 16), 64), "webp"},
  };
  for (const auto& [bytes, extension] : cases) {
    auto image = decode_export_image(encode(bytes));
    ASSERT_TRUE(image) << extension << ": " << image.error().display();
    EXPECT_EQ(image->extension, extension);
    EXPECT_EQ(std::string(image->bytes.begin(), image->bytes.end()), bytes);
  }
}

TEST(ExportImage, Refusals) {
  const std::string largest = encode(sized("\x89PNG\r\n\x1a\n", kMaxExportImageBytes));
  // Ties the two limits together: 8,388,608 bytes fill 2,796,203 groups of four characters.
  ASSERT_EQ(largest.size(), kMaxExportImageBase64Chars);
  EXPECT_TRUE(decode_export_image(largest));
  // The image one byte over the limit encodes to the same 11,184,812 characters, so it passes the
  // text check and is caught after decoding. In the last row "p" sets spare bits that "o" leaves
  // zero.
  const std::pair<std::string, std::string> cases[] = {
      {encode(sized("\x89PNG\r\n\x1a\n", kMaxExportImageBytes + 1)),
       "image size exceeds export limit"},
      {"", "image size exceeds export limit"},
      {encode("Just some text, not an image.\n"), "unsupported image export format"},
      {encode(sized(std::string_view("RIFF\x10\0\0\0WAVE", 12), 64)),
       "unsupported image export format"},
      {"iVBO:w0KGgo=", "invalid base64 byte at offset 4"},
      {"data:image/png;base64,iVBORw0KGgo=", "invalid base64 length 34"},
      {"iVBORw0KGgo", "invalid base64 length 11"},
      {"iVBORw0KGgp=", "non-canonical base64 padding"},
  };
  for (const auto& [text, message] : cases) {
    auto image = decode_export_image(text);
    // Cut short because some inputs run to millions of characters.
    ASSERT_FALSE(image) << text.substr(0, 40);
    EXPECT_EQ(image.error().display(), message) << text.substr(0, 40);
  }
}

}  // namespace
}  // namespace bq::thought_export
