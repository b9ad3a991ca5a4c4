/*
 * Decodes PNG, JPEG, WebP and GIF bytes into one 8-bit RGBA pixel buffer, scales, crops, turns and
 * blends such buffers, and encodes them as PNG or JPEG. decode_cover_image picks the decoder from
 * the leading bytes, and each decoder checks the picture's size against the limits before it
 * allocates the pixels. Both resizers work out weights for each axis and hand them to one shared
 * two-step filter. The JPEG code and the PNG writer leave a library error by longjmp, so what they
 * change after setjmp lives on the heap. Decoding only records the EXIF orientation;
 * apply_orientation turns the pixels later.
 */
#include "core/services/covers/cover_image.h"

#include <fmt/format.h>
#include <gif_lib.h>
#include <jpeglib.h>
#include <libexif/exif-data.h>
#include <png.h>
#include <webp/decode.h>
#include <webp/demux.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>

namespace bq::covers {

namespace {

// Call this only after within_limits has said no: the last return blames the memory limit simply
// because neither side was too long. A picture that is both too wide and too high is reported by
// its width.
tl::unexpected<Error> limit_error(uint32_t width, uint32_t height, const ImageLimits& limits) {
  if (width > limits.max_width) {
    return fail(
        fmt::format("image width {} exceeds the limit of {} pixels", width, limits.max_width));
  }
  if (height > limits.max_height) {
    return fail(
        fmt::format("image height {} exceeds the limit of {} pixels", height, limits.max_height));
  }
  return fail(fmt::format("decoding a {}x{} image needs more than {} bytes", width, height,
                          limits.max_bytes));
}

// Whether a picture of this size may be decoded: both sides within their
// limits and its 8-bit RGBA pixels within the memory limit.
bool within_limits(uint32_t width, uint32_t height, const ImageLimits& limits) {
  // An empty picture passes here because it breaks no limit; decode_gif refuses it afterwards with
  // its own message.
  if (width == 0 || height == 0) return true;
  if (width > limits.max_width || height > limits.max_height) return false;
  // The product is taken in 64 bits: 40000 x 40000 x 4 is 6,400,000,000, more than 32 bits can
  // hold.
  return uint64_t(width) * height * 4 <= limits.max_bytes;
}

// ---------------------------------------------------------------- PNG

Result<CoverImage> decode_png(std::span<const uint8_t> bytes, const ImageLimits& limits) {
  // This is libpng's simplified interface: the begin call reads only the header into `image`, so
  // the size can be checked before the finish call decodes any pixels.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
    std::string message = image.message;
    png_image_free(&image);
    return fail("PNG: " + message);
  }
  if (!within_limits(image.width, image.height, limits)) {
    png_image_free(&image);
    return limit_error(image.width, image.height, limits);
  }
  CoverImage out;
  out.format = ImageFormat::kPng;
  out.width = image.width;
  out.height = image.height;
  // These three read what the file itself holds, so they must come before image.format is
  // overwritten with the layout wanted for the output. A 16-bit file is recorded as 16 here
  // although its pixels arrive as 8-bit.
  out.has_alpha = (image.format & PNG_FORMAT_FLAG_ALPHA) != 0;
  out.grey = (image.format & PNG_FORMAT_FLAG_COLOR) == 0;
  out.bits = (image.format & PNG_FORMAT_FLAG_LINEAR) ? 16 : 8;
  image.format = PNG_FORMAT_RGBA;
  // PNG_IMAGE_SIZE works from image.format, so the buffer is sized only after RGBA is set: a 2 x 3
  // picture takes 24 bytes.
  out.rgba.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) {
    std::string message = image.message;
    png_image_free(&image);
    return fail("PNG: " + message);
  }
  return out;
}

// Passed instead of null, for which libpng installs its default flush; that one treats the io
// pointer as a FILE*, and here it is a PngWriter.
void png_flush_nothing(png_structp) {}

// A fixed array, so that keeping the message allocates nothing on the way to the jump; a longer
// message is cut to 255 characters.
struct PngErrorText {
  char text[256] = {0};
};

struct PngWriter {
  std::string out;
  std::vector<uint8_t> row;
  PngErrorText error;
};

void png_write_to_string(png_structp png, png_bytep data, png_size_t length) {
  auto* writer = static_cast<PngWriter*>(png_get_io_ptr(png));
  writer->out.append(reinterpret_cast<const char*>(data), length);
}

// libpng requires that an error handler does not return. The message is saved first, then the jump
// lands in the setjmp branch of encode_cover_png, which turns the text into an Error.
void png_error_to_text(png_structp png, png_const_charp message) {
  auto* error = static_cast<PngErrorText*>(png_get_error_ptr(png));
  std::snprintf(error->text, sizeof(error->text), "%s", message);
  png_longjmp(png, 1);
}

// Given a null handler, libpng would print its warnings to stderr.
void png_warning_ignored(png_structp, png_const_charp) {}

// ---------------------------------------------------------------- JPEG

struct JpegError {
  // Must stay the first member: libjpeg hands the callbacks a pointer to this manager, and they
  // cast it back to the whole JpegError.
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  char text[JMSG_LENGTH_MAX] = {0};
};

// Replaces libjpeg's default handler, which ends the process. The text is formatted before the
// jump, while the message code and its parameters are still in the manager; the setjmp branch of
// the encoder or decoder then reads it.
void jpeg_error_exit(j_common_ptr info) {
  auto* error = reinterpret_cast<JpegError*>(info->err);
  (*info->err->format_message)(info, error->text);
  std::longjmp(error->jump, 1);
}

// Drops warnings and trace messages. Damage that libjpeg can decode past therefore still gives a
// picture, not an error.
void jpeg_quiet(j_common_ptr, int) {}

