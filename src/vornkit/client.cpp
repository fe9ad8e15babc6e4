// The client: construction and its checks, the HTTP exchange over libcurl, and the retry policy.

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <random>

#include "base/libcurl.h"
#include "base/text.h"
#include "base/numtext.h"
#include "vornkit/vorn_internal.h"

namespace qel::vorn {

using detail::lower;
using std::chrono::steady_clock;

namespace {

// An unset variable and one holding blanks both come back as an empty string, which is why
// environmentOr falls back to its default for either.
std::string envTrimmed(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(TrimSpace(v));
}

std::string environmentOr(const char* name, const char* fallback) {
  std::string v = envTrimmed(name);
  return v.empty() ? std::string(fallback) : v;
}

// --- Base URL checks -----------------------------------------------------------------------------------------

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The two failures lead to different messages in validate: Invalid is for text that does not parse
// as a URL, NotHTTP for a URL of a form this client does not accept.
enum class URLCheck { Ok, Invalid, NotHTTP };

URLCheck checkURL(std::string_view u) {
  for (std::size_t i = 0; i < u.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(u[i]);
    if (c < 0x20 || c == 0x7f || c == ' ') return URLCheck::Invalid;
    // A percent sign needs two hex digits after it. The length test comes first, so u[i + 1] and
    // u[i + 2] are not read past the end.
    if (c == '%' && (i + 2 >= u.size() || !isHex(u[i + 1]) || !isHex(u[i + 2]))) return URLCheck::Invalid;
  }
  auto colon = u.find(':');
  if (colon == 0) return URLCheck::Invalid;
  std::string scheme = colon == std::string_view::npos ? "" : lower(u.substr(0, colon));
  bool schemeOk = !scheme.empty() && std::isalpha(static_cast<unsigned char>(scheme[0])) &&
                  scheme.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789+-.") == std::string::npos;
  if (!schemeOk)
    return colon == std::string_view::npos || u.substr(0, colon).find('/') != std::string_view::npos
               ? URLCheck::NotHTTP
               : URLCheck::Invalid;
  std::string_view rest = u.substr(colon + 1);
  // Even a bare "?" with nothing after it is refused, because request paths are appended to the
  // base URL and would land inside the query or fragment.
  if (rest.find_first_of("?#") != std::string_view::npos) return URLCheck::NotHTTP;
  if (scheme != "http" && scheme != "https") return URLCheck::NotHTTP;
  if (!rest.starts_with("//")) return URLCheck::NotHTTP;
  rest.remove_prefix(2);
  std::string_view authority = rest.substr(0, rest.find('/'));
  if (authority.find('@') != std::string_view::npos) return URLCheck::NotHTTP;
  std::string_view host = authority, port;
  // An IPv6 host contains colons of its own, so the port is looked for after the closing bracket:
  // "[::1]:8080" gives host "[::1]" and port "8080".
  if (authority.starts_with("[")) {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return URLCheck::Invalid;
    host = authority.substr(0, close + 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty() && after[0] != ':') return URLCheck::Invalid;
    port = after.empty() ? after : after.substr(1);
  } else if (auto pc = authority.rfind(':'); pc != std::string_view::npos) {
    host = authority.substr(0, pc);
    port = authority.substr(pc + 1);
  }
  // An empty port passes, since it contains no character that is not a digit.
  if (port.find_first_not_of("0123456789") != std::string_view::npos) return URLCheck::Invalid;
  if (host.empty()) return URLCheck::NotHTTP;
  return URLCheck::Ok;
}

// Runs once, after the options, on the finished configuration. It also changes it: trailing
// slashes are cut from the base URL, because send appends paths that begin with a slash, so
// ".../x///" and "/v1/plinth" join as ".../x/v1/plinth". Cutting after the URL check means that a
// host is known to be there, and the slashes after the scheme stay.
Status validate(clientConfig& c) {
  if (c.apiKey.empty()) return Fail("vorn: API key required; use WithAPIKey or VORN_API_KEY");
  // The key becomes part of a single header line, which a CR or LF would break in two.
  if (c.apiKey.find_first_of("\r\n") != std::string::npos) return Fail("vorn: API key must not contain line breaks");
  if (c.model.empty()) return Fail("vorn: default model must not be empty");
  switch (checkURL(c.baseURL)) {
    case URLCheck::Invalid:
      return Fail("vorn: invalid base URL");
    case URLCheck::NotHTTP:
      return Fail("vorn: base URL must be an HTTP(S) URL without credentials, query, or fragment");
    case URLCheck::Ok:
      break;
  }
  while (c.baseURL.ends_with('/')) c.baseURL.pop_back();
  // retryDelay relies on these bounds: with 0 <= InitialDelay <= MaxDelay its subtraction max - d
  // cannot overflow and the first wait is within the cap.
  const RetryPolicy& r = c.retry;
  if (r.MaxRetries < 0 || r.InitialDelay < Duration::zero() || r.MaxDelay < r.InitialDelay ||
      r.MaxRetryAfter < Duration::zero()) {
    return Fail("vorn: invalid retry count or delays");
  }
  // Written as a negated range because NaN fails both comparisons and is rejected this way;
  // testing for < 0 or > 1 would let it through.
  if (!(r.Jitter >= 0 && r.Jitter <= 1)) return Fail("vorn: retry jitter must be between 0 and 1");
  return Ok();
}

// --- Headers -------------------------------------------------------------------------------------------------

// "x-request-id" -> "X-Request-Id".
std::string canonical(std::string_view name) {
  std::string out(name);
  bool up = true;
  for (char& c : out) {
    if (up && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!up && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    up = c == '-';
  }
  return out;
}

// Gives the first value when a header is repeated. A missing header and an empty one look the same
// to callers.
std::string headerGet(const Header& h, std::string_view name) {
  auto it = h.find(canonical(name));
  return it == h.end() || it->second.empty() ? std::string() : it->second.front();
}

// The names are tried in order and the first non-empty value wins, so a response with both
// "x-request-id" and "request-id" reports the former.
std::string requestID(const Header& h) {
  for (const char* name : {"x-request-id", "request-id", "x-vorn-request-id"}) {
    if (std::string v = headerGet(h, name); !v.empty()) return v;
  }
  return {};
}

std::string runtimeText() {
#if defined(__clang__)
  std::string rt = fmt::format("clang{}.{}.{}", __clang_major__, __clang_minor__, __clang_patchlevel__);
#else
  std::string rt = fmt::format("gcc{}.{}.{}", __GNUC__, __GNUC_MINOR__, __GNUC_PATCHLEVEL__);
#endif
#if defined(_WIN32)
  const char* os = "windows";
#elif defined(__APPLE__)
  const char* os = "darwin";
#else
  const char* os = "linux";
#endif
#if defined(__x86_64__) || defined(_M_X64)
  const char* arch = "amd64";
#elif defined(__aarch64__)
  const char* arch = "arm64";
#else
  const char* arch = "unknown";
#endif
  return fmt::format("{} {}/{}", rt, os, arch);
}

// Configured headers go in first and the client's own are assigned over them, so a configured
// Authorization or User-Agent is replaced and not sent twice. Content-Type and the retry count are
// erased before being set conditionally; otherwise a configured value would survive on a request
// without a body or on the first attempt.
Header requestHeaders(const clientConfig& c, std::int64_t attempt, bool hasBody) {
  Header h;
  for (const auto& [name, values] : c.headers) {
    // Names that differ in case share one slot, so their values are gathered and not overwritten.
    auto& slot = h[canonical(name)];
    slot.insert(slot.end(), values.begin(), values.end());
  }
  h["Authorization"] = {"Bearer " + c.apiKey};
  h["Accept"] = {"application/json"};
  h["User-Agent"] = {kVersion};
  h["X-Vorn-Sdk"] = {kVersion};
  h["X-Vorn-Runtime"] = {runtimeText()};
  h.erase("Content-Type");
  if (hasBody) h["Content-Type"] = {"application/json"};
  h.erase("X-Vorn-Retry-Count");
  if (attempt > 0) h["X-Vorn-Retry-Count"] = {numtext::Int(attempt)};
  return h;
}

// --- Retry waits ---------------------------------------------------------------------------------------------

double randomFraction() {
  static std::mutex mu;
  static std::mt19937_64 gen{std::random_device{}()};
  std::lock_guard lk(mu);
  return static_cast<double>(gen() >> 11) / 9007199254740992.0;  // 53 bits
}

// Turns a header number into a Duration counted in nanoseconds, where unit is the nanoseconds in
// one step: "1500" with 1e6 gives 1.5 s. A negative, non-finite or unreadable number, or one above
// the cap, yields nothing, so the caller moves on to its next source; a wait is not shortened to
// the cap.
std::optional<Duration> numericDelay(std::string_view text, double unit, Duration cap) {
  auto v = numtext::ParseDouble(TrimSpace(text));
  if (!v || !std::isfinite(*v) || *v < 0) return std::nullopt;
  double ns = *v * unit;
  // The bound is 2^63. It is tested before the cast, since converting a double outside the range
  // of int64 is undefined.
  if (!(ns < 9223372036854775808.0) || ns > static_cast<double>(cap.count())) return std::nullopt;
  return Duration(static_cast<std::int64_t>(ns));
}

int monthOf(std::string_view m) {
  static constexpr std::string_view names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (int i = 0; i < 12; ++i) {
    if (m == names[i]) return i;
  }
  return -1;
}

// Refuses signs and blanks as well as empty text. The upper bound keeps the narrowing to int
// lossless, and out is written only on success.
bool digits(std::string_view s, int& out) {
  if (s.empty() || s.find_first_not_of("0123456789") != std::string_view::npos) return false;
  auto v = numtext::ParseInt(s);
  if (!v || *v > 1000000) return false;
  out = static_cast<int>(*v);
  return true;
}

// Expects exactly HH:MM:SS with two digits each. Second 60 is let through for leap seconds.
bool clockTime(std::string_view s, std::tm& tm) {
  if (s.size() != 8 || s[2] != ':' || s[5] != ':') return false;
  return digits(s.substr(0, 2), tm.tm_hour) && digits(s.substr(3, 2), tm.tm_min) && digits(s.substr(6, 2), tm.tm_sec) &&
         tm.tm_hour < 24 && tm.tm_min < 60 && tm.tm_sec < 61;
}

// Splits on runs of blanks without yielding empty fields. The asctime form pads a one-digit day
// with a second blank, and its field count would otherwise vary. The views point into s, which
// must outlive them.
std::vector<std::string_view> fields(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && s[i] == ' ') ++i;
    std::size_t j = s.find(' ', i);
    if (j == std::string_view::npos) j = s.size();
    if (j > i) out.push_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

// The three date forms of HTTP: IMF-fixdate, the obsolete RFC 850 form and the asctime form.
std::optional<std::chrono::system_clock::time_point> httpDate(std::string_view s) {
  std::tm tm{};
  auto f = fields(s);
  bool ok = false;
  if (f.size() == 6 && f[0].size() == 4 && f[0][3] == ',' && f[5] == "GMT") {  // Sun, 06 Nov 1994 08:49:37 GMT
    ok = f[1].size() == 2 && digits(f[1], tm.tm_mday) && (tm.tm_mon = monthOf(f[2])) >= 0 && f[3].size() == 4 &&
         digits(f[3], tm.tm_year) && clockTime(f[4], tm);
    tm.tm_year -= 1900;
  } else if (f.size() == 4 && f[0].ends_with(',') && f[3] == "GMT") {  // Sunday, 06-Nov-94 08:49:37 GMT
    std::string_view d = f[1];
    ok = d.size() == 9 && d[2] == '-' && d[6] == '-' && digits(d.substr(0, 2), tm.tm_mday) &&
         (tm.tm_mon = monthOf(d.substr(3, 3))) >= 0 && digits(d.substr(7, 2), tm.tm_year) && clockTime(f[2], tm);
    // Two-digit years below 69 belong to the 2000s: 94 stays 94 and means 1994, while 05 becomes
    // 105 and means 2005.
    if (tm.tm_year < 69) tm.tm_year += 100;
  } else if (f.size() == 5) {  // Sun Nov  6 08:49:37 1994
    ok = (tm.tm_mon = monthOf(f[1])) >= 0 && f[2].size() <= 2 && digits(f[2], tm.tm_mday) && clockTime(f[3], tm) &&
         f[4].size() == 4 && digits(f[4], tm.tm_year);
    tm.tm_year -= 1900;
  }
  if (!ok || tm.tm_mday < 1 || tm.tm_mday > 31) return std::nullopt;
  // timegm reads the fields as UTC, whatever the local time zone; mktime would shift the result by
  // the local offset.
  std::time_t t = timegm(&tm);
  if (t == static_cast<std::time_t>(-1)) return std::nullopt;
  return std::chrono::system_clock::from_time_t(t);
}

// The millisecond header is tried first, being the more precise. If it is absent or unusable,
// Retry-After is read as seconds and then as a date. No result means that the client's own backoff
// applies.
std::optional<Duration> serverDelay(const RetryPolicy& p, const Header& h) {
  if (auto ms = headerGet(h, "retry-after-ms"); !ms.empty()) {
    if (auto d = numericDelay(ms, 1e6, p.MaxRetryAfter)) return d;
  }
  std::string ra = headerGet(h, "retry-after");
  if (ra.empty()) return std::nullopt;
  if (auto d = numericDelay(ra, 1e9, p.MaxRetryAfter)) return d;
  if (auto when = httpDate(TrimSpace(ra))) {
    // A date already past gives a negative difference, which is raised to zero and means an
    // immediate retry.
    auto wait = std::max<Duration>(Duration::zero(),
                                   std::chrono::duration_cast<Duration>(*when - std::chrono::system_clock::now()));
    if (wait <= p.MaxRetryAfter) return wait;
  }
  return std::nullopt;
}

// The wait before retry n + 1, with n counted from 0. A usable server delay is taken as it is,
// without jitter. Otherwise the initial delay is doubled n times up to the cap: with 10 ms and a
// cap of 20 ms, n = 0 gives 10 ms and later retries 20 ms.
Duration retryDelay(const RetryPolicy& p, std::int64_t n, const Header* h) {
  if (h != nullptr) {
    if (auto d = serverDelay(p, *h)) return *d;
  }
  std::int64_t d = p.InitialDelay.count(), max = p.MaxDelay.count();
  for (std::int64_t i = 0; i < n; ++i) {
    if (d == 0) break;
    // Same as asking whether 2 * d would reach max, but without forming a product that could
    // overflow.
    if (d >= max - d) {
      d = max;
      break;
    }
    d *= 2;
  }
  // Jitter only shortens the wait. With d at 1000 ms and Jitter at 0.25 the result lies above 750
  // ms and at most at 1000 ms.
  double cut = std::trunc(randomFraction() * static_cast<double>(d) * p.Jitter);
  return Duration(d - static_cast<std::int64_t>(cut));
}

// Sleeps until the delay is over, the caller's deadline arrives or a stop is requested, then
// reports the state of the context, which tells a finished wait from an interrupted one.
Status waitForRetry(const Ctx& ctx, Duration d) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lk(m);
  auto until = steady_clock::now() + std::chrono::duration_cast<steady_clock::duration>(d);
  if (ctx.deadline && *ctx.deadline < until) until = *ctx.deadline;
  // The predicate stays false so that a spurious wakeup goes back to waiting. Nothing notifies cv;
  // the stop token or the time ends the wait.
  cv.wait_until(lk, ctx.stop, until, [] { return false; });
  return ctx.Err();
}

// --- One exchange --------------------------------------------------------------------------------------------

struct wireResponse {
  int status = 0;
  Header header;
  std::string body;
};

// Tells send whether another attempt may help. The two transport kinds are retried if the policy
// allows it; Other and Response are not.
enum class Failure { None, Other, Transport, TransportTimeout, Response };

// Holds either a response, with kind None, or an error with the kind of failure. An HTTP error
// status still counts as a response here and is judged by send.
struct Attempt {
  std::optional<wireResponse> resp;
  Error err;
  Failure kind = Failure::None;
};

// Its text is fixed whatever went wrong; the cause (the decoding error, or the size limit) cannot ride along,
// since an Error carries a cause only under a message that ends with the cause's own text.
Error responseError(Error cause) { return Error("vorn: invalid API response", kResponseError, std::move(cause)); }

// The status also goes into the error code, as in "vorn.api.503", from which StatusOf reads it
// back. The response body is left out of the message.
Error apiError(const wireResponse& r, std::string_view method) {
  return Error(fmt::format("vorn: {} returned HTTP {} {}", method, r.status, StatusText(r.status)),
               fmt::format("vorn.api.{}", r.status));
}

// libcurl calls this for each piece of the body and aborts the transfer when the returned count
// differs from the one it passed. The body may grow to one byte beyond kMaxBody: that extra byte
// lets attempt tell a response that is too long from one of exactly the limit, and keeps the
// subtraction for room from wrapping.
size_t onBody(char* data, size_t size, size_t n, void* user) {
  auto* body = static_cast<std::string*>(user);
  size_t len = size * n;
  size_t room = static_cast<size_t>(kMaxBody + 1) - body->size();
  body->append(data, std::min(len, room));
  return len <= room ? len : 0;  // past the limit: stop reading
}

// Called once per header line, status lines included. Repeated headers add values under one name,
// and lines without a colon, such as the blank one at the end, are skipped. The full length must
// be returned or libcurl aborts the transfer.
size_t onHeader(char* data, size_t size, size_t n, void* user) {
  auto* h = static_cast<Header*>(user);
  std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) {
    h->clear();  // a new response (after an interim one)
  } else if (auto c = line.find(':'); c != std::string_view::npos) {
    (*h)[canonical(TrimSpace(line.substr(0, c)))].emplace_back(TrimSpace(line.substr(c + 1)));
  }
  return size * n;
}

// Maps a failed transfer to an error code: a name that does not resolve comes first, then an
// operating system error such as a refused connection, then libcurl's own text. It needs the easy
// handle before it is reset or reused.
Error netError(const Curl& curl, CURL* e, CURLcode rc, const char* errbuf) {
  if (rc == CURLE_COULDNT_RESOLVE_HOST) {
    char* host = nullptr;
    CURLU* u = curl.url_new();
    char* url = nullptr;
    // This pointer belongs to the easy handle and is not freed here, unlike host, which url_get
    // allocates and the caller has to release.
    curl.easy_getinfo(e, CURLINFO_EFFECTIVE_URL, &url);
    std::string name;
    if (url != nullptr && curl.url_set(u, CURLUPART_URL, url, 0) == CURLUE_OK &&
        curl.url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
      name = host;
      curl.free(host);
    }
    curl.url_cleanup(u);
    return Error("no such host " + name, kNetResolve);
  }
  long osErr = 0;
  curl.easy_getinfo(e, CURLINFO_OS_ERRNO, &osErr);
  if (osErr != 0) {
    char buf[256];
    return Error(strerror_r(static_cast<int>(osErr), buf, sizeof buf), kNetSystem);
  }
  return Error(errbuf[0] != '\0' ? std::string(TrimSpace(errbuf)) : std::string(curl.easy_strerror(rc)), kNetOther);
}

}  // namespace

