#pragma once
// The server's parts: backends that reach one workbook file, path resolution under the roots, the listing of
// workbooks, resources and views. Shared by the package's files and its tests.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/ctx.h"
#include "base/error.h"
#include "confine/confine.h"
#include "headless/file.h"
#include "mcp/mcp.h"
#include "mcp/records.h"
#include "mcpkit/server.h"

namespace qel::sheet {
class Workbook;
class Sheet;
}  // namespace qel::sheet

namespace qel::mcp {

using WorkbookFn = std::function<Status(sheet::Workbook&)>;

// How a tool reaches one workbook.
class Backend {
 public:
  virtual ~Backend() = default;
  // Runs fn as one change labelled label; keeps it unless dry or nothing changed. The differences either way; with a
  // cut, those it keeps, all of them counted in it.
  // A live backend may keep fn past the call and run it again when the person accepts the suggestion, so fn owns
  // what it reads and writes nothing into the call's own variables.
  // movesRows says fn may put rows in another order, which the differences can then be read through.
  virtual Result<std::vector<headless::DiffChange>> Change(const Ctx& ctx, std::string_view label, bool dry,
                                                           const WorkbookFn& fn, diff::ChangeCut* cut = nullptr,
                                                           bool movesRows = false) = 0;
  virtual std::string Name() const = 0;
  // fn on a copy whose changes are thrown away.
  virtual Status Scratch(const Ctx& ctx, const WorkbookFn& fn) = 0;
  // fn on the workbook as it is now; fn must not change it.
  virtual Status View(const Ctx& ctx, const WorkbookFn& fn) = 0;
};

using PrepareFn = std::function<Status(const Ctx&, headless::File&)>;
using SaveFn = std::function<Status(const headless::File&)>;

// A .qel file: opened from disk for every call, its calls serialised.
// A workbook file; with a confining root, the file is opened and saved in its folder held beneath the root.
std::shared_ptr<Backend> NewFileBackend(std::string path, PrepareFn prepare, SaveFn save, confine::Root root = {});
// A file of another format: imported afresh for every call, never written.
std::shared_ptr<Backend> NewImportBackend(std::string path, PrepareFn prepare, confine::Root root = {});

// One resolved workbook for one call.
struct Book {
  std::shared_ptr<Backend> backend;
  std::string path;  // resolved, absolute
  std::string name;  // as shown to the agent
  bool unlisted = false;  // its resources aren't listed yet: the call lists them from the copy it reads
};

// --- Paths ---------------------------------------------------------------------------------------------------------

// The cleaned path with links resolved for its longest existing leading part, the rest appended as it is.
std::string realPath(std::string_view path);
// The path relative to the first root, with forward slashes, when inside it; else the path unchanged.
std::string displayName(const std::vector<confine::Root>& roots, const std::string& path);
struct WorkbookKind {
  bool native = false, readable = false;
};
WorkbookKind isWorkbook(std::string_view path);
// "%s: %w; the folders open to this server are %s, without their hidden files".
Error outside(const std::vector<confine::Root>& roots, std::string_view path, const Error& cause);
// The path an agent gave, resolved inside the roots (a file: URI names its path).
Result<std::string> resolve(const std::vector<confine::Root>& roots, std::string_view path);
// The client's roots narrowed to the server's: each client folder inside a server root, or each server root inside
// a client folder. Client roots that are not file: URIs or not folders are left out.
std::vector<confine::Root> narrowRoots(const std::vector<mcpkit::Root>& client,
                                       const std::vector<confine::Root>& server);

struct Listing {
  std::vector<listedFile> files;
  bool more = false;
};
Listing listFiles(const std::vector<confine::Root>& roots);

// The headless description's sheets and names, into the describe result.
void describeBook(describeOut& out, const sheet::Workbook& wb);

// --- Resources -----------------------------------------------------------------------------------------------------

std::string escape(std::string_view s);
Result<std::string> unescape(std::string_view s);
std::string bookURI(std::string_view path);
struct SplitURI {
  std::string path;
  std::vector<std::string> tail;
};
// Not found (nullopt) when the URI has no known form; an error for a bad escape.
Result<std::optional<SplitURI>> splitURI(std::string_view uri);
// A listed resource of one workbook: its record.
std::vector<mcpkit::Resource> listResources(const sheet::Workbook& wb, const std::string& name);
// The text and media type of a resource's tail on a workbook.
Result<std::pair<std::string, std::string>> resourceText(const sheet::Workbook& wb,
                                                         const std::vector<std::string>& tail);

// --- Views and prompts ---------------------------------------------------------------------------------------------

struct View {
  std::string title, name, where, html;
};
Json viewJSON(const View& v);
View rangeView(const std::string& book, sheet::Sheet& s, formula::Rect r, bool whole, std::int64_t rows);
// The chart of that number (from 1) on the named sheet, drawn alone; none when there is no such chart.
std::optional<View> chartView(const std::string& book, const sheet::Workbook& wb, std::string_view sheetName,
                              std::int64_t number);
std::string viewPage();
// The prompt's text with its arguments filled in and the defaults for question and path.
std::string promptText(std::string_view text, const std::map<std::string, std::string>& args);

// --- The server ----------------------------------------------------------------------------------------------------

// The most bytes one reply takes: the common client (the npm SDK) refuses a message past 10 MiB and ends its
// session, so a reply stays below that with room for the frame.
inline constexpr std::size_t kMaxReplyBytes = (std::size_t{10} << 20) - (std::size_t{64} << 10);
// The room a list of one answer may take: the answer carries it twice (as text and as structured content), the
// text with its quotes escaped again.
inline constexpr std::size_t kListBytes = kMaxReplyBytes / 4;

// Keeps the first entries of list whose JSON fits in `room` bytes with the `used` bytes of lists before it in the
// same answer, counting them into used; whether any were cut.
template <typename E>
bool fitList(std::vector<E>& list, std::size_t room, std::size_t& used) {
  for (std::size_t i = 0; i < list.size(); ++i) {
    used += mcpkit::Encode(list[i]).dump().size() + 1;
    if (used > room) {
      list.resize(i);
      return true;
    }
  }
  return false;
}
template <typename E>
bool fitList(std::vector<E>& list, std::size_t room = kListBytes) {
  std::size_t used = 0;
  return fitList(list, room, used);
}
// read_range's rows cut to fit kListBytes (the formulas of the rows left out with them), marked truncated.
void fitRange(headless::Range& r);

struct Server::Impl {
  Options opts;
  std::size_t changeListBytes = kListBytes;
  std::vector<confine::Root> fallback;
  std::unique_ptr<mcpkit::Server> proto;