// Each scan is a pass over the whole picture, and a scan may be repeated (a
// warning only): a few hundred kilobytes of scans kept a large picture
// decoding for minutes. Real files have a dozen or so.
constexpr int kMaxJpegScans = 500;

// libjpeg calls this as its progress monitor while it works through the file, which makes it a
// place to stop a long decode. Scan 500 is still let through; reaching scan 501 jumps out like any
// other JPEG error.
void jpeg_count_scans(j_common_ptr info) {
  if (!info->is_decompressor) return;
  if (reinterpret_cast<j_decompress_ptr>(info)->input_scan_number <= kMaxJpegScans) return;
  auto* error = reinterpret_cast<JpegError*>(info->err);
  std::snprintf(error->text, sizeof(error->text), "more than %d scans", kMaxJpegScans);
  std::longjmp(error->jump, 1);
}

int exif_orientation(const uint8_t* data, unsigned int length) {
  // APP1 segments also carry other data, such as XMP, so the six-byte prefix is tested first.
  // Whatever cannot be read as an orientation gives 1, meaning the pixels are already upright.
  if (length < 6 || std::memcmp(data, "Exif\0\0", 6) != 0) return 1;
  ExifData* exif = exif_data_new_from_data(data, length);
  if (!exif) return 1;
  int orientation = 1;
  if (ExifEntry* entry = exif_data_get_entry(exif, EXIF_TAG_ORIENTATION)) {
    // exif_get_short reads two bytes in the byte order the EXIF block declares, so the entry's
    // type and size are checked first. The entry belongs to `exif`, which is why the value is
    // taken out before the unref below.
    if (entry->format == EXIF_FORMAT_SHORT && entry->size >= 2) {
      const int value = exif_get_short(entry->data, exif_data_get_byte_order(exif));
      if (value >= 1 && value <= 8) orientation = value;
    }
  }
  exif_data_unref(exif);
  return orientation;
}

// Everything the decoder touches after setjmp lives here, so that a jump
// back leaves no half-built local behind.
struct JpegDecode {
  jpeg_decompress_struct info{};
  JpegError error;
  jpeg_progress_mgr progress{};
  CoverImage image;
  std::vector<uint8_t> row;
  // Set only once jpeg_create_decompress has returned, so that the destructor never destroys a
  // struct that was not set up.
  bool created = false;
  ~JpegDecode() {
    if (created) jpeg_destroy_decompress(&info);
  }
};

Result<CoverImage> decode_jpeg(std::span<const uint8_t> bytes, const DecodeOptions& options) {
  auto state = std::make_unique<JpegDecode>();
  JpegDecode* const s = state.get();
  // The error manager has to be in place before jpeg_create_decompress, which can itself report an
  // error.
  s->info.err = jpeg_std_error(&s->error.manager);
  s->error.manager.error_exit = jpeg_error_exit;
  s->error.manager.emit_message = jpeg_quiet;
  // Errors raised by the libjpeg calls below come back here. `s` is set before setjmp and never
  // changed, so it is still valid after the jump, and returning lets `state` release the decoder.
  if (setjmp(s->error.jump)) return fail(fmt::format("JPEG: {}", s->error.text));
  jpeg_create_decompress(&s->info);
  s->created = true;
  // This limits libjpeg's own working memory, such as the coefficients kept for a progressive
  // file; the RGBA buffer is bounded separately by within_limits. This setting and the progress
  // monitor come after the create call because that call clears the struct.
  s->info.mem->max_memory_to_use = static_cast<long>(options.limits.max_bytes);
  s->progress.progress_monitor = jpeg_count_scans;
  s->info.progress = &s->progress;
  jpeg_mem_src(&s->info, bytes.data(), static_cast<unsigned long>(bytes.size()));
  // Has to come before jpeg_read_header, since markers passed while the header is read are kept
  // only if they were asked for. The limit of 0xFFFF is large enough for a whole segment.
  jpeg_save_markers(&s->info, JPEG_APP0 + 1, 0xFFFF);
  jpeg_read_header(&s->info, TRUE);
  const uint32_t width = s->info.image_width;
  const uint32_t height = s->info.image_height;
  if (!within_limits(width, height, options.limits)) {
    return limit_error(width, height, options.limits);
  }
  s->image.format = ImageFormat::kJpeg;
  s->image.grey = s->info.jpeg_color_space == JCS_GRAYSCALE;
  for (jpeg_saved_marker_ptr m = s->info.marker_list; m; m = m->next) {
    if (m->marker == JPEG_APP0 + 1) {
      const int o = exif_orientation(m->data, m->data_length);
      // A file may have several APP1 segments, and those without a usable orientation give 1. The
      // search goes on past them and stops at the first other value.
      if (o != 1) {
        s->image.orientation = o;
        break;
      }
    }
  }
  const bool cmyk = s->info.jpeg_color_space == JCS_CMYK || s->info.jpeg_color_space == JCS_YCCK;
  s->image.cmyk = cmyk;
  // Lets libjpeg shrink while it decodes, which saves time and memory, by the largest divisor that
  // keeps the long edge at or above the minimum. For a long edge of 4000 and a minimum of 900, 8
  // gives 500 and is refused, while 4 gives 1000 and is taken. If even 2 is too much, the picture
  // is decoded at full size.
  if (options.min_long_edge > 0) {
    const uint32_t long_edge = std::max(width, height);
    for (unsigned denom : {8u, 4u, 2u}) {
      if (long_edge / denom >= options.min_long_edge) {
        s->info.scale_num = 1;
        s->info.scale_denom = denom;
        break;
      }
    }
  }
  // libjpeg turns YCCK into CMYK but has no conversion from CMYK to RGB, so both kinds come out as
  // CMYK and the row loop does the rest.
  s->info.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
  jpeg_start_decompress(&s->info);
  // The output size is known only after jpeg_start_decompress and includes the scaling: 4000 x
  // 3000 at a quarter gives 1000 x 750. The buffer must follow it, not the size in the header.
  s->image.width = s->info.output_width;
  s->image.height = s->info.output_height;
  s->image.rgba.resize(size_t(s->image.width) * s->image.height * 4);
  if (cmyk) s->row.resize(size_t(s->image.width) * 4);
  while (s->info.output_scanline < s->info.output_height) {
    // Taken before the read, because jpeg_read_scanlines advances output_scanline.
    uint8_t* target = s->image.pixel(0, s->info.output_scanline);
    JSAMPROW rows[1] = {cmyk ? s->row.data() : target};
    jpeg_read_scanlines(&s->info, rows, 1);
    if (cmyk) {
      // Adobe writes CMYK inverted: each value is already 255 - ink.
      for (uint32_t x = 0; x < s->image.width; ++x) {
        const uint8_t* p = s->row.data() + x * 4;
        // The stored values measure light, not ink, so colour times black is the RGB channel: 200
        // with a black value of 128 gives 25600 / 255 = 100. Two values of 255 give 255, so the
        // result always fits a byte.
        target[x * 4 + 0] = uint8_t(p[0] * p[3] / 255);
        target[x * 4 + 1] = uint8_t(p[1] * p[3] / 255);
        target[x * 4 + 2] = uint8_t(p[2] * p[3] / 255);
        target[x * 4 + 3] = 255;
      }
    }
  }
  jpeg_finish_decompress(&s->info);
  // The image is a member of the heap state, not a local, so without the explicit move its pixels
  // would be copied.
  return std::move(s->image);
}