// --- The client's shared state ---------------------------------------------------------------------------------

struct Client::State {
  clientConfig cfg;

  // Handles are pooled so that connections are reused between calls.
  struct Handle {
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
  };
  mutable std::mutex mu;
  mutable std::vector<Handle> pool;

  ~State() {
    if (pool.empty()) return;
    const Curl& curl = **LoadCurl();  // a handle was made, so it loaded
    for (auto& h : pool) {
      curl.multi_cleanup(h.multi);
      curl.easy_cleanup(h.easy);
    }
  }
  // The caller owns the handle until it passes it to give, so concurrent calls work on separate
  // handles. With an empty pool a new pair is made outside the lock, and either member may be null
  // if its creation failed.
  Handle take(const Curl& curl) const {
    {
      std::lock_guard lk(mu);
      if (!pool.empty()) {
        Handle h = pool.back();
        pool.pop_back();
        return h;
      }
    }
    return Handle{curl.multi_init(), curl.easy_init()};
  }
  void give(Handle h) const {
    std::lock_guard lk(mu);
    pool.push_back(h);
  }

  Attempt attempt(const Ctx& caller, const char* method, const std::string& url, const std::string* body,
                  std::int64_t n) const;
  Result<wireResponse> send(const Ctx& ctx, const char* method, const std::string& path, const std::string* body) const;
};

