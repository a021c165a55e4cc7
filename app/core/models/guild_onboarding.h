#pragma once

#include "core/json/readers.h"

#include <QMap>

#include <optional>

namespace plimor {

// A view over one answer of an onboarding question. Screens read its id,
// label, emoji and description from the record directly.
class OnboardingOption {
public:
    explicit OnboardingOption(JsonMap record) : _record(std::move(record)) {}

    const JsonMap &record() const { return _record; }

private:
    JsonMap _record;
};

// A view over one question of a server's onboarding questionnaire.
class OnboardingQuestion {
public:
    explicit OnboardingQuestion(JsonMap record) : _record(std::move(record)) {}

    const JsonMap &record() const { return _record; }

    QString id() const { return string(_record[u"id"]); }
    QString title() const { return string(_record[u"title"]); }
    bool required() const { return _record[u"required"].isTrue(); }
    bool multiple() const { return _record[u"multiple"].isTrue(); }
    QList<OnboardingOption> options() const;

private:
    JsonMap _record;
};

// A view over a server's onboarding questionnaire.
class GuildOnboarding {
public:
    // A view over a copy of the value, only when it is a questionnaire: its
    // enabled key holds a boolean and its questions key a list.
    static std::optional<GuildOnboarding> from(const Json &value);

    const JsonMap &record() const { return _record; }

    bool enabled() const { return _record[u"enabled"].isTrue(); }
    bool answered() const { return _record[u"answered"].isTrue(); }
    QList<OnboardingQuestion> questions() const;
    // Question id to the ids of the options chosen for it.
    QMap<QString, QList<QString>> answers() const;

private:
    explicit GuildOnboarding(JsonMap record) : _record(std::move(record)) {}

    JsonMap _record;
};

} // namespace plimor