struct JpegEncode {
  jpeg_compress_struct info{};
  JpegError error;
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  bool created = false;
  ~JpegEncode() {
    if (created) jpeg_destroy_compress(&info);
    std::free(buffer);
  }
};

// ---------------------------------------------------------------- WebP

Result<CoverImage> decode_webp(std::span<const uint8_t> bytes, const ImageLimits& limits) {
  // WebPGetFeatures reads only the headers, so the size check below happens before any pixel is
  // decoded.
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(bytes.data(), bytes.size(), &features) != VP8_STATUS_OK) {
    return fail("WebP: invalid or unsupported data");
  }
  // The size of the picture, or of an animation's canvas, which the
  // animation decoder allocates twice as it opens.
  const auto width = static_cast<uint32_t>(features.width);
  const auto height = static_cast<uint32_t>(features.height);
  if (!within_limits(width, height, limits)) return limit_error(width, height, limits);
  CoverImage out;
  out.format = ImageFormat::kWebp;
  out.has_alpha = features.has_alpha != 0;
  if (!features.has_animation) {
    out.width = width;
    out.height = height;
    out.rgba.resize(size_t(width) * height * 4);
    if (!WebPDecodeRGBAInto(bytes.data(), bytes.size(), out.rgba.data(), out.rgba.size(),
                            static_cast<int>(width * 4))) {
      return fail("WebP: decoding failed");
    }
    return out;
  }
  // For an animation only the first frame is taken. The animation decoder returns the full canvas
  // with the frame already drawn on it, so a frame smaller than the canvas needs no placing here.
  WebPAnimDecoderOptions decoder_options;
  if (!WebPAnimDecoderOptionsInit(&decoder_options)) return fail("WebP: decoder unavailable");
  decoder_options.color_mode = MODE_RGBA;
  decoder_options.use_threads = 0;
  // The decoder refers to these bytes without copying them, so `bytes` has to stay alive as long
  // as `decoder` does.
  const WebPData data{bytes.data(), bytes.size()};
  std::unique_ptr<WebPAnimDecoder, void (*)(WebPAnimDecoder*)> decoder(
      WebPAnimDecoderNew(&data, &decoder_options), WebPAnimDecoderDelete);
  if (!decoder) return fail("WebP: invalid animation");
  WebPAnimInfo info;
  if (!WebPAnimDecoderGetInfo(decoder.get(), &info)) return fail("WebP: invalid animation");
  if (!within_limits(info.canvas_width, info.canvas_height, limits)) {
    return limit_error(info.canvas_width, info.canvas_height, limits);
  }
  uint8_t* frame = nullptr;
  int timestamp = 0;
  if (!WebPAnimDecoderGetNext(decoder.get(), &frame, &timestamp)) {
    return fail("WebP: decoding failed");
  }
  out.width = info.canvas_width;
  out.height = info.canvas_height;
  // Set whatever the header said, as the frame may leave parts of the canvas uncovered. It costs
  // an opaque picture nothing in PNG output, because encode_cover_png looks at the pixels as well.
  out.has_alpha = true;
  // `frame` points into the decoder's own memory, so the pixels are copied out before the decoder
  // is deleted on return.
  out.rgba.assign(frame, frame + size_t(out.width) * out.height * 4);
  return out;
}

// ---------------------------------------------------------------- GIF

struct GifSource {
  std::span<const uint8_t> bytes;
  // Never passes bytes.size(), because gif_read advances it by no more than what is left; the
  // subtraction there relies on this.
  size_t offset = 0;
};

// Stands in for reading a file. Near the end it returns fewer bytes than asked, 10 for a request
// of 16 when 10 are left, and giflib takes the short count as a read error.
int gif_read(GifFileType* gif, GifByteType* buffer, int length) {
  auto* source = static_cast<GifSource*>(gif->UserData);
  const size_t left = source->bytes.size() - source->offset;
  const size_t n = std::min(left, static_cast<size_t>(std::max(length, 0)));
  std::memcpy(buffer, source->bytes.data() + source->offset, n);
  source->offset += n;
  return static_cast<int>(n);
}

