#include "app/verification_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "app/verification_text.h"
#include "base/bench_error.h"
#include "metrology/error_limits.h"
#include "metrology/plan.h"
#include "metrology/quantity_text.h"
#include "metrology/verdict.h"
#include "platform/ini_file.h"
#include "platform/memory_files.h"
#include "verification/check_verdict.h"

namespace heatbench {
namespace {

// The keys whose value is one of a few names, with those names.
const std::map<std::string, std::vector<const char*>>& choiceKeys() {
    static const std::map<std::string, std::vector<const char*>> keys{
        {"Installation", {"return", "flow"}},
        {"Scope", {"calculator", "with-sensors"}},
        {"Rule", {"bounds", "guarded", "simple"}}};
    return keys;
}

// Numbers take the file's unit: % for the frequency's tolerance, ms for the stamps'.
std::string number(double v) {
    return settingNumberText(v);
}

QString qt(const std::string& s) {
    return QString::fromStdString(s);
}

constexpr int kAnswerBytes = 64;  // a heat meter's usual answer
constexpr int kTurnaroundMs = 5;
constexpr int kSilenceTickMs = 20;
constexpr double kDefaultStepKWh = 0.001;

}  // namespace

VerificationTexts verificationTexts(const VerificationSettings& s) {
    VerificationTexts t;
    for (int k = 1; k <= 3; ++k) {
        const TestTemperatures& c = s.check(k);
        const std::string n = std::to_string(k);
        t.emplace_back("Tf" + n, number(c.flowC));
        t.emplace_back("Tr" + n, number(c.returnC));
        t.emplace_back("UTf" + n, number(c.flowUncertaintyK));
        t.emplace_back("UTr" + n, number(c.returnUncertaintyK));
        t.emplace_back("RTfTr" + n, number(c.correlation));
        t.emplace_back("UDt" + n, number(c.differenceUncertaintyK));
    }
    t.emplace_back("LitresPerPulse", number(s.litresPerPulse));
    t.emplace_back("ULitresPerPulse", number(s.litresPerPulseUncertaintyPercent));
    t.emplace_back("UFrequency", number(s.frequencyUncertaintyPercent));
    t.emplace_back("DtMin", number(s.deltaThetaMinK));
    t.emplace_back("DtMax", number(s.deltaThetaMaxK));
    t.emplace_back("DtBand1Factor", number(s.band1Factor));
    t.emplace_back("DtBand2Low", number(s.band2LowK));
    t.emplace_back("DtBand2High", number(s.band2HighK));
    t.emplace_back("DtBand3Width", number(s.band3WidthK));
    t.emplace_back("Installation", std::string(installationName(s.installation)));
    t.emplace_back("PressureBar", number(s.pressureBar));
    t.emplace_back("Scope", std::string(metrology::limitScopeName(s.scope)));
    t.emplace_back("Rule", std::string(metrology::verdictRuleName(s.rule)));
    t.emplace_back("PlannedPulses",
                   s.plannedPulses ? std::to_string(*s.plannedPulses) : std::string("auto"));
    t.emplace_back("MeterDataAge", number(s.timing.meterDataAgeS));
    t.emplace_back("FrequencyTolerance", number(s.timing.frequencyTolerance * 100));
    t.emplace_back("StampTolerance", number(s.timing.stampToleranceS * 1000));
    return t;
}

VerificationSettings readVerificationTexts(const VerificationTexts& texts,
                                           std::vector<std::string>& problems) {
    // Through the settings reader itself, so that what it refuses and how it says so are the
    // reader's. An empty text would read as a missing key, that is as its default: refused.
    MemoryFiles memory;
    const std::filesystem::path path = "verification.ini";
    IniFile ini(path, memory);
    for (const auto& [key, text] : texts)
        ini.writeString(kVerificationSection, key, text.empty() ? "(empty)" : text);
    return LoadVerificationSettings(ini, problems);
}

void writeVerificationTexts(IniFile& ini, const VerificationTexts& texts) {
    for (const auto& [key, text] : texts) {
        std::string value = text;
        if (const std::optional<double> v = readSettingNumber(text))
            value = settingNumberText(*v);  // "43.50" goes in as "43.5", as the section keeps it
        ini.writeString(kVerificationSection, key, value);
    }
}

double planSweepSeconds(const PlanContext& c) {
    const double answerMs = kTurnaroundMs + kAnswerBytes * 11 * 1000.0 / std::max(c.baud, 1);
    return std::max(c.meters, 1) * (std::max<double>(c.timeoutMs, answerMs) + kSilenceTickMs) /
           1000;
}

std::string planText(const VerificationSettings& s, int check, double stepKWh,
                     const PlanContext& c) {
    if (!c.unknown.empty()) return "no plan: " + c.unknown;
    if (!c.frequencyHz || !(*c.frequencyHz > 0))
        return "no plan: the generator's frequency is not known";
    // A count answer is known to half a pulse, and its stamp to δ.
    const double u = 0.5 + *c.frequencyHz * s.timing.stampToleranceS;
    try {
        const metrology::Plan plan = metrology::planCheck(
            {testPointOf(s, check), stepKWh, u, planSweepSeconds(c), *c.frequencyHz});
        return "N " + std::to_string(plan.pulses) + " pulses, U(e) ±" +
               metrology::fixedText(plan.expandedPercent, 3) + " % (bounds ±" +
               metrology::fixedText(plan.halfWidthPercent, 3) + " %) of a limit of ±" +
               metrology::fixedText(plan.limitPercent, 2) + " %, about " +
               durationText(plan.seconds);
    } catch (const BenchError& e) {
        return std::string("no plan: ") + e.what();
    }
}

VerificationDialog::VerificationDialog(std::filesystem::path settingsFile, PlanContext context,
                                       std::function<void(const VerificationSettings&)> saved,
                                       QWidget* parent)
    : QDialog(parent),
      settingsFile_(std::move(settingsFile)),
      context_(std::move(context)),
      saved_(std::move(saved)) {
    setObjectName(QStringLiteral("VerificationDialog"));
    setWindowTitle(QStringLiteral("Verification settings"));
    auto* v = new QVBoxLayout(this);

    const auto edit = [this](const std::string& key) {
        auto* e = new QLineEdit;
        e->setObjectName(qt(key));
        e->setMaximumWidth(90);
        connect(e, &QLineEdit::textChanged, this, [this] { refresh(); });
        fields_[key] = e;
        return e;
    };
    const auto pick = [this](const std::string& key) {
        auto* box = new QComboBox;
        box->setObjectName(qt(key));
        for (const char* name : choiceKeys().at(key))
            box->addItem(QString::fromLatin1(name));
        connect(box, &QComboBox::currentTextChanged, this, [this] { refresh(); });
        choices_[key] = box;
        return box;
    };

    auto* checks = new QGroupBox(QStringLiteral("Test points"));
    auto* g = new QGridLayout(checks);
    const char* heads[] = {"θf, °C",    "θr, °C",   "U(θf), K", "U(θr), K",
                           "r(θf, θr)", "U(Δθ), K", "Plan"};
    for (int c = 0; c < 7; ++c)
        g->addWidget(new QLabel(QString::fromUtf8(heads[c])), 0, c + 1);
    for (int k = 1; k <= 3; ++k) {
        const std::string n = std::to_string(k);
        g->addWidget(new QLabel(QStringLiteral("Check %1").arg(k)), k, 0);
        int col = 1;
        for (const char* key : {"Tf", "Tr", "UTf", "UTr", "RTfTr", "UDt"})
            g->addWidget(edit(key + n), k, col++);
        auto*& plan = plans_[static_cast<std::size_t>(k - 1)];
        plan = new QLabel;
        plan->setObjectName(qt("plan" + n));
        plan->setMinimumWidth(300);
        g->addWidget(plan, k, col);
    }
    g->setColumnStretch(7, 1);
    auto* k2 =
        new QLabel(QStringLiteral("U at k = 2, as calibration certificates state it; a "
                                  "U(Δθ) above 0 stands for the difference in place of "
                                  "U(θf) and r"));
    k2->setWordWrap(true);
    g->addWidget(k2, 4, 0, 1, 8);
    v->addWidget(checks);

    auto* bench = new QGroupBox(QStringLiteral("Bench and meters"));
    auto* b = new QGridLayout(bench);
    const auto row = [b](int r, int c, const char* caption, QWidget* w) {
        b->addWidget(new QLabel(QString::fromUtf8(caption)), r, 2 * c);
        b->addWidget(w, r, 2 * c + 1);
    };
    row(0, 0, "Litres per pulse", edit("LitresPerPulse"));
    row(0, 1, "Δθmin, K", edit("DtMin"));
    row(0, 2, "Pressure, bar", edit("PressureBar"));
    row(1, 0, "Flow sensor in", pick("Installation"));
    row(1, 1, "Limit covers", pick("Scope"));
    row(1, 2, "Rule", pick("Rule"));
    row(2, 0, "Planned pulses (N or auto)", edit("PlannedPulses"));
    step_ = new QLineEdit(QString::fromStdString(settingNumberText(kDefaultStepKWh)));
    step_->setObjectName(QStringLiteral("planStep"));
    step_->setMaximumWidth(90);
    step_->setToolTip(QStringLiteral("For the plan's figures only; not saved"));
    connect(step_, &QLineEdit::textChanged, this, [this] { refresh(); });
    row(2, 1, "Register step for the plan, kWh", step_);
    row(3, 0, "Meter data age, s", edit("MeterDataAge"));
    row(3, 1, "Frequency tolerance, %", edit("FrequencyTolerance"));
    row(3, 2, "Stamp tolerance, ms", edit("StampTolerance"));
    row(4, 0, "U(litres per pulse), %", edit("ULitresPerPulse"));
    row(4, 1, "U(generator's rate), %", edit("UFrequency"));
    row(4, 2, "Δθmax, K", edit("DtMax"));
    row(5, 0, "Check 1's band: Δθmin × ", edit("DtBand1Factor"));
    row(5, 1, "Check 2's band from, K", edit("DtBand2Low"));
    row(5, 2, "to, K", edit("DtBand2High"));
    row(6, 0, "Check 3's band: Δθmax less, K", edit("DtBand3Width"));
    v->addWidget(bench);

    auto* asked = new QLabel(
        qt("The plan: " + std::to_string(std::max(context_.meters, 1)) + " meters, a sweep of " +
           metrology::fixedText(planSweepSeconds(context_), 2) + " s, " +
           (context_.frequencyHz ? metrology::numberText(*context_.frequencyHz) + " Hz"
                                 : std::string("frequency not known"))));
    asked->setObjectName(QStringLiteral("planInputs"));
    v->addWidget(asked);

    problems_ = new QLabel;
    problems_->setObjectName(QStringLiteral("problems"));
    problems_->setWordWrap(true);
    QPalette p = problems_->palette();
    p.setColor(QPalette::WindowText, Qt::red);
    problems_->setPalette(p);
    v->addWidget(problems_);

    auto* buttons = new QDialogButtonBox;
    saveButton_ = buttons->addButton(QStringLiteral("Save"), QDialogButtonBox::AcceptRole);
    saveButton_->setObjectName(QStringLiteral("saveVerification"));
    QPushButton* cancel = buttons->addButton(QDialogButtonBox::Cancel);
    cancel->setObjectName(QStringLiteral("cancelVerification"));
    connect(saveButton_, &QPushButton::clicked, this, [this] { save(); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    v->addWidget(buttons);
}

void VerificationDialog::load(const VerificationSettings& settings) {
    for (const auto& [key, text] : verificationTexts(settings)) {
        if (QLineEdit* e = field(key.c_str())) e->setText(qt(text));
        if (QComboBox* c = choice(key.c_str())) c->setCurrentText(qt(text));
    }
    refresh();
}

VerificationTexts VerificationDialog::texts() const {
    VerificationTexts t = verificationTexts(VerificationSettings{});
    for (auto& [key, text] : t) {
        if (const auto e = fields_.find(key); e != fields_.end())
            text = e->second->text().trimmed().toStdString();
        else if (const auto c = choices_.find(key); c != choices_.end())
            text = c->second->currentText().toStdString();
    }
    return t;
}

QLineEdit* VerificationDialog::field(const char* key) const {
    const auto it = fields_.find(key);
    return it == fields_.end() ? nullptr : it->second;
}

QComboBox* VerificationDialog::choice(const char* key) const {
    const auto it = choices_.find(key);
    return it == choices_.end() ? nullptr : it->second;
}

QLabel* VerificationDialog::planLabel(int check) const {
    return plans_[static_cast<std::size_t>(std::clamp(check, 1, 3) - 1)];
}

void VerificationDialog::refresh() {
    std::vector<std::string> problems;
    const VerificationSettings s = readVerificationTexts(texts(), problems);
    std::string shown;
    for (const std::string& line : problems)
        shown += (shown.empty() ? "" : "\n") + line;
    problems_->setText(qt(shown));
    saveButton_->setEnabled(problems.empty());
    const std::optional<double> step = readSettingNumber(step_->text().trimmed().toStdString());
    for (int k = 1; k <= 3; ++k) {
        std::string text;
        if (!problems.empty())
            text = "no plan until every value is taken";
        else if (!step || !(*step > 0))
            text = "no plan: the register step is not a number above 0";
        else
            text = planText(s, k, *step, context_);
        planLabel(k)->setText(qt(text));
    }
}

bool VerificationDialog::save() {
    std::vector<std::string> problems;
    const VerificationTexts t = texts();
    readVerificationTexts(t, problems);
    if (!problems.empty()) {
        refresh();
        return false;
    }
    try {
        IniFile ini(settingsFile_);
        writeVerificationTexts(ini, t);
        std::vector<std::string> again;
        const VerificationSettings written =
            LoadVerificationSettings(IniFile(settingsFile_), again);
        if (saved_) saved_(written);
    } catch (const BenchError& e) {
        problems_->setText(qt(std::string("Can not save settings in INI file - ") + e.what()));
        return false;
    }
    accept();
    return true;
}

}  // namespace heatbench
