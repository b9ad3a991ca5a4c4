/*
 * Turns image requests into ShellImage resources and answers with their ids. The three creating
 * commands all end in the `add` lambda, which stores the image or replies with the error; encoded
 * input passes through decode_image, raw pixels are checked against their stated size. Pixels are
 * kept as tightly packed RGBA, width * height * 4 bytes, and from_pixbuf and image_pixbuf convert
 * between that layout and GdkPixbuf's padded rows.
 */
#include "app/shell/image_commands.h"

#include <fmt/format.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <fstream>

#include "app/shell/shell_reply.h"
#include "core/utils/error_codes.h"

namespace bq::app::shell {

namespace {

// An image over the size the shell takes in, by its bytes or its pixels.
Error image_too_large() { return Error(error_code::kImageTooLarge, "the image is too large"); }

// Rejects the whole array at the first element that is not an integer from 0 to 255. The size
// limit is tested before anything is reserved, and it counts raw pixels too: 4096 by 2048 RGBA is
// 33,554,432 bytes and just fits, while 4096 by 4096 does not.
Result<std::vector<uint8_t>> byte_array(const nlohmann::json& args, const char* key) {
  if (!args.is_object() || !args.contains(key) || !args[key].is_array())
    return fail(Error(error_code::kInvalidArgs, fmt::format("{} must be an array of bytes", key)));
  const auto& array = args[key];
  if (array.size() > kMaxImageBytes) return fail(image_too_large());
  std::vector<uint8_t> bytes;
  bytes.reserve(array.size());
  for (const auto& b : array) {
    if (!b.is_number_integer() || b.get<int64_t>() < 0 || b.get<int64_t>() > 255)
      return fail(
          Error(error_code::kInvalidArgs, fmt::format("{} must be an array of bytes", key)));
    bytes.push_back(static_cast<uint8_t>(b.get<int64_t>()));
  }
  return bytes;
}

Result<ShellImage> from_pixbuf(GdkPixbuf* pixbuf) {
  ShellImage image;
  image.width = gdk_pixbuf_get_width(pixbuf);
  image.height = gdk_pixbuf_get_height(pixbuf);
  // Returns a new pixbuf that has an alpha channel, whether or not the source had one, so the copy
  // below can count on 4 bytes per pixel. It is ours to release.
  GdkPixbuf* rgba = gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0);
  if (!rgba) return fail(Error(error_code::kInvalidArgs, "the image could not be read"));
  const int stride = gdk_pixbuf_get_rowstride(rgba);
  const guint8* pixels = gdk_pixbuf_read_pixels(rgba);
  image.rgba.resize(size_t(image.width) * image.height * 4);
  // Rows are copied one by one because a pixbuf's stride may be longer than its pixels. For a
  // width of 3, row 1 is read at `stride` and written at byte 12.
  for (int y = 0; y < image.height; ++y)
    std::copy_n(pixels + size_t(y) * stride, size_t(image.width) * 4,
                image.rgba.begin() + size_t(y) * image.width * 4);
  g_object_unref(rgba);
  return image;
}

}  // namespace

Result<ShellImage> decode_image(const std::vector<uint8_t>& bytes) {
  if (bytes.size() > kMaxImageBytes) return fail(image_too_large());
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  // Refuses oversized pictures before their pixels are allocated.
  bool too_large = false;
  g_signal_connect(loader, "size-prepared",
                   G_CALLBACK(+[](GdkPixbufLoader* l, int w, int h, gpointer data) {
                     // The handler cannot stop the loader, so it asks for a 1 by 1 result and
                     // leaves a flag. A side of 4096 passes, 4097 does not.
                     if (w > kMaxImageSide || h > kMaxImageSide) {
                       *static_cast<bool*>(data) = true;
                       gdk_pixbuf_loader_set_size(l, 1, 1);
                     }
                   }),
                   &too_large);
  GError* error = nullptr;
  const bool written = gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), &error);
  // GLib wants the error pointer null before it is passed to the next call.
  g_clear_error(&error);
  // Always closed, so that the loader frees what it holds.
  const bool closed = gdk_pixbuf_loader_close(loader, &error);
  g_clear_error(&error);
  GdkPixbuf* pixbuf = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  // The flag is looked at first, since a refused picture may still have produced its 1 by 1
  // pixbuf.
  Result<ShellImage> image =
      too_large ? Result<ShellImage>(fail(image_too_large()))
      : !pixbuf
          ? Result<ShellImage>(fail(Error(error_code::kInvalidArgs, "the image could not be read")))
          : from_pixbuf(pixbuf);
  // The pixbuf belongs to the loader, so this has to come after from_pixbuf has copied the pixels
  // out.
  g_object_unref(loader);
  return image;
}

