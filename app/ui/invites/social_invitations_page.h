#pragma once

#include "core/models/user.h"
#include "ui/invites/invitation_detail.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class QLabel;
class QVBoxLayout;

namespace plimor {

class PButton;
class PlimorContext;

// "Something went wrong" beside a button that tries again, centred and
// wrapping.
class InvitationRetry : public QWidget {
    Q_OBJECT

public:
    InvitationRetry(PlimorContext &context, std::function<void()> onRetry, QWidget *parent = nullptr);
};

// The invitations addressed to the user: the pending list, or one of them
// in full. The frame is built once; the body follows what the state holds.
class SocialInvitationsPage : public QWidget {
    Q_OBJECT

public:
    explicit SocialInvitationsPage(PlimorContext &context, QWidget *parent = nullptr);

    InvitationDetail *detail() const { return _detail; }

private:
    void rebuild();
    void showList(QVBoxLayout *column);
    void showDetail(QVBoxLayout *column);

    PlimorContext &_context;
    QWidget *_body = nullptr;
    PButton *_back = nullptr;
    // Kept while the same invitation stays selected, so an answer under way
    // survives a rebuild.
    QPointer<InvitationDetail> _detail;
};

// The notice of a newly arrived invitation at the top of the window; it
// takes no room while there is nothing to announce.
class SocialInvitationBanner : public QWidget {
    Q_OBJECT

public:
    explicit SocialInvitationBanner(PlimorContext &context, QWidget *parent = nullptr);

    // The name the banner gives the author: the display name, else the user
    // name; the product's only when the author has neither.
    static QString authorName(const User &author);

private:
    void rebuild();

    PlimorContext &_context;
};

} // namespace plimor
