// The SSH server's keys: the host key made on first start and the authorized keys file with its options.

#include "serve/keys.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <filesystem>

#include <libssh/libssh.h>

#include "base/file.h"

namespace qel::serve {
namespace {

// Hands a raw libssh key to an owner that frees it, so that every early return below releases it.
Key own(ssh_key k) { return Key(k, [](ssh_key p) { ssh_key_free(p); }); }

// Text that libssh allocates has to go back through its own free function.
std::unique_ptr<char, void (*)(char*)> ownText(char* p) {
  return {p, [](char* q) { ssh_string_free_char(q); }};
}

// Reads errno, so no call that might change it may come between the failure and this one.
Error sysErr(std::string_view what, const std::string& path) {
  return Error(fmt::format("{} {}: {}", what, path, std::strerror(errno)));
}

constexpr std::size_t kMaxLine = 1 << 20;

bool space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// The first field of s: up to white space outside double quotes. Removes it and the spaces after it.
std::string_view field(std::string_view& s) {
  std::size_t i = 0;
  bool quoted = false;
  for (; i < s.size(); ++i) {
    // Inside quotes a backslash protects the next character, so the \" in command="say \"hi\""
    // doesn't end the quoted part.
    if (s[i] == '\\' && quoted && i + 1 < s.size()) {
      ++i;
      continue;
    }
    if (s[i] == '"') quoted = !quoted;
    if (!quoted && space(s[i])) break;
  }
  std::string_view f = s.substr(0, i);
  s.remove_prefix(i);
  s = trim(s);
  return f;
}

// The option names of an options field ("restrict,command=\"x y\",pty" gives restrict, command, pty).
std::vector<std::string> optionNames(std::string_view opts) {
  std::vector<std::string> out;
  std::string cur;
  bool quoted = false, value = false;
  // Commas inside quotes don't split, and what follows "=" is dropped: command="a,b",pty gives
  // command and pty.
  for (std::size_t i = 0; i < opts.size(); ++i) {
    char c = opts[i];
    if (quoted) {
      if (c == '\\' && i + 1 < opts.size()) ++i;
      else if (c == '"') quoted = false;
      continue;
    }
    if (c == '"') quoted = true;
    else if (c == ',') {
      out.push_back(std::exchange(cur, {}));
      value = false;
    } else if (c == '=') value = true;
    else if (!value) cur += c;
  }
  // The last option has no comma after it. A trailing comma leaves an empty name here, which
  // `acceptable` then refuses.
  out.push_back(cur);
  return out;
}

bool keyType(std::string_view name) { return ssh_key_type_from_name(std::string(name).c_str()) != SSH_KEYTYPE_UNKNOWN; }

struct Line {
  std::vector<std::string> options;
  Key key;
};

Result<Line> parseLine(std::string_view s) {
  Line l;
  std::string_view first = field(s);
  std::string_view type = first;
  // A line may begin with its options or straight with the key type; a first field that libssh
  // doesn't know as a type is taken for options.
  if (!keyType(first)) {
    l.options = optionNames(first);
    type = field(s);
    if (type.empty()) return Fail("no key after the options");
    if (!keyType(type)) return Fail("unknown key type {}", std::string(type));
  }
  std::string_view data = field(s);
  if (data.empty()) return Fail("no key data after {}", std::string(type));
  ssh_key k = nullptr;
  // libssh wants text that ends in a zero byte, which a view into the file doesn't have.
  const std::string t(type), d(data);
  if (ssh_pki_import_pubkey_base64(d.c_str(), ssh_key_type_from_name(t.c_str()), &k) != SSH_OK || k == nullptr)
    return Fail("the {} key data can't be read", t);
  l.key = own(k);
  return l;
}

}  // namespace

// Goes from the owner's read bit down to the others' execute bit: 0640 gives -rw-r-----. The
// leading dash is fixed.
std::string modeText(unsigned mode) {
  std::string s = "-";
  const char* rwx = "rwx";
  for (int i = 8; i >= 0; --i) s += (mode & (1u << i)) ? rwx[(8 - i) % 3] : '-';
  return s;
}

// Gives an empty string for no key and when libssh fails.
std::string Fingerprint(const Key& k) {
  if (!k) return "";
  unsigned char* hash = nullptr;
  size_t n = 0;
  if (ssh_get_publickey_hash(k.get(), SSH_PUBLICKEY_HASH_SHA256, &hash, &n) != SSH_OK) return "";
  auto text = ownText(ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, n));
  ssh_clean_pubkey_hash(&hash);
  return text ? std::string(text.get()) : "";
}

bool Listed(const std::vector<Key>& keys, ssh_key offered) {
  if (offered == nullptr) return false;
  for (const Key& k : keys)
    if (ssh_key_cmp(k.get(), offered, SSH_KEY_CMP_PUBLIC) == 0) return true;
  return false;
}

// True only when every option is one of those listed, so a key with, say, a command option isn't
// taken with its limit ignored. `restrict` also takes the terminal away, so it needs `pty` beside
// it, in either order: "restrict" alone fails, "restrict,pty" passes, and so does a line without
// options.
bool acceptable(const std::vector<std::string>& options) {
  static constexpr std::string_view allowed[] = {"no-port-forwarding", "no-agent-forwarding", "no-x11-forwarding",
                                                 "no-user-rc", "restrict", "pty"};
  bool restrict = false, pty = false;
  for (const std::string& o : options) {
    std::string lower;
    // Option names match in any case. The cast is needed because tolower is undefined for negative
    // values.
    for (char c : o) lower += char(std::tolower(static_cast<unsigned char>(c)));
    if (std::find(std::begin(allowed), std::end(allowed), lower) == std::end(allowed)) return false;
    restrict = restrict || lower == "restrict";
    pty = pty || lower == "pty";
  }
  return !restrict || pty;
}

