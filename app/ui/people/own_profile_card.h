#pragma once

#include "ui/people/own_card_parts.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QRectF>
#include <QWidget>

namespace plimor {

class PlimorContext;

// The signed-in user's own card: banner, avatar, status bubble, badges and
// the rows that edit the profile, set the status and switch account. Built
// again only when the user's record, their status or the language changes;
// empty without a signed-in user.
class OwnProfileCard : public QWidget {
    Q_OBJECT

public:
    static constexpr int cardWidth = 300;

    explicit OwnProfileCard(PlimorContext &context, QWidget *parent = nullptr);

    CardBanner *banner() const { return _banner; }
    StatusBubble *bubble() const { return _bubble; }
    // The box of badge glyphs; null when the user holds none.
    QWidget *badgeStrip() const { return _badgeStrip; }

    // Always the card's width, as high as its content at that width.
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void rebuild();
    // Closes the popover the card stands in, if it stands in one.
    void dismiss();

    PlimorContext &_context;
    QPointer<CardBanner> _banner;
    QPointer<StatusBubble> _bubble;
    QPointer<QWidget> _badgeStrip;
};

// Opens the own card above `anchor`; completes when it closes.
QCoro::Task<> showOwnProfilePopover(QPointer<QWidget> context, PlimorContext *plimor, QRectF anchor);

} // namespace plimor
