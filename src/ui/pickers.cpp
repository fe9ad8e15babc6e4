#include "ui/pickers.h"

#include <memory>

#include "ui/macrocmds.h"
#include "ui/model.h"
#include "ui/widgethost.h"

namespace qel::ui {

namespace {

class pickHost final : public modelHost<picker::Host> {
 public:
  using modelHost::modelHost;
  lineedit::Line& Line() override { return m_->line; }
  void RecordAnswer(std::string_view answer, bool cancelled) override { recordAnswer(*m_, answer, cancelled); }
};

}  // namespace

picker::Picker& openPicker(Model& m, std::string title, std::string placeholder, int maxW,
                           std::vector<picker::Item> items) {
  auto p = std::make_unique<hosted<pickHost, picker::Picker>>(m, std::move(title), std::move(placeholder), maxW,
                                                               std::move(items));
  picker::Picker& ref = *p;
  m.openOverlay(std::move(p));
  return ref;
}

}  // namespace qel::ui
