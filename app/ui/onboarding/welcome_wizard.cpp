/*
 * Walks through the questions one step at a time and collects the answers in one map, which
 * outlives the widgets of each step. A new step or language goes through rebuild(), which replaces
 * the whole body; a new choice, busy state or error goes through refresh(), which only updates the
 * widgets already there. Presses arrive at change(), back() and advance(), and all three do
 * nothing while answers are being sent. On the last step advance() awaits the submit action, then
 * either calls the closer or shows the error and lets the user try again.
 */
#include "ui/onboarding/welcome_wizard.h"

#include "core/async/async.h"
#include "core/json/readers.h"
#include "state/error_texts.h"
#include "state/plimor_state.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/kit/layout/wrap_layout.h"
#include "ui/kit/slots/shell_slot.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/theme/plimor_theme.h"
#include "ui/onboarding/onboarding_option_button.h"
#include "ui/people/community_text.h"

#include <QAccessible>
#include <QLabel>
#include <QVBoxLayout>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

// An option as the wizard shows it: the emoji before the label when there
// is one.
QString optionText(const JsonMap &option)
{
    const QString emoji = string(option[u"emoji"]);
    const QString label = string(option[u"label"]);
    return emoji.isEmpty() ? label : emoji + u' ' + label;
}

QList<QString> optionIds(const OnboardingQuestion &question)
{
    QList<QString> ids;
    for (const OnboardingOption &option : question.options())
        ids.append(string(option.record()[u"id"]));
    return ids;
}

// Tells assistive technology that a live text changed.
void announce(QLabel *label)
{
    if (!label || !QAccessible::isActive())
        return;
    QAccessibleEvent event(label, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&event);
}

} // namespace

WelcomeWizard::WelcomeWizard(PlimorContext &context, GuildOnboarding onboarding, std::optional<OnboardingSubmit> submit,
                             QWidget *parent)
    : QWidget(parent),
      _context(context),
      _onboarding(std::move(onboarding)),
      _submit(std::move(submit))
{
    setObjectName(u"welcome-wizard"_s);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    // Needs the layout set just above, since rebuild() adds the body to it.
    rebuild();
    // The texts are fixed when a step is built, so a new language needs new widgets; the step, the
    // answers and the error are members and carry over.
    _context.watchLanguage(this, [this] { rebuild(); });
}

// A submit still under way in advance() shares this flag and reads it on resuming, before it
// touches any member.
WelcomeWizard::~WelcomeWizard()
{
    *_alive = false;
}

QSize WelcomeWizard::minimumSizeHint() const
{
    return QSize(0, heightForWidth(width()));
}

JsonMap &WelcomeWizard::answers()
{
    if (_answers)
        return *_answers;
    // Earlier answers keep only the ids that still name an option of their
    // question: the questions may have changed since they were given.
    const QMap<QString, QList<QString>> earlier = _onboarding.answers();
    JsonMap built;
    for (const OnboardingQuestion &question : _onboarding.questions()) {
        const auto found = earlier.constFind(question.id());
        // A question never answered gets no entry at all, while one whose earlier options have all
        // gone gets an empty list. With earlier ids a, b and options b, c, only b is kept.
        if (found == earlier.constEnd())
            continue;
        const QList<QString> known = optionIds(question);
        JsonList kept;
        for (const QString &id : *found)
            if (known.contains(id))
                kept.append(id);
        built.insert(question.id(), kept);
    }
    _answers = built;
    return *_answers;
}

// The stored ids of the question in the order they were chosen, without unknown ones or repeats:
// b, b, x with options a, b gives just b.
QList<QString> WelcomeWizard::selected(const OnboardingQuestion &question)
{
    const QList<QString> known = optionIds(question);
    QList<QString> chosen;
    for (const Json &id : answers()[question.id()].toList()) {
        const QString text = string(id);
        if (known.contains(text) && !chosen.contains(text))
            chosen.append(text);
    }
    return chosen;
}