std::string gif_error_text(int code) {
  // GifErrorString returns null for a code it does not know, hence the general text.
  const char* text = GifErrorString(code);
  return fmt::format("GIF: {}", text ? text : "decoding failed");
}

// The first frame over a transparent canvas of the logical screen.
Result<CoverImage> decode_gif(std::span<const uint8_t> bytes, const ImageLimits& limits) {
  // Declared before `gif` so that it outlives it: giflib keeps its address in UserData and reads
  // through it on each call.
  GifSource source{bytes, 0};
  int error = 0;
  std::unique_ptr<GifFileType, void (*)(GifFileType*)> gif(DGifOpen(&source, gif_read, &error),
                                                           [](GifFileType* g) {
                                                             int ignored = 0;
                                                             DGifCloseFile(g, &ignored);
                                                           });
  if (!gif) return fail(gif_error_text(error));
  const auto width = static_cast<uint32_t>(std::max(gif->SWidth, 0));
  const auto height = static_cast<uint32_t>(std::max(gif->SHeight, 0));
  if (!within_limits(width, height, limits)) return limit_error(width, height, limits);
  // within_limits lets an empty picture through, so it is refused here.
  if (width == 0 || height == 0) return fail("GIF: empty logical screen");
  CoverImage out = CoverImage::blank(width, height);
  out.format = ImageFormat::kGif;
  // NO_TRANSPARENT_COLOR is -1, which no pixel index equals, so without a graphics control block
  // the comparison in the pixel loop never matches.
  int transparent = NO_TRANSPARENT_COLOR;
  // Walks the records in file order up to the first image, then returns. The graphics control
  // block that names the transparent index comes before its image, so `transparent` is known by
  // the time pixels are drawn.
  for (;;) {
    GifRecordType type;
    if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR) return fail(gif_error_text(gif->Error));
    if (type == TERMINATE_RECORD_TYPE) return fail("GIF: no image in the file");
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(gif.get(), &code, &block) == GIF_ERROR) {
        return fail(gif_error_text(gif->Error));
      }
      while (block) {
        // block[0] is the length of the data, which starts at block + 1.
        if (code == GRAPHICS_EXT_FUNC_CODE && block[0] >= 4) {
          GraphicsControlBlock control;
          if (DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK) {
            transparent = control.TransparentColor;
          }
        }
        // Every sub-block has to be read, up to the null one, even for extensions of no interest;
        // otherwise the next record type would be read from the middle of this extension.
        if (DGifGetExtensionNext(gif.get(), &block) == GIF_ERROR) {
          return fail(gif_error_text(gif->Error));
        }
      }
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(gif.get()) == GIF_ERROR) return fail(gif_error_text(gif->Error));
    const GifImageDesc& desc = gif->Image;
    // The frame's own colour table wins over the one shared by the whole file.
    const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
    if (!map) return fail("GIF: no colour table");
    const int frame_width = desc.Width;
    const int frame_height = desc.Height;
    // The frame's size is independent of the logical screen's and may exceed it, so it is checked
    // on its own before `line` is allocated from it.
    if (frame_width <= 0 || frame_height <= 0 || uint32_t(frame_width) > limits.max_width ||
        uint32_t(frame_height) > limits.max_height) {
      return fail("GIF: invalid frame size");
    }
    std::vector<GifPixelType> line(static_cast<size_t>(frame_width));
    std::vector<int> order;
    // Interlaced rows are stored in four passes, and `order` lists where each stored row belongs.
    // For a height of 10 it is 0, 8, then 4, then 2, 6, then 1, 3, 5, 7, 9.
    if (desc.Interlace) {
      const int starts[] = {0, 4, 2, 1};
      const int steps[] = {8, 8, 4, 2};
      for (int pass = 0; pass < 4; ++pass) {
        for (int y = starts[pass]; y < frame_height; y += steps[pass]) order.push_back(y);
      }
    } else {
      for (int y = 0; y < frame_height; ++y) order.push_back(y);
    }
    // Starts as whether the frame's rectangle covers the screen, and turns false at the first
    // pixel left undrawn below.
    bool covers_screen = desc.Left == 0 && desc.Top == 0 && uint32_t(frame_width) >= width &&
                         uint32_t(frame_height) >= height;
    for (int y : order) {
      // A row outside the screen is still read, because the compressed data can only be read in
      // sequence; the bounds test therefore comes after the read.
      if (DGifGetLine(gif.get(), line.data(), frame_width) == GIF_ERROR) {
        return fail(gif_error_text(gif->Error));
      }
      const int row = desc.Top + y;
      if (row < 0 || uint32_t(row) >= height) continue;
      for (int x = 0; x < frame_width; ++x) {
        const int column = desc.Left + x;
        if (column < 0 || uint32_t(column) >= width) continue;
        const int index = line[x];
        // An index beyond the colour table is treated like the transparent one: nothing is drawn
        // and the canvas keeps its transparent black.
        if (index == transparent || index >= map->ColorCount) {
          covers_screen = false;
          continue;
        }
        uint8_t* p = out.pixel(uint32_t(column), uint32_t(row));
        p[0] = map->Colors[index].Red;
        p[1] = map->Colors[index].Green;
        p[2] = map->Colors[index].Blue;
        p[3] = 255;
      }
    }
    // A declared transparent index sets the flag even when no pixel uses it, so has_alpha means
    // that there may be transparency, not that there is.
    out.has_alpha = !covers_screen || transparent != NO_TRANSPARENT_COLOR;
    return out;
  }
}

// ---------------------------------------------------------------- resampling

struct Taps {
  // `first` is a source pixel and weights[k] belongs to pixel first + k. Both builders scale the
  // weights to sum to 1.
  uint32_t first = 0;
  std::vector<float> weights;
};

