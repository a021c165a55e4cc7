#pragma once

// The keys a test asked the texts for that the language shown has no text
// for: the person would read English, or the key itself. Galleries and
// journeys fail on any, so that a composed key ("notify_" + kind) or a text
// written in one language only is found where it is shown. A key asked for
// under a `TextProbe` (whose asker falls back on its own) and a text handed
// to a kit label as it stands are not missing keys.

#include "core/text/text_probe.h"
#include "state/state_texts.h"

#include <QString>
#include <QStringList>
#include <QTest>

#include <algorithm>
#include <utility>

namespace plimor::test {

// "<language>:<key>", each once, in the order they were first asked for,
// with the test function that asked.
inline QStringList &missingTexts()
{
    static QStringList missing;
    return missing;
}

// A key of the tables: a lower-case letter, then letters, digits and
// underscores. The kit's labels take a key or a text as it stands (a
// number, a currency code, a language's own name, a text already
// translated), and a text that no table holds is shown as given; it is not
// a missing key unless it has a key's form.
inline bool looksLikeKey(const QString &key)
{
    if (key.isEmpty() || key.front() < u'a' || key.front() > u'z')
        return false;
    return std::all_of(key.cbegin(), key.cend(), [](QChar c) {
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_';
    });
}

inline void recordMissingText(const QString &key, const QString &language)
{
    if (TextProbe::active() || !looksLikeKey(key))
        return;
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
