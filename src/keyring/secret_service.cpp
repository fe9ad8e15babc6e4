// The Secret Service store (libsecret's synchronous calls, made cancellable from the caller's context).

#include <libsecret/secret.h>
#include <sys/stat.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>

#include "keyring/keyring.h"

namespace qel::keyring {

Error NotFound() { return Error("no key in the credential store", ErrNotFound); }

namespace {

constexpr const char* kTarget = "qel:wek-api-key";
constexpr const char* kUser = "wek-api-key";
constexpr const char* kLabel = "qel WEK API key";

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
  explicit Cancel(const Ctx& ctx) : c_(g_cancellable_new()) {
    if (ctx.stop.stop_possible()) cb_.emplace(ctx.stop, Fire{c_});
    if (ctx.deadline) {
      auto until = *ctx.deadline;
      GCancellable* c = c_;
      timer_ = std::jthread([c, until](std::stop_token own) {
        std::mutex m;
        std::condition_variable_any cv;
        std::unique_lock lk(m);
        if (!cv.wait_until(lk, own, until, [] { return false; }) && !own.stop_requested()) g_cancellable_cancel(c);
      });
    }
  }
  ~Cancel() {
    cb_.reset();
    if (timer_.joinable()) {
      timer_.request_stop();
      timer_.join();
    }
    g_object_unref(c_);
  }
  GCancellable* get() const { return c_; }

 private:
  struct Fire {
    GCancellable* c;
    void operator()() const { g_cancellable_cancel(c); }
  };
  GCancellable* c_;
  std::optional<std::stop_callback<Fire>> cb_;
  std::jthread timer_;
};

// A GError as an Error: the context's own error when the call was cancelled because it ended.
Error fromGError(GError* err, const Ctx& ctx) {
  Error out = g_error_matches(err, G_IO_ERROR, G_IO_ERROR_CANCELLED) && !ctx.Err()
                  ? ctx.Err().error()
                  : Error(fmt::format("secret service: {}", err->message));
  g_error_free(err);
  return out;
}

class SecretService final : public Store {
 public:
  Status Delete(const Ctx& ctx) override {
    QEL_TRY(ctx.Err());
    Cancel cancel(ctx);
    GError* err = nullptr;
    gboolean removed =
        secret_password_clear_sync(schema(), cancel.get(), &err, "target", kTarget, "user", kUser, nullptr);
    if (err != nullptr) return std::unexpected(fromGError(err, ctx));
    if (!removed) return std::unexpected(NotFound());
    return Ok();
  }

  Result<std::string> Get(const Ctx& ctx) override {
    QEL_TRY(ctx.Err());
    Cancel cancel(ctx);
    GError* err = nullptr;
    gchar* secret =
        secret_password_lookup_sync(schema(), cancel.get(), &err, "target", kTarget, "user", kUser, nullptr);
    if (err != nullptr) return std::unexpected(fromGError(err, ctx));
    if (secret == nullptr) return std::unexpected(NotFound());
    std::string key(secret);
    secret_password_free(secret);  // wipes the platform's copy
    return key;
  }

  std::string Name() const override { return "Secret Service"; }

  Status Set(const Ctx& ctx, std::string_view key) override {
    if (key.empty()) return Fail("empty key");
    QEL_TRY(ctx.Err());
    Cancel cancel(ctx);
    GError* err = nullptr;
    std::string text(key);
    secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, kLabel, text.c_str(), cancel.get(), &err, "target",
                               kTarget, "user", kUser, nullptr);
    std::fill(text.begin(), text.end(), '\0');
    if (err != nullptr) return std::unexpected(fromGError(err, ctx));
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
