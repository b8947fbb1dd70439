/*
 * Tests PNG decoding and encoding against files made in memory by libpng's own writer, so the
 * decoder is not judged by its own encoder alone. A table of image kinds gives, for each pixel,
 * the samples to store and the colour expected back; the samples are packed into rows, written
 * through a memory sink and decoded. The same generated files are then cut short, damaged, held
 * against size limits or padded with bulky extra chunks. Tests pick some kinds by their position
 * in the table, so its order matters. The last test covers premultiplied alpha arithmetic on
 * single pixels.
 */
#include "platform/ui/Png.h"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace ui {
namespace {

// Writes PNGs of any kind with libpng's own writer, from samples given per pixel, so the table
// below covers the kinds of files other programs produce.
struct PngKind {
  const char* name;
  int colorType;
  int bitDepth;
  bool interlaced;
  std::vector<png_color> palette;
  std::vector<uint8_t> paletteAlpha;  // tRNS for palette images
  std::vector<uint16_t> transparent;  // tRNS for grey (1 value) or RGB (3 values) images
  // Gives one pixel's samples in file order at the file's own bit depth, while expected gives the
  // same pixel as 8-bit straight ARGB. The two are written separately, so a conversion mistake
  // shows up as a mismatch.
  std::function<std::vector<uint16_t>(int x, int y)> samples;
  std::function<uint32_t(int x, int y)> expected;
};

constexpr int kWidth = 7;  // odd sizes leave partial blocks in every interlace pass
constexpr int kHeight = 5;

// Builds one unfiltered row as PNG stores it, with the leftmost sample in the highest bits. Row 0
// of the 1-bit image has samples 0101010; these seven bits are shifted left by one to fill the
// byte, giving 0x54.
std::vector<uint8_t> PackRow(const PngKind& kind, int y) {
  std::vector<uint8_t> row;
  int bits = 0;
  uint32_t acc = 0;
  for (int x = 0; x < kWidth; ++x) {
    for (uint16_t sample : kind.samples(x, y)) {
      if (kind.bitDepth == 16) {
        // PNG stores 16-bit samples with the high byte first, whatever the machine's byte order.
        row.push_back(uint8_t(sample >> 8));
        row.push_back(uint8_t(sample));
      } else if (kind.bitDepth == 8) {
        row.push_back(uint8_t(sample));
      } else {
        // A sample must fit in bitDepth bits, since higher bits would run into the sample before
        // it. Depths 1, 2 and 4 all divide 8, so the count reaches exactly 8 and no sample
        // straddles two bytes.
        acc = (acc << kind.bitDepth) | sample;
        bits += kind.bitDepth;
        if (bits == 8) {
          row.push_back(uint8_t(acc));
          acc = 0;
          bits = 0;
        }
      }
    }
  }
  if (bits) row.push_back(uint8_t(acc << (8 - bits)));
  return row;
}

struct WriteSink {
  std::vector<uint8_t> bytes;
};

// libpng calls this for each piece of output. The sink is the pointer given to png_set_write_fn
// and has to outlive the writing.
void Append(png_structp png, png_bytep data, png_size_t length) {
  auto* sink = static_cast<WriteSink*>(png_get_io_ptr(png));
  sink->bytes.insert(sink->bytes.end(), data, data + length);
}
// libpng's default flush treats the I/O pointer as a FILE, which a WriteSink is not, so an empty
// function has to be supplied.
void NoFlush(png_structp) {}

bool WriteRows(png_structp png, png_infop info, const PngKind& kind,
               std::vector<png_bytep>& pointers) {
  // libpng reports errors by jumping back here, which makes the function return false. The jump
  // runs no destructors, so the rows and pointers belong to the caller, and nothing below may own
  // memory. The jump target is valid only while this function is running, so every call that
  // relies on it stays inside.
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_IHDR(png, info, kWidth, kHeight, kind.bitDepth, kind.colorType,
               kind.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (!kind.palette.empty()) png_set_PLTE(png, info, kind.palette.data(), int(kind.palette.size()));
  // The list may be shorter than the palette; PNG treats the entries beyond it as opaque.
  if (!kind.paletteAlpha.empty())
    png_set_tRNS(png, info, kind.paletteAlpha.data(), int(kind.paletteAlpha.size()), nullptr);
  // The size picks the form, so a list that is not empty must hold one grey value or three RGB
  // values; with two, the blue read would run past the end.
  if (!kind.transparent.empty()) {
    png_color_16 colour{};
    if (kind.transparent.size() == 1) {
      colour.gray = kind.transparent[0];
    } else {
      colour.red = kind.transparent[0];
      colour.green = kind.transparent[1];
      colour.blue = kind.transparent[2];
    }
    png_set_tRNS(png, info, nullptr, 0, &colour);
  }
  // Writes the header chunks, so the palette and transparency must be set before this.
  png_write_info(png, info);
  // Takes whole rows even for interlaced files: libpng goes over them once per pass and picks out
  // the pixels itself. That is why PackRow needs no interlaced variant.
  png_write_image(png, pointers.data());
  png_write_end(png, nullptr);
  return true;
}

std::vector<uint8_t> WritePngOfKind(const PngKind& kind) {
  WriteSink sink;
  std::vector<std::vector<uint8_t>> rows;
  std::vector<png_bytep> pointers;
  for (int y = 0; y < kHeight; ++y) rows.push_back(PackRow(kind, y));
  // These are bare addresses into rows, which must stay alive and unchanged until the image is
  // written.
  for (auto& row : rows) pointers.push_back(row.data());
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(png, &sink, Append, NoFlush);
  const bool ok = WriteRows(png, info, kind, pointers);
  // Reached after success and failure alike, because WriteRows turns libpng's jump into a return
  // value.
  png_destroy_write_struct(&png, &info);
  // EXPECT rather than ASSERT, since ASSERT returns without a value and cannot be used in a
  // function that returns one. After a failure the caller gets whatever bytes were written.
  EXPECT_TRUE(ok) << kind.name;
  return sink.bytes;
}

uint32_t Grey(uint32_t a, uint32_t v) {
  return Argb(a, v, v, v);
}

// The tests below take entry 0 as plain RGB and entry 9 as interlaced RGB, so new kinds belong at
// the end. The lambdas outlive this call, so those that need the palette capture it by value.
std::vector<PngKind> Kinds() {
  std::vector<png_color> palette = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {10, 20, 30}};
  std::vector<PngKind> kinds;
  kinds.push_back({"rgb8",
                   PNG_COLOR_TYPE_RGB,
                   8,
                   false,
                   {},
                   {},
                   {},
                   [](int x, int y) {
                     return std::vector<uint16_t>{uint16_t(x * 30), uint16_t(y * 50), 7};
                   },
                   [](int x, int y) { return Argb(255, x * 30, y * 50, 7); }});
  kinds.push_back({"rgba8",
                   PNG_COLOR_TYPE_RGB_ALPHA,
                   8,
                   false,
                   {},
                   {},
                   {},
                   [](int x, int y) {
                     // The file order is red, green, blue, alpha, while Argb takes alpha first.
                     // Column 0 has alpha 0 but must keep its red of 200, because the result is
                     // straight, not premultiplied.
                     return std::vector<uint16_t>{200, uint16_t(x), uint16_t(y), uint16_t(x * 40)};
                   },
                   [](int x, int y) { return Argb(x * 40, 200, x, y); }});
  kinds.push_back({"palette4 with tRNS",
                   PNG_COLOR_TYPE_PALETTE,
                   4,
                   false,
                   palette,
                   {0, 128},
                   {},
                   [](int x, int y) { return std::vector<uint16_t>{uint16_t((x + y) % 4)}; },
                   [palette](int x, int y) {
                     const int i = (x + y) % 4;
                     // Only entries 0 and 1 have a stored alpha; 2 and 3 lie beyond the tRNS list
                     // and are opaque.
                     const uint32_t a = i == 0 ? 0 : i == 1 ? 128 : 255;
                     return Argb(a, palette[i].red, palette[i].green, palette[i].blue);
                   }});
  kinds.push_back({"grey1",
                   PNG_COLOR_TYPE_GRAY,
                   1,
                   false,
                   {},
                   {},
                   {},
                   [](int x, int y) { return std::vector<uint16_t>{uint16_t((x ^ y) & 1)}; },
                   [](int x, int y) { return Grey(255, ((x ^ y) & 1) * 255); }});
  // Sixteen grey levels are spread over 0 to 255 by multiplying by 17, as 15 * 17 = 255. The pixel
  // at (6, 4) holds 14 and reads as 238.
  kinds.push_back({"grey4",
                   PNG_COLOR_TYPE_GRAY,
                   4,
                   false,
                   {},
                   {},
                   {},
                   [](int x, int y) { return std::vector<uint16_t>{uint16_t((x + 2 * y) % 16)}; },
                   [](int x, int y) { return Grey(255, ((x + 2 * y) % 16) * 17); }});
  // The key makes grey 3 transparent, but the pixel keeps its grey value: column 3 is expected as
  // alpha 0 with colour 3.
  kinds.push_back({"grey8 with tRNS",
                   PNG_COLOR_TYPE_GRAY,
                   8,
                   false,
                   {},
                   {},
                   {3},
                   [](int x, int) { return std::vector<uint16_t>{uint16_t(x)}; },
                   [](int x, int) { return x == 3 ? Grey(0, 3) : Grey(255, x); }});
  kinds.push_back(
      {"grey16",
       PNG_COLOR_TYPE_GRAY,
       16,
       false,
       {},
       {},
       {},
       [](int x, int y) { return std::vector<uint16_t>{uint16_t(x * 9000 + y * 257)}; },
       [](int x, int y) { return Grey(255, ((x * 9000 + y * 257) * 255 + 32767) / 65535); }});
  kinds.push_back({"grey-alpha8",
                   PNG_COLOR_TYPE_GRAY_ALPHA,
                   8,
                   false,
                   {},
                   {},
                   {},
                   [](int x, int y) {
                     return std::vector<uint16_t>{uint16_t(x * 10), uint16_t(y * 60)};
                   },
                   [](int x, int y) { return Grey(y * 60, x * 10); }});
  kinds.push_back(
      {"rgba16",
       PNG_COLOR_TYPE_RGB_ALPHA,
       16,
       false,
       {},
       {},
       {},
       [](int x, int y) {
         return std::vector<uint16_t>{0xFFFF, uint16_t(x * 0x1234), 0x0080, uint16_t(y * 0x3000)};
       },
       [](int x, int y) {
         // Scales 16 bits to 8, rounding to the nearest value. Alpha in row 4 is 0xC000, which
         // gives 191, whereas keeping just the high byte would give 192.
         auto s = [](uint32_t v) { return (v * 255 + 32767) / 65535; };
         return Argb(s(y * 0x3000), 255, s(x * 0x1234), s(0x0080));
       }});
  kinds.push_back(
      {"rgb8 interlaced",
       PNG_COLOR_TYPE_RGB,
       8,
       true,
       {},
       {},
       {},
       [](int x, int y) {
         return std::vector<uint16_t>{uint16_t(x * 36), uint16_t(y * 60), uint16_t(x * y)};
       },
       [](int x, int y) { return Argb(255, x * 36, y * 60, x * y); }});
  // The key is compared at 16 bits and matches column 1 alone. A sample of x * 0x0101 scales to
  // exactly x, so the expected red needs no rounding.
  kinds.push_back({"rgb16 interlaced with tRNS",
                   PNG_COLOR_TYPE_RGB,
                   16,
                   true,
                   {},
                   {},
                   {0x0101, 0, 0},
                   [](int x, int) {
                     return std::vector<uint16_t>{uint16_t(x * 0x0101), 0, 0};
                   },
                   [](int x, int) { return Argb(x == 1 ? 0 : 255, x, 0, 0); }});
  kinds.push_back({"palette8 interlaced",
                   PNG_COLOR_TYPE_PALETTE,
                   8,
                   true,
                   palette,
                   {},
                   {},
                   [](int x, int) { return std::vector<uint16_t>{uint16_t(x % 4)}; },
                   [palette](int x, int) {
                     const auto& c = palette[x % 4];
                     return Argb(255, c.red, c.green, c.blue);
                   }});
  return kinds;
}

TEST(PngTest, EveryKindDecodesToStraightBgra) {
  for (const PngKind& kind : Kinds()) {
    const std::vector<uint8_t> file = WritePngOfKind(kind);
    const PngImage image = DecodePng(file.data(), file.size());
    ASSERT_TRUE(image.Ok()) << kind.name << ": " << image.error;
    ASSERT_EQ(image.pixels.Width(), kWidth) << kind.name;
    ASSERT_EQ(image.pixels.Height(), kHeight) << kind.name;
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x)
        ASSERT_EQ(image.pixels.At(x, y), kind.expected(x, y))
            << kind.name << " at " << x << "," << y << std::hex;
  }
}

