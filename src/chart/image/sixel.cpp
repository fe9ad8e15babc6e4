// Sixel: the picture over the screen's background, cut down to the terminal's colour registers and written band
// by band, one row of characters per register present in the band, with run-length compression.
#include <algorithm>
#include <array>
#include <string>

#include "chart/image/image.h"

namespace qel::chart {

namespace {


std::uint32_t maskOf(int d) {
  std::uint32_t m = (0xFFu >> d) << d;
  return m << 16 | m << 8 | m;
}

// The distinct colours of a picture, at most a few hundred: an open-addressed table of 24-bit keys.
class colorTable {
 public:
  static constexpr std::uint32_t none = 0xFFFFFFFF;
  void clear() {
    keys_.fill(none);
    size_ = 0;
  }
  int size() const { return size_; }
  // The colour's number in the order colours were added, adding it if it is new.
  std::uint16_t add(std::uint32_t key) {
    std::uint32_t i = (key * 2654435761u) >> (32 - bits);
    while (keys_[i] != none && keys_[i] != key) i = (i + 1) & (slots - 1);
    if (keys_[i] == none) {
      keys_[i] = key;
      values_[i] = std::uint16_t(size_++);
    }
    return values_[i];
  }

 private:
  // 257 colours at most are ever added (counting stops past 256), so the table stays under a third full.
  static constexpr int bits = 10;
  static constexpr std::uint32_t slots = 1u << bits;
  std::array<std::uint32_t, slots> keys_;
  std::array<std::uint16_t, slots> values_;
  int size_ = 0;
};

// The registers' rows of one band at a time: a row is made the first time its register is used and cleared once
// per band in which it appears again.
struct bands {
  int width = 0;
  std::vector<std::string> rows;
  std::vector<int> last;  // the start row + 1 of the band that last used the register
  std::vector<int> end;   // past the register's last column in the band: the rest of its row is "?"
  std::vector<std::uint16_t> used;

  bands(int w, int registers)
      : width(w), rows(std::size_t(registers)), last(std::size_t(registers), 0), end(std::size_t(registers), 0) {}

  void gather(const std::uint16_t* index, int height, int start) {
    used.clear();
    for (int y = 0; y < height; ++y) {
      const char bit = char(1 << y);
      for (int x = 0; x < width; ++x) {
        const std::uint16_t r = index[std::size_t(y) * std::size_t(width) + std::size_t(x)];
        if (last[r] != start + 1) {
          last[r] = start + 1;
          rows[r].assign(std::size_t(width), '?');
          end[r] = 0;
          used.push_back(r);
        }
        end[r] = std::max(end[r], x + 1);
        char& c = rows[r][std::size_t(x)];
        c = char(((c - '?') | bit) + '?');
      }
    }
    std::sort(used.begin(), used.end());
  }
};

void appendInt(std::string& out, long v) { out += std::to_string(v); }

}  // namespace

Color over(const Picture& pic, int x, int y, Color bg) {
  const std::uint8_t* p = pic.at(x, y);
  // Most of a chart is bare or solid paint.
  if (p[3] == 0 && p[0] == 0 && p[1] == 0 && p[2] == 0) return bg;
  if (p[3] == 255) return Color{p[0], p[1], p[2], 255};
  auto ch = [&](std::uint8_t b, std::uint8_t c) { return std::uint8_t(std::min(255, b * (255 - p[3]) / 255 + c)); };
  return Color{ch(bg.R, p[0]), ch(bg.G, p[1]), ch(bg.B, p[2]), 255};
}

quantized quantize(const Picture& pic, Color bg, int registers) {
  const std::size_t n = std::size_t(pic.Width) * std::size_t(pic.Height);
  // The background's share under each alpha, per channel, so that laying a pixel over it takes no division.
  std::array<std::array<std::uint16_t, 3>, 256> under;
  for (int a = 0; a < 256; ++a)
    under[std::size_t(a)] = {std::uint16_t(bg.R * (255 - a) / 255), std::uint16_t(bg.G * (255 - a) / 255),
                             std::uint16_t(bg.B * (255 - a) / 255)};
  std::vector<std::uint32_t> laid(n);
  for (int y = 0, i = 0; y < pic.Height; ++y) {
    const std::uint8_t* p = pic.at(0, y);
    for (int x = 0; x < pic.Width; ++x, ++i, p += 4) {
      const auto& u = under[p[3]];
      laid[std::size_t(i)] = std::uint32_t(std::min(255, u[0] + p[0])) << 16 |
                             std::uint32_t(std::min(255, u[1] + p[1])) << 8 | std::uint32_t(std::min(255, u[2] + p[2]));
    }
  }

  colorTable seen;
  int depth = -1;
  for (int d = 0; d < 8 && depth < 0; ++d) {
    const std::uint32_t m = maskOf(d);
    seen.clear();
    bool fits = true;
    std::uint32_t prev = 0;
    for (std::size_t i = 0; i < n; ++i) {
      // Charts are mostly runs of one colour: a pixel like the one before it needs no lookup.
      if (i > 0 && laid[i] == prev) continue;
      prev = laid[i];
      seen.add(prev & m);
      if (seen.size() > registers) {
        fits = false;
        break;
      }
    }
    if (fits) depth = d;
  }

  quantized q;
  q.index.resize(n);
  std::vector<std::array<std::uint64_t, 4>> sums;  // R, G, B, count
  // Sums are added once per run of equal pixels.
  auto addRun = [&](std::uint16_t reg, std::uint32_t c, std::uint64_t len) {
    auto& s = sums[reg];
    s[0] += (c >> 16 & 0xFF) * len, s[1] += (c >> 8 & 0xFF) * len, s[2] += (c & 0xFF) * len, s[3] += len;
  };
  const std::uint32_t m = depth < 0 ? 0 : maskOf(depth);
  seen.clear();
  std::uint32_t prev = 0;
  std::uint16_t prevReg = 0;
  std::size_t runStart = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (i == 0 || laid[i] != prev) {
      if (i > 0) addRun(prevReg, prev, i - runStart);
      runStart = i;
      prev = laid[i];
      // With no depth that fits, every colour masks to the one key 0: a single register.
      prevReg = seen.add(prev & m);
      if (prevReg == sums.size()) sums.push_back({0, 0, 0, 0});
    }
    q.index[i] = prevReg;
  }
  if (n > 0) addRun(prevReg, prev, n - runStart);
  for (const auto& s : sums)
    q.registers.push_back(Color{std::uint8_t(s[0] / s[3]), std::uint8_t(s[1] / s[3]), std::uint8_t(s[2] / s[3]), 255});
  return q;
}

