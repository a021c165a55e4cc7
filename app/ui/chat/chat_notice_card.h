#pragma once

#include <QList>
#include <QString>
#include <QWidget>

namespace plimor {

class PlimorContext;

// A notice from the service: its text beside a picture (the given one, else
// the kind's own symbol), with the notice's other attachments under it.
class ChatNoticeCard : public QWidget {
    Q_OBJECT

public:
    ChatNoticeCard(PlimorContext &context, QString text, QString kind, QWidget *picture, QList<QWidget *> children,
                   QWidget *parent = nullptr);

    const QString &text() const { return _text; }
    const QString &kind() const { return _kind; }

private:
    QString _text;
    QString _kind;
};

} // namespace plimor
