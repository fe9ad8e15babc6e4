// List pickers with the model as their host, opened as the overlay or handed to a widget.

#include "ui/pickers.h"

#include <memory>

#include "ui/hooks.h"
#include "ui/model.h"
#include "ui/widgethost.h"

namespace qel::ui {

namespace {

class pickHost final : public modelHost<picker::Host> {
 public:
  using modelHost::modelHost;
  lineedit::Line& Line() override { return m_->entry.line; }
  // The answer goes to every function hooked on answered, in the order of the list, together with
  // the model it came from.
  void RecordAnswer(std::string_view answer, bool cancelled) override {
    for (const auto& h : Hooks().answered) h(*m_, answer, cancelled);
  }
};

}  // namespace

std::unique_ptr<picker::Picker> newPicker(Model& m, std::string title, std::string placeholder, int maxW,
                                          std::vector<picker::Item> items) {
  // hosted is given the model in the place of the Host that the picker's constructor wants; the
  // caller gets it as a plain Picker.
  return std::make_unique<hosted<pickHost, picker::Picker>>(m, std::move(title), std::move(placeholder), maxW,
                                                             std::move(items));
}

picker::Picker& openPicker(Model& m, std::string title, std::string placeholder, int maxW,
                           std::vector<picker::Item> items) {
  std::unique_ptr<picker::Picker> p = newPicker(m, std::move(title), std::move(placeholder), maxW, std::move(items));
  // Taken before the move: p is null afterwards, but the picker itself stays at its place on the
  // heap.
  picker::Picker& ref = *p;
  openOverlay(m, m.mode_, std::move(p));
  return ref;
}

}  // namespace qel::ui
