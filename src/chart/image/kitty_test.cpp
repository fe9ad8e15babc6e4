// Kitty graphics sequences against golden bytes, outside and inside tmux, and the payload read back.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/process.h"
#include "chart/image/image.h"

namespace qel::chart {
namespace {

// Changes nothing, so the expected texts below are the bare sequences.
const Wrap plain = [](std::string s) { return s; };

// The keys and payload of each APC sequence in a text.
struct apc {
  std::string keys, payload;
};
std::vector<apc> split(const std::string& s) {
  std::vector<apc> out;
  for (std::size_t at = 0; (at = s.find("\x1b_G", at)) != std::string::npos;) {
    std::size_t end = s.find("\x1b\\", at);
    std::string body = s.substr(at + 3, end - at - 3);
    std::size_t semi = body.find(';');
    // Without a ";" semi is npos, so the first substr takes the whole body as keys and the payload
    // is empty, as for Delete.
    out.push_back({body.substr(0, semi), semi == std::string::npos ? "" : body.substr(semi + 1)});
    at = end + 2;
  }
  return out;
}

std::string unbase64(const std::string& s) {
  std::string out(s.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(s.data()), int(s.size()));
  // EVP_DecodeBlock counts padding as zero bytes: "QQ==" gives n = 3, of which 2 must go to leave
  // the one real byte.
  std::size_t pad = s.ends_with("==") ? 2 : s.ends_with("=") ? 1 : 0;
  out.resize(std::size_t(n) - pad);
  return out;
}

// The size must cover the whole unpacked text, as uncompress fails when its output does not fit. A
// failure is recorded but does not stop the test.
std::string inflate(const std::string& z, std::size_t size) {
  std::string out(size, '\0');
  uLongf n = uLongf(size);
  EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(z.data()),
                       uLong(z.size())),
            Z_OK);
  out.resize(n);
  return out;
}

TEST(Kitty, DeleteAndQueryGoldens) {
  EXPECT_EQ(Delete(17, plain), "\x1b_Ga=d,d=I,i=17,q=2\x1b\\");
  EXPECT_EQ(Query(), "\x1b_Gi=31,s=1,v=1,a=q,t=d,f=24;AAAA\x1b\\");
}

TEST(Kitty, InsideTmuxEverySequenceIsWrappedWithItsEscapesDoubled) {
  EXPECT_EQ(Delete(16, TmuxWrap), "\x1bPtmux;\x1b\x1b_Ga=d,d=I,i=16,q=2\x1b\x1b\\\x1b\\");
  EXPECT_EQ(TmuxWrap(Query()), "\x1bPtmux;\x1b\x1b_Gi=31,s=1,v=1,a=q,t=d,f=24;AAAA\x1b\x1b\\\x1b\\");
  Picture p(2, 1);
  std::string t = Transmit(20, p, 1, 1, TmuxWrap);
  ASSERT_TRUE(t.starts_with("\x1bPtmux;\x1b\x1b_Ga=T,"));
  ASSERT_TRUE(t.ends_with("\x1b\x1b\\\x1b\\"));
}

TEST(Kitty, TransmitFirstChunkKeys) {
  Picture p(180, 120);  // an 18 by 6 cell plot at 10 by 20
  std::vector<apc> seqs = split(Transmit(17, p, 18, 6, plain));
  // The blank picture's 180 * 120 * 4 = 86,400 bytes must deflate into a single chunk, which is
  // why the keys end in m=0 at once.
  ASSERT_EQ(seqs.size(), 1u);
  EXPECT_EQ(seqs[0].keys, "a=T,q=2,f=32,o=z,s=180,v=120,i=17,U=1,c=18,r=6,m=0");
  EXPECT_LE(seqs[0].payload.size(), 4096u);
}

TEST(Kitty, LargePayloadsAreChunked) {
  // Noise hardly compresses: 9,000 bytes of pixels give a base64 text of between two and three chunks.
  Picture p(45, 50);
  // A fixed seed makes the noise, and with it the chunk count, the same on every run. The top byte
  // is taken because the low bits of such a generator repeat after short periods.
  std::uint32_t x = 12345;
  for (auto& b : p.Pix) {
    x = x * 1103515245 + 12345;
    b = std::uint8_t(x >> 24);
  }
  // At alpha 255 Transmit skips its division, so the unpacked bytes can be compared with Pix
  // directly.
  for (int i = 3; i < int(p.Pix.size()); i += 4) p.Pix[std::size_t(i)] = 255;  // opaque: sent unchanged
  std::vector<apc> seqs = split(Transmit(16, p, 4, 2, plain));
  ASSERT_EQ(seqs.size(), 3u);
  EXPECT_TRUE(seqs[0].keys.ends_with(",m=1"));
  EXPECT_EQ(seqs[1].keys, "q=2,m=1");
  EXPECT_EQ(seqs[2].keys, "q=2,m=0");
  EXPECT_EQ(seqs[0].payload.size(), 4096u);
  EXPECT_EQ(seqs[1].payload.size(), 4096u);
  // The chunks are slices of one base64 text over one zlib stream, so they are joined before
  // decoding; taken alone, the later ones would not unpack.
  std::string data = seqs[0].payload + seqs[1].payload + seqs[2].payload;
  EXPECT_EQ(inflate(unbase64(data), p.Pix.size()), std::string(p.Pix.begin(), p.Pix.end()));
}

