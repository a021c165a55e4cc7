#pragma once

// The keys a test asked the texts for that the language shown has no text
// for: the person would read English, or the key itself. Galleries and
// journeys fail on any, so that a composed key ("notify_" + kind) or a text
// written in one language only is found where it is shown.

#include "state/state_texts.h"

#include <QString>
#include <QStringList>
#include <QTest>

#include <utility>

namespace plimor::test {

// "<language>:<key>", each once, in the order they were first asked for,
// with the test function that asked.
inline QStringList &missingTexts()
{
    static QStringList missing;
    return missing;
}

inline void recordMissingText(const QString &key, const QString &language)
{
    QString entry = language + u':' + key;
    if (const char *function = QTest::currentTestFunction())
        entry += QStringLiteral(" (in %1)").arg(QString::fromLatin1(function));
    if (!missingTexts().contains(entry))
        missingTexts().append(entry);
}

// The state's texts report to the list from now on.
inline void recordMissingTexts()
{
    StateTexts::setMissingTextHook(&recordMissingText);
}

// What was recorded since the last call, and an empty list after.
inline QStringList takeMissingTexts()
{
    return std::exchange(missingTexts(), QStringList());
}

} // namespace plimor::test