double sinc(double x) {
  if (x == 0.0) return 1.0;
  x *= M_PI;
  return std::sin(x) / x;
}

// The triangle reaches 1 pixel either way and the other filter, a Lanczos kernel, reaches 3;
// filter_taps uses the same two radii. Lanczos is negative between 1 and 2, so filtered values can
// fall below 0 or rise above 255, which is why clamp_channel is needed.
double kernel(ResampleFilter filter, double x) {
  x = std::fabs(x);
  if (filter == ResampleFilter::kTriangle) return x < 1.0 ? 1.0 - x : 0.0;
  return x < 3.0 ? sinc(x) * sinc(x / 3.0) : 0.0;
}

std::vector<Taps> filter_taps(uint32_t source, uint32_t target, ResampleFilter filter) {
  const double scale = double(target) / double(source);
  // When shrinking, the kernel is stretched by the ratio so that no source pixel is skipped; when
  // enlarging it keeps its natural width. Going from 8 pixels to 4 gives widen 2 and a triangle
  // radius of 2.
  const double widen = std::max(1.0, 1.0 / scale);
  const double radius = (filter == ResampleFilter::kTriangle ? 1.0 : 3.0) * widen;
  std::vector<Taps> taps(target);
  for (uint32_t i = 0; i < target; ++i) {
    // Pixel centres are matched, not left edges, or the picture would shift. From 8 pixels to 4,
    // target pixel 0 has its centre at 1.0 and takes source pixels 0, 1 and 2 with triangle
    // weights 0.75, 0.75 and 0.25.
    const double center = (i + 0.5) / scale;
    const auto lo = static_cast<int64_t>(std::max(0.0, std::floor(center - radius)));
    const auto hi = static_cast<int64_t>(std::min(double(source), std::ceil(center + radius)));
    Taps& t = taps[i];
    t.first = static_cast<uint32_t>(lo);
    double sum = 0;
    for (int64_t j = lo; j < hi; ++j) {
      const double w = kernel(filter, (j + 0.5 - center) / widen);
      t.weights.push_back(static_cast<float>(w));
      sum += w;
    }
    if (t.weights.empty()) {
      t.first = static_cast<uint32_t>(std::min<int64_t>(std::max<int64_t>(lo, 0), source - 1));
      t.weights.push_back(1.0f);
      sum = 1.0;
    }
    // Dividing by the sum keeps the brightness even, also at the borders where part of the kernel
    // is cut off: 0.75, 0.75 and 0.25 become about 0.43, 0.43 and 0.14.
    for (float& w : t.weights) w = static_cast<float>(w / sum);
  }
  return taps;
}

// Area coverage: the target pixel's footprint over the source pixels.
std::vector<Taps> area_taps(uint32_t source, uint32_t target) {
  // From 5 pixels to 2 the step is 2.5: target 0 covers pixels 0 and 1 fully and half of pixel 2,
  // giving weights 0.4, 0.4 and 0.2, and target 1 takes the other half. When enlarging, a target
  // pixel that lies inside one source pixel simply copies it.
  const double step = double(source) / double(target);
  std::vector<Taps> taps(target);
  for (uint32_t i = 0; i < target; ++i) {
    const double lo = i * step;
    const double hi = std::min(double(source), (i + 1) * step);
    auto first = static_cast<uint32_t>(std::floor(lo));
    if (first >= source) first = source - 1;
    Taps& t = taps[i];
    t.first = first;
    double sum = 0;
    for (uint32_t j = first; j < source && double(j) < hi; ++j) {
      const double w = std::min(hi, double(j + 1)) - std::max(lo, double(j));
      if (w <= 0) continue;
      t.weights.push_back(static_cast<float>(w));
      sum += w;
    }
    if (t.weights.empty() || sum <= 0) {
      t.weights.assign(1, 1.0f);
      sum = 1.0;
    }
    for (float& w : t.weights) w = static_cast<float>(w / sum);
  }
  return taps;
}

uint8_t clamp_channel(float v) {
  // Written as a negated comparison so that NaN, like a negative value, gives 0.
  if (!(v > 0.0f)) return 0;
  if (v >= 255.0f) return 255;
  return static_cast<uint8_t>(std::lround(v));
}

// An image of `width` x `height` pixels, all zero, with the file's format
// and flags of `image`: made without a copy of `image`'s pixels, which a
// copy of the whole image given a new size would make first (a cover's
// 15 MB beside the picture it is made from) and, made smaller, keep.
CoverImage sized_like(const CoverImage& image, uint32_t width, uint32_t height) {
  CoverImage out;
  out.width = width;
  out.height = height;
  out.format = image.format;
  out.has_alpha = image.has_alpha;
  out.grey = image.grey;
  out.cmyk = image.cmyk;
  out.bits = image.bits;
  out.orientation = image.orientation;
  out.rgba.assign(size_t(width) * height * 4, 0);
  return out;
}

// The rows of a picture filtered across, in premultiplied floating point,
// each made when a row down first needs it and let go once the rows down
// have passed it: the rows down take their source rows in order, so a few
// are held at a time, where the whole picture's of them (four floats for
// every pixel of the new width, 15 MB for a cover 2,400 pixels high) were
// held beside the picture itself.
class RowsAcross {
 public:
  // The image and the weights are held by reference, so both must outlive this object.
  RowsAcross(const CoverImage& image, uint32_t width, const std::vector<Taps>& across)
      : image_(image), width_(width), across_(across), source_row_(size_t(image.width) * 4) {}

  // Source row `y` filtered across; stays valid until forget_before passes it.
  const float* row(uint32_t y) {
    // A row that is neither held nor the next one restarts the window at `y`, so the rows between
    // are not filtered for nothing. With rows 4 to 6 held, 7 is appended, while 9 or 3 empties the
    // window first.
    if (y < first_ || y > first_ + rows_.size()) forget_before(y, true);
    while (first_ + rows_.size() <= y) rows_.push_back(filter(first_ + uint32_t(rows_.size())));
    return rows_[y - first_].data();
  }