// Relies on `rgba` holding width * height * 4 bytes, as from_pixbuf and the "new" command ensure;
// the row copy does not check it.
GdkPixbuf* image_pixbuf(const ShellImage& image) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, image.width, image.height);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  guint8* pixels = gdk_pixbuf_get_pixels(pixbuf);
  for (int y = 0; y < image.height; ++y)
    std::copy_n(image.rgba.begin() + size_t(y) * image.width * 4, size_t(image.width) * 4,
                pixels + size_t(y) * stride);
  return pixbuf;
}

bool run_image_command(ShellResources& resources, InvokeRequest& request,
                       std::string_view command) {
  const nlohmann::json& args = request.payload;
  auto add = [&](Result<ShellImage> image) {
    if (!image) return reply_error(request, image.error());
    reply_value(request, resources.add(std::move(*image)));
  };
  if (command == "new") {
    auto rgba = byte_array(args, "rgba");
    const auto width = optional_number(args, "width");
    const auto height = optional_number(args, "height");
    if (!rgba) {
      reply_error(request, rgba.error());
    } else if (!width || !height || *width < 1 || *height < 1 || *width > kMaxImageSide ||
               *height > kMaxImageSide || *width != int(*width) || *height != int(*height)) {
      reply_error(request, Error(error_code::kInvalidArgs,
                                 fmt::format("width and height must be whole numbers from 1 to {}",
                                             kMaxImageSide)));
    } else if (rgba->size() != size_t(*width) * size_t(*height) * 4) {
      reply_error(request,
                  Error(error_code::kInvalidArgs, "rgba must hold width * height * 4 bytes"));
    } else {
      add(ShellImage{int(*width), int(*height), std::move(*rgba)});
    }
  } else if (command == "from_bytes") {
    auto bytes = byte_array(args, "bytes");
    add(bytes ? decode_image(*bytes) : Result<ShellImage>(fail(bytes.error())));
  } else if (command == "from_path") {
    const std::string path = text_arg(args, "path");
    std::ifstream in(path, std::ios::binary);
    if (path.empty() || !in)
      return reply_error(request, Error(error_code::kIoError, fmt::format("cannot read {}", path))),
             true;
    std::vector<uint8_t> bytes;
    char chunk[65536];
    // The last short block makes read() fail but still leaves a count, so it is appended too. The
    // next read then gives a count of 0 and ends the loop.
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
      bytes.insert(bytes.end(), chunk, chunk + in.gcount());
      // Tested per block, so a huge file is given up soon after 32 MiB instead of being read to
      // its end.
      if (bytes.size() > kMaxImageBytes) return reply_error(request, image_too_large()), true;
    }
    add(decode_image(bytes));
  } else if (command == "rgba" || command == "size") {
    const auto rid = rid_arg(args, "rid");
    const ShellImage* image = rid ? resources.get<ShellImage>(*rid) : nullptr;
    if (!image) {
      reply_error(request,
                  Error(error_code::kShellTargetMissing,
                        fmt::format("no image with resource id {}",
                                    args.is_object() && args.contains("rid") ? args["rid"].dump()
                                                                             : "(none)")));
    } else if (command == "rgba") {
      reply_value(request, image->rgba);
    } else {
      reply_value(request, {{"width", image->width}, {"height", image->height}});
    }
  } else {
    // The request has not been answered at this point; in the other branches it has.
    return false;
  }
  return true;
}

}  // namespace bq::app::shell
