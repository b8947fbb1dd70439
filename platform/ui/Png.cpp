#include "platform/ui/Png.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <new>

namespace ui {

namespace {

// libpng reports errors by calling the error function, which must not return: it copies the
// message here and long-jumps back to the setjmp in RunDecode/RunEncode. Those functions keep
// only plain data in their own frames, so the jump skips no destructor, and what they change
// after setjmp lives in the caller's frame (through a reference), never in their own locals.
struct ErrorText {
  char text[160] = {};
};

[[noreturn]] void OnPngError(png_structp png, png_const_charp message) {
  auto* error = static_cast<ErrorText*>(png_get_error_ptr(png));
  std::snprintf(error->text, sizeof error->text, "%s", message ? message : "libpng error");
  png_longjmp(png, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

// libpng allocates a chunk's buffer at the length the chunk declares, before it reads the data,
// and the installed libpng does not hold every chunk kind to its chunk limit: a file of 130 bytes
// declaring a 1.9 GB suggested-palette (sPLT) chunk took 1.9 GB. Chunks the decoder does not use
// are skipped unread (RunDecode); this bound stands behind that for whatever else libpng
// allocates. The decoder's own allocations (the structures, zlib's window, a row of at most
// 16,384 pixels of 16-bit RGBA) stay far below it, and the image itself is not libpng's; a
// larger request is refused, which libpng treats as a damaged ancillary chunk (skipped) or an
// error.
constexpr size_t kMaxPngAllocation = 8'000'000;

png_voidp BoundedAlloc(png_structp, png_alloc_size_t size) {
  return size <= kMaxPngAllocation ? std::malloc(size) : nullptr;
}

void BoundedFree(png_structp, png_voidp memory) {
  std::free(memory);
}

struct DecodeState {
  const uint8_t* data = nullptr;
  size_t size = 0;
  size_t offset = 0;
  PngLimits limits;
  PixelBuffer* image = nullptr;
  std::vector<png_bytep>* rows = nullptr;
  ErrorText error;
};

void ReadFromMemory(png_structp png, png_bytep out, png_size_t length) {
  auto* state = static_cast<DecodeState*>(png_get_io_ptr(png));
  if (length > state->size - state->offset) png_error(png, "truncated PNG data");
  std::memcpy(out, state->data + state->offset, length);
  state->offset += length;
}

bool RunDecode(png_structp png, png_infop info, DecodeState& state) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_read_fn(png, &state, ReadFromMemory);
  png_set_user_limits(png, state.limits.maxWidth, state.limits.maxHeight);
  // Only IHDR, PLTE, tRNS, IDAT and IEND are read; every other chunk (text, profiles,
  // suggested palettes, unknown kinds) is skipped unread. libpng would otherwise keep up to a
  // thousand text chunks, each inflated to the allocation bound: gigabytes from a file of a
  // few megabytes.
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
  png_read_info(png, info);

  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  if (uint64_t(width) * height > state.limits.maxPixels) png_error(png, "PNG image too large");
  const int colorType = png_get_color_type(png, info);
  const int bitDepth = png_get_bit_depth(png, info);

  if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (colorType == PNG_COLOR_TYPE_GRAY && bitDepth < 8) png_set_expand_gray_1_2_4_to_8(png);
  const bool hasTransparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  if (hasTransparency) png_set_tRNS_to_alpha(png);
  if (bitDepth == 16) png_set_scale_16(png);
  if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA)
    png_set_gray_to_rgb(png);
  if (!(colorType & PNG_COLOR_MASK_ALPHA) && !hasTransparency)
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  png_set_bgr(png);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  if (png_get_rowbytes(png, info) != size_t(width) * 4) png_error(png, "unexpected PNG row size");

  *state.image = PixelBuffer(int(width), int(height));
  state.rows->resize(height);
  for (png_uint_32 y = 0; y < height; ++y)
    (*state.rows)[y] = reinterpret_cast<png_bytep>(state.image->Row(int(y)));
  png_read_image(png, state.rows->data());
  png_read_end(png, nullptr);
  return true;
}

struct EncodeState {
  const PixelBuffer* image = nullptr;
  std::vector<uint8_t>* out = nullptr;
  std::vector<png_bytep>* rows = nullptr;
  ErrorText error;
};

void WriteToMemory(png_structp png, png_bytep data, png_size_t length) {
  auto* state = static_cast<EncodeState*>(png_get_io_ptr(png));
  try {
    state->out->insert(state->out->end(), data, data + length);
  } catch (const std::bad_alloc&) {
    png_error(png, "out of memory writing PNG");
  }
}

void FlushMemory(png_structp) {}

bool RunEncode(png_structp png, png_infop info, EncodeState& state) {
  if (setjmp(png_jmpbuf(png))) return false;
  const PixelBuffer& image = *state.image;
  png_set_write_fn(png, &state, WriteToMemory, FlushMemory);
  png_set_IHDR(png, info, png_uint_32(image.Width()), png_uint_32(image.Height()), 8,
               PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_set_bgr(png);
  png_write_image(png, state.rows->data());
  png_write_end(png, nullptr);
  return true;
}

}  // namespace

PngImage DecodePng(const uint8_t* data, size_t size, const PngLimits& limits) {
  PngImage result;
  if (size < 8 || png_sig_cmp(data, 0, 8) != 0) {
    result.error = "not a PNG file";
    return result;
  }
  DecodeState state;
  state.data = data;
  state.size = size;
  state.limits = limits;
  std::vector<png_bytep> rows;
  state.image = &result.pixels;
  state.rows = &rows;
  png_structp png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &state.error, OnPngError,
                                             OnPngWarning, nullptr, BoundedAlloc, BoundedFree);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    result.error = "PNG: out of memory";
    return result;
  }
  const bool ok = RunDecode(png, info, state);
  png_destroy_read_struct(&png, &info, nullptr);
  if (!ok) {
    result.pixels = PixelBuffer();
    result.error = std::string("PNG: ") + state.error.text;
  }
  return result;
}

PngImage ReadPngFile(const std::string& path, const PngLimits& limits) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    PngImage result;
    result.error = "cannot open " + path;
    return result;
  }
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                   std::istreambuf_iterator<char>());
  PngImage result = DecodePng(bytes.data(), bytes.size(), limits);
  if (!result.Ok()) result.error = path + ": " + result.error;
  return result;
}

bool EncodePng(const PixelBuffer& image, std::vector<uint8_t>& out, std::string& error) {
  out.clear();
  if (image.Empty()) {
    error = "PNG: cannot write an empty image";
    return false;
  }
  EncodeState state;
  std::vector<png_bytep> rows(size_t(image.Height()));
  for (int y = 0; y < image.Height(); ++y)
    rows[size_t(y)] = reinterpret_cast<png_bytep>(const_cast<uint32_t*>(image.Row(y)));
  state.image = &image;
  state.out = &out;
  state.rows = &rows;
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, &state.error, OnPngError, OnPngWarning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    error = "PNG: out of memory";
    return false;
  }
  const bool ok = RunEncode(png, info, state);
  png_destroy_write_struct(&png, &info);
  if (!ok) {
    out.clear();
    error = std::string("PNG: ") + state.error.text;
  }
  return ok;
}

bool WritePngFile(const PixelBuffer& image, const std::string& path, std::string& error) {
  std::vector<uint8_t> bytes;
  if (!EncodePng(image, bytes, error)) return false;
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  file.close();
  if (!file) {
    error = "cannot write " + path;
    return false;
  }
  return true;
}

}  // namespace ui
