#pragma once

#include <QString>

class QWidget;

namespace plimor {

class PlimorContext;

// The view of one settings section; `narrow` is the window below 900
// logical pixels. Views of other screens stand in the places they take.
QWidget *settingsContent(PlimorContext &context, const QString &key, bool narrow);
// A section whose screen arrives with a later feature (its content is still
// a slot): the frame refuses to open it.
bool settingsSectionUnbuilt(const QString &key);

// The language choice's options: automatic, the three built-in languages,
// then the packs on offer, each code once, a pack's name replacing the label
// of a code already listed. Labels of the fixed ones are translation keys.
struct LanguageChoice {
    QString code;
    QString label;
    bool translated;
};
QList<LanguageChoice> languageChoices(PlimorContext &context);

} // namespace plimor
