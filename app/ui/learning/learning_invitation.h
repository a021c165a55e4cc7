#pragma once

#include "core/json/json.h"

#include <QPointer>
#include <QWidget>

class QKeyEvent;

namespace plimor {

class PlimorContext;

// Accounts created from this moment on are invited to the tour; a value
// that does not read as a date and time never is.
bool learningInvitationEligible(const Json &createdAt);

// Invites a recent account to start the tour: a card in a list, or with an
// anchor, a card that hangs below the anchor in the window's overlay. A
// press outside the card, or Escape while it is fully on screen, puts it
// away; "learnStartHere" also opens the Learn page.
class LearningInvitation : public QWidget {
    Q_OBJECT

public:
    static constexpr int cardWidth = 300;
    static constexpr int anchorGap = 8;

    LearningInvitation(PlimorContext &context, QWidget *anchor = nullptr, QWidget *parent = nullptr);
    ~LearningInvitation() override;

    // Whether the invitation is to be shown now.
    bool shownNow() const { return _visible; }
    bool failed() const { return _failed; }
    // The card, when it is built.
    QWidget *card() const { return _card; }
    // Whether the card is really on screen: shown, laid out and not clipped
    // by any of its ancestors.
    bool canDismiss() const;
    // The keyboard handler: takes Escape while the card can be dismissed
    // and no tour save runs.
    bool keyboard(QKeyEvent *event);
    // Puts the card away and saves the dismissal; `start` then opens the
    // Learn page. A dismissal that is not `explicitly` asked for needs the
    // card on screen.
    void dismiss(bool start = false, bool explicitly = false);

    // Escape for the invitations of `window`: true when one took it.
    static bool takeEscape(QWidget *window, QKeyEvent *event);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void refresh();
    void rebuildCard();
    void placeCard();
    bool computeVisible();
    // False while a dialog or sheet stands over this window: the card
    // neither shows nor takes Escape or presses under another route.
    bool routeCurrent() const;
    std::pair<QString, QString> account() const;

    PlimorContext &_context;
    QPointer<QWidget> _anchor;
    QPointer<QWidget> _layer;
    QPointer<QWidget> _card;
    bool _dismissed = false;
    bool _failed = false;
    bool _visible = false;
    bool _lastStart = false;
    bool _dismissing = false;
    bool _movedAway = false;
    std::pair<QString, QString> _account;
    QString _builtFor;
};

} // namespace plimor
