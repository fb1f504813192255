#pragma once
// The [Verification] settings edited by the operator: the test point of each check with its
// uncertainties, the pulses and theirs, the generator's rate's, the meters' Δθmin and Δθmax,
// the checks' bands, the installation, the pressure, the limit's scope, the rule, the planned
// pulses and the timeline's tolerances. The plan's figures follow every edit;
// values the settings reader would not take are refused with the reader's own texts.
// Saving writes the section into the window's settings file, other sections untouched.

#include <QDialog>
#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "verification/verification_settings.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace heatbench {

// The keys of [Verification] in the order the dialog shows and writes them, each with its
// text as the file holds it.
using VerificationTexts = std::vector<std::pair<std::string, std::string>>;
VerificationTexts verificationTexts(const VerificationSettings& settings);
// The settings the texts stand for, read as the settings file is read; `problems` gets the
// reader's line for each text it would not take.
VerificationSettings readVerificationTexts(const VerificationTexts& texts,
                                           std::vector<std::string>& problems);
// Writes every key into [Verification], numbers as the section keeps them. BenchError when
// the file cannot be written; the keys before the failing one stay written.
void writeVerificationTexts(IniFile& ini, const VerificationTexts& texts);

// What the plan needs from the window: how many meters a sweep asks, and how long each ask
// takes. `unknown` says why a figure cannot be had ("" when all are known).
struct PlanContext {
    int meters = 1;
    int baud = 2400;
    int timeoutMs = 650;
    std::optional<double> frequencyHz;
    std::string unknown;
};
// The time between two polls of one meter: each ask waits the reply timeout, or the end of a
// 64-byte answer when that comes later, then the 20 ms tick that finds the answer complete.
double planSweepSeconds(const PlanContext& context);
// "N 1057 pulses, U(e) ±0.140 % (bounds ±0.104 %) of a limit of ±0.70 %, about 1:05" for
// `check`, or why there is no plan.
std::string planText(const VerificationSettings& settings, int check, double stepKWh,
                     const PlanContext& context);

class VerificationDialog : public QDialog {
    Q_OBJECT
  public:
    // `saved` is called with the settings once they are in the file.
    VerificationDialog(std::filesystem::path settingsFile, PlanContext context,
                       std::function<void(const VerificationSettings&)> saved,
                       QWidget* parent = nullptr);

    // Fills the fields from `settings`.
    void load(const VerificationSettings& settings);
    VerificationTexts texts() const;
    // Checks the fields and, when every one is taken, writes them and closes; returns
    // whether it saved.
    bool save();

    QLineEdit* field(const char* key) const;
    QComboBox* choice(const char* key) const;
    QLabel* planLabel(int check) const;
    QLabel* problemsLabel() const { return problems_; }
    QPushButton* saveButton() const { return saveButton_; }

  private:
    void refresh();

    std::filesystem::path settingsFile_;
    PlanContext context_;
    std::function<void(const VerificationSettings&)> saved_;
    std::map<std::string, QLineEdit*> fields_;
    std::map<std::string, QComboBox*> choices_;
    QLineEdit* step_ = nullptr;
    std::array<QLabel*, 3> plans_{};
    QLabel* problems_ = nullptr;
    QPushButton* saveButton_ = nullptr;
};

}  // namespace heatbench
