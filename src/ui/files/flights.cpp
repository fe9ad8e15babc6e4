// The end of a download that took a save's road: its export run once, by its command or by the session's end,
// and the flight let go once it has answered. Kept apart from the save's own half so that downloading needs
// nothing of opening and saving.

#include <memory>
#include <mutex>

#include "ui/files/files.h"
#include "ui/model.h"

namespace qel::ui {

tui::Msg saveFlight::runExport() {
  std::unique_lock lock(mu);
  if (!exporting) {
    done.wait(lock, [&] { return exported.has_value(); });
    return *exported;
  }
  std::function<tui::Msg(std::stop_token)> mine = std::move(exporting);
  exporting = nullptr;
  lock.unlock();
  tui::Msg out = mine(cancel.get_token());
  lock.lock();
  exported = out;
  done.notify_all();
  return out;
}

void dropEndedFlights(std::vector<std::shared_ptr<saveFlight>>& saving) {
  // A save stays until its own result message is taken (so that a session ending meanwhile knows it saved); a
  // download goes once its export has answered.
  std::erase_if(saving, [](const std::shared_ptr<saveFlight>& f) {
    if (!f->download) return false;
    std::lock_guard lock(f->mu);
    return f->exported.has_value();
  });
}

}  // namespace qel::ui
