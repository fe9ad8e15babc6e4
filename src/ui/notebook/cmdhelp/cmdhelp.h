#pragma once
// The command help view: the centred, scrolling panel that shows the whole help of one Nushell command for the
// notebooks, whose cells hold Nushell code: its description, a link to the command's page in the Nushell
// documentation, its usage, flags, parameters, input and output types and examples, the code parts coloured by
// the host's highlighter. An overlay with the indicator "HELP", titled with the command's name, that holds its
// own copy of the help, only reads and scrolls, and lays its lines out afresh for every frame, so a new screen
// size or theme shows at once. Runs on the UI's update thread.

#include <string>
#include <utility>
#include <vector>

#include "tui/msg.h"
#include "ui/widgets/overlay/overlay.h"
#include "ui/widgets/theme/theme.h"

namespace qel::ui::cmdhelp {

// A Nushell command's parsed help.
struct Help {
  struct Flag {
    std::string Short, Long, Arg, Desc;
  };
  struct Param {
    std::string Name, Type, Desc;
  };
  struct Example {
    std::string Desc, Code;
  };
  std::string Name, Desc, Usage;
  std::vector<Flag> Flags;
  std::vector<Param> Params;
  std::vector<std::string> Types;
  std::vector<Example> Examples;

  // The first paragraph of the description, its white space runs made single blanks.
  std::string Summary() const;
};

// The address of the command's page in the Nushell documentation: blanks of a subcommand's name become "_".
std::string DocsURL(std::string_view name);

class Host {
 public:
  virtual ~Host() = default;
  virtual void Close() = 0;
  // The text as Nushell code, coloured for the terminal.
  virtual std::string Code(std::string_view text) = 0;
  virtual std::pair<int, int> Size() const = 0;
  virtual const theme::Theme& Theme() const = 0;
};

class View : public overlay::Overlay {
 public:
  View(Host& h, Help help) : h_(&h), help_(std::move(help)) {}

  std::string Indicator() const override { return "HELP"; }
  // The help's lines at the text width of the screen of the moment.
  std::vector<std::string> Lines() const;
  std::vector<overlay::Box> Layout() override;
  tui::Cmd Key(const tui::KeyPressMsg& k) override;
  tui::Cmd Mouse(const overlay::MouseEvent& e) override;
  std::pair<std::string, std::string> Status() const override;
  int Top() const { return top_; }

 private:
  int textWidth() const;
  int page(int lines) const;

  Host* h_;
  Help help_;
  int top_ = 0;
};

}  // namespace qel::ui::cmdhelp
