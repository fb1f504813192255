#include "app/qt_dialogs.h"

#include <QFileDialog>
#include <QMessageBox>

namespace heatbench {
namespace {

DialogRecorder* gRecorder = nullptr;

QString qt(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

void QtDialogs::setRecorder(DialogRecorder* recorder) {
    gRecorder = recorder;
}

void QtDialogs::message(std::string_view text) {
    if (gRecorder) {
        gRecorder->messages.emplace_back(text);
        return;
    }
    QMessageBox::information(parent_, QString(), qt(text));
}

void QtDialogs::error(std::string_view text) {
    if (gRecorder) {
        gRecorder->errors.emplace_back(text);
        return;
    }
    QMessageBox::critical(parent_, QStringLiteral("Error"), qt(text));
}

bool QtDialogs::question(std::string_view text) {
    if (gRecorder) {
        gRecorder->questions.emplace_back(text);
        if (gRecorder->whileAsked) gRecorder->whileAsked(std::string(text));
        if (gRecorder->nextAnswers.empty()) return false;
        const bool yes = gRecorder->nextAnswers.front();
        gRecorder->nextAnswers.pop_front();
        return yes;
    }
    return QMessageBox::question(parent_, QString(), qt(text), QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) == QMessageBox::Yes;
}

Answer QtDialogs::choose(std::string_view text) {
    if (gRecorder) {
        gRecorder->questions.emplace_back(text);
        if (gRecorder->whileAsked) gRecorder->whileAsked(std::string(text));
        if (gRecorder->nextChoices.empty()) return Answer::Cancel;
        const Answer a = gRecorder->nextChoices.front();
        gRecorder->nextChoices.pop_front();
        return a;
    }
    const auto button = QMessageBox::question(
        parent_, QString(), qt(text), QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
        QMessageBox::Cancel);
    return button == QMessageBox::Yes  ? Answer::Yes
           : button == QMessageBox::No ? Answer::No
                                       : Answer::Cancel;
}

void QtDialogs::notice(std::string_view text) {
    if (gRecorder) {
        gRecorder->messages.emplace_back(text);
        return;
    }
    auto* box =
        new QMessageBox(QMessageBox::Information, QString(), qt(text), QMessageBox::Ok, parent_);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

std::optional<std::string> QtDialogs::chooseFile(std::string_view filter) {
    if (gRecorder) {
        gRecorder->filters.emplace_back(filter);
        if (gRecorder->nextFiles.empty()) return std::nullopt;
        std::optional<std::string> next = std::move(gRecorder->nextFiles.front());
        gRecorder->nextFiles.pop_front();
        return next;
    }
    const QString path = QFileDialog::getOpenFileName(parent_, QString(), QString(), qt(filter));
    if (path.isEmpty()) return std::nullopt;
    return path.toStdString();
}

std::optional<std::string> QtDialogs::chooseSaveFile(std::string_view filter,
                                                     std::string_view suggested) {
    if (gRecorder) {
        gRecorder->filters.emplace_back(filter);
        if (gRecorder->nextFiles.empty()) return std::nullopt;
        std::optional<std::string> next = std::move(gRecorder->nextFiles.front());
        gRecorder->nextFiles.pop_front();
        return next;
    }
    const QString path =
        QFileDialog::getSaveFileName(parent_, QString(), qt(suggested), qt(filter));
    if (path.isEmpty()) return std::nullopt;
    return path.toStdString();
}

}  // namespace heatbench
