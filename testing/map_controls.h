#pragma once
// Controls over a plain map, for the tests: what the window's widgets would hold.

#include <array>
#include <map>

#include "platform/controls.h"

namespace heatbench {

class MapControls : public Controls {
  public:
    MapControls();

    std::string text(Control c) const override { return at(c).text; }
    void setText(Control c, std::string_view text) override { at(c).text = text; }
    std::string caption(Control c) const override { return at(c).text; }
    void setCaption(Control c, std::string_view caption) override { at(c).text = caption; }
    bool checked(Control c) const override { return at(c).checked; }
    void setChecked(Control c, bool checked) override;
    bool enabled(Control c) const override { return at(c).enabled; }
    void setEnabled(Control c, bool enabled) override { at(c).enabled = enabled; }
    std::string statusText(int panel) const override;
    void setStatusText(int panel, std::string_view text) override { status_[panel] = text; }
    void onToggled(Control c, std::function<void()> handler) override {
        at(c).toggled = std::move(handler);
    }

  private:
    struct State {
        std::string text;
        bool checked = false;
        bool enabled = true;
        std::function<void()> toggled;
    };
    State& at(Control c) { return states_[static_cast<std::size_t>(c)]; }
    const State& at(Control c) const { return states_[static_cast<std::size_t>(c)]; }

    std::array<State, static_cast<std::size_t>(Control::Count_)> states_;
    std::map<int, std::string> status_;
};

}  // namespace heatbench
