#pragma once

#include <QAbstractButton>
#include <QCoro/QCoroTask>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

namespace plimor {

class PlimorContext;

// The emoji every picker offers, in order, before the open server's own.
const QStringList &fixedEmoji();

// One choice of the picker: its text drawn at `pixelSize`, lit when hovered.
class EmojiButton : public QAbstractButton {
    Q_OBJECT

public:
    EmojiButton(PlimorContext &context, QString text, qreal pixelSize, QWidget *parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    QFont textFont() const;

    PlimorContext &_context;
    qreal _pixelSize;
    bool _hovered = false;
};

// The picker's content: the fixed emoji, then, with a server open, its
// custom emoji as loaded from the service. A choice calls `onChoice` with
// the emoji's text ("<:name:id>" for a custom one).
class EmojiGrid : public QWidget {
    Q_OBJECT

public:
    EmojiGrid(PlimorContext &context, std::function<void(const QString &)> onChoice, QWidget *parent = nullptr);
};

// Asks for one emoji: an anchored picker on the desktop (above `anchor`, by
// default the rectangle of `from`), a dialog elsewhere. None when closed
// without a choice.
QCoro::Task<std::optional<QString>> emojiPicker(QPointer<QWidget> from, PlimorContext *context,
                                                std::optional<QRect> anchor = std::nullopt);

} // namespace plimor