Status generateHostKey(const std::string& path) {
  const std::string dir = std::filesystem::path(path).parent_path().string();
  if (!dir.empty()) QEL_TRY(MakeDirs(dir, 0700));
  ssh_key k = nullptr;
  if (ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &k) != SSH_OK) return Fail("making an Ed25519 key failed");
  Key key = own(k);
  char* b64 = nullptr;
  if (ssh_pki_export_privkey_base64(key.get(), nullptr, nullptr, nullptr, &b64) != SSH_OK)
    return Fail("encoding the host key failed");
  auto pem = ownText(b64);
  // Written whole beside its name and then linked to it, which fails where a key is there already: a server
  // starting at the same instant never reads a key half written, nor has its own replaced once it serves with it.
  std::string tmp = (dir.empty() ? std::string(".") : dir) + "/.ssh_host_key.XXXXXX";
  // Made in the key's own directory, because a hard link can't cross file systems.
  int fd = ::mkstemp(tmp.data());
  if (fd < 0) return std::unexpected(sysErr("create", path));
  const std::string text = pem.get();
  // The mode is set before the key text goes in, and a short write counts as a failure.
  bool ok = ::fchmod(fd, 0600) == 0 && ::write(fd, text.data(), text.size()) == ssize_t(text.size());
  // Flushed before the link, so that a crash can't leave the final name on contents that never
  // reached the disk.
  ok = ok && ::fsync(fd) == 0;
  // close and unlink may change errno; the saved value keeps the message about the failure itself.
  int werr = errno;
  ok = ::close(fd) == 0 && ok;
  if (!ok) {
    ::unlink(tmp.c_str());
    errno = werr;
    return std::unexpected(sysErr("write", path));
  }
  bool placed = ::link(tmp.c_str(), path.c_str()) == 0;
  int lerr = errno;
  ::unlink(tmp.c_str());
  if (!placed) {
    errno = lerr;
    return std::unexpected(sysErr("create", path));
  }
  char* pub = nullptr;
  if (ssh_pki_export_pubkey_base64(key.get(), &pub) != SSH_OK) return Fail("encoding the host key's public half failed");
  auto pubText = ownText(pub);
  const std::string line =
      fmt::format("{} {} qel host key\n", ssh_key_type_to_char(ssh_key_type(key.get())), pubText.get());
  // The key is already in place by now, so if this fails `hostKey` still finds it and goes on.
  return WriteFileAtomic(path + ".pub", line, 0644);
}

Result<Key> hostKey(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) return std::unexpected(sysErr("stat", path));
    // Another server starting at the same instant may have placed its key first: that one is every server's.
    if (auto made = generateHostKey(path); !made && ::stat(path.c_str(), &st) != 0)
      return FailWrap(made.error(), "generating the host key: ");
    // Needed after a key was made: st has to describe the new file before its mode is checked.
    if (::stat(path.c_str(), &st) != 0) return std::unexpected(sysErr("stat", path));
  }
  // Any right for group or others is refused: 0600 passes, 0640 doesn't (0640 & 077 is 040).
  if ((st.st_mode & 077) != 0)
    return Fail("host key {} is accessible by others ({}); chmod 600 it", path, modeText(st.st_mode & 0777));
  auto text = ReadFile(path);
  if (!text) return std::unexpected(text.error());
  ssh_key k = nullptr;
  if (ssh_pki_import_privkey_base64(text->c_str(), nullptr, nullptr, nullptr, &k) != SSH_OK || k == nullptr)
    return Fail("host key {}: not a private key that can be read", path);
  return own(k);
}

Result<std::vector<Key>> authorizedKeys(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(sysErr("stat", path));
  if (!S_ISREG(st.st_mode)) return Fail("{} is not a regular file", path);
  // Only writing matters here, as the file holds public keys: 0644 passes, 0664 doesn't.
  if ((st.st_mode & 022) != 0)
    return Fail("{} can be written by others ({}); chmod go-w it", path, modeText(st.st_mode & 0777));
  auto text = ReadFile(path);
  if (!text) return std::unexpected(text.error());
  std::vector<Key> keys;
  std::string_view rest = *text;
  // Counts blank and comment lines too, so that n in a message is the line's number in the file.
  for (int n = 1; !rest.empty(); ++n) {
    std::size_t nl = rest.find('\n');
    std::string_view raw = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    if (raw.size() > kMaxLine) return Fail("{}:{}: the line is longer than {} bytes", path, n, kMaxLine);
    std::string_view s = trim(raw);
    if (s.empty() || s.front() == '#') continue;
    // One line that can't be parsed fails the whole file, while a key whose options aren't
    // acceptable is only left out.
    auto line = parseLine(s);
    if (!line) return FailWrap(line.error(), "{}:{}: ", path, n);
    if (acceptable(line->options)) keys.push_back(std::move(line->key));
  }
  return keys;
}

}  // namespace qel::serve
