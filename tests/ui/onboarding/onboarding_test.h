/*
 * Builds onboarding questionnaires as JSON and drives a WelcomeWizard through the object names of
 * its child widgets. The builders nest: options go into a question, questions into a list, and the
 * list into the map that a test stores on the fake service or parses into a GuildOnboarding. The
 * finders match a prefixed object name and take only what is on screen, so the wizard has to be
 * shown before they find its buttons. pressWizard joins the two button finders and ends in a real
 * mouse click, so a test walks through the steps in the order a person would.
 */
#pragma once

// What the onboarding tests share: a workshop's three questions (one that
// must be answered and takes several choices, each granting a role; one
// single choice; one that may be left out) and ways to press the wizard's
// controls as a person would.

#include "core/json/json.h"
#include "ui/kit/controls/p_button.h"
#include "ui/onboarding/onboarding_option_button.h"
#include "ui/onboarding/welcome_wizard.h"

#include <QLabel>
#include <QTest>

namespace plimor::test {

// Arguments left out are still written, as an empty string or an empty list, so an option carries
// all five keys whatever the caller gives.
inline JsonMap onboardingOption(const QString &id, const QString &label, const QString &emoji = {},
                                const QString &description = {}, JsonList roles = {})
{
    return JsonMap{{QStringLiteral("id"), id},
                   {QStringLiteral("label"), label},
                   {QStringLiteral("emoji"), emoji},
                   {QStringLiteral("description"), description},
                   {QStringLiteral("role_ids"), roles}};
}

inline JsonMap onboardingQuestion(const QString &id, const QString &title, bool required, bool multiple,
                                  JsonList options)
{
    return JsonMap{{QStringLiteral("id"), id},
                   {QStringLiteral("title"), title},
                   {QStringLiteral("required"), required},
                   {QStringLiteral("multiple"), multiple},
                   {QStringLiteral("options"), options}};
}

// Only "craft" is required, and only "wood" and "metal" name a role; "print" gives a choice that
// grants nothing. Pressing wood, next, skip, skip runs through the whole list.
inline JsonList workshopQuestions()
{
    return JsonList{
        onboardingQuestion(
            QStringLiteral("craft"), QStringLiteral("What do you make?"), true, true,
            JsonList{onboardingOption(QStringLiteral("wood"), QStringLiteral("Woodwork"), QStringLiteral("🪵"),
                                      QStringLiteral("Joinery, carving, turning"),
                                      JsonList{QStringLiteral("role-wood")}),
                     onboardingOption(QStringLiteral("metal"), QStringLiteral("Metalwork"), QStringLiteral("🔩"),
                                      QString(), JsonList{QStringLiteral("role-metal")}),
                     onboardingOption(QStringLiteral("print"), QStringLiteral("3D printing"))}),
        onboardingQuestion(QStringLiteral("level"), QStringLiteral("How long have you been at it?"), false, false,
                           JsonList{onboardingOption(QStringLiteral("new"), QStringLiteral("Just starting")),
                                    onboardingOption(QStringLiteral("years"), QStringLiteral("For years"))}),
        onboardingQuestion(QStringLiteral("news"), QStringLiteral("Tell you about workshop evenings?"), false, false,
                           JsonList{onboardingOption(QStringLiteral("yes"), QStringLiteral("Yes, please")),
                                    onboardingOption(QStringLiteral("no"), QStringLiteral("No, thanks"))})};
}

// "answered" stays false even when answers are passed in.
inline JsonMap workshopOnboarding(JsonMap answers = {}, JsonList questions = workshopQuestions())
{
    return JsonMap{{QStringLiteral("enabled"), true},
                   {QStringLiteral("answered"), false},
                   {QStringLiteral("questions"), questions},
                   {QStringLiteral("answers"), answers}};
}

// `name` is the part after the prefix: "next" looks for "welcome-wizard-next". Null means no such
// button is visible.
inline PButton *wizardButton(WelcomeWizard *wizard, const QString &name)
{
    for (PButton *button : wizard->findChildren<PButton *>(QStringLiteral("welcome-wizard-") + name))
        if (button->isVisible())
            return button;
    return nullptr;
}

inline OnboardingOptionButton *wizardOption(WelcomeWizard *wizard, const QString &id)
{
    for (auto *button : wizard->findChildren<OnboardingOptionButton *>(QStringLiteral("welcome-wizard-option-") + id))
        if (button->isVisible())
            return button;
    return nullptr;
}

inline QString wizardText(WelcomeWizard *wizard, const QString &name)
{
    // isVisibleTo asks only about the widgets between label and wizard, so the text is found even
    // while the window itself is hidden.
    for (QLabel *label : wizard->findChildren<QLabel *>(QStringLiteral("welcome-wizard-") + name))
        if (label->isVisibleTo(wizard))
            return label->text();
    return QString();
}

// The ids shown as chosen on the step on screen.
inline QStringList chosenOptions(WelcomeWizard *wizard)
{
    QStringList chosen;
    // Choices made on an earlier step are left out, because its buttons are hidden by then.
    for (auto *button : wizard->findChildren<OnboardingOptionButton *>())
        if (button->isVisible() && button->isChecked())
            chosen << button->optionId();
    return chosen;
}

// Presses a control named `name` (a button) or an option with that id.
inline bool pressWizard(WelcomeWizard *wizard, const QString &name)
{
    // Buttons are tried first, so an option whose id equals a button's name could not be pressed
    // while that button is visible.
    QWidget *target = wizardButton(wizard, name);
    if (!target)
        target = wizardOption(wizard, name);
    // A click on a disabled widget would simply do nothing; returning false lets the caller's
    // QVERIFY stop at the press that failed.
    if (!target || !target->isEnabled())
        return false;
    QTest::mouseClick(target, Qt::LeftButton);
    // Lets events posted by the click run before the next press looks for its control.
    QCoreApplication::processEvents();
    return true;
}

} // namespace plimor::test