TEST(PngTest, WrittenImageReadsBackExactlyWithAlpha) {
  PixelBuffer image(13, 4);
  // Column 0 has alpha 0 with colours that are not zero, so a trip through premultiplied pixels
  // would lose them and fail the comparison.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 13; ++x) image.Set(x, y, Argb(x * 19, 255 - x, y * 60, x * y));
  std::vector<uint8_t> bytes;
  std::string error;
  ASSERT_TRUE(EncodePng(image, bytes, error)) << error;
  const PngImage back = DecodePng(bytes.data(), bytes.size());
  ASSERT_TRUE(back.Ok()) << back.error;
  EXPECT_EQ(back.pixels, image);

  EXPECT_FALSE(EncodePng(PixelBuffer(), bytes, error));
  EXPECT_NE(error.find("empty"), std::string::npos);
}

TEST(PngTest, DamagedOrCutShortFilesGiveAnErrorNeverAnImage) {
  const std::vector<uint8_t> file = WritePngOfKind(Kinds()[9]);  // interlaced RGB
  // Goes from an empty input to a file lacking only its last byte, so even a file whose pixel data
  // is complete must be refused when its end is missing.
  for (size_t length = 0; length < file.size(); ++length) {
    const PngImage image = DecodePng(file.data(), length);
    ASSERT_FALSE(image.Ok()) << "prefix of " << length << " bytes";
    EXPECT_TRUE(image.pixels.Empty());
  }
  EXPECT_EQ(DecodePng(file.data(), 5).error, "not a PNG file");

  std::vector<uint8_t> badCrc = file;
  // The signature (8 bytes), chunk length (4), type (4) and header data (13) put this checksum at
  // bytes 29 to 32. Changing it leaves the header values intact, so the checksum alone is at
  // fault.
  badCrc[29] ^= 0x01;  // last byte of the IHDR chunk's CRC
  const PngImage crc = DecodePng(badCrc.data(), badCrc.size());
  EXPECT_FALSE(crc.Ok());
  EXPECT_NE(crc.error.find("CRC"), std::string::npos) << crc.error;

  std::vector<uint8_t> badData = file;
  // The header chunk ends at byte 33, and the IDAT length and type take 8 more, so its data starts
  // at 41. The last 12 bytes are the IEND chunk, which stays whole. This relies on the chosen kind
  // having no chunk between IHDR and IDAT.
  for (size_t i = 41; i < badData.size() - 12; ++i) badData[i] = 0xA5;  // inside the IDAT
  EXPECT_FALSE(DecodePng(badData.data(), badData.size()).Ok());
}

