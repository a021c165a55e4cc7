#pragma once

// The full page of a server the user has not joined, reached from links,
// the server rail or a notification: its banner, description and counts,
// and the button that joins or enters it. It shows the preview record the
// state keeps, and holds nothing of its own but whether a join runs.

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

class QVBoxLayout;

namespace plimor {

class PButton;
class PlimorContext;

class GuildAccessPreviewPage : public QWidget {
    Q_OBJECT

public:
    explicit GuildAccessPreviewPage(PlimorContext &context, QWidget *parent = nullptr);

    bool joining() const { return _joining; }
    // Joins or enters the server shown, once however often it is asked.
    void enter();

private:
    void rebuild();
    void setJoining(bool joining);
    static QCoro::Task<> runEnter(QPointer<GuildAccessPreviewPage> page, PlimorContext *plimor);
    static QCoro::Task<> runRetry(QPointer<GuildAccessPreviewPage> page, PlimorContext *plimor, QString guildId);

    PlimorContext &_context;
    QVBoxLayout *_column;
    QPointer<QWidget> _body;
    QPointer<PButton> _enter;
    bool _joining = false;
};

} // namespace plimor
