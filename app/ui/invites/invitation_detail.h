#pragma once

#include "core/async/async.h"
#include "core/models/social_invitation.h"

#include <QPointer>
#include <QWidget>

#include <memory>

namespace plimor {

class PButton;
class PlimorContext;

// Where an invitation leads, as one line: the kind of place, and the
// place's name unless it is a contact request or the name is blank.
QString origin(PlimorContext &context, const SocialInvitation &invitation);

// One invitation in full: who sent it, where it leads, when it runs out,
// and the answers. While an answer runs the buttons stay disabled, so a
// second press starts nothing.
class InvitationDetail : public QWidget {
    Q_OBJECT

public:
    InvitationDetail(PlimorContext &context, SocialInvitation invitation, QWidget *parent = nullptr);
    ~InvitationDetail() override;

    const SocialInvitation &invitation() const { return _invitation; }
    bool busy() const { return _busy; }
    // "accept", "decline" or "block"; nothing while an answer runs.
    void respond(const QString &action);

private:
    QCoro::Task<> answer(QString action);
    void setBusy(bool busy);

    PlimorContext &_context;
    SocialInvitation _invitation;
    bool _busy = false;
    QList<PButton *> _buttons;
};

} // namespace plimor
