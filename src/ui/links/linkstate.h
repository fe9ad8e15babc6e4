#pragma once
// The records the links files share: the followers, the source host record, the page cache of the
// source on screen and the source views, and the messages their background commands deliver.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "live/live.h"
#include "paged/host.h"
#include "paged/pages.h"
#include "sheet/links/links.h"
#include "sheet/regions/regions.h"
#include "ui/widgets/picker/picker.h"
#include "ui/links/srcview/srcview.h"

namespace qel::ui {

// One linked-file region's follower. Its source is used by one thread at a time: the background poll while busy,
// the update thread otherwise.
struct follower {
  std::string name;
  std::string key;
  std::shared_ptr<live::Source> src;
  bool busy = false;
  bool waiting = false;
  bool gone = false;
  bool reload = false;
  bool pending = false;
};

struct followMsg {
  std::shared_ptr<follower> f;
  live::Update u;
  bool ok = false;
};
struct followTickMsg {
  std::shared_ptr<follower> f;
};

// The session's source host and its job queue.
struct sourceHost {
  std::unique_ptr<paged::Host> host;
  std::string links;
  std::map<std::string, std::string> failed;
  std::vector<std::shared_ptr<paged::Job>> queue;
  int running = 0;
};

// Each message keeps what it names alive, so a replaced host or cache is never mistaken for a new one.
struct sourceJobMsg {
  std::shared_ptr<sourceHost> host;
  std::shared_ptr<paged::Job> j;
};
struct sourcePageMsg {
  std::shared_ptr<paged::Pages> p;
  // Handed back whole to the cache; the message is shared, so the job sits in a box it can be moved out of.
  std::shared_ptr<std::unique_ptr<paged::PageJob>> j;
};
struct sourceTickMsg {
  std::shared_ptr<sourceHost> host;
};

// The view's host: rows come from the page cache of the sheet's source.
struct srcHost final : srcview::Host {
  Model* m = nullptr;
  sheet::Sheet* s = nullptr;
  std::vector<srcview::Column> Columns() const override;
  const locale::Locale& Locale() const override;
  srcview::SourceRow Row(std::int64_t i) const override;
  std::pair<std::int64_t, bool> Rows() const override;
  const theme::Theme& Theme() const override;
  void Want(std::int64_t from, std::int64_t to) override;
  paged::Pages* pages() const;
};

struct sourceView {
  srcHost host;
  std::unique_ptr<srcview::View> view;
  // While the rows are not known (the source reopening, its view building), the place to go back to once they
  // are: the top row, the cursor row and column.
  struct place {
    std::int64_t top = 0, row = 0;
    int col = 0;
  };
  std::optional<place> keep;
};

struct linkState {
  // Followers.
  std::map<std::string, std::shared_ptr<follower>> by;  // by the upper-cased region name
  std::set<std::string> asked;  // the stored paths the trust question has named, each asked once a session
  bool trusted = false;  // the session trusts the workbook
  std::string machine;   // this computer's secret, read once
  bool machineRead = false;
  // The workbook state and origin at which its mark was last found not to be this computer's.
  std::pair<std::int64_t, std::string> untrustedAt{-1, ""};
  // Sources.
  std::shared_ptr<sourceHost> run;
  std::map<std::string, std::shared_ptr<paged::Pages>> pages;  // by the source's name
  std::map<const sheet::Sheet*, std::unique_ptr<sourceView>> views;
  // Page jobs running per cache, and the dropped caches whose view closes when their last job returns.
  std::map<const paged::Pages*, int> pageRuns;
  std::set<const paged::Pages*> closing;
  bool ticking = false;
  bool dragBar = false;
  // The context line was cut to the width, its right part the F1 hint.
  bool contextCut = false;
};

}  // namespace qel::ui
