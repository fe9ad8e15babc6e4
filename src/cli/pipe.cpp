// The pipe flags: "-" reads a table from standard input, "--pipe" sends a table to standard output on quitting,
// "--to" and "--send" choose its format and what is sent. When the pipeline holds the standard streams, the screen
// is drawn on the terminal itself.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ostream>

#include <fmt/format.h>

#include "base/file.h"
#include "cli/cli.h"
#include "fileio/fileio.h"
#include "tui/program.h"

namespace qel::cli {
namespace {

struct sendMode {
  std::string_view word;
  int mode;
};
// The words are matched exactly, case included. kSendValues repeats them for the messages, so a
// new mode belongs in both.
constexpr sendMode kSendModes[] = {{"ask", SendAsk}, {"selection", SendSelection}, {"sheet", SendSheet}};

constexpr std::string_view kToValues = "nuon, json, csv or tsv";
constexpr std::string_view kSendValues = "ask, selection or sheet";

std::string_view valuesOf(std::string_view flag) { return flag == "--to" ? kToValues : kSendValues; }

// The size test must come first: std::equal reads as many characters of b as a holds. The casts
// are needed because tolower is undefined for a negative char.
bool sameLetters(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// The stream writer of the process's standard output.
class ostreamWriter : public fileio::ByteWriter {
 public:
  // Keeps only a reference, so the stream must outlive the writer.
  explicit ostreamWriter(std::ostream& out) : out_(out) {}
  Status Write(std::string_view data) override {
    out_.write(data.data(), std::streamsize(data.size()));
    if (!out_) return Written(out_);
    return {};
  }

 private:
  std::ostream& out_;
};

}  // namespace

// Any flag other than --send is taken as --to. A refused value leaves the mode as it was, and a
// repeated flag overwrites the earlier one.
Status pipeMode::set(std::string_view flag, std::string_view value) {
  if (flag == "--send") {
    for (const sendMode& m : kSendModes) {
      if (m.word == value) {
        send = m.mode;
        sendText = std::string(value);
        return {};
      }
    }
    return Fail("--send {}: qel sends {}", value, kSendValues);
  }
  for (fileio::Kind kind : fileio::Kinds()) {
    if (!sameLetters(kind.String(), value)) continue;
    // A known kind that isn't text ends the search and gets the same refusal as an unknown word.
    if (!kind.IsText()) break;
    to = kind;
    return {};
  }
  return Fail("--to {}: qel writes {}", value, kToValues);
}

// Runs after parsing, since these rules span several arguments: "--to csv --pipe" is as good as
// "--pipe --to csv".
Status pipeMode::check(std::span<const std::string> pos, bool isTTY) {
  if (to != 0 && !pipe) return Fail("--to goes with --pipe");
  if (!sendText.empty() && !pipe) return Fail("--send goes with --pipe: qel --pipe --send {}", sendText);
  if (stdin_ && !pos.empty()) return Fail("qel - reads standard input; name a file or -, not both");
  // With no file named, --pipe implies "-". This precedes the terminal test so that a bare "qel
  // --pipe" typed at a prompt is refused instead of waiting for input.
  if (pipe && pos.empty()) stdin_ = true;
  if (stdin_ && isTTY)
    return Fail(
        "nothing piped in: qel - reads a table from standard input, e.g. qel - < sales.csv, or ls | to nuon | ^qel - "
        "in nushell");
  return {};
}

Result<pipeArgs> parsePipe(std::span<const std::string> args) {
  pipeArgs out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto eq = a.find('=');
    // Without "=", eq is npos and head is the whole argument. "--to=csv" gives head "--to" and
    // value "csv"; "--send=" gives an empty value, which set refuses.
    std::string_view head = std::string_view(a).substr(0, eq);
    if (head == "--to" || head == "--send") {
      std::string value;
      if (eq != std::string::npos) {
        value = a.substr(eq + 1);
      } else if (i + 1 < args.size()) {
        // The next argument is consumed whatever it looks like: in "--to --pipe", "--pipe" becomes
        // the value and is refused as a format.
        value = args[++i];
      } else {
        return Fail("{} needs a value: {}", head, valuesOf(head));
      }
      QEL_TRY(out.mode.set(head, value));
    } else if (a == "-") {
      out.mode.stdin_ = true;
    } else if (a == "--pipe") {
      out.mode.pipe = true;
    } else {
      out.pos.push_back(a);
    }
  }
  return out;
}

Result<Console> openConsole() {
  int in = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (in < 0) return Fail("open /dev/tty: {}", std::strerror(errno));
  int out = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (out < 0) {
    // Saved first, because close may overwrite errno.
    int e = errno;
    ::close(in);
    return Fail("open /dev/tty: {}", std::strerror(e));
  }
  Console c;
  auto input = std::make_shared<tui::FdInput>(in);
  c.in = input;
  c.out = std::make_shared<tui::FdOutput>(out);
  // The capture keeps the input alive until the mode is restored, which has to happen while its
  // descriptor is still open.
  c.close = [input, in, out] {
    (void)input->RestoreMode();
    ::close(in);
    ::close(out);
  };
  return c;
}

Result<Console> tuiOptions(const pipeMode& p, const Env& env) {
  // Only a pipeline takes the standard streams: then keys come from the console and frames go to it, leaving
  // standard output to the result. Otherwise the program draws where its streams lead, as other programs do.
  if (!p.stdin_ && !p.pipe) return Console{};
  if (!env.openTTY) return Fail("no terminal to draw on: this session has no terminal");
  auto c = env.openTTY();
  if (!c) return FailWrap(c.error(), "no terminal to draw on: ");
  return c;
}

Status sendPiped(const pipeMode& p, const fileio::Snapshot* sent, fileio::Kind kind, std::ostream& out) {
  if (!p.pipe) return {};
  // A null snapshot under --pipe is an error, so quitting without a choice isn't mistaken for an
  // empty table.
  if (!sent) return Fail("quit without sending anything to the pipeline");
  auto r = encodeTo(out, kind, *sent);
  if (!r) return std::unexpected(std::move(r.error()));
  return {};
}

Result<fileio::ExportResult> encodeTo(std::ostream& out, fileio::Kind kind, const fileio::Snapshot& snap) {
  ostreamWriter w(out);
  auto r = fileio::Encode(w, kind, snap);
  QEL_TRY(r);
  // The stream is checked once more after encoding, so a result is returned only if both
  // succeeded.
  QEL_TRY(Written(out));
  return r;
}

}  // namespace qel::cli