  // Lets go of the rows above `y` (all of them with `all`), keeping their
  // space for the rows made next.
  void forget_before(uint32_t y, bool all = false) {
    while (!rows_.empty() && (all || first_ < y)) {
      spare_.push_back(std::move(rows_.front()));
      rows_.pop_front();
      // Moves together with each row removed, so that rows_[k] stays source row first_ + k.
      ++first_;
    }
    if (rows_.empty()) first_ = y;
  }

 private:
  std::vector<float> filter(uint32_t y) {
    std::vector<float> out;
    if (!spare_.empty()) {
      // A reused row still holds old values; that does no harm, because each of its floats is
      // written below.
      out = std::move(spare_.back());
      spare_.pop_back();
    }
    out.resize(size_t(width_) * 4);
    const uint8_t* row = image_.pixel(0, y);
    for (uint32_t x = 0; x < image_.width; ++x) {
      const float a = row[x * 4 + 3];
      // Colours are weighted by their alpha before mixing, so the colour hidden in a transparent
      // pixel does not bleed into its neighbours. Red 200 at alpha 51 becomes 40.
      const float f = a / 255.0f;
      source_row_[x * 4 + 0] = row[x * 4 + 0] * f;
      source_row_[x * 4 + 1] = row[x * 4 + 1] * f;
      source_row_[x * 4 + 2] = row[x * 4 + 2] * f;
      source_row_[x * 4 + 3] = a;
    }
    for (uint32_t x = 0; x < width_; ++x) {
      const Taps& t = across_[x];
      float r = 0, g = 0, b = 0, a = 0;
      const float* s = source_row_.data() + size_t(t.first) * 4;
      for (size_t k = 0; k < t.weights.size(); ++k, s += 4) {
        const float w = t.weights[k];
        r += s[0] * w;
        g += s[1] * w;
        b += s[2] * w;
        a += s[3] * w;
      }
      out[x * 4 + 0] = r;
      out[x * 4 + 1] = g;
      out[x * 4 + 2] = b;
      out[x * 4 + 3] = a;
    }
    return out;
  }

  const CoverImage& image_;
  const uint32_t width_;
  const std::vector<Taps>& across_;
  std::vector<float> source_row_;
  std::deque<std::vector<float>> rows_;
  std::vector<std::vector<float>> spare_;
  // The source row at the front of rows_, or the row to be made next when rows_ is empty.
  uint32_t first_ = 0;
};

// Separable filtering in premultiplied floating point.
CoverImage resample(const CoverImage& image, uint32_t width, uint32_t height,
                    const std::vector<Taps>& across, const std::vector<Taps>& down) {
  RowsAcross rows(image, width, across);
  CoverImage out = sized_like(image, width, height);
  std::vector<float> accumulator(size_t(width) * 4);
  for (uint32_t y = 0; y < height; ++y) {
    const Taps& t = down[y];
    // Both weight builders give a `first` that never decreases from one target row to the next, so
    // rows above it will not be asked for again.
    rows.forget_before(t.first);
    std::fill(accumulator.begin(), accumulator.end(), 0.0f);
    for (size_t k = 0; k < t.weights.size(); ++k) {
      const float w = t.weights[k];
      const float* s = rows.row(t.first + uint32_t(k));
      for (size_t i = 0; i < accumulator.size(); ++i) accumulator[i] += s[i] * w;
    }
    uint8_t* row = out.pixel(0, y);
    for (uint32_t x = 0; x < width; ++x) {
      const float a = accumulator[x * 4 + 3];
      const uint8_t alpha = clamp_channel(a);
      row[x * 4 + 3] = alpha;
      // Alpha below one half rounds to 0; the colour is cleared and the division below avoided.
      if (alpha == 0) {
        row[x * 4 + 0] = row[x * 4 + 1] = row[x * 4 + 2] = 0;
        continue;
      }
      // Undoes the premultiplying with the unrounded alpha: 40 at alpha 51 is multiplied by 5 and
      // gives 200 again.
      const float unmultiply = 255.0f / a;
      row[x * 4 + 0] = clamp_channel(accumulator[x * 4 + 0] * unmultiply);
      row[x * 4 + 1] = clamp_channel(accumulator[x * 4 + 1] * unmultiply);
      row[x * 4 + 2] = clamp_channel(accumulator[x * 4 + 2] * unmultiply);
    }
  }
  return out;
}

}  // namespace

