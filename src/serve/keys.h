#pragma once
// The server's keys: the host key it proves itself with (made on first start, kept 0600 in a 0700 folder) and the
// authorized keys file that decides who gets in. Parsing, key equality, the OpenSSH encodings and fingerprints
// come from libssh.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <libssh/libssh.h>

#include "base/error.h"

namespace qel::serve {

// One key (public, or a private key with its public half); shared so that sessions can hold it.
using Key = std::shared_ptr<ssh_key_struct>;

// The host key to serve with, made (with its ".pub") when the file is missing. Refused when the group or others
// may do anything with it: "host key %s is accessible by others (%v); chmod 600 it".
Result<Key> hostKey(const std::string& path);
// Makes a new Ed25519 host key file, 0600, exclusively (an existing file is an error), its folder 0700, and
// beside it the public key as an authorized-keys line, 0644. A failed write leaves no file behind.
Status generateHostKey(const std::string& path);
// The usable keys of an authorized keys file: a regular file (links followed) that neither the group nor others
// may write; blank lines and "#" comments skipped; a line that doesn't parse fails the whole read with
// "path:line: why"; keys with options other than the allowed ones are left out.
Result<std::vector<Key>> authorizedKeys(const std::string& path);
// Whether a key with these options is usable: each one of no-port-forwarding, no-agent-forwarding,
// no-x11-forwarding, no-user-rc, restrict, pty (in any case), and restrict only together with pty.
bool acceptable(const std::vector<std::string>& options);

// "SHA256:" and the unpadded base64 of the public key's SHA-256, as OpenSSH prints it; empty for no key.
std::string Fingerprint(const Key& k);
// Whether the offered key's public half equals one of the listed keys.
bool Listed(const std::vector<Key>& keys, ssh_key offered);
// Permission bits as ls writes them: 0644 is "-rw-r--r--".
std::string modeText(unsigned mode);

}  // namespace qel::serve
