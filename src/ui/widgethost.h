#pragma once
// The model as the host of a floating widget: the operations every widget's Host declares alike (closing, the
// screen size, the theme), and a widget that owns the host it is made with, so the host lives exactly as long.

#include <utility>

#include "ui/model.h"

namespace qel::ui {

// Implements Close, Size and Theme of a widget's Host interface I for the model.
template <class I>
class modelHost : public I {
 public:
  explicit modelHost(Model& m) : m_(&m) {}
  void Close() override { closeOverlay(*m_, m_->entry, m_->mode_); }
  std::pair<int, int> Size() const override { return {m_->width, m_->height}; }
  const theme::Theme& Theme() const override { return m_->th; }

 protected:
  Model* m_;
};

template <class H>
struct hostBox {
  explicit hostBox(Model& m) : host(m) {}
  H host;
};

// The widget W made with a host H of its own; the host is made first (a base class before W).
template <class H, class W>
class hosted final : hostBox<H>, public W {
 public:
  template <class... Args>
  explicit hosted(Model& m, Args&&... args) : hostBox<H>(m), W(this->host, std::forward<Args>(args)...) {}
};

}  // namespace qel::ui
