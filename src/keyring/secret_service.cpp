// The Secret Service store (libsecret's synchronous calls, made cancellable from the caller's context).
//
// libsecret is opened when the store is first used, not linked: resolving it with GLib, GIO and GObject was a good
// part of the start of every process, and the store is made at every start although few commands read the key.
// Its header is kept for the types and constants; every call goes through the pointers of Secret.

#include <libsecret/secret.h>
#include <sys/stat.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>

#include "base/dynlib.h"
#include "keyring/keyring.h"

namespace qel::keyring {

Error NotFound() { return Error("no key in the credential store", ErrNotFound); }

namespace {

constexpr const char* kTarget = "qel:wek-api-key";
constexpr const char* kUser = "wek-api-key";
constexpr const char* kLabel = "qel WEK API key";

// The functions called, typed from their declarations. GLib's, GIO's and GObject's are found through libsecret's
// handle, since a lookup there searches the libraries it was loaded with.
struct Secret {
  decltype(&::secret_password_lookup_sync) lookup_sync = nullptr;
  decltype(&::secret_password_store_sync) store_sync = nullptr;
  decltype(&::secret_password_clear_sync) clear_sync = nullptr;
  decltype(&::secret_password_free) password_free = nullptr;
  decltype(&::g_cancellable_new) cancellable_new = nullptr;
  decltype(&::g_cancellable_cancel) cancellable_cancel = nullptr;
  decltype(&::g_object_unref) object_unref = nullptr;
  decltype(&::g_error_matches) error_matches = nullptr;
  decltype(&::g_error_free) error_free = nullptr;
  decltype(&::g_io_error_quark) io_error_quark = nullptr;
};

Result<Secret> openSecret() {
  auto lib = DynLib::Open("secret service: libsecret", {"libsecret-1.so.0"});
  QEL_TRY(lib);
  Secret s;
  lib->Bind("secret_password_lookup_sync", s.lookup_sync);
  lib->Bind("secret_password_store_sync", s.store_sync);
  lib->Bind("secret_password_clear_sync", s.clear_sync);
  lib->Bind("secret_password_free", s.password_free);
  lib->Bind("g_cancellable_new", s.cancellable_new);
  lib->Bind("g_cancellable_cancel", s.cancellable_cancel);
  lib->Bind("g_object_unref", s.object_unref);
  lib->Bind("g_error_matches", s.error_matches);
  lib->Bind("g_error_free", s.error_free);
  lib->Bind("g_io_error_quark", s.io_error_quark);
  QEL_TRY(lib->Done());
  return s;
}

// Opened on the first call from any thread; later calls give the same one, or the same error.
Result<const Secret*> loadSecret() {
  // Never destroyed, as the store may be used from a thread still running at exit.
  static const Result<Secret>* loaded = new Result<Secret>(openSecret());
  if (!*loaded) return std::unexpected(loaded->error());
  return &**loaded;
}

const SecretSchema* schema() {
  static const SecretSchema s = {
      "qel.wek-api-key",
      SECRET_SCHEMA_NONE,
      {{"target", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"user", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr};
  return &s;
}

// A GCancellable that is cancelled when the context ends, for as long as it lives.
class Cancel {
 public:
  Cancel(const Secret& lib, const Ctx& ctx) : lib_(lib), c_(lib.cancellable_new()) {
    if (ctx.stop.stop_possible()) cb_.emplace(ctx.stop, Fire{&lib, c_});
    if (ctx.deadline) {
      auto until = *ctx.deadline;
      GCancellable* c = c_;
      const Secret* l = &lib;
      timer_ = std::jthread([l, c, until](std::stop_token own) {
        std::mutex m;
        std::condition_variable_any cv;
        std::unique_lock lk(m);
        if (!cv.wait_until(lk, own, until, [] { return false; }) && !own.stop_requested()) l->cancellable_cancel(c);
      });
    }
  }
  ~Cancel() {
    cb_.reset();
    if (timer_.joinable()) {
      timer_.request_stop();
      timer_.join();
    }
    lib_.object_unref(c_);
  }
  GCancellable* get() const { return c_; }

 private:
  struct Fire {
    const Secret* lib;
    GCancellable* c;
    void operator()() const { lib->cancellable_cancel(c); }
  };
  const Secret& lib_;
  GCancellable* c_;
  std::optional<std::stop_callback<Fire>> cb_;
  std::jthread timer_;
};

// A GError as an Error: the context's own error when the call was cancelled because it ended.
Error fromGError(const Secret& lib, GError* err, const Ctx& ctx) {
  Error out = lib.error_matches(err, lib.io_error_quark(), G_IO_ERROR_CANCELLED) && !ctx.Err()
                  ? ctx.Err().error()
                  : Error(fmt::format("secret service: {}", err->message));
  lib.error_free(err);
  return out;
}

class SecretService final : public Store {
 public:
  Status Delete(const Ctx& ctx) override {
    QEL_TRY(ctx.Err());
    auto lib = loadSecret();
    if (!lib) return std::unexpected(lib.error());
    Cancel cancel(**lib, ctx);
    GError* err = nullptr;
    gboolean removed =
        (*lib)->clear_sync(schema(), cancel.get(), &err, "target", kTarget, "user", kUser, nullptr);
    if (err != nullptr) return std::unexpected(fromGError(**lib, err, ctx));
    if (!removed) return std::unexpected(NotFound());
    return Ok();
  }

  Result<std::string> Get(const Ctx& ctx) override {
    QEL_TRY(ctx.Err());
    auto lib = loadSecret();
    if (!lib) return std::unexpected(lib.error());
    Cancel cancel(**lib, ctx);
    GError* err = nullptr;
    gchar* secret =
        (*lib)->lookup_sync(schema(), cancel.get(), &err, "target", kTarget, "user", kUser, nullptr);
    if (err != nullptr) return std::unexpected(fromGError(**lib, err, ctx));
    if (secret == nullptr) return std::unexpected(NotFound());
    std::string key(secret);
    (*lib)->password_free(secret);  // wipes the platform's copy
    return key;
  }

  std::string Name() const override { return "Secret Service"; }

  Status Set(const Ctx& ctx, std::string_view key) override {
    if (key.empty()) return Fail("empty key");
    QEL_TRY(ctx.Err());
    auto lib = loadSecret();
    if (!lib) return std::unexpected(lib.error());
    Cancel cancel(**lib, ctx);
    GError* err = nullptr;
    std::string text(key);
    (*lib)->store_sync(schema(), SECRET_COLLECTION_DEFAULT, kLabel, text.c_str(), cancel.get(), &err, "target",
                       kTarget, "user", kUser, nullptr);
    std::fill(text.begin(), text.end(), '\0');
    if (err != nullptr) return std::unexpected(fromGError(**lib, err, ctx));
    return Ok();
  }
};

// A session bus is there when its address is given, or when the usual socket exists in the runtime folder.
// Without one, libsecret would try to launch a bus, which can hang on a machine without a desktop.
bool sessionBus() {
  const char* addr = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (addr != nullptr && *addr != '\0') return true;
  const char* run = std::getenv("XDG_RUNTIME_DIR");
  if (run == nullptr || *run == '\0') return false;
  std::string path = std::string(run) + "/bus";
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);  // GDBus finds this socket itself
}

}  // namespace

std::unique_ptr<Store> Default() {
  if (!sessionBus()) return nullptr;
  return std::make_unique<SecretService>();
}

}  // namespace qel::keyring
