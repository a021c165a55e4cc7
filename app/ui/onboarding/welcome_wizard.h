#pragma once

#include "core/json/json.h"
#include "core/models/guild_onboarding.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;

namespace plimor {

class PButton;
class PlimorContext;

// Hands the answers (question id to the chosen option ids) to whoever asked
// the questions; a failure is shown by the wizard, which stays open.
using OnboardingSubmit = std::function<QCoro::Task<>(JsonMap answers)>;

class OnboardingOptionButton;

// A server's onboarding questions, one a step: the member picks options,
// skips what is not required, goes back, and finishes by handing the
// answers over. Without a submit action it is a preview that only closes.
class WelcomeWizard : public QWidget {
    Q_OBJECT

public:
    WelcomeWizard(PlimorContext &context, GuildOnboarding onboarding, std::optional<OnboardingSubmit> submit,
                  QWidget *parent = nullptr);
    ~WelcomeWizard() override;

    // Question id to chosen option ids, started on first use from the
    // earlier answers that still name an option of their question.
    JsonMap &answers();
    // To the next question, or on the last one the answers go out; a skip
    // drops the answer of the question on screen first.
    QCoro::Task<> advance(bool skip = false);
    // Toggles one option of the question on screen.
    void change(const QString &optionId);

    int step() const { return _step; }
    bool busy() const { return _busy; }
    const std::optional<QString> &error() const { return _error; }

    // Closes the dialog or panel that holds the wizard.
    void setCloser(std::function<void()> close) { _close = std::move(close); }

    // As tall as its content at its width: its wrapping texts would
    // otherwise ask a scroll area for their height at the narrowest width.
    QSize minimumSizeHint() const override;

private:
    void rebuild();
    void refresh();
    void back();
    QList<QString> selected(const OnboardingQuestion &question);

    PlimorContext &_context;
    GuildOnboarding _onboarding;
    std::optional<OnboardingSubmit> _submit;
    std::function<void()> _close;
    std::optional<JsonMap> _answers;
    int _step = 0;
    bool _busy = false;
    std::optional<QString> _error;
    QWidget *_body = nullptr;
    QList<OnboardingOptionButton *> _options;
    QLabel *_errorLabel = nullptr;
    PButton *_back = nullptr;
    PButton *_skip = nullptr;
    PButton *_next = nullptr;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

} // namespace plimor
