#pragma once
// Beside the meter table: the test point of the run's check, each meter's figures and
// verdict as readings come in, where a run stands and how long it has left, and a line of
// its own for what happened (a run that stopped by itself, a save, a report).
//
// The verdict is worked out again when a reading lands in the table, when the poll record
// has given out more records, when the settings change and when a run ends; the poll
// record is looked at four times a second during a run, never on each 20 ms tick.

#include <QScrollArea>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/verification_text.h"
#include "assembly/bench_assembly.h"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace heatbench {

class VerificationView : public QScrollArea, private TableObserver {
    Q_OBJECT
  public:
    static constexpr int kRefreshMs = 250;

    explicit VerificationView(BenchAssembly& bench, QWidget* parent = nullptr);
    ~VerificationView() override;
    VerificationView(const VerificationView&) = delete;
    VerificationView& operator=(const VerificationView&) = delete;

    // The run began (START) or ended; `byItself`: every meter has its third reading.
    // `finished` hears of a run that stopped by itself once its poll record is complete:
    // how long it took and whether it took any reading.
    void runStarted();
    void runEnded(bool byItself);
    void onFinished(std::function<void(double seconds, bool tookReadings)> finished) {
        finished_ = std::move(finished);
    }
    // The settings changed: the test point and the verdicts follow.
    void settingsChanged();
    // The line for what happened; the newest stays.
    void showWhatHappened(std::string_view text);
    // The lab's server: how many runs wait for it, or why it is not written; empty hides it.
    void showServerState(std::string_view text);

    // "Verification settings…" runs this.
    void onEditSettings(std::function<void()> edit);

    QLabel* testPointLabel() const { return testPoint_; }
    QLabel* runLabel() const { return run_; }
    QLabel* whatHappenedLabel() const { return event_; }
    QLabel* serverLabel() const { return server_; }
    QPushButton* settingsButton() const { return settings_; }
    // The labels of the meter in `row`; nullptr when the view shows no such meter.
    QLabel* verdictLabel(int row) const;
    QLabel* figuresLabel(int row) const;
    QLabel* progressLabel(int row) const;
    // How often the verdict was worked out: for the tests that it is not on every tick.
    int judgements() const { return judgements_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  private:
    struct MeterRow {
        int row = 0;
        std::string serial;
        QWidget* box = nullptr;
        QLabel* head = nullptr;
        QLabel* verdict = nullptr;
        QLabel* progress = nullptr;
        QLabel* figures = nullptr;
    };
    void cellChanged(int column, int row) override;
    void shapeChanged(int columns, int rows) override;
    void soon();
    void settle();
    void tick();
    void judge();
    void showProgress();
    double secondsSinceStart() const;
    const MeterRow* meter(int row) const;

    BenchAssembly& bench_;
    std::unique_ptr<Timer> refresh_;
    std::unique_ptr<Timer> settle_;
    std::function<void(double, bool)> finished_;
    std::function<void()> edit_;

    QLabel* testPoint_ = nullptr;
    QPushButton* settings_ = nullptr;
    QLabel* run_ = nullptr;
    QLabel* event_ = nullptr;
    QLabel* server_ = nullptr;
    QVBoxLayout* meterList_ = nullptr;
    std::vector<MeterRow> meters_;

    bool running_ = false;
    bool pendingEnd_ = false;  // a run that stopped by itself, to be told once settled
    std::int64_t startUs_ = 0;
    std::optional<std::int64_t> endUs_;
    std::size_t recordsSeen_ = 0;
    int judgements_ = 0;
    std::optional<CheckVerdict> verdict_;
};

}  // namespace heatbench
