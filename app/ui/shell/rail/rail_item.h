#pragma once

#include "ui/kit/controls/glyph.h"
#include "ui/kit/controls/p_control.h"

#include <QWidget>

#include <optional>

class QVariantAnimation;

namespace plimor {

class PTip;
class PlimorContext;

// The rail's geometry, which its drop zones depend on too.
inline constexpr int railWidth = 68;
inline constexpr int railEndSlotHeight = 36;
// Room kept above and below each entry's tile for the marks that overhang
// it (pin, activity, counts); together they make the 8 between two tiles.
inline constexpr int railItemOverhang = 4;

// The size of a server picture in the rail.
int railIconSize(const PlimorContext &context);

// "99+" past 99.
QString railBadgeText(qint64 count);

// The count pill under an entry: red for mentions, the accent otherwise.
class RailCountBadge : public QWidget {
    Q_OBJECT

public:
    RailCountBadge(PlimorContext &context, qint64 count, bool mention, QWidget *parent = nullptr);

    void setCount(qint64 count, bool mention);
    qint64 count() const { return _count; }
    bool mention() const { return _mention; }
    QString text() const { return railBadgeText(_count); }
    QColor fill() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    PlimorContext &_context;
    qint64 _count;
    bool _mention;
};

// What one rail entry shows besides its picture.
struct RailItemLook {
    QString label;
    bool selected = false;
    bool unread = false;
    bool official = false;
    bool pinned = false;
    bool live = false;
    qint64 mentions = 0;
    qint64 unreadCount = 0;
    std::optional<PGlyph> activityIcon;

    friend bool operator==(const RailItemLook &, const RailItemLook &) = default;
};

// One square entry of the rail: the pill at the left edge, the tile with its
// picture, and the marks around it. The entry is kept across state changes
// and given its new look in place, so its hover (and a drag or menu started
// from it) outlives every unread change.
class RailItem : public PControl {
    Q_OBJECT

public:
    RailItem(PlimorContext &context, RailItemLook look, QWidget *icon, Action onTap, QWidget *parent = nullptr);

    const RailItemLook &look() const { return _look; }
    void setLook(RailItemLook look);
    QWidget *icon() const { return _icon; }
    // Replaces the picture; the old one is deleted.
    void setIcon(QWidget *icon);
    bool hovered() const { return _hovered; }
    // The tile's rectangle in the entry.
    QRect tileRect() const;
    // The pill's height as drawn now (it moves to its target over 160 ms).
    qreal pillHeight() const { return _pill; }
    // How far the tile has moved to its raised look (selected or hovered):
    // 0 is at rest, 1 raised.
    qreal raise() const { return _raise; }
    qreal tileRadius() const { return 16 - 6 * _raise; }
    qreal pillTarget() const;
    RailCountBadge *badge() const { return _badge; }
    QWidget *liveBadge() const { return _liveBadge; }
    PTip *tip() const { return _tip; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void appearanceChanged() override;

private:
    void placeChildren();
    void syncChildren();
    void movePill();

    RailItemLook _look;
    QWidget *_icon = nullptr;
    RailCountBadge *_badge = nullptr;
    QWidget *_liveBadge = nullptr;
    QWidget *_marks = nullptr;
    PTip *_tip = nullptr;
    bool _hovered = false;
    qreal _pill = 0;
    QVariantAnimation *_pillMotion = nullptr;
    qreal _raise = 0;
    QVariantAnimation *_raiseMotion = nullptr;
};

} // namespace plimor