  std::mutex mu;  // over the tables below
  std::map<std::string, std::shared_ptr<Backend>> backends;
  std::map<std::uint64_t, std::vector<confine::Root>> clientRoots;
  std::set<std::string> resources;
  std::vector<Book> recent;
  std::map<std::string, std::vector<mcpkit::Resource>> listedBy;  // each recent book's resources, by path

  std::vector<confine::Root> roots(const Ctx& ctx, mcpkit::Session* session);
  std::shared_ptr<Backend> backend(const std::string& path);
  Result<Book> book(const Ctx& ctx, mcpkit::Session* session, std::string_view path);
  Result<Book> open(const Ctx& ctx, mcpkit::Session* session, std::string_view path);
  // Makes b the most recent book. A file's resources are listed by the call from the copy it reads (b.unlisted),
  // as reading the file once more would compute its formulas once more; a live book's are listed at once.
  void used(const Ctx& ctx, Book& b);
  // Lists the resources of the recent books again, reading only fresh, the book just used or changed.
  void refreshResources(const Ctx& ctx, const Book& fresh);
  // The resources of the recent books again, with fresh's as listed from a copy of it just read.
  void listed(const Book& fresh, std::vector<mcpkit::Resource> mine);
  // fn on a copy of the book as its backend's View or Scratch gives it, the book's resources listed from that copy
  // first when they aren't yet.
  Status view(const Ctx& ctx, const Book& b, const WorkbookFn& fn);
  Status scratch(const Ctx& ctx, const Book& b, const WorkbookFn& fn);
  Result<mcpkit::ReadResourceResult> readResource(mcpkit::ResourceRead& r);
  // bookName, when given, is set to the book's name as views show it before fn runs.
  Result<Changed> change(const Ctx& ctx, mcpkit::Session* session, std::string_view path, std::string_view label,
                         std::string_view message, bool dry, std::vector<std::string>* warnings, const WorkbookFn& fn,
                         std::string* bookName = nullptr, bool movesRows = false);
  Result<describeOut> createWorkbook(const Ctx& ctx, mcpkit::Session* session, const createIn& in);

  void addReadTools();
  void addWriteTools();
  void addResources();
  void addPrompts();
  void addViews();
};

inline constexpr std::string_view kExt = ".qel";

}  // namespace qel::mcp