TEST(PngTest, ImagesBeyondTheLimitsAreRefusedBeforeAllocating) {
  const std::vector<uint8_t> file = WritePngOfKind(Kinds()[0]);
  // The file is 7 by 5, so the width limit of 6 refuses it. The next call allows both sides but
  // only 34 pixels in all, one fewer than 35. The last sets every limit to the exact size, which
  // must pass: the limits are inclusive.
  const PngImage wide = DecodePng(file.data(), file.size(), {6, 100, 1000});
  EXPECT_FALSE(wide.Ok());
  const PngImage many = DecodePng(file.data(), file.size(), {100, 100, 34});
  EXPECT_EQ(many.error, "PNG: PNG image too large");
  EXPECT_TRUE(DecodePng(file.data(), file.size(), {7, 5, 35}).Ok());
}

// A chunk inserted after IHDR, with its length, type and CRC.
std::vector<uint8_t> WithChunkAfterHeader(std::vector<uint8_t> file, const char* type,
                                          const std::vector<uint8_t>& data) {
  std::vector<uint8_t> chunk;
  const auto put32 = [&chunk](uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) chunk.push_back(uint8_t(v >> shift));
  };
  // The length counts the data alone, without type or checksum.
  put32(uint32_t(data.size()));
  chunk.insert(chunk.end(), type, type + 4);
  chunk.insert(chunk.end(), data.begin(), data.end());
  uint32_t crc = 0xFFFFFFFFu;
  // Starts at 4 because a chunk's CRC covers its type and data but not its length field.
  for (size_t i = 4; i < chunk.size(); ++i) {
    crc ^= chunk[i];
    // One step of the bitwise CRC-32 that PNG uses: the subtraction makes a mask of all ones when
    // the low bit is set, so the polynomial is applied only then.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  put32(~crc);
  // Signature 8, chunk framing 12 and header data 13 make 33. The file must be at least that long.
  // Each new chunk lands directly after IHDR, ahead of those added earlier.
  const size_t afterHeader = 8 + 12 + 13;
  file.insert(file.begin() + ptrdiff_t(afterHeader), chunk.begin(), chunk.end());
  return file;
}