void WelcomeWizard::change(const QString &optionId)
{
    const QList<OnboardingQuestion> questions = _onboarding.questions();
    if (_busy || _step < 0 || _step >= questions.size())
        return;
    const OnboardingQuestion &question = questions.at(_step);
    QList<QString> chosen = selected(question);
    // With a chosen, pressing b gives b alone for a single choice and a, b for a multiple one.
    // Pressing a chosen option again takes it out, even when that leaves nothing.
    if (chosen.contains(optionId)) {
        chosen.removeAll(optionId);
    } else {
        if (!question.multiple())
            chosen.clear();
        chosen.append(optionId);
    }
    JsonList stored;
    for (const QString &id : chosen)
        stored.append(id);
    answers().insert(question.id(), stored);
    // The buttons are not exclusive among themselves, so the one that lost a single choice is
    // unchecked only here.
    refresh();
}

void WelcomeWizard::back()
{
    if (_busy || _step == 0)
        return;
    --_step;
    rebuild();
}

QCoro::Task<> WelcomeWizard::advance(bool skip)
{
    const QList<OnboardingQuestion> questions = _onboarding.questions();
    if (_busy || questions.isEmpty())
        co_return;
    const int step = qBound(0, _step, int(questions.size()) - 1);
    // The entry is removed rather than emptied, so a skipped question is absent from what is sent.
    // Skipping the last question still goes on to submit.
    if (skip)
        answers().remove(questions.at(step).id());
    // With three questions, steps 0 and 1 only move on; step 2 falls through to sending.
    if (step < questions.size() - 1) {
        _step = step + 1;
        rebuild();
        co_return;
    }
    // Set before the first suspension, so a second press while the answers are on their way stops
    // at the guard above.
    _busy = true;
    _error.reset();
    refresh();
    // A copy in this frame, because the member goes away with the wizard.
    const std::shared_ptr<bool> alive = _alive;
    if (_submit) {
        std::exception_ptr failure;
        // The action is copied into this frame: the window may be closed,
        // and the wizard with its action gone, while the answers are sent.
        const OnboardingSubmit submit = *_submit;
        const JsonMap given = answers();
        try {
            co_await submit(given);
        } catch (...) {
            // Kept for later instead of handled here, so that the check below covers success and
            // failure alike before any member is used.
            failure = std::current_exception();
        }
        if (!*alive)
            co_return;
        if (failure) {
            PlimorState *state = _context.app();
            // Makes the buttons usable again; the answers are untouched, so finishing once more
            // sends them anew.
            _busy = false;
            _error = state ? state->errors().failureMessage(failure) : _context.t(u"error"_s);
            refresh();
            co_return;
        }
    }
    // Busy stays set after a success: the window is on its way out.
    if (_close)
        _close();
}

