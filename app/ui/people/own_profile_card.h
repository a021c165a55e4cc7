#pragma once

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QRectF>
#include <QWidget>

namespace plimor {

class PlimorContext;

// The signed-in user's own card: banner, avatar, status bubble, badges and
// the rows that edit the profile, set the status and switch account.
class OwnProfileCard : public QWidget {
    Q_OBJECT

public:
    explicit OwnProfileCard(PlimorContext &context, QWidget *parent = nullptr);

private:
    PlimorContext &_context;
};

// Opens the own card above `anchor`; completes when it closes.
QCoro::Task<> showOwnProfilePopover(QPointer<QWidget> context, PlimorContext *plimor, QRectF anchor);

} // namespace plimor
