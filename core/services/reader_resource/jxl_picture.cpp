/*
 * Decodes a JPEG XL picture held in memory to RGBA pixels and encodes those as PNG. The decoder
 * drives the work: each call to JxlDecoderProcessInput stops at an event, and the loop answers it
 * by checking the size, choosing the colours, lending a pixel buffer or returning the result. The
 * size check comes at the header event, before the pixel buffer is allocated. The header and the
 * pixels live outside the loop because later events rely on what earlier ones stored.
 */
#include "core/services/reader_resource/jxl_picture.h"

#include <fmt/format.h>
#include <jxl/decode.h>

#include <memory>
#include <vector>

#include "core/utils/error_codes.h"
#include "formats/pdf/pdf_metadata.h"

namespace bq::reader_resource {
namespace {

// Lets unique_ptr destroy the decoder on each of the early returns.
struct DecoderFree {
  void operator()(JxlDecoder* decoder) const { JxlDecoderDestroy(decoder); }
};

Error unreadable(std::string_view what) {
  return Error(error_code::kJxlUnreadable,
               fmt::format("The JPEG XL picture could not be read: {}", what));
}

}  // namespace

bool looks_like_jxl(std::span<const std::uint8_t> bytes) {
  // Input too short to tell gives a third status, neither of the two accepted here, so empty bytes
  // count as not JPEG XL.
  const JxlSignature signature = JxlSignatureCheck(bytes.data(), bytes.size());
  return signature == JXL_SIG_CODESTREAM || signature == JXL_SIG_CONTAINER;
}

Result<std::string> jxl_as_png(std::span<const std::uint8_t> bytes, const JxlBounds& bounds) {
  if (!looks_like_jxl(bytes)) return fail(unreadable("not a JPEG XL file"));
  std::unique_ptr<JxlDecoder, DecoderFree> decoder(JxlDecoderCreate(nullptr));
  if (!decoder) return fail(unreadable("no decoder"));
  JxlDecoder* dec = decoder.get();
  if (JxlDecoderSubscribeEvents(dec, JXL_DEC_BASIC_INFO | JXL_DEC_COLOR_ENCODING |
                                         JXL_DEC_FULL_IMAGE) != JXL_DEC_SUCCESS)
    return fail(unreadable("no decoder"));
  // An orientation the file names is applied to the pixels.
  JxlDecoderSetKeepOrientation(dec, JXL_FALSE);
  // PNG carries straight alpha.
  JxlDecoderSetUnpremultiplyAlpha(dec, JXL_TRUE);
  if (JxlDecoderSetInput(dec, bytes.data(), bytes.size()) != JXL_DEC_SUCCESS)
    return fail(unreadable("no input"));
  // Tells the decoder that the span is the whole file, so it does not expect a later call to
  // supply more bytes.
  JxlDecoderCloseInput(dec);

  // Four 8-bit channels with an alignment of 0, so rows follow each other without padding; the
  // size check at the buffer event depends on that.
  const JxlPixelFormat format{4, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
  JxlBasicInfo info{};
  std::vector<std::uint8_t> rgba;
  for (;;) {
    const JxlDecoderStatus status = JxlDecoderProcessInput(dec);
    switch (status) {
      case JXL_DEC_BASIC_INFO: {
        if (JxlDecoderGetBasicInfo(dec, &info) != JXL_DEC_SUCCESS)
          return fail(unreadable("no header"));
        // Widened to 64 bits before multiplying: 32768 by 32768 pixels at 4 bytes each is
        // 4294967296, one more than 32 bits can hold. By default 8192 by 4096 pixels (134217728
        // bytes) just passes.
        const std::uint64_t pixels = std::uint64_t{info.xsize} * info.ysize;
        if (info.xsize == 0 || info.ysize == 0 || info.xsize > bounds.max_side ||
            info.ysize > bounds.max_side || pixels * 4 > bounds.max_pixel_bytes)
          return fail(Error(error_code::kJxlTooLarge,
                            fmt::format("The JPEG XL picture is too large to show: {}x{} pixels",
                                        info.xsize, info.ysize)));
        break;
      }
      case JXL_DEC_COLOR_ENCODING: {
        // Pictures coded in the format's own colour space are given in sRGB,
        // as the web view takes untagged pictures to be.
        JxlColorEncoding srgb{};
        srgb.color_space = JXL_COLOR_SPACE_RGB;
        srgb.white_point = JXL_WHITE_POINT_D65;
        srgb.primaries = JXL_PRIMARIES_SRGB;
        srgb.transfer_function = JXL_TRANSFER_FUNCTION_SRGB;
        srgb.rendering_intent = JXL_RENDERING_INTENT_PERCEPTUAL;
        JxlDecoderSetPreferredColorProfile(dec, &srgb);
        break;
      }
      case JXL_DEC_NEED_IMAGE_OUT_BUFFER: {
        std::size_t size = 0;
        if (JxlDecoderImageOutBufferSize(dec, &format, &size) != JXL_DEC_SUCCESS ||
            size != std::size_t{info.xsize} * info.ysize * 4)
          return fail(unreadable("no pixel buffer"));
        rgba.resize(size);
        // The decoder writes through this pointer during later calls, so rgba must not be resized
        // or moved before JXL_DEC_FULL_IMAGE.
        if (JxlDecoderSetImageOutBuffer(dec, &format, rgba.data(), rgba.size()) != JXL_DEC_SUCCESS)
          return fail(unreadable("no pixel buffer"));
        break;
      }
      case JXL_DEC_FULL_IMAGE: {
        // The first frame is the picture; an animation's others are not
        // decoded.
        auto png = formats::pdf::encode_rgba_png(rgba, static_cast<int>(info.xsize),
                                        static_cast<int>(info.ysize), formats::pdf::PngSpeed::kFast);
        if (!png) return fail(png.error().context("The JPEG XL picture could not be written as PNG"));
        return std::string(png->begin(), png->end());
      }
      // A complete frame returns above, so the end of the stream is reached here only when no
      // frame came out.
      case JXL_DEC_SUCCESS:
        return fail(unreadable("no picture in the file"));
      case JXL_DEC_NEED_MORE_INPUT:
        return fail(unreadable("the file is cut short"));
      case JXL_DEC_ERROR:
      default:
        return fail(unreadable("the file is damaged"));
    }
  }
}

}  // namespace bq::reader_resource
