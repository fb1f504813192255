#include "app/settings_dialog.h"

#include <algorithm>
#include <QCheckBox>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

#include "platform/event_boundary.h"

namespace heatbench {
namespace {

constexpr int kClientWidth = 377, kClientHeight = 480;
constexpr int kFirstSheet = 0, kLastSheet = 99;

QLabel* label(const char* name, const char* caption, bool bold = false) {
    auto* l = new QLabel(QString::fromUtf8(caption));
    l->setObjectName(QString::fromLatin1(name));
    if (bold) {
        QFont f = l->font();
        f.setBold(true);
        l->setFont(f);
    }
    return l;
}

}  // namespace

TForm2::TForm2(ReportSettingsForm& form, ReportSettingsStore store, BenchLog& log,
               std::function<void(const std::string&)> report, QWidget* parent)
    : QDialog(parent), form_(form), store_(std::move(store)), log_(log), report_(std::move(report)) {
    setObjectName(QStringLiteral("Form2"));
    setWindowTitle(QStringLiteral("Form2"));
    setModal(false);
    auto* g = new QGridLayout(this);
    int row = 0;
    g->addWidget(label("Label1", "MSExcell cell settings for FIRST meter", true), row++, 0, 1, 3);
    g->addWidget(label("Label4", "ID"), row, 0);
    g->addWidget(bindEdit("Edit_cell1", &ReportSettingsForm::Edit_cell1), row++, 1, 1, 2);
    g->addWidget(label("Label2", "Version"), row, 0);
    g->addWidget(bindEdit("Edit_cell2", &ReportSettingsForm::Edit_cell2), row++, 1, 1, 2);
    g->addWidget(label("Label3", "Temp. Inlet"), row, 0);
    g->addWidget(bindEdit("Edit_cell3", &ReportSettingsForm::Edit_cell3), row++, 1, 1, 2);

    auto* distance = new QVBoxLayout;
    distance->setSpacing(0);
    distance->addWidget(label("Label5", "Distance in rows "));
    distance->addWidget(label("Label8", "for next meter:"));
    g->addLayout(distance, row, 0);
    g->addWidget(bindEdit("Edit_next_meter", &ReportSettingsForm::Edit_next_meter, 3), row++, 1, 1, 2);

    auto* sheetLabels = new QVBoxLayout;
    sheetLabels->setSpacing(0);
    sheetLabels->addWidget(label("Label6", "Active worksheet "));
    sheetLabels->addWidget(label("Label7", "No.:"));
    g->addLayout(sheetLabels, row, 0);
    sheet_ = new QLineEdit;
    sheet_->setObjectName(QStringLiteral("Edit_activeSheet"));
    sheet_->setReadOnly(true);  // the number is the arrows' position
    sheet_->setMaxLength(2);
    sheet_->setFixedWidth(48);
    auto* arrows = new QVBoxLayout;
    arrows->setSpacing(0);
    up_ = new QToolButton;
    up_->setObjectName(QStringLiteral("UD_activeSheetUp"));
    up_->setArrowType(Qt::UpArrow);
    down_ = new QToolButton;
    down_->setObjectName(QStringLiteral("UD_activeSheetDown"));
    down_->setArrowType(Qt::DownArrow);
    for (QToolButton* b : {up_, down_}) {
        b->setFixedSize(18, 12);
        b->setAutoRepeat(true);
        arrows->addWidget(b);
    }
    connect(up_, &QToolButton::clicked, this, [this] { run([this] { stepSheet(1); }); });
    connect(down_, &QToolButton::clicked, this, [this] { run([this] { stepSheet(-1); }); });
    auto* sheetRow = new QHBoxLayout;
    sheetRow->addWidget(sheet_);
    sheetRow->addLayout(arrows);
    sheetRow->addStretch(1);
    g->addLayout(sheetRow, row++, 1, 1, 2);

    excel2003_ = new QCheckBox(QStringLiteral("Excell up to 2003"));
    excel2003_->setObjectName(QStringLiteral("Check_excel2003"));
    excel2010_ = new QCheckBox(QStringLiteral("Excell after 2003"));
    excel2010_->setObjectName(QStringLiteral("Check_excell2010"));
    startExcell_ = new QCheckBox(QStringLiteral("Start Excell"));
    startExcell_->setObjectName(QStringLiteral("Check_startExcell"));
    g->addWidget(excel2003_, row++, 0, 1, 3);
    g->addWidget(excel2010_, row++, 0, 1, 3);
    g->addWidget(startExcell_, row++, 0, 1, 3);
    // The pair flips in the model; the boxes then show what the model holds.
    connect(excel2003_, &QCheckBox::toggled, this, [this](bool on) {
        run([&] { form_.setExcel2003(on); });
        refresh();
    });
    connect(excel2010_, &QCheckBox::toggled, this, [this](bool on) {
        run([&] { form_.setExcel2010(on); });
        refresh();
    });
    connect(startExcell_, &QCheckBox::toggled, this, [this](bool on) { form_.Check_startExcell = on; });

    g->addWidget(label("Label11", "Heat meter VERSION", true), row++, 0, 1, 3);
    g->addWidget(label("Label9", "Type 1 ver"), row, 0);
    g->addWidget(bindEdit("Edit_type1", &ReportSettingsForm::Edit_type1), row++, 1, 1, 2);
    g->addWidget(label("Label10", "Type 2 ver"), row, 0);
    g->addWidget(bindEdit("Edit_type2", &ReportSettingsForm::Edit_type2), row++, 1, 1, 2);
    g->addWidget(label("Label13", "Flow:"), row, 0);
    g->addWidget(bindEdit("Edit_type1Text", &ReportSettingsForm::Edit_type1Text), row++, 1, 1, 2);
    g->addWidget(label("Label14", "Pulse type:"), row, 0);
    g->addWidget(bindEdit("Edit_type1Text2", &ReportSettingsForm::Edit_type1Text2), row++, 1, 1, 2);

    g->setRowStretch(row++, 1);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"));
    cancel->setObjectName(QStringLiteral("Button2"));
    cancel->setAutoDefault(false);
    auto* apply = new QPushButton(QStringLiteral("Apply"));
    apply->setObjectName(QStringLiteral("Button1"));
    apply->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, [this] { run([this] { Button2Click(); }); });
    connect(apply, &QPushButton::clicked, this, [this] { run([this] { Button1Click(); }); });
    g->addWidget(cancel, row, 1);
    g->addWidget(apply, row++, 2);
    g->addWidget(label("Label12", "Excel simple version, 3 values/22.06.2026"), row++, 0, 1, 3);

