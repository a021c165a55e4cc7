#pragma once

#include "ui/kit/controls/glyph.h"

#include <QList>
#include <QString>

#include <optional>

class QScrollArea;
class QWidget;

namespace plimor {

class PlimorContext;

// One entry of a short menu whose answer is the entry's key.
struct KeyChoiceItem {
    QString key;
    // A text key.
    QString label;
    std::optional<PGlyph> icon;
    bool destructive = false;
};

// The panel of an anchored menu whose entries close it with their key;
// each entry is named `itemPrefix` + key.
QWidget *keyChoiceMenu(PlimorContext &context, const QList<KeyChoiceItem> &items, const QString &itemPrefix, int width);

// The same entries as the body of a phone sheet (`controller` is the
// sheet's own), named `name`, each entry `itemPrefix` + key.
QWidget *keyChoiceSheet(PlimorContext &context, QScrollArea *controller, const QList<KeyChoiceItem> &items,
                        const QString &name, const QString &itemPrefix);

} // namespace plimor
