// Updates of outside rows as live operations of a region, and the format a follower reads by name or extension.

#include "live/live.h"

#include "base/text.h"

namespace qel::live {

namespace {

std::optional<LiveRow> headerOf(LiveRow h) {
  if (h.empty()) return std::nullopt;
  return h;
}

}  // namespace

LiveOp Update::Op(std::string_view region) const& {
  return LiveOp{std::string(region), At, Reset, headerOf(Header), Rows, Err, Note};
}

LiveOp Update::Op(std::string_view region) && {
  return LiveOp{std::string(region), At, Reset, headerOf(std::move(Header)), std::move(Rows), std::move(Err),
                std::move(Note)};
}

std::pair<fileio::Kind, bool> KindOf(std::string_view path, std::string_view format) {
  for (fileio::Kind k : fileio::Kinds()) {
    if (EqualFoldASCII(k.String(), format)) return {k, true};
  }
  if (auto s = path.find_last_of("/\\"); s != std::string_view::npos) path.remove_prefix(s + 1);
  return fileio::KindOf(path);
}

}  // namespace qel::live