// Performs one HTTP exchange without retrying. The configured timeout applies to this attempt
// alone, through a context derived from the caller's, so that an expired attempt can be told from
// an ended call in send.
Attempt Client::State::attempt(const Ctx& caller, const char* method, const std::string& url, const std::string* body,
                               std::int64_t n) const {
  auto loaded = LoadCurl();
  if (!loaded) return {std::nullopt, Wrap(loaded.error(), "vorn: HTTP transport failed: "), Failure::Other};
  const Curl& curl = **loaded;
  Ctx ctx = caller.WithTimeout(std::chrono::duration_cast<steady_clock::duration>(cfg.timeout));
  Handle h = take(curl);
  if (h.multi == nullptr || h.easy == nullptr) {
    // One of the two may have been created, so each is released on its own, and an incomplete pair
    // does not reach the pool.
    if (h.multi) curl.multi_cleanup(h.multi);
    if (h.easy) curl.easy_cleanup(h.easy);
    return {std::nullopt, Error("vorn: construct HTTP request: out of memory"), Failure::Other};
  }
  CURL* e = h.easy;
  // A pooled handle still has the options of its last request, including pointers to that call's
  // locals. The reset clears them but keeps the open connections.
  curl.easy_reset(e);
  wireResponse r;
  char errbuf[CURL_ERROR_SIZE] = {};
  curl_slist* list = nullptr;
  for (const auto& [name, values] : requestHeaders(cfg, n, body != nullptr)) {
    // libcurl takes "Name:" without a value as an order to drop the header, and "Name;" as one to
    // send it empty. slist_append copies the text, so the temporary string may go.
    for (const auto& v : values) list = curl.slist_append(list, (v.empty() ? name + ";" : name + ": " + v).c_str());
  }
  // Suppresses the "Expect: 100-continue" that libcurl may add to larger POSTs, which would hold
  // the body back until the server answers.
  list = curl.slist_append(list, "Expect:");
  curl.setopt(e, CURLOPT_URL, url.c_str());
  // Keeps libcurl from using signals for timeouts, which does not work in programs with several
  // threads.
  curl.setopt(e, CURLOPT_NOSIGNAL, 1L);
  // A redirect comes back to send as a 3xx status and ends as an error there.
  curl.setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl.setopt(e, CURLOPT_HTTPHEADER, list);
  curl.setopt(e, CURLOPT_ERRORBUFFER, errbuf);
  curl.setopt(e, CURLOPT_WRITEFUNCTION, onBody);
  curl.setopt(e, CURLOPT_WRITEDATA, &r.body);
  curl.setopt(e, CURLOPT_HEADERFUNCTION, onHeader);
  curl.setopt(e, CURLOPT_HEADERDATA, &r.header);
  if (body != nullptr) {
    curl.setopt(e, CURLOPT_POST, 1L);
    // The size is given explicitly, so the body may contain zero bytes. libcurl does not copy
    // POSTFIELDS data; the string must stay alive and unchanged until the transfer ends.
    curl.setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    curl.setopt(e, CURLOPT_POSTFIELDS, body->data());
  } else {
    curl.setopt(e, CURLOPT_HTTPGET, 1L);
  }
  if (std::string_view(method) != "GET" && std::string_view(method) != "POST") {
    curl.setopt(e, CURLOPT_CUSTOMREQUEST, method);
  }

  CURLcode rc = CURLE_OK;
  bool stopped = false;
  curl.multi_add_handle(h.multi, e);
  for (int running = 1;;) {
    curl.multi_perform(h.multi, &running);
    // Tested before the context, so a transfer that has just finished is used even if the deadline
    // passed in the meantime.
    if (running == 0) break;
    if (ctx.Done()) {
      stopped = true;
      break;
    }
    // multi_poll is not woken by the stop token, so the wait is capped at 50 ms and a cancellation
    // is noticed about that quickly.
    int wait = 50;
    if (ctx.deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*ctx.deadline - steady_clock::now()).count();
      // Converting to milliseconds drops the fraction, so one is added: with 0.4 ms left the wait
      // is 1 ms and not 0, which would spin until the deadline.
      wait = static_cast<int>(std::clamp<long long>(left + 1, 1, 50));
    }
    curl.multi_poll(h.multi, nullptr, 0, wait, nullptr);
  }
  if (!stopped) {
    int left = 0;
    while (CURLMsg* m = curl.multi_info_read(h.multi, &left)) {
      if (m->msg == CURLMSG_DONE && m->easy_handle == e) rc = m->data.result;
    }
  }
  long status = 0;
  curl.easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
  // The error has to be read now, while errbuf and the handle still describe this transfer.
  Error net = rc == CURLE_OK ? Error() : netError(curl, e, rc, errbuf);
  curl.multi_remove_handle(h.multi, e);
  curl.slist_free_all(list);
  // errbuf is local to this call and the handle lives on in the pool, so the pointer must be
  // dropped before the handle is given back.
  curl.setopt(e, CURLOPT_ERRORBUFFER, nullptr);
  give(h);

  r.status = static_cast<int>(status);
  // This comes before the transport check because onBody aborts a transfer that is too long, and
  // libcurl reports that as a write error. In the other order the failure would look like a
  // transport error and could be retried.
  if (r.body.size() > static_cast<size_t>(kMaxBody)) {
    return {std::nullopt, responseError(Error("response exceeds 16 MiB limit")), Failure::Response};
  }
  // An abandoned transfer leaves rc at CURLE_OK, so stopped has to be tested as well.
  if (stopped || rc != CURLE_OK) {
    Error cause = ctx.Done() ? ctx.Err().error() : net;
    bool timeout = Is(cause, kDeadlineExceeded) || rc == CURLE_OPERATION_TIMEDOUT;
    return {std::nullopt, Wrap(cause, "vorn: HTTP transport failed: "),
            timeout ? Failure::TransportTimeout : Failure::Transport};
  }
  return {std::move(r), Error(), Failure::None};
}

