#pragma once

#include <QWidget>

namespace plimor {

class PButton;
class PlimorContext;

// The app-wide band that offers to join the group conversation whose invite
// link the user opened last. It takes no room unless an invite waits and the
// session is a full one.
class ChatGroupInviteBanner : public QWidget {
    Q_OBJECT

public:
    explicit ChatGroupInviteBanner(PlimorContext &context, QWidget *parent = nullptr);

    bool busy() const { return _busy; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool wanted() const;
    void join();
    void setBusy(bool busy);

    PlimorContext &_context;
    PButton *_cancel;
    PButton *_join;
    bool _busy = false;
};

} // namespace plimor
