#pragma once

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QScrollArea;

namespace plimor {

class ChoiceRow;
class DialogRoute;
class PButton;
class PField;
class PlimorContext;

// Sends a report in place of the standard request.
using ReportSubmit = std::function<QCoro::Task<>(QString reason, QString details)>;

// The one report form: a reason from a fixed list and free details. It
// sends the report itself (POST "/reports") unless given `onSubmit`.
class ReportDialog : public QWidget {
    Q_OBJECT

public:
    // The reasons in the order offered: the value sent and its label key.
    static const QList<std::pair<QString, QString>> &reasons();

    ReportDialog(PlimorContext &context, DialogRoute &route, QString targetType, QString targetId,
                 std::optional<QString> channelId = std::nullopt, ReportSubmit onSubmit = {},
                 QWidget *parent = nullptr);

    const QString &reason() const { return _reason; }
    QString details() const;
    ChoiceRow *reasonRow() const { return _reasonRow; }
    PField *detailsField() const { return _details; }
    PButton *cancelButton() const { return _cancel; }
    PButton *sendButton() const { return _send; }
    bool sending() const;

    // Presses Send: nothing while a report is on its way.
    void submit();

private:
    static QCoro::Task<> send(QPointer<ReportDialog> self);

    PlimorContext &_context;
    QPointer<DialogRoute> _route;
    QString _targetType;
    QString _targetId;
    std::optional<QString> _channelId;
    ReportSubmit _onSubmit;
    QString _reason = QStringLiteral("spam");
    ChoiceRow *_reasonRow;
    PField *_details;
    PButton *_cancel;
    PButton *_send;
};

// Reports a person ("user") or a message ("message"); ends when the form
// closes.
QCoro::Task<> reportDialog(QPointer<QWidget> context, PlimorContext *plimor, QString targetType, QString targetId);
// Reports a person's live screen in a voice channel.
QCoro::Task<> reportStreamDialog(QPointer<QWidget> context, PlimorContext *plimor, QString userId, QString channelId);
// Reports another person's typing-indicator style through the typing-style
// service of the session that is signed in now; a report made after that
// session ended is refused with "session_changed".
QCoro::Task<> reportTypingStyleDialog(QPointer<QWidget> context, PlimorContext *plimor, QString styleId);

} // namespace plimor
