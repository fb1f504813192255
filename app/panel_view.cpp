#include "app/panel_view.h"

#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace heatbench {
namespace {

struct LabelLook {
    int pixels;
    bool bold;
    const char* widest;  // a full text, so the panel does not jump when values arrive
};

LabelLook lookOf(int panel, PanelLabel which) {
    switch (which) {
        case PanelLabel::Serial: return {27, true, "Serial No: 00000000"};
        case PanelLabel::Value: return {19, true, "Energy, kWh: 0000000"};
        case PanelLabel::Flow: return {19, true, "Flow, l/h: 00000.00"};
        case PanelLabel::TempF: return {16, true, "Inlet temp, C: 000.00"};
        case PanelLabel::TempR: return {16, true, "Outlet temp, C: 000.00"};
        case PanelLabel::DeltaT: return {16, true, "Delta T, K: 000.00"};
        case PanelLabel::Diff: return {21, panel < 7, ""};
    }
    return {16, true, ""};
}

QFrame* divider() {
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

}  // namespace

PanelView::PanelView(MeterPanels& panels, QWidget* parent) : QWidget(parent), panels_(panels) {
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(4, 4, 4, 4);
    grid->setHorizontalSpacing(28);
    for (int band = 0; band < 4; ++band) {
        const int row = band * 2;
        grid->addWidget(makePanel(band * 2 + 1), row, 0);
        grid->addWidget(makePanel(band * 2 + 2), row, 1);
        if (band < 3) grid->addWidget(divider(), row + 1, 0, 1, 2);
        grid->setRowStretch(row, 1);  // the bands share the height
    }
    panels_.addObserver(this);
}

PanelView::~PanelView() { panels_.removeObserver(this); }

QWidget* PanelView::makePanel(int panel) {
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(1);
    for (std::size_t i = 0; i < kPanelLabels; ++i) {
        const auto which = static_cast<PanelLabel>(i);
        auto* label = new QLabel(QString::fromStdString(panels_.text(panel, which)), box);
        label->setObjectName(QString::fromStdString(MeterPanels::labelName(panel, which)));
        const LabelLook look = lookOf(panel, which);
        QFont font(QStringLiteral("Segoe UI"));
        font.setPixelSize(look.pixels);
        font.setBold(look.bold);
        label->setFont(font);
        QPalette palette = label->palette();
        if (which == PanelLabel::TempF) palette.setColor(QPalette::WindowText, Qt::red);
        if (which == PanelLabel::TempR)
            palette.setColor(QPalette::WindowText, palette.color(QPalette::Highlight));
        label->setPalette(palette);
        label->setMinimumWidth(QFontMetrics(font).horizontalAdvance(QString::fromLatin1(look.widest)));
        if (which == PanelLabel::Diff) label->setMinimumHeight(QFontMetrics(font).height());
        column->addWidget(label);
        labels_[static_cast<std::size_t>(panel - 1)][i] = label;
    }
    return box;
}

QLabel* PanelView::label(int panel, PanelLabel which) const {
    if (panel < 1 || panel > MeterPanels::kPanels) return nullptr;
    return labels_[static_cast<std::size_t>(panel - 1)][static_cast<std::size_t>(which)];
}

void PanelView::labelChanged(int panel, PanelLabel which) {
    if (QLabel* l = label(panel, which)) l->setText(QString::fromStdString(panels_.text(panel, which)));
}

}  // namespace heatbench
