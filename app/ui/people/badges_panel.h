#pragma once

#include "core/models/user.h"
#include "ui/kit/controls/glyph.h"

#include <QColor>
#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

namespace plimor {

class PlimorContext;

// One badge as the own card and the badges dialog show it. The key is also
// the translation key of its name.
struct BadgeEntry {
    QString key;
    PGlyph glyph;
    QColor colour;
    bool held = false;
    QString hintKey;
};

// The signed-in user's badges in their fixed order: the plan and the boost
// item always (held or not), then the owner, staff and game-master badges
// for those who are.
QList<BadgeEntry> badgeEntries(const PlimorContext &context, const User &user);

// What the user holds of `badgeEntries`, in the same order: the own card's
// badge strip.
QList<BadgeEntry> heldBadges(const PlimorContext &context, const User &user);

// The badges dialog's content: the held and the obtainable badges on the
// left, the selected one large on the right with the way to obtain it when
// it is not held yet. Reads the signed-in user once per build.
class BadgesPanel : public QWidget {
    Q_OBJECT

public:
    explicit BadgesPanel(PlimorContext &context, QWidget *parent = nullptr);

    const QList<BadgeEntry> &entries() const { return _entries; }
    // The entry shown on the right: the chosen one, else the first held,
    // else the first of all; none without a signed-in user.
    std::optional<BadgeEntry> selected() const;
    void select(const QString &key);
    // Closes the dialog and opens the store page where the selected badge
    // is obtained.
    void unlock();

private:
    void rebuild();

    PlimorContext &_context;
    QList<BadgeEntry> _entries;
    std::optional<QString> _selectedKey;
};

// Opens the app's dialog holding the badges panel; completes when it closes.
QCoro::Task<> showBadgesDialog(QPointer<QWidget> context, PlimorContext *plimor);

} // namespace plimor