// The process's resident memory now and at its peak since the peak was last reset, in kB
// (/proc/self/status); -1 where not told.
int64_t StatusKb(const char* field) {
  std::ifstream status("/proc/self/status");
  const std::string prefix = std::string(field) + ":";
  for (std::string line; std::getline(status, line);) {
    // The match must begin at the start of the line, and the colon keeps a longer field name from
    // matching. stoll skips the blanks before the number and stops at the unit after it.
    if (line.rfind(prefix, 0) == 0) return std::stoll(line.substr(prefix.size()));
  }
  return -1;
}

// Chunks the decoder has no use for are skipped unread: forty compressed text chunks that
// each inflate to 7 MB (which libpng keeps until the end of the decode, 280 MB in all) and a
// 9 MB suggested palette, in a file of 9 MB. The image reads, and the peak of resident memory
// stays near where it was.
TEST(PngTest, ChunksTheDecoderDoesNotUseTakeNoMemory) {
  const std::vector<uint8_t> file = WritePngOfKind(Kinds()[0]);
  const std::vector<uint8_t> zeros(7'000'000, 0);
  std::vector<uint8_t> packed(compressBound(zeros.size()));
  // Goes in as the buffer's capacity and comes back as the compressed size, which is why only that
  // many bytes are copied into the chunk.
  uLongf packedSize = packed.size();
  ASSERT_EQ(compress2(packed.data(), &packedSize, zeros.data(), zeros.size(), 9), Z_OK);
  std::vector<uint8_t> text = {'k', 0, 0};  // keyword, its end, deflate
  text.insert(text.end(), packed.begin(), packed.begin() + ptrdiff_t(packedSize));
  std::vector<uint8_t> bomb = file;
  for (int i = 0; i < 40; ++i) bomb = WithChunkAfterHeader(std::move(bomb), "zTXt", text);
  // A name, its terminator and a sample depth of 8. At that depth an entry takes 6 bytes, four
  // samples and a two-byte frequency, so 1,500,000 entries make 9,000,000 bytes.
  std::vector<uint8_t> palette = {'p', 0, 8};
  palette.resize(3 + 6 * 1'500'000, 0x11);
  bomb = WithChunkAfterHeader(std::move(bomb), "sPLT", palette);
  // Decoded before the measurement starts, so its memory use is not counted in the peak.
  const PngImage plain = DecodePng(file.data(), file.size());

  {
    std::ofstream reset("/proc/self/clear_refs");
    reset << "5";  // resets the peak to the resident memory now
    // Without the flush the byte could still sit in the stream's buffer, and a refused write would
    // go unnoticed by the check below.
    reset.flush();
    if (!reset) GTEST_SKIP() << "the peak of resident memory cannot be reset here";
  }
  const int64_t before = StatusKb("VmRSS");
  const PngImage image = DecodePng(bomb.data(), bomb.size());
  const int64_t peak = StatusKb("VmHWM");
  ASSERT_TRUE(image.Ok()) << image.error;
  EXPECT_EQ(image.pixels, plain.pixels);
  ASSERT_GT(before, 0);
  // The bound is 64 MB in kB. Keeping ten of the forty inflated texts, about 68,000 kB, would
  // already exceed it.
  EXPECT_LT(peak - before, 64 * 1024) << "kB above the resident memory before the decode";
}

