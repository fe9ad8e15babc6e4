#pragma once
// The operating system's credential store, holding the one judgement-service API key.
//
// `Store` is the small interface the program uses; `Default` gives the platform's store, or none where none can be
// reached, in which case callers run without one. On Linux the store is the Secret Service (through libsecret): the
// key is one item of the default collection with the attributes target "qel:wek-api-key" and user "wek-api-key",
// labelled "qel WEK API key". Without a session bus there is no store: `Default` decides that at once and never
// waits. Nor does it load libsecret: the first call does, and where it cannot be loaded every call fails with
// "secret service: libsecret could not be loaded: " and the loader's reason. The Windows Credential Manager and
// the macOS Keychain are not built on this platform.
//
// No message made here ever holds the key. A Store keeps no state between calls; several threads may use it.

#include <memory>
#include <string>
#include <string_view>

#include "base/ctx.h"
#include "base/error.h"

namespace qel::keyring {

// The code of the error "no key in the credential store", returned by Get and Delete when nothing is stored.
inline constexpr const char* ErrNotFound = "keyring.not-found";
// That error.
Error NotFound();

class Store {
 public:
  virtual ~Store() = default;
  // Removes the key; NotFound when none is stored.
  virtual Status Delete(const Ctx& ctx) = 0;
  // The stored key as it was stored; NotFound when none is stored.
  virtual Result<std::string> Get(const Ctx& ctx) = 0;
  // The store's name for messages ("Secret Service").
  virtual std::string Name() const = 0;
  // Stores the key, replacing one stored before; fails with "empty key" for an empty key.
  virtual Status Set(const Ctx& ctx, std::string_view key) = 0;
};

// The platform's store, or null when there is none to reach. Reads the process environment.
std::unique_ptr<Store> Default();

}  // namespace qel::keyring
