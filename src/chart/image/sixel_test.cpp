// The sixel encoder: its exact bytes on small pictures, the reduction to the registers, and a real chart decoded by
// a real sixel decoder (libsixel's sixel2png) compared pixel by pixel with the quantised raster.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>

#include "base/process.h"
#include "chart/image/image.h"

namespace qel::chart {
namespace {

constexpr Color black{0, 0, 0, 255};
constexpr std::string_view esc = "\x1b";

// Deals the colours out row by row, starting again when they run out, so a single colour fills the
// picture. Channels are stored as given: a translucent colour must already be multiplied by its
// alpha.
Picture filled(int w, int h, const std::vector<Color>& colors) {
  Picture p(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const Color& c = colors[std::size_t(y * w + x) % colors.size()];
      std::uint8_t* px = p.at(x, y);
      px[0] = c.R, px[1] = c.G, px[2] = c.B, px[3] = c.A;
    }
  return p;
}

TEST(Sixel, TwoByTwoRedOverBlack) {
  Picture p = filled(2, 6, {{255, 0, 0, 255}});
  // Six rows set all six bits, 63, and '?' + 63 is "~". The two equal columns stay "~~" because
  // runs are counted only from four characters up.
  EXPECT_EQ(Sixel(p, black, 256), std::string(esc) + "P0;1;0q\"1;1;2;6#0;2;100;0;0#0~~" + std::string(esc) + "\\");
}

TEST(Sixel, RegisterCountIsClamped) {
  // Three colours: with 256 (or 1000) registers each keeps its own; with 2 (or 0 or 1) they cannot all fit.
  Picture p = filled(3, 1, {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}});
  EXPECT_EQ(Sixel(p, black, 1000), Sixel(p, black, 256));
  EXPECT_EQ(Sixel(p, black, 0), Sixel(p, black, 2));
  EXPECT_EQ(Sixel(p, black, 1), Sixel(p, black, 2));
  // At two registers the three colours still differ in their top bits, so they fall into one mean
  // colour and the text changes.
  EXPECT_NE(Sixel(p, black, 2), Sixel(p, black, 256));
}

TEST(Sixel, EmptyPicture) {
  // With either side zero Sixel returns before writing its header, so not even an empty sequence
  // is sent.
  EXPECT_EQ(Sixel(Picture(5, 0), black, 256), "");
  EXPECT_EQ(Sixel(Picture(0, 5), black, 256), "");
}

TEST(Sixel, Over) {
  Picture p = filled(2, 1, {{0, 0, 0, 0}, {128, 0, 0, 128}});
  EXPECT_EQ(over(p, 0, 0, Color{30, 30, 30, 255}), (Color{30, 30, 30, 255}));
  // The background's share is 255 * (255 - 128) / 255 = 127. Red adds its own 128 to reach 255;
  // green and blue add nothing.
  EXPECT_EQ(over(p, 1, 0, Color{255, 255, 255, 255}), (Color{255, 127, 127, 255}));
}

TEST(Sixel, QuantizeKeepsFewColoursExactlyInFirstOccurrenceOrder) {
  const Color a{10, 20, 30, 255}, b{200, 100, 50, 255}, c{0, 255, 0, 255};
  // Registers are numbered as colours first turn up in row order: b gets 0, a gets 1 for both its
  // pixels, c gets 2.
  quantized q = quantize(filled(2, 2, {b, a, a, c}), black, 256);
  EXPECT_EQ(q.registers, (std::vector<Color>{b, a, c}));
  EXPECT_EQ(q.index, (std::vector<std::uint16_t>{0, 1, 1, 2}));
}

TEST(Sixel, QuantizeDropsLowBitsOrFallsIntoOneRegister) {
  const Color w{255, 255, 255, 255};
  // Two colours fit two registers with no bits dropped, so both stay exact.
  quantized two = quantize(filled(2, 1, {black, w}), black, 2);
  EXPECT_EQ(two.registers, (std::vector<Color>{black, w}));

  // Three colours that differ in their top bit cannot share fewer bits: one register, the mean colour.
  quantized one = quantize(filled(3, 1, {{0, 0, 0, 255}, {128, 0, 0, 255}, {0, 128, 0, 255}}), black, 2);
  // The sums of red and of green are 128 each over three pixels, and 128 / 3 rounds down to 42.
  EXPECT_EQ(one.registers, (std::vector<Color>{{42, 42, 0, 255}}));
  EXPECT_EQ(one.index, (std::vector<std::uint16_t>{0, 0, 0}));

  // Colours that differ only in their low bits merge; the register is their mean.
  quantized near = quantize(filled(3, 1, {{100, 0, 0, 255}, {101, 0, 0, 255}, {0, 0, 200, 255}}), black, 2);
  // Dropping one bit turns 101 into 100, which leaves two keys. The register then averages the
  // full colours, not the masked ones: (100 + 101) / 2 = 100, rounded down.
  EXPECT_EQ(near.registers, (std::vector<Color>{{100, 0, 0, 255}, {0, 0, 200, 255}}));
  EXPECT_EQ(near.index, (std::vector<std::uint16_t>{0, 0, 1}));
}

TEST(Sixel, Percentages) {
  Picture p = filled(4, 1, {{255, 128, 3, 255}, {1, 0, 0, 255}});
  std::string s = Sixel(p, black, 256);
  // Adding 127 before dividing by 255 rounds to the nearest percent: 128 gives 12927 / 255 = 50
  // and 3 gives 427 / 255 = 1, while 1 gives 227 / 255 = 0. The second register therefore prints
  // as black.
  EXPECT_NE(s.find("#0;2;100;50;1#1;2;0;0;0"), std::string::npos) << s;
}

TEST(Sixel, SevenRowsMakeTwoBands) {
  Picture p = filled(1, 7, {{255, 0, 0, 255}});
  // Band one: all six bits ("~"); band two: bit 0 only ("@").
  EXPECT_EQ(sixelBands(quantize(p, black, 256).index, 1, 7, 1), "#0~-#0@");
}

TEST(Sixel, RegistersOfABandInAscendingOrder) {
  // Register 1 occurs first in the second band, yet register 0 is written first there.
  std::vector<std::uint16_t> index = {0, 0, 0, 0, 0, 0, 1, 0};  // 1 wide, 8 high
  // In the second band register 1 holds the top row, bit 0, so '?' + 1 is "@"; register 0 holds
  // the row below, bit 1, so '?' + 2 is "A". The "$" goes back to the left edge of the same band,
  // "-" moves to the next.
  EXPECT_EQ(sixelBands(index, 1, 8, 2), "#0~-#0A$#1@");
}

TEST(Sixel, WriteRuns) {
  // The cases cover a counted run, a run too short to count, trailing "?" dropped, a row with
  // nothing set, and inner "?" kept because they hold the later columns in place.
  struct Case {
    std::string_view row, want;
  } cases[] = {
      {"~~~~~", "!5~"}, {"~~~", "~~~"}, {"NNNN??", "!4N"}, {"????", ""}, {"?A??B", "?A??B"},
  };
  for (const Case& k : cases) {
    std::string out;
    writeRuns(out, k.row);
    EXPECT_EQ(out, k.want) << k.row;
  }
}

// --- Decoded by a real decoder -------------------------------------------------------------------------------

// The RGB pixels of an 8-bit truecolour PNG, which is what sixel2png writes.
bool decodePNG(const std::string& png, int& w, int& h, std::vector<std::uint8_t>& rgb) {
  // Only the letters in the 8-byte signature are checked; its first byte is not one.
  if (png.size() < 8 || png.compare(1, 3, "PNG") != 0) return false;
  std::string idat;
  int bits = 0, type = 0;
  // A chunk is a 4-byte length, a 4-byte type, the data and a 4-byte checksum, hence 12 bytes
  // besides the data. The checksum is skipped unchecked.
  for (std::size_t i = 8; i + 12 <= png.size();) {
    // PNG numbers are big-endian. Each char goes through uint8_t first, since a signed char above
    // 127 would spread its sign into the higher bytes.
    auto u32 = [&](std::size_t at) {
      return std::uint32_t(std::uint8_t(png[at])) << 24 | std::uint32_t(std::uint8_t(png[at + 1])) << 16 |
             std::uint32_t(std::uint8_t(png[at + 2])) << 8 | std::uint8_t(png[at + 3]);
    };
    const std::uint32_t n = u32(i);
    const std::string t = png.substr(i + 4, 4);
    if (t == "IHDR") w = int(u32(i + 8)), h = int(u32(i + 12)), bits = png[i + 16], type = png[i + 17];
    // The IDAT chunks are pieces of one zlib stream and can only be unpacked once joined.
    if (t == "IDAT") idat += png.substr(i + 8, n);
    i += 12 + n;
  }
  // Colour type 2 is RGB and 6 is RGBA; a palette, grey or 16-bit picture is refused.
  if (bits != 8 || (type != 2 && type != 6)) return false;
  const int bpp = type == 2 ? 3 : 4;
  const std::size_t stride = std::size_t(w) * std::size_t(bpp);
  // Each row is stored with one filter byte in front of its pixels, hence stride + 1.
  std::vector<std::uint8_t> raw((stride + 1) * std::size_t(h));
  uLongf n = uLongf(raw.size());
  if (uncompress(raw.data(), &n, reinterpret_cast<const Bytef*>(idat.data()), uLong(idat.size())) != Z_OK)
    return false;
  std::vector<std::uint8_t> img(stride * std::size_t(h));
  for (int y = 0; y < h; ++y) {
    const std::uint8_t filter = raw[std::size_t(y) * (stride + 1)];
    const std::uint8_t* in = &raw[std::size_t(y) * (stride + 1) + 1];
    std::uint8_t* out = &img[std::size_t(y) * stride];
    const std::uint8_t* up = y ? out - stride : nullptr;
    for (std::size_t x = 0; x < stride; ++x) {
      // The neighbours to the left, above and above left, read from the bytes already decoded, so
      // rows and columns must be handled in order. Outside the picture they count as 0.
      int a = x >= std::size_t(bpp) ? out[x - std::size_t(bpp)] : 0, b = up ? up[x] : 0,
          c = up && x >= std::size_t(bpp) ? up[x - std::size_t(bpp)] : 0;
      int pred = 0;
      if (filter == 1) pred = a;
      if (filter == 2) pred = b;
      if (filter == 3) pred = (a + b) / 2;
      // The Paeth filter takes the neighbour nearest to a + b - c, ties going to a, then b. With a
      // = 10, b = 20, c = 10 the target is 20, so b is chosen.
      if (filter == 4) {
        int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
        pred = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      // The cast wraps the sum modulo 256, as PNG filtering requires.
      out[x] = std::uint8_t(in[x] + pred);
    }
  }
  rgb.clear();
  // Copies three bytes of each pixel, which drops the alpha of an RGBA picture.
  for (std::size_t i = 0; i < img.size(); i += std::size_t(bpp)) rgb.insert(rgb.end(), &img[i], &img[i] + 3);
  return true;
}

ChartData sales() {
  ChartData d;
  // Both series below hold six values, one for each of these categories.
  d.Categories = {"Jan", "Feb", "Mar", "Apr", "May", "Jun"};
  d.Series = {{"North", {3, 5, 2, 6, 4, 7}}, {"South", {1, 4, 3, 2, 5, 3}}};
  return d;
}

Palette palette() {
  Palette p;
  p.Series = {Color{205, 49, 49, 255}, {13, 188, 121, 255}, {229, 229, 16, 255},
              {36, 114, 200, 255},     {188, 63, 188, 255}, {17, 168, 205, 255}};
  p.Grid = Color{102, 102, 102, 90};
  return p;
}

TEST(SixelDecoded, ChartsDecodeToTheQuantisedRaster) {
  const Color bg{30, 30, 46, 255};
  for (auto [type, registers] : {std::pair{sheet::ChartType::Line, 256}, {sheet::ChartType::Pie, 256},
                                 {sheet::ChartType::Area, 16}, {sheet::ChartType::Column, 2}}) {
    SCOPED_TRACE(std::string(1, char('0' + int(type))) + " " + std::to_string(registers));
    std::optional<Picture> pic = Image(type, sales(), 40, 12, Options{}, palette());
    ASSERT_TRUE(pic);
    std::string seq = Sixel(*pic, bg, registers);
    // The sequence goes in on standard input and the PNG comes back on standard output, so no
    // files are needed.
    auto run = RunProcess("sixel2png", {}, {.input = seq, .timeout = std::chrono::seconds(30)});
    ASSERT_TRUE(run) << run.error().Message();
    ASSERT_EQ(run->exitCode, 0) << run->err;
    int w = 0, h = 0;
    std::vector<std::uint8_t> rgb;
    ASSERT_TRUE(decodePNG(run->out, w, h, rgb));
    ASSERT_EQ(w, pic->Width);
    ASSERT_EQ(h, pic->Height);
    // Repeats the reduction made inside Sixel. The register counts in the table lie within 2 to
    // 256, so Sixel's clamp leaves them alone and both calls work from the same arguments.
    quantized q = quantize(*pic, bg, registers);
    EXPECT_LE(int(q.registers.size()), registers);
    // The decoder sees percentages: each channel may differ from the register's by the rounding to a percent.
    int worst = 0;
    for (int i = 0; i < w * h; ++i) {
      const Color& want = q.registers[q.index[std::size_t(i)]];
      for (int k = 0; k < 3; ++k) {
        int got = rgb[std::size_t(i) * 3 + std::size_t(k)];
        int expect = k == 0 ? want.R : k == 1 ? want.G : want.B;
        worst = std::max(worst, std::abs(got - expect));
      }
    }
    // One percent is 2.55 levels, so rounding to the nearest loses at most about 1.3, and the
    // decoder rounds once more on the way back: 128 is sent as 50, which stands for 127.5.
    EXPECT_LE(worst, 2);
  }
}

}  // namespace
}  // namespace qel::chart
