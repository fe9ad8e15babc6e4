#pragma once
// Errors as values. Every fallible operation returns Result<T> (or Status); an Error carries a message, an
// optional machine-readable code and the error it wraps, so a caller can add context ("sheet \"Q1\": ...")
// without losing what went wrong underneath.

#include <any>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace qel {

class Error {
 public:
  Error() = default;
  explicit Error(std::string message, std::string code = {}) : message_(std::move(message)), code_(std::move(code)) {}
  // A fixed message that keeps what caused it reachable (through Cause and Is) without repeating its text.
  Error(std::string message, std::string code, Error cause)
      : message_(std::move(message)), code_(std::move(code)), cause_(std::make_shared<const Error>(std::move(cause))) {}

  // The whole text: the context of every wrapping layer followed by the innermost message.
  const std::string& Message() const { return message_; }
  // The code given where the error was made; wrapping keeps it reachable through Is.
  const std::string& Code() const { return code_; }
  // The wrapped error, or null.
  const Error* Cause() const { return cause_.get(); }

  // A typed record that travels with the error (a syntax error's position, say); found through wrapping by Detail.
  Error&& WithDetail(std::any detail) && {
    detail_ = std::make_shared<const std::any>(std::move(detail));
    return std::move(*this);
  }
  const std::any* DetailAny() const { return detail_.get(); }

  friend Error WrapError(Error cause, std::string context);

 private:
  std::string message_;
  std::string code_;
  std::shared_ptr<const Error> cause_;
  std::shared_ptr<const std::any> detail_;
};

// The innermost detail of type T in err's chain, or null.
template <typename T>
const T* Detail(const Error& err) {
  const T* found = nullptr;
  for (const Error* e = &err; e != nullptr; e = e->Cause()) {
    if (const std::any* a = e->DetailAny()) {
      if (const T* t = std::any_cast<T>(a)) found = t;
    }
  }
  return found;
}

template <typename T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

// Returns a failed Result: `return Fail("bad {}", x);`
template <typename... Args>
std::unexpected<Error> Fail(fmt::format_string<Args...> f, Args&&... args) {
  return std::unexpected<Error>(Error(fmt::format(f, std::forward<Args>(args)...)));
}
// A failed Result with a code that Is can find after wrapping.
inline std::unexpected<Error> FailCode(std::string code, std::string message) {
  return std::unexpected<Error>(Error(std::move(message), std::move(code)));
}

// Adds context in front of an error: Wrap(err, "sheet {}: ", Quote(name)) gives "sheet \"Q1\": <err>".
inline Error WrapError(Error cause, std::string context) {
  Error e(context + cause.message_, cause.code_);
  e.cause_ = std::make_shared<const Error>(std::move(cause));
  return e;
}
template <typename... Args>
Error Wrap(Error cause, fmt::format_string<Args...> f, Args&&... args) {
  return WrapError(std::move(cause), fmt::format(f, std::forward<Args>(args)...));
}
template <typename... Args>
std::unexpected<Error> FailWrap(Error cause, fmt::format_string<Args...> f, Args&&... args) {
  return std::unexpected<Error>(Wrap(std::move(cause), f, std::forward<Args>(args)...));
}

// True when err or any error it wraps was made with this code.
inline bool Is(const Error& err, std::string_view code) {
  for (const Error* e = &err; e != nullptr; e = e->Cause()) {
    if (!e->Code().empty() && e->Code() == code) return true;
  }
  return false;
}

inline Status Ok() { return {}; }

}  // namespace qel

// Propagates a failed Result from the enclosing function; on success yields nothing.
#define QEL_TRY(expr)                                                    \
  do {                                                                   \
    if (auto qel_try_r = (expr); !qel_try_r) {                           \
      return std::unexpected<::qel::Error>(std::move(qel_try_r.error())); \
    }                                                                    \
  } while (0)