// Repeats attempt until it gets a 2xx status, a failure that is not retried, or the end of its
// retries. MaxRetries counts the repeats, so 2 allows three requests. The last failure is what the
// caller gets.
Result<wireResponse> Client::State::send(const Ctx& ctx, const char* method, const std::string& path,
                                         const std::string* body) const {
  const std::string url = cfg.baseURL + path;
  const RetryPolicy& p = cfg.retry;
  for (std::int64_t n = 0;; ++n) {
    QEL_TRY(ctx.Err());
    Attempt a = attempt(ctx, method, url, body, n);
    // Here ctx is the caller's own context. If it ended during the attempt, its error is returned
    // as it is; an attempt that merely ran into its own timeout passes this check and can be
    // retried.
    QEL_TRY(ctx.Err());
    Error last;
    const Header* retryHeaders = nullptr;
    if (!a.resp) {
      bool retry = (a.kind == Failure::TransportTimeout && p.RetryTimeouts) ||
                   (a.kind == Failure::Transport && p.RetryConnectionErrors);
      if (!retry) return std::unexpected(a.err);
      last = a.err;
    } else {
      int st = a.resp->status;
      if (st >= 200 && st <= 299) return std::move(*a.resp);
      last = apiError(*a.resp, method);
      // Of the failing statuses, 408, 429 and the 5xx range are repeated; others, such as 401 or
      // 302, are returned at once.
      if (st != 408 && st != 429 && !(st >= 500 && st <= 599)) return std::unexpected(last);
      // Points into a, which lives until the end of this round and so through the wait below.
      retryHeaders = &a.resp->header;
    }
    if (n >= p.MaxRetries) return std::unexpected(last);
    QEL_TRY(waitForRetry(ctx, retryDelay(p, n, retryHeaders)));
  }
}

