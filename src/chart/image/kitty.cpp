// Kitty graphics: pictures sent once under fixed ids and shown through Unicode placeholder cells, so the screen
// itself carries only characters and redrawing it sends no picture data.
#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>

#include "chart/image/image.h"

namespace qel::chart {

namespace {

// Frames one command as ESC _ G, the keys, then ";" and the payload, then ESC \. An empty payload
// drops the ";" as well. The wrap sees the finished sequence; an empty one, as Query passes,
// leaves it bare.
std::string apc(std::string_view keys, std::string_view payload, const Wrap& wrap) {
  std::string s = "\x1b_G";
  s += keys;
  if (!payload.empty()) {
    s += ';';
    s += payload;
  }
  s += "\x1b\\";
  return wrap ? wrap(std::move(s)) : s;
}

std::string deflate(const std::vector<std::uint8_t>& in) {
  // The worst-case size for this input; compress2 overwrites n with the length really written, to
  // which the buffer is then cut.
  uLongf n = compressBound(uLong(in.size()));
  std::string out(n, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &n, in.data(), uLong(in.size()), Z_DEFAULT_COMPRESSION) !=
      Z_OK)
    return {};
  out.resize(n);
  return out;
}

std::string base64(std::string_view in) {
  std::string out(4 * ((in.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(in.data()), int(in.size()));
  out.resize(std::size_t(std::max(n, 0)));
  return out;
}

}  // namespace

std::string TmuxWrap(std::string seq) {
  std::string out = "\x1bPtmux;";
  out.reserve(seq.size() + 16);
  for (char c : seq) {
    if (c == '\x1b') out += '\x1b';
    out += c;
  }
  out += "\x1b\\";
  return out;
}

std::string Transmit(int id, const Picture& pic, int columns, int rows, const Wrap& wrap) {
  // The canvas keeps pre-multiplied colour; the protocol takes straight colour.
  std::vector<std::uint8_t> px;
  px.reserve(std::size_t(pic.Width) * std::size_t(pic.Height) * 4);
  for (int y = 0; y < pic.Height; ++y)
    for (int x = 0; x < pic.Width; ++x) {
      const std::uint8_t* p = pic.at(x, y);
      const int a = p[3];
      // 100 at alpha 128 becomes 100 * 255 / 128 = 199. Alpha 0 must skip the division, and the
      // clamp catches a channel above its alpha.
      for (int k = 0; k < 3; ++k)
        px.push_back(a > 0 && a < 255 ? std::uint8_t(std::min(255, p[k] * 255 / a)) : p[k]);
      px.push_back(p[3]);
    }
  const std::string data = base64(deflate(px));
  constexpr std::size_t chunk = 4096;
  std::string out;
  // The at == 0 test sends one command even when the data is empty. 4096 is a multiple of 4, so no
  // base64 group is split between chunks.
  for (std::size_t at = 0; at == 0 || at < data.size(); at += chunk) {
    const bool more = at + chunk < data.size();
    std::string keys;
    if (at == 0)
      keys = "a=T,q=2,f=32,o=z,s=" + std::to_string(pic.Width) + ",v=" + std::to_string(pic.Height) +
             ",i=" + std::to_string(id) + ",U=1,c=" + std::to_string(columns) + ",r=" + std::to_string(rows) + ",";
    else
      keys = "q=2,";
    keys += more ? "m=1" : "m=0";
    out += apc(keys, std::string_view(data).substr(std::min(at, data.size()), chunk), wrap);
  }
  return out;
}

std::string Delete(int id, const Wrap& wrap) { return apc("a=d,d=I,i=" + std::to_string(id) + ",q=2", "", wrap); }

// Has no q key, since q=2 would silence the very answer a query waits for.
std::string Query() { return apc("i=31,s=1,v=1,a=q,t=d,f=24", "AAAA", nullptr); }

}  // namespace qel::chart