void writeRuns(std::string& out, std::string_view row) {
  const std::size_t end = row.find_last_not_of('?');
  if (end == std::string_view::npos) return;
  row = row.substr(0, end + 1);
  for (std::size_t i = 0; i < row.size();) {
    std::size_t j = i;
    while (j < row.size() && row[j] == row[i]) ++j;
    const std::size_t len = j - i;
    if (len < 4) {
      out.append(len, row[i]);
    } else {
      out += '!';
      appendInt(out, long(len));
      out += row[i];
    }
    i = j;
  }
}

std::string sixelBands(const std::vector<std::uint16_t>& index, int width, int height, int registers) {
  std::string out;
  bands b(width, registers);
  for (int top = 0; top < height; top += 6) {
    if (top > 0) out += '-';
    b.gather(index.data() + std::size_t(top) * std::size_t(width), std::min(6, height - top), top);
    for (std::size_t k = 0; k < b.used.size(); ++k) {
      if (k > 0) out += '$';
      out += '#';
      appendInt(out, b.used[k]);
      writeRuns(out, std::string_view(b.rows[b.used[k]]).substr(0, std::size_t(b.end[b.used[k]])));
    }
  }
  return out;
}

std::string Sixel(const Picture& pic, Color bg, int registers) {
  registers = std::clamp(registers, 2, 256);
  if (pic.Width <= 0 || pic.Height <= 0) return {};
  quantized q = quantize(pic, bg, registers);
  std::string out = "\x1bP0;1;0q\"1;1;";
  appendInt(out, pic.Width);
  out += ';';
  appendInt(out, pic.Height);
  auto percent = [](std::uint8_t c) { return long((c * 100 + 127) / 255); };
  for (std::size_t i = 0; i < q.registers.size(); ++i) {
    const Color& c = q.registers[i];
    out += '#';
    appendInt(out, long(i));
    out += ";2;";
    appendInt(out, percent(c.R));
    out += ';';
    appendInt(out, percent(c.G));
    out += ';';
    appendInt(out, percent(c.B));
  }
  out += sixelBands(q.index, pic.Width, pic.Height, int(q.registers.size()));
  out += "\x1b\\";
  return out;
}

}  // namespace qel::chart
