#include "ui/pickers.h"

#include <memory>

#include "ui/model.h"

namespace qel::ui {

namespace {

class pickHost final : public picker::Host {
 public:
  explicit pickHost(Model& m) : m_(&m) {}
  void Close() override { m_->closeOverlay(); }
  lineedit::Line& Line() override { return m_->line; }
  // Macros are not part of this build: nothing records answers yet.
  void RecordAnswer(std::string_view, bool) override {}
  std::pair<int, int> Size() const override { return {m_->width, m_->height}; }
  const theme::Theme& Theme() const override { return m_->th; }

 private:
  Model* m_;
};

// The picker owns the host it is made with.
struct hostFirst {
  explicit hostFirst(Model& m) : host(m) {}
  pickHost host;
};
class modelPicker final : hostFirst, public picker::Picker {
 public:
  modelPicker(Model& m, std::string title, std::string placeholder, int maxW, std::vector<picker::Item> items)
      : hostFirst(m), picker::Picker(host, std::move(title), std::move(placeholder), maxW, std::move(items)) {}
};

}  // namespace

picker::Picker& openPicker(Model& m, std::string title, std::string placeholder, int maxW,
                           std::vector<picker::Item> items) {
  auto p = std::make_unique<modelPicker>(m, std::move(title), std::move(placeholder), maxW, std::move(items));
  picker::Picker& ref = *p;
  m.openOverlay(std::move(p));
  return ref;
}

}  // namespace qel::ui
