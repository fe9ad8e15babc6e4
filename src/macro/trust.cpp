// This machine's secret and the keyed trust mark of a workbook's code.
#include "macro/trust.h"

#include <fmt/format.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <random>

#include "base/file.h"
#include "base/text.h"
#include "config/config.h"
#include "macro/store.h"
#include "notebook/book.h"

namespace qel::macro {

std::string MachineIDIn(const std::string& dir) {
  if (dir.empty()) return {};
  std::string path = dir + "/machine-id";
  if (auto have = ReadFile(path)) {
    std::string_view t = TrimSpace(*have);
    if (t.size() >= 16) return std::string(t);
  }
  std::random_device rd;
  std::string id;
  for (int i = 0; i < 16; ++i) id += fmt::format("{:02x}", static_cast<unsigned>(rd() & 0xFF));
  if (!MakeDirs(dir, 0700) || !WriteFileAtomic(path, id + "\n", 0600)) return {};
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
