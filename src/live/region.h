#pragma once
// Followers meeting the regions they feed: the follower of a linked file's region, an update as the batch the
// region applies, and a linked file read to its end at once, for a host that polls nothing in the background (the
// subcommands and the agents' server read a workbook's linked files when they open it, as the screen's followers
// would have shown them).

#include <memory>
#include <string>
#include <string_view>

#include "base/ctx.h"
#include "base/error.h"
#include "live/file.h"
#include "live/live.h"
#include "sheet/regions/regions.h"

namespace qel::live {

// The follower of a linked file named path (as the workbook names it, joined to its folder) and opened at resolved:
// its format from the link's, else path's extension; the link's table and query; numbers and dates read in loc
// (null: the default locale); messages name the file's base name. "qel doesn't read .x files" when no format fits.
Result<std::shared_ptr<File>> FollowerOf(const sheet::LinkSource& link, std::string_view path, std::string resolved,
                                         const locale::Locale* loc);

// The update as a batch of the named region.
sheet::LiveOp RegionOp(Update&& u, std::string_view region);

// Reads the followed file until it has given all it holds now and applies each update to the region.
void ReadAll(const Ctx& ctx, sheet::Workbook& wb, std::string_view region, File& file);

}  // namespace qel::live
