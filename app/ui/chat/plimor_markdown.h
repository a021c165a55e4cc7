#pragma once

#include <QString>
#include <QWidget>

namespace plimor {

class PlimorContext;
class TextView;

// The text of a message as its author formatted it: mentions, channels,
// emoji, spoilers, code and links.
class PlimorMarkdown : public QWidget {
    Q_OBJECT

public:
    PlimorMarkdown(PlimorContext &context, QString text, QString messageId, QString editedAt,
                   QWidget *parent = nullptr);

    const QString &text() const { return _text; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

private:
    QString _text;
    QString _messageId;
    QString _editedAt;
    TextView *_view;
};

} // namespace plimor
