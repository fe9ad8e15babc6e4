#pragma once
// Feeds of outside rows into regions: followers of files on disk (File, file.h) and streams of a running
// command's output (Stream, stream.h). Each is polled by its owner and answers with an Update: nothing, the whole
// table again, the rows that arrived, or an error. The owner turns an Update into a LiveOp, one batch for a named
// region, and hands it to the workbook, which writes the region's cells.
//
// A feed is polled by one owner at a time and never blocks it for long: a File's poll reads at most MaxRead new
// bytes, a Stream's waits at most Wait. Both are meant to run as background work of their owner.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/ctx.h"
#include "fileio/fileio.h"

namespace qel::live {

using fileio::LiveCell;
using fileio::LiveRow;

// One batch of outside data for a named region, as the workbook applies it (field for field the regions'
// batch, which takes it over once the two meet).
struct LiveOp {
  std::string Region;
  clock::Instant At{};
  bool Reset = false;             // the rows replace everything the region shows
  std::optional<LiveRow> Header;  // absent when this batch brings no header
  std::vector<LiveRow> Rows;
  std::string Err;   // an error to show; the batch then has no rows
  std::string Note;  // what the import left out or changed, notes joined by "; "
};

// What one poll of a feed brought.
struct Update {
  bool Reset = false;         // the rows replace everything the region shows
  LiveRow Header;             // empty: this update brings no header
  std::vector<LiveRow> Rows;  // data rows in file order
  std::string Err;            // an error to show; the update then has no rows
  std::string Note;           // what the import left out or changed, joined by "; "
  bool More = false;          // the file holds more than this read took: poll again soon
  clock::Instant At{};        // when the poll happened

  // The batch of this update for a region; More stays behind.
  LiveOp Op(std::string_view region) const&;
  LiveOp Op(std::string_view region) &&;
};

// A polled feed.
class Source {
 public:
  virtual ~Source() = default;
  // Stops and releases everything; the owner drops the feed afterwards.
  virtual void Close() = 0;
  // One poll: the update and whether there is one.
  virtual std::pair<Update, bool> Poll(const Ctx& ctx) = 0;
  // Forgets what was read, so that the next poll delivers everything again.
  virtual void Reload() = 0;
};

// The format of a followed file: a format name (any case) among the format table's short names, else the format
// of the path's extension; not found when neither names one.
std::pair<fileio::Kind, bool> KindOf(std::string_view path, std::string_view format);

}  // namespace qel::live
