#pragma once

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <exception>
#include <functional>

namespace plimor {

class PlimorContext;

// Thrown from inside an action when the error toast should read exactly
// `message` (already translated) instead of the standard text for the code.
class ApiErrorDisplay : public std::exception {
public:
    explicit ApiErrorDisplay(QString message) : message(std::move(message)), _what(this->message.toUtf8()) {}
    const char *what() const noexcept override { return _what.constData(); }

    QString message;

private:
    QByteArray _what;
};

using ActionFactory = std::function<QCoro::Task<>()>;

// Runs a user-triggered operation and reports the outcome: "saved" when
// `success` asks for it, an error toast with the one sentence the state has
// for the failure otherwise. Never fails itself. `context` is the widget
// that asked; when it is gone by the time the action ends, nothing shows.
QCoro::Task<> perform(QPointer<QWidget> context, PlimorContext *plimor, ActionFactory action, bool success = false);

// Opens the age-verification section of the settings (the error toast's
// "ageVerifyNow" action); nothing without a state.
void verifyAge(PlimorContext &plimor);

} // namespace plimor