std::optional<ImageFormat> sniff_image_format(std::span<const uint8_t> b) {
  if (b.size() >= 8 && std::memcmp(b.data(), "\x89PNG\r\n\x1a\n", 8) == 0) return ImageFormat::kPng;
  if (b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return ImageFormat::kJpeg;
  // Bytes 4 to 7 hold the length of the RIFF data and are not compared; "WEBP" tells the file from
  // other RIFF kinds such as WAV.
  if (b.size() >= 12 && std::memcmp(b.data(), "RIFF", 4) == 0 &&
      std::memcmp(b.data() + 8, "WEBP", 4) == 0) {
    return ImageFormat::kWebp;
  }
  if (b.size() >= 6 &&
      (std::memcmp(b.data(), "GIF87a", 6) == 0 || std::memcmp(b.data(), "GIF89a", 6) == 0)) {
    return ImageFormat::kGif;
  }
  return std::nullopt;
}

CoverImage CoverImage::blank(uint32_t width, uint32_t height, bool has_alpha) {
  CoverImage image;
  image.width = width;
  image.height = height;
  // Only a flag: the pixels are transparent black either way until something is drawn or
  // fill_image runs.
  image.has_alpha = has_alpha;
  image.rgba.assign(size_t(width) * height * 4, 0);
  return image;
}

Result<CoverImage> decode_cover_image(std::span<const uint8_t> bytes,
                                      const DecodeOptions& options) {
  const auto format = sniff_image_format(bytes);
  if (!format) return fail("the image format could not be determined");
  switch (*format) {
    case ImageFormat::kPng:
      return decode_png(bytes, options.limits);
    case ImageFormat::kJpeg:
      // Only the JPEG decoder gets all the options, as it alone can shrink while decoding; the
      // others return the full size whatever min_long_edge says.
      return decode_jpeg(bytes, options);
    case ImageFormat::kWebp:
      return decode_webp(bytes, options.limits);
    case ImageFormat::kGif:
      return decode_gif(bytes, options.limits);
  }
  return fail("the image format could not be determined");
}

void apply_orientation(CoverImage& image) {
  const int o = image.orientation;
  // Reset before anything else, so that a second call does nothing and sized_like passes the
  // upright value on to the turned picture. A value out of range also ends up as 1.
  image.orientation = 1;
  if (o <= 1 || o > 8) return;
  const uint32_t w = image.width;
  const uint32_t h = image.height;
  // Orientations 5 to 8 involve a quarter turn, so width and height trade places.
  const bool swap = o >= 5;
  CoverImage out = sized_like(image, swap ? h : w, swap ? w : h);
  for (uint32_t dy = 0; dy < out.height; ++dy) {
    for (uint32_t dx = 0; dx < out.width; ++dx) {
      // For each target pixel this finds the source pixel that belongs there. With orientation 6
      // and a 4 x 3 source the result is 3 x 4, and its top left pixel comes from (0, 2), the
      // bottom left of the source: a quarter turn clockwise.
      uint32_t sx = dx, sy = dy;
      switch (o) {
        case 2:
          sx = w - 1 - dx;
          break;
        case 3:
          sx = w - 1 - dx;
          sy = h - 1 - dy;
          break;
        case 4:
          sy = h - 1 - dy;
          break;
        case 5:
          sx = dy;
          sy = dx;
          break;
        case 6:
          sx = dy;
          sy = h - 1 - dx;
          break;
        case 7:
          sx = w - 1 - dy;
          sy = h - 1 - dx;
          break;
        case 8:
          sx = w - 1 - dy;
          sy = dx;
          break;
        default:
          break;
      }
      std::memcpy(out.pixel(dx, dy), image.pixel(sx, sy), 4);
    }
  }
  image = std::move(out);
}

Result<std::string> encode_cover_png(const CoverImage& image, PngSpeed speed) {
  if (image.width == 0 || image.height == 0) return fail("PNG: empty image");
  // Touched after setjmp, so kept off this frame.
  auto state = std::make_unique<PngWriter>();
  PngWriter* const writer = state.get();
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &writer->error,
                                            png_error_to_text, png_warning_ignored);
  if (!png) return fail("PNG: cannot create the encoder");
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return fail("PNG: cannot create the encoder");
  }
  // An image whose every pixel is opaque is written as RGB: the same
  // picture with a quarter less to filter and compress.
  const bool alpha = image.has_alpha && !is_opaque(image);
  // An RGB row has one byte more than it holds: each pixel is copied as
  // four bytes, its alpha overwritten by the next pixel's red.
  writer->row.resize(size_t(image.width) * (alpha ? 4 : 3) + (alpha ? 0 : 1));
  // png_error_to_text jumps back to here. `png` and `info` are not changed between setjmp and a
  // jump, so both can still be used to free the encoder.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return fail(fmt::format("PNG: {}", writer->error.text));
  }
  png_set_write_fn(png, writer, png_write_to_string, png_flush_nothing);
  png_set_IHDR(png, info, image.width, image.height, 8,
               alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (speed == PngSpeed::kFast) {
    // Tries all row filters but compresses lightly, while the last branch leaves the filters to
    // libpng and compresses harder.
    png_set_compression_level(png, 1);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
  } else if (speed == PngSpeed::kSmooth) {
    png_set_compression_level(png, 1);
    png_set_compression_strategy(png, Z_RLE);
    // Runs of a drawn cover's rows fill zlib's smaller buffers about as well
    // and clear them sooner: a twentieth less time in zlib, the same size.
    png_set_compression_mem_level(png, 7);
    // This filter stores each row as its difference from the row above, so areas that repeat
    // downwards become zeros, which Z_RLE packs as runs.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
  } else {
    png_set_compression_level(png, 6);
  }
  png_write_info(png, info);
  for (uint32_t y = 0; y < image.height; ++y) {
    const uint8_t* source = image.pixel(0, y);
    uint8_t* row = writer->row.data();
    if (alpha) {
      std::memcpy(row, source, writer->row.size());
    } else {
      // With a width of 2 the buffer has 7 bytes: the first pixel fills 0 to 3, the second 3 to 6,
      // and libpng reads only the first 6.
      for (uint32_t x = 0; x < image.width; ++x) std::memcpy(&row[x * 3], source + x * 4, 4);
    }
    png_write_row(png, row);
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return std::move(writer->out);
}

Result<std::string> encode_cover_jpeg(const CoverImage& image, int quality,
                                      ChromaSampling sampling) {
  if (image.width == 0 || image.height == 0) return fail("JPEG: empty image");
  auto state = std::make_unique<JpegEncode>();
  JpegEncode* const s = state.get();
  s->info.err = jpeg_std_error(&s->error.manager);
  s->error.manager.error_exit = jpeg_error_exit;
  s->error.manager.emit_message = jpeg_quiet;
  if (setjmp(s->error.jump)) return fail(fmt::format("JPEG: {}", s->error.text));
  jpeg_create_compress(&s->info);
  s->created = true;
  jpeg_mem_dest(&s->info, &s->buffer, &s->size);
  s->info.image_width = image.width;
  s->info.image_height = image.height;
  s->info.input_components = 4;
  // The fourth byte is skipped, so alpha is dropped, not blended. A picture with transparency has
  // to be laid over an opaque ground first, or the colours hidden under its transparent pixels
  // show.
  s->info.in_color_space = JCS_EXT_RGBX;
  // Picks its defaults from in_color_space and resets quality and sampling, so it comes after the
  // first and before the other two.
  jpeg_set_defaults(&s->info);
  jpeg_set_quality(&s->info, quality, TRUE);
  // By default the colour channels are stored at half the resolution each way; with all factors at
  // 1 they keep the full resolution, which helps coloured text and sharp edges.
  if (sampling == ChromaSampling::kFull) {
    for (int i = 0; i < s->info.num_components; ++i) {
      s->info.comp_info[i].h_samp_factor = 1;
      s->info.comp_info[i].v_samp_factor = 1;
    }
  }
  jpeg_start_compress(&s->info, TRUE);
  while (s->info.next_scanline < s->info.image_height) {
    JSAMPROW rows[1] = {const_cast<uint8_t*>(image.pixel(0, s->info.next_scanline))};
    jpeg_write_scanlines(&s->info, rows, 1);
  }
  jpeg_finish_compress(&s->info);
  // The buffer and size are final only after jpeg_finish_compress. The bytes are copied because
  // the buffer is freed along with `state`.
  return std::string(reinterpret_cast<const char*>(s->buffer), s->size);
}

CoverImage resize_image(const CoverImage& image, uint32_t width, uint32_t height,
                        ResampleFilter filter) {
  if (width == image.width && height == image.height) return image;
  // Each axis has its own weights, so the proportions may change; a caller that wants to keep them
  // can take the size from fit_within.
  return resample(image, width, height, filter_taps(image.width, width, filter),
                  filter_taps(image.height, height, filter));
}

CoverImage resize_area(const CoverImage& image, uint32_t width, uint32_t height) {
  if (width == image.width && height == image.height) return image;
  return resample(image, width, height, area_taps(image.width, width),
                  area_taps(image.height, height));
}

CoverImage crop_image(const CoverImage& image, uint32_t x, uint32_t y, uint32_t width,
                      uint32_t height) {
  // The rectangle must lie inside the image, as rows are copied without clipping.
  CoverImage out = sized_like(image, width, height);
  for (uint32_t row = 0; row < height; ++row) {
    std::memcpy(out.pixel(0, row), image.pixel(x, y + row), size_t(width) * 4);
  }
  return out;
}

void composite_over(CoverImage& bottom, const CoverImage& top) {
  // Pixels are paired by their place in the buffer, so both images need the same width. If `top`
  // has fewer rows, the remaining rows of `bottom` stay as they are.
  const size_t n = std::min(bottom.rgba.size(), top.rgba.size()) / 4;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* s = &top.rgba[i * 4];
    uint8_t* d = &bottom.rgba[i * 4];
    if (s[3] == 0) continue;
    const double a = s[3] / 255.0;
    const double b = d[3] / 255.0;
    // The colours are not premultiplied, so they are weighted by alpha and divided by the combined
    // alpha `o`. A value of 200 at alpha 128 over an opaque 100 gives about 150.2, stored as 150.
    const double o = a + b * (1.0 - a);
    if (o <= 0.0) {
      d[0] = d[1] = d[2] = d[3] = 0;
      continue;
    }
    for (int c = 0; c < 3; ++c) {
      const double v = (s[c] * a + d[c] * b * (1.0 - a)) / o;
      d[c] = static_cast<uint8_t>(std::clamp(std::round(v), 0.0, 255.0));
    }
    d[3] = static_cast<uint8_t>(std::clamp(std::round(o * 255.0), 0.0, 255.0));
  }
}

