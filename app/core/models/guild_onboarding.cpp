/*
 * Gives typed access to a server's onboarding questionnaire. from() is the only way in and checks
 * the shape once; questions(), options() and answers() then build fresh views from the record on
 * each call.
 */
#include "core/models/guild_onboarding.h"

namespace plimor {

QList<OnboardingOption> OnboardingQuestion::options() const
{
    QList<OnboardingOption> result;
    for (const Json &option : objects(_record[u"options"]))
        result.append(OnboardingOption(option.toMap()));
    return result;
}

std::optional<GuildOnboarding> GuildOnboarding::from(const Json &value)
{
    JsonMap record = object(value);
    // A disabled questionnaire is still accepted: enabled must be a boolean, not true.
    if (!record[u"enabled"].isBool() || !record[u"questions"].isList())
        return std::nullopt;
    return GuildOnboarding(std::move(record));
}

QList<OnboardingQuestion> GuildOnboarding::questions() const
{
    QList<OnboardingQuestion> result;
    for (const Json &question : objects(_record[u"questions"]))
        result.append(OnboardingQuestion(question.toMap()));
    return result;
}

QMap<QString, QList<QString>> GuildOnboarding::answers() const
{
    QMap<QString, QList<QString>> result;
    // Entries are copied by question id without checking that such a question exists. QMap then
    // orders them by id, not as stored.
    for (const JsonEntry &entry : object(_record[u"answers"]))
        result.insert(entry.key, _ids(entry.value));
    return result;
}

} // namespace plimor
