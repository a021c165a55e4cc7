#pragma once

#include <QList>
#include <QString>
#include <QWidget>

namespace plimor {

class NoticeText;
class PlimorContext;

// What stands in the notice's body at one width: the box, and the text
// beside it and under it.
struct NoticeBodyLayout {
    // At least this wide, the text runs beside the box; narrower, the box
    // stands on top.
    static constexpr int wideFrom = 440;
    static constexpr int gap = 12;

    QRect box;
    QRect beside;
    QRect under;
    // The text beside the box (trailing white space removed) and the rest.
    QString besideText;
    QString underText;
    int height = 0;
};

// The box and the two runs of text for a body `width` wide.
NoticeBodyLayout noticeBodyLayout(const QString &text, const QFont &font, Qt::LayoutDirection direction, int width);

// The box of a notice: the picture sent with it, else the kind's symbol,
// clipped to rounded corners.
class NoticeBox : public QWidget {
    Q_OBJECT

public:
    static constexpr qreal radius = 12;

    NoticeBox(QWidget *content, QWidget *parent = nullptr);

    QWidget *content() const { return _content; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QWidget *_content;
};

// The notice's text flowing beside its box and on under it; one element
// for assistive technology, named by the whole text.
class NoticeBody : public QWidget {
    Q_OBJECT

public:
    NoticeBody(PlimorContext &context, QString text, QWidget *box, QWidget *parent = nullptr);

    NoticeBox *box() const { return _box; }
    NoticeText *beside() const { return _beside; }
    NoticeText *under() const { return _under; }
    NoticeBodyLayout layoutFor(int width) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QFont font() const;
    void applyLook();
    void place();

    PlimorContext &_context;
    QString _text;
    NoticeBox *_box;
    NoticeText *_beside;
    NoticeText *_under;
};

// A notice from the service: its text beside a picture (the given one, else
// the kind's own symbol), with the notice's other attachments under it.
class ChatNoticeCard : public QWidget {
    Q_OBJECT

public:
    ChatNoticeCard(PlimorContext &context, QString text, QString kind, QWidget *picture, QList<QWidget *> children,
                   QWidget *parent = nullptr);

    const QString &text() const { return _text; }
    const QString &kind() const { return _kind; }
    NoticeBody *body() const { return _body; }

private:
    QString _text;
    QString _kind;
    NoticeBody *_body;
};

} // namespace plimor
