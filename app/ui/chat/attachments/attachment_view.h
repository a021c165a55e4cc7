#pragma once

#include "core/json/json.h"

#include <QImage>
#include <QString>
#include <QWidget>

namespace plimor {

class PlimorContext;
class PlimorImage;
class PlimorState;

// The viewer's blur filter for sensitive media: "blur_all" for a teen,
// otherwise the setting "sensitive_filter" ("blur_strangers" when missing).
QString sensitiveFilter(PlimorState *state);

// Whether the signed-in user trusts `authorId`: their own message, or a
// friend's.
bool trustedAuthor(PlimorState *state, const QString &authorId, bool own);

// A picture attached to a message, fitted inside its largest box, rounded.
// A blurred picture stays behind a "sensitive" cover until a tap reveals it
// for the life of the view; otherwise a tap shows the picture alone.
class AttachmentPicture : public QWidget {
    Q_OBJECT

public:
    static constexpr int maxWidth = 470;
    static constexpr int maxHeight = 245;
    static constexpr qreal blurSigma = 22;

    AttachmentPicture(PlimorContext &context, JsonMap attachment, bool blurred, QWidget *parent = nullptr);

    bool shownBlurred() const { return _blurred && !_revealed; }
    PlimorImage *picture() const { return _picture; }
    QWidget *cover() const { return _cover; }
    const QImage &blurredCopy() const { return _blurredCopy; }

    // The size the picture is drawn at within `available` width.
    QSize boxSize(int available) const;
    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

    // What a tap does: reveal while blurred, else open the picture alone.
    void activate();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QRect pictureRect() const;
    void place();
    void pictureChanged();
    void reveal();

    PlimorContext &_context;
    JsonMap _attachment;
    bool _blurred;
    bool _revealed = false;
    PlimorImage *_picture;
    QWidget *_cover = nullptr;
    QImage _blurredCopy;

    friend class AttachmentPictureCover;
};

// One file attached to a message, as the viewer may see it: an expired
// line, a hidden or review notice, a picture, an inline video, a voice-note
// player or a file card, or nothing at all.
class AttachmentView : public QWidget {
    Q_OBJECT

public:
    enum class Kind { none, expired, hidden, review, picture, video, file, audio };

    // `authorId` is "" where no author can be trusted; `own` when the
    // signed-in user wrote the message.
    AttachmentView(PlimorContext &context, JsonMap attachment, QString authorId, bool own, QWidget *parent = nullptr);

    Kind kind() const { return _kind; }
    // Sensitive under the viewer's filter, revealed or not.
    bool blurred() const { return _blurred; }
    bool revealed() const { return _revealed; }
    bool shownBlurred() const { return _blurred && !_revealed; }
    // The shown kind's view (inside its context region), or null.
    QWidget *content() const { return _content; }

private:
    void rebuild();
    QWidget *buildExpired();
    QWidget *buildNotice(char32_t glyph, const QString &key);
    QWidget *buildVideo();
    QWidget *buildFileCard();
    QWidget *withMenu(QWidget *child);
    void openPreview(const QString &kind);
    void save();

    PlimorContext &_context;
    JsonMap _attachment;
    QString _authorId;
    bool _own;
    Kind _kind = Kind::none;
    bool _blurred = false;
    bool _revealed = false;
    QWidget *_content = nullptr;
};

} // namespace plimor