void fill_image(CoverImage& image, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  for (size_t i = 0; i + 3 < image.rgba.size(); i += 4) {
    image.rgba[i] = r;
    image.rgba[i + 1] = g;
    image.rgba[i + 2] = b;
    image.rgba[i + 3] = a;
  }
}

bool is_opaque(const CoverImage& image) {
  // Looks at the pixels and not at has_alpha, stopping at the first one that is not opaque; an
  // image without pixels counts as opaque.
  for (size_t i = 3; i < image.rgba.size(); i += 4) {
    if (image.rgba[i] != 255) return false;
  }
  return true;
}

std::string cover_mime_from_path(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  const size_t dot = name.rfind('.');
  // A dot at the start marks a hidden file, not an extension, so ".png" is taken as JPEG, like a
  // name with no extension. "Cover.PNG" gives image/png.
  if (dot == std::string::npos || dot == 0 || name == "..") return "image/jpeg";
  std::string ext = name.substr(dot + 1);
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (ext == "webp") return "image/webp";
  if (ext == "png") return "image/png";
  if (ext == "gif") return "image/gif";
  return "image/jpeg";
}

std::pair<uint32_t, uint32_t> fit_within(uint32_t width, uint32_t height, double box_width,
                                         double box_height) {
  if (width == 0 || height == 0) return {1, 1};
  // The smaller ratio makes both sides fit, and it may enlarge: 100 x 50 in a box of 400 x 400
  // becomes 400 x 200.
  const double s = std::min(box_width / width, box_height / height);
  const auto side = [&](uint32_t v) {
    const double r = std::round(v * s);
    // Keeps a very thin picture visible: 1000 x 2 in a box of 100 x 100 would round to a height of
    // 0 and gets 1.
    return r < 1.0 ? uint32_t(1) : static_cast<uint32_t>(r);
  };
  return {side(width), side(height)};
}

}  // namespace bq::covers
