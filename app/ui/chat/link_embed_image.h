#pragma once

#include <QImage>
#include <QString>
#include <QWidget>

namespace plimor {

class PlimorContext;
class PlimorImage;

// `source` blurred as a Gaussian blur of `sigma` pixels would, at a
// reduced size: the caller draws it scaled up, which smooths it further.
QImage blurredPicture(const QImage &source, qreal sigma);

// The picture of a link preview, a strip of fixed height that crops to fill
// its width. A blurred picture stays behind a "sensitive" cover until one
// tap reveals it for the life of the view; its blurred copy is made once
// when the picture arrives, never per paint.
class LinkEmbedImage : public QWidget {
    Q_OBJECT

public:
    static constexpr int stripHeight = 140;
    static constexpr qreal blurSigma = 22;

    LinkEmbedImage(PlimorContext &context, QString url, bool blurred, QWidget *parent = nullptr);

    const QString &url() const { return _url; }
    bool blurred() const { return _blurred; }
    bool revealed() const { return _revealed; }
    bool shownBlurred() const { return _blurred && !_revealed; }
    PlimorImage *picture() const { return _picture; }
    // The cover while shown blurred, else null.
    QWidget *cover() const { return _cover; }
    // The blurred copy drawn under the cover (null until the picture came).
    const QImage &blurredCopy() const { return _blurredCopy; }
    // How many times the blurred copy was made.
    int blurCount() const { return _blurCount; }

    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void pictureChanged();
    void reveal();

    PlimorContext &_context;
    QString _url;
    bool _blurred;
    bool _revealed = false;
    PlimorImage *_picture;
    QWidget *_cover = nullptr;
    QImage _blurredCopy;
    int _blurCount = 0;

    friend class LinkEmbedCover;
};

} // namespace plimor