void WelcomeWizard::rebuild()
{
    // The press that led here may belong to a button inside this old body.
    if (_body)
        retireWidget(_body);
    // These point into the old body and must not outlive it. With no questions _next stays null,
    // which tells refresh() that there is nothing to update.
    _options.clear();
    _errorLabel = nullptr;
    _back = _skip = _next = nullptr;
    _body = new QWidget(this);
    _body->setObjectName(u"welcome-wizard-step"_s);
    layout()->addWidget(_body);
    auto *column = new QVBoxLayout(_body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    const PlimorTheme &theme = _context.theme();
    const QList<OnboardingQuestion> questions = _onboarding.questions();
    if (questions.isEmpty()) {
        QLabel *empty = plainLabel(_context, _context.t(u"onboardingEmpty"_s), theme.text.bodyMedium,
                                   theme.colors.onSurfaceVariant);
        empty->setObjectName(u"welcome-wizard-empty"_s);
        column->addWidget(empty);
        column->addStretch(1);
        _body->show();
        return;
    }
    // Keeps the step within the list; refresh() indexes the questions with it unchecked.
    _step = qBound(0, _step, int(questions.size()) - 1);
    const OnboardingQuestion question = questions.at(_step);

    QLabel *counter = plainLabel(
        _context,
        communityText(_context, u"onboardingStep"_s, {{u"n"_s, _step + 1}, {u"total"_s, qint64(questions.size())}}),
        theme.text.bodySmall, theme.colors.onSurfaceVariant);
    counter->setObjectName(u"welcome-wizard-counter"_s);
    column->addWidget(counter);
    column->addSpacing(8);
    QLabel *title = plainLabel(_context, question.title(), theme.text.titleMedium, theme.colors.onSurface);
    title->setObjectName(u"welcome-wizard-title"_s);
    column->addWidget(title);
    if (question.required()) {
        QLabel *required = plainLabel(_context, _context.t(u"onboardingRequired"_s), theme.text.bodySmall,
                                      theme.colors.onSurfaceVariant);
        required->setObjectName(u"welcome-wizard-required"_s);
        column->addWidget(required);
    }
    column->addSpacing(8);
    for (const OnboardingOption &option : question.options()) {
        const JsonMap &record = option.record();
        const QString id = string(record[u"id"]);
        QPointer<WelcomeWizard> self(this);
        auto *button = new OnboardingOptionButton(
            _context, id, optionText(record), string(record[u"description"]),
            [self, id] { self ? self->change(id) : void(); }, _body);
        button->setObjectName(u"welcome-wizard-option-"_s + id);
        column->addWidget(button);
        column->addSpacing(4);
        _options.append(button);
    }
    // Starts out empty on each build; refresh() below fills it in, so an error still standing
    // survives a change of language.
    _errorLabel = plainLabel(_context, QString(), theme.text.bodyMedium, theme.colors.error);
    _errorLabel->setObjectName(u"welcome-wizard-error"_s);
    column->addWidget(_errorLabel);
    column->addSpacing(12);

    auto *actions = new QWidget(_body);
    auto *wrap = new WrapLayout(8, 4, WrapLayout::Lines::packed, actions);
    QPointer<WelcomeWizard> self(this);
    if (_step > 0) {
        _back = new PButton(
            _context, u"back"_s, [self] { self ? self->back() : void(); }, std::nullopt, true, actions);
        _back->setObjectName(u"welcome-wizard-back"_s);
        wrap->addWidget(_back);
    }
    if (!question.required()) {
        _skip = new PButton(
            _context, u"onboardingSkip"_s,
            [self] { self ? runInBackground(self->advance(true), u"onboarding skip"_s) : void(); }, std::nullopt, true,
            actions);
        _skip->setObjectName(u"welcome-wizard-skip"_s);
        wrap->addWidget(_skip);
    }
    // Only the caption differs on the last step; advance() itself decides between moving on and
    // sending.
    const bool last = _step == questions.size() - 1;
    _next = new PButton(
        _context, last ? u"onboardingFinish"_s : u"onboardingNext"_s,
        [self] { self ? runInBackground(self->advance(), u"onboarding advance"_s) : void(); }, std::nullopt, false,
        actions);
    _next->setObjectName(u"welcome-wizard-next"_s);
    wrap->addWidget(_next);
    column->addWidget(actions);
    // Height to spare stays below the buttons, never between the lines.
    column->addStretch(1);
    // Runs once all the widgets exist, and restores the choices made on an earlier visit to this
    // step.
    refresh();
    // A child created under a parent already on screen starts out hidden.
    _body->show();
    announce(counter);
}

void WelcomeWizard::refresh()
{
    const QList<OnboardingQuestion> questions = _onboarding.questions();
    if (questions.isEmpty() || !_next)
        return;
    const OnboardingQuestion &question = questions.at(_step);
    const QList<QString> chosen = selected(question);
    for (OnboardingOptionButton *button : std::as_const(_options)) {
        // The stored answers decide, not the button: whatever a press did to its checked state is
        // overwritten here.
        button->setChecked(chosen.contains(button->optionId()));
        button->setEnabled(!_busy);
    }
    if (_back)
        _back->setEnabled(!_busy);
    if (_skip)
        _skip->setEnabled(!_busy);
    // A required question holds the user until at least one option is chosen; an optional one can
    // be passed with none.
    _next->setEnabled(!_busy && !(question.required() && chosen.isEmpty()));
    const QString shown = _error.value_or(QString());
    // Compared first, so that picking an option while an error is showing does not announce the
    // same text again.
    if (_errorLabel->text() != shown) {
        _errorLabel->setText(shown);
        _errorLabel->setAccessibleName(shown);
        announce(_errorLabel);
    }
    _errorLabel->setVisible(_error.has_value());
}

} // namespace plimor
