// The follower of a linked file's region, an update as the region's batch, and a linked file read to its end.

#include "live/region.h"

namespace qel::live {

namespace {

std::string_view baseOf(std::string_view path) {
  if (auto s = path.find_last_of('/'); s != std::string_view::npos) path.remove_prefix(s + 1);
  return path;
}

sheet::LiveRow rowOf(const fileio::LiveRow& in) {
  sheet::LiveRow out;
  out.reserve(in.size());
  for (const fileio::LiveCell& c : in) out.push_back(sheet::LiveCell{c.V, c.F});
  return out;
}

}  // namespace

Result<std::shared_ptr<File>> FollowerOf(const sheet::LinkSource& link, std::string_view path, std::string resolved,
                                         const locale::Locale* loc) {
  auto [kind, found] = KindOf(path, link.Format);
  std::string_view base = baseOf(path);
  if (!found) {
    std::size_t dot = base.rfind('.');
    return Fail("qel doesn't read {} files", dot == std::string_view::npos ? "" : base.substr(dot));
  }
  fileio::Options opts;
  opts.Table = link.Table;
  opts.Query = link.Query;
  opts.Locale = loc;
  return std::make_shared<File>(std::string(base), std::move(resolved), kind, opts);
}

sheet::LiveOp RegionOp(Update&& u, std::string_view region) {
  LiveOp lo = std::move(u).Op(region);
  sheet::LiveOp op{.Region = lo.Region, .At = lo.At, .Reset = lo.Reset, .Err = lo.Err, .Note = lo.Note};
  if (lo.Header) op.Header = rowOf(*lo.Header);
  op.Rows.reserve(lo.Rows.size());
  for (const fileio::LiveRow& row : lo.Rows) op.Rows.push_back(rowOf(row));
  return op;
}

void ReadAll(const Ctx& ctx, sheet::Workbook& wb, std::string_view region, File& file) {
  for (;;) {
    auto [u, ok] = file.Poll(ctx);
    if (!ok) return;
    bool more = u.More;
    if (!sheet::ApplyLive(wb, RegionOp(std::move(u), region)) || !more || ctx.Done()) return;
  }
}

}  // namespace qel::live