// --- Public operations -----------------------------------------------------------------------------------------

Option WithAPIKey(std::string key) {
  return [key = std::string(TrimSpace(key))](clientConfig& c) {
    c.apiKey = key;
    return Ok();
  };
}
Option WithBaseURL(std::string url) {
  return [url = std::string(TrimSpace(url))](clientConfig& c) {
    c.baseURL = url;
    return Ok();
  };
}
Option WithModel(std::string model) {
  return [model = std::string(TrimSpace(model))](clientConfig& c) {
    c.model = model;
    return Ok();
  };
}

// Environment values go in first and options are applied in their order, so an option overrides
// the environment and a later option an earlier one. Validation comes last and judges just the
// final values: an empty key from an option is an error even if the environment had one.
Result<Client> NewClient(std::vector<Option> options) {
  clientConfig cfg;
  cfg.apiKey = envTrimmed("VORN_API_KEY");
  cfg.baseURL = environmentOr("VORN_BASE_URL", kDefaultBaseURL);
  cfg.model = environmentOr("VORN_DEFAULT_MODEL", kDefaultModel);
  for (const Option& o : options) {
    if (!o) return Fail("vorn: option must not be nil");
    QEL_TRY(o(cfg));
  }
  QEL_TRY(validate(cfg));
  auto s = std::make_shared<Client::State>();
  s->cfg = std::move(cfg);
  Client c;
  c.s_ = std::move(s);
  return c;
}

