// The grid's decorations come from the rules: the rule model answers in its own records, the grid reads its own.
#include "cli/cli.h"
#include "sheet/rules/rules.h"
#include "ui/decor.h"

namespace qel::cli {
namespace {

namespace rules = sheet::rules;

// Holds no state: each answer is worked out anew from the sheet passed in, so one shared instance
// is enough.
class ruleLooks : public ui::looks {
 public:
  bool HasRules(const sheet::Sheet& s) const override { return rules::HasRules(s); }

  ui::cellLook Look(const sheet::Sheet& s, formula::Addr a) const override {
    rules::Look l = rules::LookOf(s, a);
    // Copied field by field, so a decoration added to the rules' record stays unseen by the grid
    // until it gets a line here.
    ui::cellLook c;
    c.styled = l.Styled;
    c.text = l.Style.Text;
    c.fill = l.Style.Fill;
    c.bold = l.Style.Bold;
    c.italic = l.Style.Italic;
    c.underline = l.Style.Underline;
    c.strikethrough = l.Style.Strikethrough;
    c.scaled = l.Scaled;
    c.from = l.From;
    c.to = l.To;
    c.pos = l.Pos;
    c.bar = l.Bar;
    c.barColor = l.BarColor;
    c.barLen = l.BarLen;
    c.icon = std::string(l.Icon);
    c.iconColor = l.IconColor;
    c.valueHidden = l.ValueHidden;
    c.checkbox = l.Checkbox;
    c.checked = l.Checked;
    c.dropdown = l.Dropdown;
    // Crosses as a bare number, so both sides must agree on the numbering.
    c.display = int(l.Display);
    c.invalid = l.Invalid;
    return c;
  }

  std::optional<ui::validationNote> Validation(const sheet::Sheet& s, formula::Addr a) const override {
    auto v = rules::ValidationOf(s, a);
    // A cell without validation gives no note, rather than an empty one.
    if (!v) return std::nullopt;
    return ui::validationNote{v->HelpText(), v->Kind == rules::ValidCheckbox, rules::Dropdown(v->Kind)};
  }
};

}  // namespace

void AttachRuleLooks() {
  // Static because its address is handed over and must outlive this call; repeated calls pass the
  // same object.
  static const ruleLooks l;
  ui::AttachLooks(&l);
}

}  // namespace qel::cli
