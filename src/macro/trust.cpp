// This machine's secret and the keyed trust mark of a workbook's code.
#include "macro/trust.h"

#include <fmt/format.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>

#include "base/file.h"
#include "base/text.h"
#include "config/config.h"
#include "macro/store.h"
#include "notebook/book.h"

namespace qel::macro {

namespace {

// The secret the file holds, or the empty text when it holds none (missing, unreadable, too short).
std::string keptID(const std::string& path) {
  if (auto have = ReadFile(path)) {
    std::string_view t = TrimSpace(*have);
    if (t.size() >= 16) return std::string(t);
  }
  return {};
}

// Puts the file in place only where there is none yet: written whole beside it, then linked to its name, which
// fails when another program's is there already. False when another's was there first, or linking failed.
bool placeNew(const std::string& dir, const std::string& path, const std::string& text) {
  std::string tmp = dir + "/.machine-id.XXXXXX";
  int fd = ::mkstemp(tmp.data());
  if (fd < 0) return false;
  bool written = ::fchmod(fd, 0600) == 0 && ::write(fd, text.data(), text.size()) == ssize_t(text.size());
  written = ::fsync(fd) == 0 && written;
  written = ::close(fd) == 0 && written;
  bool placed = written && ::link(tmp.c_str(), path.c_str()) == 0;
  ::unlink(tmp.c_str());
  return placed;
}

}  // namespace

std::string MachineIDIn(const std::string& dir) {
  if (dir.empty()) return {};
  std::string path = dir + "/machine-id";
  if (std::string id = keptID(path); !id.empty()) return id;
  std::random_device rd;
  std::string id;
  for (int i = 0; i < 16; ++i) id += fmt::format("{:02x}", static_cast<unsigned>(rd() & 0xFF));
  if (!MakeDirs(dir, 0700)) return {};
  // Programs starting at once on a fresh folder each make a secret; the first one placed is every program's, so
  // that a mark one of them makes is known to the others as this computer's.
  if (placeNew(dir, path, id + "\n")) return id;
  if (std::string first = keptID(path); !first.empty()) return first;
  // A file there that holds no secret, or a folder where links can't be made: replaced whole.
  if (!WriteFileAtomic(path, id + "\n", 0600)) return {};
  return id;
}

std::string MachineID() {
  auto dir = config::Dir();
  return dir ? MachineIDIn(*dir) : std::string();
}

std::string WorkbookCode(const sheet::Workbook& wb) {
  std::string out;
  auto frame = [&](std::string_view part) {
    out += std::to_string(part.size());
    out += ':';
    out += part;
  };
  for (const sheet::Macro& m : wb.macros()) {
    frame(m.Name);
    frame(m.Source);
  }
  frame(notebook::NotebookCode(wb));
  return out;
}

std::string Mark(std::string_view secret, std::string_view code) {
  if (secret.empty()) return {};
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // The purpose goes into the message, so the secret's mark of this can never pass for a mark made for another use.
  std::string msg = "qel workbook code trust 1\n";
  msg += code;
  if (!HMAC(EVP_sha256(), secret.data(), int(secret.size()), reinterpret_cast<const unsigned char*>(msg.data()),
            msg.size(), mac, &len)) {
    return {};
  }
  std::string hex;
  for (unsigned int i = 0; i < len; ++i) hex += fmt::format("{:02x}", mac[i]);
  return hex;
}

bool Trusted(const sheet::Workbook& wb, std::string_view secret) {
  std::string want = Mark(secret, WorkbookCode(wb));
  const std::string& have = wb.MacroOrigin();
  if (want.empty() || have.size() != want.size()) return false;
  return CRYPTO_memcmp(have.data(), want.data(), want.size()) == 0;
}

void Vouch(sheet::Workbook& wb, std::string_view secret) {
  std::string mark = Mark(secret, WorkbookCode(wb));
  if (!mark.empty()) SetMacroOrigin(wb, std::move(mark));
}

namespace {

// The notebooks' view of the one mark: the code they name is part of the workbook's code, which the mark covers.
class notebookTrust : public notebook::Trust {
 public:
  bool Trusted(const sheet::Workbook& wb, std::string_view) const override {
    return macro::Trusted(wb, MachineID());
  }
  Status Stamp(sheet::Workbook& wb, std::string_view) const override {
    std::string secret = MachineID();
    if (secret.empty()) return Fail("can't mark the workbook as trusted: no secret in the configuration folder");
    Vouch(wb, secret);
    return {};
  }
};

}  // namespace

void AttachNotebookTrust() {
  static const notebookTrust t;
  notebook::AttachTrust(&t);
}

}  // namespace qel::macro
