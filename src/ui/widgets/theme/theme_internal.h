#pragma once
// The style builder the role tables of the package's sources and tests are written with.

#include "ui/widgets/theme/theme.h"

namespace qel::ui::theme::detail {

// A style built in one expression from ANSI colour numbers: St().fg(0).bg(6).bold().
struct St {
  tui::Style s;
  St fg(int n) const {
    St r = *this;
    r.s.Fg = tui::Color::Ansi(n);
    return r;
  }
  St bg(int n) const {
    St r = *this;
    r.s.Bg = tui::Color::Ansi(n);
    return r;
  }
  St bold() const {
    St r = *this;
    r.s.Bold = true;
    return r;
  }
  St italic() const {
    St r = *this;
    r.s.Italic = true;
    return r;
  }
  St reverse() const {
    St r = *this;
    r.s.Reverse = true;
    return r;
  }
  St under(tui::Underline u = tui::Underline::Single) const {
    St r = *this;
    r.s.UnderlineKind = u;
    return r;
  }
  St underColor(int n) const {
    St r = *this;
    r.s.UnderlineColor = tui::Color::Ansi(n);
    return r;
  }
  operator tui::Style() const { return s; }  // NOLINT: the point of the builder
};

}  // namespace qel::ui::theme::detail
