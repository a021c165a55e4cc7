#pragma once

#include "core/models/user.h"
#include "ui/kit/controls/glyph.h"

#include <QColor>
#include <QList>
#include <QWidget>

namespace plimor {

class OfficialBadge;
class PlimorContext;

// One kind of badge pill: its label key, glyph and colour per brightness.
struct UserBadgeKind {
    QString key;
    PGlyph glyph;
    QColor dark;
    QColor light;
};

// The pills a person wears, in the order they are shown: plan, owner, staff,
// game master, boost, bot. `gameMaster` is the state's answer, which can
// differ from the record's own flag.
QList<UserBadgeKind> userBadgeKinds(const User &user, bool gameMaster);

// One badge: glyph and label in the badge's colour on a faint wash of it.
// Squeezed below its full width it keeps only the glyph, and the label moves
// into a tooltip; either way it is one element read out as its label.
class UserBadgePill : public QWidget {
    Q_OBJECT

public:
    static constexpr qreal labelSize = 10;
    static constexpr qreal lineHeight = 1.2;
    static constexpr qreal iconSize = 11;
    static constexpr int gap = 3;
    static constexpr int horizontalPadding = 5;
    static constexpr int verticalPadding = 2;
    static constexpr qreal radius = 5;
    static constexpr qreal wash = 0.16;
    // Glyph, gap and padding: what the pill adds to its label.
    static constexpr int labelAllowance = 24;

    UserBadgePill(PlimorContext &context, UserBadgeKind kind, QWidget *parent = nullptr);

    // Pure: whether a pill whose label measures `labelWidth` shows only its
    // glyph in `available` width.
    static bool iconOnlyAt(qreal available, qreal labelWidth);

    const UserBadgeKind &kind() const { return _kind; }
    QString label() const;
    QColor colour() const;
    QFont labelFont() const;
    qreal labelWidth() const;
    bool iconOnly() const;
    // What the tooltip shows: the label while squeezed, else nothing.
    QString tooltipText() const;
    // The width the row can give the pill.
    void setAvailableWidth(int width);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    // The glyph-only size, whatever the pill shows now.
    QSize compactSize() const;

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    PlimorContext &_context;
    UserBadgeKind _kind;
    int _available = QWIDGETSIZE_MAX;
};

// The badge pills shown next to a person's name: plan, owner, staff, game
// master, boost and bot, then the official seal. The game-master badge
// follows the state, so the row changes when the service announces it. A
// row with no badge is hidden.
class UserBadges : public QWidget {
    Q_OBJECT

public:
    static constexpr int spacing = 4;
    static constexpr int sealSize = 18;

    UserBadges(PlimorContext &context, User user, QWidget *parent = nullptr);

    QList<UserBadgePill *> pills() const { return _pills; }
    OfficialBadge *seal() const { return _seal; }

    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    bool gameMaster() const;
    void rebuild();

    PlimorContext &_context;
    User _user;
    QList<UserBadgePill *> _pills;
    OfficialBadge *_seal = nullptr;
};

} // namespace plimor
