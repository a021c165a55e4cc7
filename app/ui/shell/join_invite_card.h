#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

class QLabel;

namespace plimor {

class PButton;
class PlimorContext;

// What an invitation link opens: the code it carries, a button that joins
// the server, and one that closes the card. A failure to join is shown on
// the card; the card stays so that the user can try again or close it.
class JoinInviteCard : public QWidget {
    Q_OBJECT

public:
    JoinInviteCard(PlimorContext &context, QString code, std::function<void()> close, QWidget *parent = nullptr);

    QLabel *errorText() const { return _error; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void join();

    PlimorContext &_context;
    QString _code;
    std::function<void()> _close;
    QLabel *_error = nullptr;
    PButton *_join = nullptr;
    bool _joining = false;
};

} // namespace plimor
