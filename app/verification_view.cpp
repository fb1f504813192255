#include "app/verification_view.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <cmath>

#include "metrology/quantity_text.h"
#include "platform/whole_number.h"

namespace heatbench {
namespace {

QString qt(const std::string& s) {
    return QString::fromStdString(s);
}

QLabel* wrapped(const char* name) {
    auto* l = new QLabel;
    l->setObjectName(QString::fromLatin1(name));
    l->setWordWrap(true);
    l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return l;
}

// Pass green, fail red, inconclusive amber, none grey; the word says it too.
QColor colourOf(VerdictKind kind) {
    switch (kind) {
        case VerdictKind::Pass:
            return {0, 128, 0};
        case VerdictKind::Fail:
            return {200, 0, 0};
        case VerdictKind::Inconclusive:
            return {255, 176, 0};
        case VerdictKind::None:
            break;
    }
    return {128, 128, 128};
}

void showVerdict(QLabel* l, VerdictKind kind) {
    l->setText(QString::fromLatin1(verdictWord(kind)));
    const QColor back = colourOf(kind);
    const QColor ink = kind == VerdictKind::Inconclusive ? Qt::black : Qt::white;
    l->setStyleSheet(QStringLiteral("QLabel { background: %1; color: %2; padding: 1px 4px; "
                                    "font-weight: bold; }")
                         .arg(back.name(), ink.name()));
    l->setProperty("verdictColour", back);
}

}  // namespace

VerificationView::VerificationView(BenchAssembly& bench, QWidget* parent)
    : QScrollArea(parent),
      bench_(bench),
      refresh_(bench.clock().createTimer()),
      settle_(bench.clock().createTimer()) {
    setObjectName(QStringLiteral("VerificationView"));
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* inside = new QWidget;
    auto* v = new QVBoxLayout(inside);
    v->setContentsMargins(4, 2, 4, 2);
    v->setSpacing(3);

    auto* title = new QLabel(QStringLiteral("Verification"));
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    v->addWidget(title);
    testPoint_ = wrapped("testPoint");
    v->addWidget(testPoint_);
    settings_ = new QPushButton(QStringLiteral("Verification settings…"));
    settings_->setObjectName(QStringLiteral("verificationSettings"));
    connect(settings_, &QPushButton::clicked, this, [this] {
        if (edit_) edit_();
    });
    v->addWidget(settings_);
    run_ = wrapped("runProgress");
    v->addWidget(run_);
    event_ = wrapped("whatHappened");
    event_->setFont(bold);
    v->addWidget(event_);
    server_ = wrapped("labServer");
    v->addWidget(server_);
    server_->setVisible(false);
    meterList_ = new QVBoxLayout;
    meterList_->setSpacing(4);
    v->addLayout(meterList_);
    v->addStretch(1);
    setWidget(inside);

    refresh_->setInterval(kRefreshMs);
    refresh_->onTimeout([this] { tick(); });
    // Once the command that changed the table has returned: a reading writes several cells.
    settle_->setInterval(1);
    settle_->onTimeout([this] { settle(); });
    bench_.table().addObserver(this);
    showWhatHappened("");
    judge();
}

VerificationView::~VerificationView() {
    bench_.table().removeObserver(this);
}

void VerificationView::onEditSettings(std::function<void()> edit) {
    edit_ = std::move(edit);
}

QSize VerificationView::sizeHint() const {
    return {180, 120};
}

QSize VerificationView::minimumSizeHint() const {
    return {160, 120};
}

void VerificationView::cellChanged(int, int) {
    soon();
}

void VerificationView::shapeChanged(int, int) {
    soon();
}

void VerificationView::soon() {
    settle_->setEnabled(true);
}

void VerificationView::settingsChanged() {
    soon();
}

void VerificationView::runStarted() {
    running_ = true;
    pendingEnd_ = false;
    endUs_.reset();
    startUs_ = bench_.clock().monotonicUs();
    recordsSeen_ = 0;
    refresh_->setEnabled(true);
    showWhatHappened("");
    soon();
}

void VerificationView::runEnded(bool byItself) {
    if (!running_) return;
    running_ = false;
    endUs_ = bench_.clock().monotonicUs();
    refresh_->setEnabled(false);
    pendingEnd_ = byItself;
    soon();  // the run's last records go out as the stop ends
}

void VerificationView::showServerState(std::string_view text) {
    server_->setText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    server_->setVisible(!text.empty());
}

void VerificationView::showWhatHappened(std::string_view text) {
    event_->setText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    event_->setVisible(!text.empty());
}

double VerificationView::secondsSinceStart() const {
    std::int64_t start = startUs_;
    // The poll record counts from START's own instant.
    for (const PollRecord& p : bench_.cycle().polls().records())
        if (p.t) {
            start = p.requestedUs - static_cast<std::int64_t>(std::llround(*p.t * 1e6));
            break;
        }
    const std::int64_t now = endUs_.value_or(bench_.clock().monotonicUs());
    return static_cast<double>(now - start) / 1e6;
}

void VerificationView::tick() {
    const std::size_t records = bench_.cycle().polls().records().size();
    if (records != recordsSeen_) {
        recordsSeen_ = records;
        judge();
    } else {
        showProgress();
    }
}

void VerificationView::settle() {
    settle_->setEnabled(false);
    recordsSeen_ = bench_.cycle().polls().records().size();
    judge();
    if (pendingEnd_) {
        pendingEnd_ = false;
        bool tookReadings = false;
        for (const PollRecord& p : bench_.cycle().polls().records())
            for (const int r : p.readingsTaken)
                tookReadings = tookReadings || r > 0;
        if (finished_) finished_(secondsSinceStart(), tookReadings);
    }
}

const VerificationView::MeterRow* VerificationView::meter(int row) const {
    for (const MeterRow& m : meters_)
        if (m.row == row) return &m;
    return nullptr;
}

QLabel* VerificationView::verdictLabel(int row) const {
    const MeterRow* m = meter(row);
    return m ? m->verdict : nullptr;
}

QLabel* VerificationView::figuresLabel(int row) const {
    const MeterRow* m = meter(row);
    return m ? m->figures : nullptr;
}

QLabel* VerificationView::progressLabel(int row) const {
    const MeterRow* m = meter(row);
    return m ? m->progress : nullptr;
}

void VerificationView::judge() {
    ++judgements_;
    verdict_ = bench_.verdict();
    testPoint_->setText(qt(testPointText(*verdict_)));

    bool same = meters_.size() == verdict_->meters.size();
    for (std::size_t i = 0; same && i < meters_.size(); ++i)
        same = meters_[i].row == verdict_->meters[i].row &&
               meters_[i].serial == verdict_->meters[i].serial;
    if (!same) {
        for (MeterRow& m : meters_)
            delete m.box;
        meters_.clear();
        for (const MeterVerdict& v : verdict_->meters) {
            MeterRow m;
            m.row = v.row;
            m.serial = v.serial;
            auto* box = new QFrame;
            box->setFrameShape(QFrame::StyledPanel);
            auto* g = new QVBoxLayout(box);
            g->setContentsMargins(4, 2, 4, 2);
            g->setSpacing(1);
            auto* top = new QHBoxLayout;
            const std::string n = std::to_string(v.row);
            m.head = new QLabel(qt(n + " · " + v.serial));
            m.head->setObjectName(qt("meter" + n));
            m.verdict = new QLabel;
            m.verdict->setObjectName(qt("verdict" + n));
            top->addWidget(m.head, 1);
            top->addWidget(m.verdict);
            g->addLayout(top);
            m.progress = wrapped(("progress" + n).c_str());
            g->addWidget(m.progress);
            m.figures = wrapped(("figures" + n).c_str());
            g->addWidget(m.figures);
            m.box = box;
            meterList_->addWidget(box);
            meters_.push_back(m);
        }
    }
    for (std::size_t i = 0; i < meters_.size(); ++i) {
        const MeterVerdict& v = verdict_->meters[i];
        // A record loaded from msrs.dat is judged by the run that made it, or not at all.
        const LoadedRow* loaded = bench_.loadedRow(v.row);
        showVerdict(meters_[i].verdict,
                    loaded ? archivedVerdictKind(loaded->archived) : verdictKind(v));
        std::string lines;
        for (const std::string& l : loaded ? loadedRecordLines(loaded->archived)
                                           : meterFigureLines(v, verdict_->limitPercent))
            lines += (lines.empty() ? "" : "\n") + l;
        meters_[i].figures->setText(qt(lines));
    }
    showProgress();
}

void VerificationView::showProgress() {
    const bool shown = running_ && bench_.cycle().processStarted();
    RunFigures run;
    if (shown) {
        const std::optional<std::int64_t> readout = readWholeNumber(bench_.generator().readout());
        run = runFigures(bench_.cycle().polls().records(), bench_.table(), secondsSinceStart(),
                         readout);
        run.plannedPulses = bench_.cycle().plannedPulsesInUse();
        run.autoPlan = !bench_.verification().plannedPulses.has_value();
        if (const auto f = readWholeNumber(bench_.generator().frequencyText()); f && *f > 0)
            run.frequencyHz = static_cast<double>(*f);
        run_->setText(qt(runText(run)));
    } else if (running_) {
        run_->setText(QStringLiteral("Not running: no meter is being asked"));
    } else {
        run_->setText(QString());
    }
    run_->setVisible(!run_->text().isEmpty());
    for (const MeterRow& m : meters_) {
        std::string text;
        if (shown)
            for (const MeterProgress& p : run.meters)
                if (p.row == m.row) text = progressText(p, run);
        m.progress->setText(qt(text));
        m.progress->setVisible(!text.empty());
    }
}

}  // namespace heatbench