TEST(PngTest, FilesAreReadAndWrittenWithTheirPathInErrors) {
  const std::string path = ::testing::TempDir() + "ui_png_file_test.png";
  PixelBuffer image(3, 2, Argb(255, 1, 2, 3));
  std::string error;
  ASSERT_TRUE(WritePngFile(image, path, error)) << error;
  const PngImage back = ReadPngFile(path);
  ASSERT_TRUE(back.Ok()) << back.error;
  EXPECT_EQ(back.pixels, image);
  // With the file gone, the same path must fail to open, and the error must name it.
  std::remove(path.c_str());
  EXPECT_NE(ReadPngFile(path).error.find(path), std::string::npos);
}

TEST(PixelBufferTest, PremultiplyAndBackAtTheBoundary) {
  struct Case {
    // back may differ from straight, because premultiplying at low alpha loses precision.
    uint32_t straight, premultiplied, back;
  };
  // Both directions round to the nearest value. At alpha 128, 100 becomes 50 and returns as 100.
  // At alpha 1, 127 falls to 0 but 128 rises to 1, which returns as 255.
  const Case cases[] = {
      {Argb(255, 10, 20, 30), Argb(255, 10, 20, 30), Argb(255, 10, 20, 30)},
      {Argb(0, 200, 100, 50), 0, 0},  // transparent pixels lose their colour
      {Argb(128, 255, 0, 100), Argb(128, 128, 0, 50), Argb(128, 255, 0, 100)},
      {Argb(1, 255, 127, 128), Argb(1, 1, 0, 1), Argb(1, 255, 0, 255)},
      {Argb(51, 255, 255, 0), Argb(51, 51, 51, 0), Argb(51, 255, 255, 0)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Premultiply(c.straight), c.premultiplied) << std::hex << c.straight;
    // Starts from the table's value rather than from Premultiply's result, so a mistake in one
    // function cannot hide a mistake in the other.
    EXPECT_EQ(Unpremultiply(c.premultiplied), c.back) << std::hex << c.straight;
  }
  // A premultiplied channel above alpha is invalid input; it saturates instead of wrapping.
  EXPECT_EQ(Unpremultiply(Argb(10, 200, 0, 0)), Argb(10, 255, 0, 0));
}

}  // namespace
}  // namespace ui