// The request is taken by value so that a missing model can be filled in without touching the
// caller's copy. This happens before Validate, which therefore sees the model that will be sent.
// Validation and encoding errors are returned before any request goes out.
Result<PlinthResponse> Client::Plinth(const Ctx& ctx, PlinthRequest req) const {
  if (!s_) return Fail("vorn: construct the client with NewClient");
  QEL_TRY(ctx.Err());
  if (req.Model.empty()) req.Model = s_->cfg.model;
  if (auto v = req.Validate(); !v) return FailWrap(v.error(), "vorn: invalid request: ");
  auto body = req.MarshalJSON();
  if (!body) return FailWrap(body.error(), "vorn: encode request: ");
  auto r = s_->send(ctx, "POST", "/v1/plinth", &*body);
  if (!r) return std::unexpected(r.error());
  PlinthResponse resp;
  std::string id = requestID(r->header);
  // Decoding happens after send has returned, so a 2xx response with an unusable body is reported
  // and not requested again.
  if (auto d = resp.UnmarshalJSON(r->body); !d) return std::unexpected(responseError(d.error()));
  resp.RequestID = id;
  return resp;
}

Result<ListModelsResponse> Client::ListModels(const Ctx& ctx) const {
  if (!s_) return Fail("vorn: construct the client with NewClient");
  QEL_TRY(ctx.Err());
  auto r = s_->send(ctx, "GET", "/v1/models", nullptr);
  if (!r) return std::unexpected(r.error());
  ListModelsResponse resp;
  std::string id = requestID(r->header);
  if (auto d = resp.UnmarshalJSON(r->body); !d) return std::unexpected(responseError(d.error()));
  resp.RequestID = id;
  return resp;
}

