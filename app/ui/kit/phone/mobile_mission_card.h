#pragma once

#include "ui/kit/controls/glyph.h"

#include <QAbstractButton>

#include <functional>

namespace plimor {

class MobileColorTag;
class MobileCompactButton;
class PlimorContext;

// A mission on a phone card: its symbol on the card art, title, text and a
// reward tag; while open, tapping the card or its accept button accepts it.
class MobileMissionCard : public QAbstractButton {
    Q_OBJECT

public:
    static constexpr QColor completedTint{0x72, 0xDA, 0xA0};
    static constexpr QColor openTint{0xEF, 0xFF, 0x91};

    MobileMissionCard(PlimorContext &context, QString title, QString description, bool completed, PGlyph icon,
                      std::function<void()> onAccept, QWidget *parent = nullptr);

    bool completed() const { return _completed; }
    MobileColorTag *tag() const { return _tag; }
    // The accept button; null once the mission is completed.
    MobileCompactButton *acceptButton() const { return _accept; }

protected:
    void paintEvent(QPaintEvent *event) override;
    bool hitButton(const QPoint &pos) const override { return rect().contains(pos); }

private:
    PlimorContext &_context;
    bool _completed;
    MobileColorTag *_tag = nullptr;
    MobileCompactButton *_accept = nullptr;
};

} // namespace plimor