    resize(kClientWidth, kClientHeight);
    form_.changed = [this] { refresh(); };
    refresh();
}

TForm2::~TForm2() { form_.changed = nullptr; }

QLineEdit* TForm2::bindEdit(const char* name, std::string ReportSettingsForm::*field, int maxLength) {
    auto* e = new QLineEdit;
    e->setObjectName(QString::fromLatin1(name));
    if (maxLength > 0) e->setMaxLength(maxLength);
    // The fields are the store: an edit is the report's setting at once.
    connect(e, &QLineEdit::textChanged, this,
            [this, field](const QString& text) { form_.*field = text.toStdString(); });
    edits_.emplace_back(e, field);
    return e;
}

void TForm2::run(const std::function<void()>& body) { runAtEventBoundary(body, report_); }

void TForm2::refresh() {
    for (auto& [e, field] : edits_) {
        const QString text = QString::fromStdString(form_.*field);
        if (e->text() != text) {
            const QSignalBlocker quiet(e);
            e->setText(text);
        }
    }
    sheet_->setText(QString::number(std::clamp(form_.UD_activeSheet, kFirstSheet, kLastSheet)));
    const QSignalBlocker q1(excel2003_), q2(excel2010_), q3(startExcell_);
    excel2003_->setChecked(form_.excel2003());
    excel2010_->setChecked(form_.excel2010());
    startExcell_->setChecked(form_.Check_startExcell);
}

void TForm2::stepSheet(int step) {
    form_.UD_activeSheet = std::clamp(form_.UD_activeSheet + step, kFirstSheet, kLastSheet);
    refresh();
}

void TForm2::FormCreate() {
    if (store_.load) store_.load(form_, log_);
    refresh();
}

void TForm2::FormActivate() {
    if (store_.load) store_.load(form_, log_);
    refresh();
}

void TForm2::Button1Click() {
    if (store_.save) run([this] { store_.save(form_, log_); });
    close();
}

void TForm2::Button2Click() { close(); }

void TForm2::showSettings() {
    if (isVisible()) return;
    show();
    raise();
    activateWindow();
}

void TForm2::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        run([this] { FormActivate(); });
}

QLineEdit* TForm2::edit(const char* name) const { return findChild<QLineEdit*>(QString::fromLatin1(name)); }

QCheckBox* TForm2::check(const char* name) const { return findChild<QCheckBox*>(QString::fromLatin1(name)); }

}  // namespace heatbench