// Walks from the outermost error down its causes, so the status is found under wrapping messages
// too. The prefix has 9 characters, hence "vorn.api.503" gives 503. Without such a code, as after
// a transport failure, the result is 0.
int StatusOf(const Error& err) {
  for (const Error* e = &err; e != nullptr; e = e->Cause()) {
    if (std::string_view c = e->Code(); c.starts_with("vorn.api.")) {
      if (auto v = numtext::ParseInt(c.substr(9))) return static_cast<int>(*v);
    }
  }
  return 0;
}

// The views refer to string literals and stay valid for good. A status without an entry gives
// empty text, and apiError then shows the number alone.
std::string_view StatusText(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 102:
      return "Processing";
    case 103:
      return "Early Hints";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non-Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 207:
      return "Multi-Status";
    case 208:
      return "Already Reported";
    case 226:
      return "IM Used";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 305:
      return "Use Proxy";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Request Entity Too Large";
    case 414:
      return "Request URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Requested Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 418:
      return "I'm a teapot";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Entity";
    case 423:
      return "Locked";
    case 424:
      return "Failed Dependency";
    case 425:
      return "Too Early";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 506:
      return "Variant Also Negotiates";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 510:
      return "Not Extended";
    case 511:
      return "Network Authentication Required";
    default:
      return "";
  }
}

}  // namespace qel::vorn