TEST(Kitty, PixelsAreSentAsStraightColour) {
  Picture p(3, 1);
  const std::uint8_t px[] = {100, 50, 0, 128, 0, 0, 0, 0, 10, 20, 30, 255};
  std::copy(std::begin(px), std::end(px), p.Pix.begin());
  std::vector<apc> seqs = split(Transmit(16, p, 1, 1, plain));
  ASSERT_EQ(seqs.size(), 1u);
  std::string got = inflate(unbase64(seqs[0].payload), 12);
  // The first pixel is divided by its alpha: 100 * 255 / 128 = 199 and 50 * 255 / 128 = 99, both
  // rounded down. The clear and the opaque pixel pass as they are.
  const std::uint8_t want[] = {199, 99, 0, 128, 0, 0, 0, 0, 10, 20, 30, 255};
  EXPECT_EQ(got, std::string(std::begin(want), std::end(want)));
}

// Real tmux, with passthrough allowed, hands the wrapped sequences to the terminal outside it unwrapped.
TEST(Kitty, TmuxPassesTheWrappedSequencesThrough) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("qel_kitty_tmux_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  Picture p(4, 2);
  for (std::size_t i = 0; i < p.Pix.size(); ++i) p.Pix[i] = std::uint8_t(i * 7);
  // What the outer terminal should receive: the same three sequences that go into wrapped.bin, but
  // without the wrapper.
  const std::string seqs[] = {Transmit(18, p, 2, 1, plain), Delete(18, plain), Query()};
  {
    // Both streams close with this block, which puts the files on disk before tmux reads them.
    std::ofstream out(dir / "wrapped.bin", std::ios::binary);
    out << Transmit(18, p, 2, 1, TmuxWrap) << Delete(18, TmuxWrap) << TmuxWrap(Query());
    std::ofstream conf(dir / "tmux.conf");
    conf << "set -g allow-passthrough on\n";
  }
  // tmux hands passthrough only to attached clients: the pane waits for its client before it writes.
  {
    std::ofstream script(dir / "pane.sh");
    // The last sleep keeps the pane, and so the session, alive for a moment after cat, giving tmux
    // time to pass the output on.
    script << "until [ -n \"$(tmux list-clients)\" ]; do sleep 0.05; done\ncat '" << (dir / "wrapped.bin").string()
           << "'\nsleep 0.5\n";
  }
  // A socket name of its own keeps this server apart from any tmux already running and from other
  // runs of the test.
  const std::string socket = "qel-kitty-" + std::to_string(::getpid());
  const std::string tmux = "tmux -L " + socket + " -f '" + (dir / "tmux.conf").string() +
                           "' new-session -x 80 -y 24 'sh " + (dir / "pane.sh").string() + "'";
  ProcessOptions o;
  o.env = std::vector<std::string>{"PATH=/usr/bin:/bin", "TERM=xterm-256color", "HOME=" + dir.string()};
  o.timeout = std::chrono::seconds(30);
  // tmux needs a terminal to attach to: script provides one and logs what tmux writes there. With
  // -e it exits with tmux's own status, which the check below relies on.
  auto r = RunProcess("script", {"-q", "-e", "-c", tmux, (dir / "outer.log").string()}, o);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->exitCode, 0) << r->err;
  std::ifstream in(dir / "outer.log", std::ios::binary);
  std::stringstream outer;
  outer << in.rdbuf();
  // The message leaves out the leading ESC and is cut to 40 characters, so a failure prints
  // readable keys.
  for (const std::string& seq : seqs) EXPECT_NE(outer.str().find(seq), std::string::npos) << seq.substr(1, 40);
  EXPECT_EQ(outer.str().find("\x1bPtmux;"), std::string::npos);
  (void)RunProcess("tmux", {"-L", socket, "kill-server"}, o);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace qel::chart
