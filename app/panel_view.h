#pragma once
// The eight read-out panels on the window: two columns, odd panels left, in four bands
// with a divider between bands. The labels only show MeterPanels; they hold nothing.

#include <array>
#include <QWidget>

#include "table/meter_panels.h"

class QLabel;

namespace heatbench {

class PanelView : public QWidget, private PanelObserver {
    Q_OBJECT
public:
    explicit PanelView(MeterPanels& panels, QWidget* parent = nullptr);
    ~PanelView() override;
    PanelView(const PanelView&) = delete;
    PanelView& operator=(const PanelView&) = delete;

    QLabel* label(int panel, PanelLabel which) const;

private:
    void labelChanged(int panel, PanelLabel label) override;
    QWidget* makePanel(int panel);

    MeterPanels& panels_;
    std::array<std::array<QLabel*, kPanelLabels>, MeterPanels::kPanels> labels_{};
};

}  // namespace heatbench
