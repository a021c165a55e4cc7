#pragma once

#include <QList>
#include <QString>

namespace plimor {

class PlimorState;

// One completion offered above the composer: `label` is shown, `value` goes
// into the text.
struct ComposerSuggestion {
    QString label;
    QString value;
    friend bool operator==(const ComposerSuggestion &, const ComposerSuggestion &) = default;
};

// What the composer offers for a mention, a channel or an emoji that ends
// `text`, in list order, at most five.
QList<ComposerSuggestion> composerSuggestions(PlimorState &state, const QString &text);

// `text` with its trailing mention, channel or emoji token replaced by
// `value` and one blank; `text` itself when nothing ends it.
QString withSuggestion(const QString &text, const QString &value);

} // namespace plimor
