#include "testing/map_controls.h"

namespace heatbench {

MapControls::MapControls() = default;

void MapControls::setChecked(Control c, bool checked) {
    State& s = at(c);
    if (s.checked == checked) return;  // no change, no click
    s.checked = checked;
    if (s.toggled) s.toggled();
}

std::string MapControls::statusText(int panel) const {
    const auto it = status_.find(panel);
    return it == status_.end() ? std::string() : it->second;
}

}  // namespace heatbench
