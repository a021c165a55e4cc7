/*
 * Shows one attachment of a message as a picture, a player, a file card, a notice or nothing at
 * all. AttachmentView::rebuild makes that choice from the attachment's expiry, flags, moderation
 * and type, and works out whether the content must start blurred. A picture then handles its own
 * blur: a cover lies over it until the first click, and the next click opens it in a dialog. A
 * video asks the view through its play gate instead, and the view rebuilds itself without the
 * blur. Saving and file previews start from the view and run in the background.
 */
#include "ui/chat/attachments/attachment_view.h"

#include "core/async/async.h"
#include "core/async/clock.h"
#include "core/json/readers.h"
#include "core/models/attachment_sharing_policy.h"
#include "core/models/user.h"
#include "data/http/http_api.h"
#include "state/chat/direct_messages_state.h"
#include "state/plimor_state.h"
#include "state/session/session_state.h"
#include "state/settings/settings_state.h"
#include "state/state_services.h"
#include "ui/chat/attachments/attachment_actions.h"
#include "ui/chat/attachments/file_preview.h"
#include "ui/chat/attachments/inline_video.h"
#include "ui/chat/audio/chat_audio.h"
#include "ui/chat/link_embed_image.h"
#include "ui/kit/controls/p_adaptive_icon.h"
#include "ui/kit/controls/p_icon.h"
#include "ui/kit/controls/panel.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/kit/controls/plimor_dialog.h"
#include "ui/kit/images/plimor_image.h"
#include "ui/kit/menus/context_region.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/theme/plimor_surfaces.h"

#include <QBitmap>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <cmath>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

constexpr char32_t attachmentHiddenGlyph = 59723;
constexpr char32_t attachmentReviewGlyph = 59649;
constexpr char32_t attachmentBrokenGlyph = 59687;
constexpr char32_t attachmentFileGlyph = 59672;
constexpr char32_t attachmentDownloadGlyph = 59748;
constexpr char32_t attachmentCloseGlyph = 59737;
constexpr qreal attachmentCornerRadius = 8;
constexpr qreal attachmentCoverOpacity = 0.9;
constexpr int attachmentVideoMaxWidth = 470;
constexpr int attachmentPictureDialogWidth = 950;
constexpr int attachmentPictureDialogHeight = 650;
// The most that is asked of downloadMedia for a video, 100 * 1024 * 1024. The loader of the file
// preview passes no limit.
constexpr qint64 attachmentVideoLimit = 104857600;
constexpr int attachmentBrokenSize = 96;

// Shrinks a picture to the box but never enlarges it: 2000 x 1000 in a box of 400 x 300 takes the
// smaller scale, 0.2, and becomes 400 x 200, while 100 x 50 stays as it is. A picture without a
// size gets the whole box.
QSize fitInside(QSizeF picture, QSizeF box)
{
    if (picture.isEmpty())
        return box.toSize();
    const qreal scale = std::min({1.0, box.width() / picture.width(), box.height() / picture.height()});
    // A very thin picture keeps at least one pixel each way: 4000 x 1 scaled by 0.1 would
    // otherwise round to a height of 0.
    return QSize(std::max(1, int(std::lround(picture.width() * scale))),
                 std::max(1, int(std::lround(picture.height() * scale))));
}

QWidget *attachmentBrokenPicture(PlimorContext &context, const QString &)
{
    auto *holder = new QWidget;
    auto *column = new QVBoxLayout(holder);
    auto *glyph =
        new PAdaptiveIcon(context, PGlyph::line(attachmentBrokenGlyph), 28, context.colors().onSurfaceVariant);
    glyph->setObjectName(u"attachment-picture-broken"_s);
    column->addWidget(glyph, 0, Qt::AlignCenter);
    return holder;
}

// The picture alone, the size it fits in the dialog, with its close button.
class AttachmentPicturePage : public QWidget {
public:
    // Only the proportions of `aspect` count. It is scaled up or down to the dialog's limits
    // first, so 100 x 100 gives a page of 650 x 650, and fitInside then has little more to do than
    // round. An empty aspect, from a picture not loaded yet, gives the full 950 x 650.
    AttachmentPicturePage(PlimorContext &context, const QString &url, bool animated, QSizeF aspect, DialogRoute &route)
        : _size(fitInside(aspect.isEmpty()
                              ? QSizeF(attachmentPictureDialogWidth, attachmentPictureDialogHeight)
                              : aspect.scaled(QSizeF(attachmentPictureDialogWidth, attachmentPictureDialogHeight),
                                              Qt::KeepAspectRatio),
                          QSizeF(attachmentPictureDialogWidth, attachmentPictureDialogHeight)))
    {
        setObjectName(u"attachment-picture-dialog"_s);
        PlimorImage::Options options;
        options.url = url;
        options.width = _size.width();
        options.height = _size.height();
        options.fit = BoxFit::contain;
        options.thumbnail = !animated;
        options.errorBuilder = attachmentBrokenPicture;
        _picture = new PlimorImage(context, options, this);
        // The button's callback holds the route weakly, so a press after the route has gone does
        // nothing.
        QPointer<DialogRoute> guard(&route);
        _close = new PIcon(
            context, PGlyph::line(attachmentCloseGlyph), u"close"_s,
            [guard] {
                if (guard)
                    guard->close();
            },
            false, {}, PIcon::defaultSize, this);
        _close->setObjectName(u"attachment-picture-close"_s);
    }

    QSize sizeHint() const override { return _size; }

protected:
    // There is no layout here. The picture fills the page and the button lies over it, 8 pixels
    // from the top and right edges, raised so that the picture does not hide it.
    void resizeEvent(QResizeEvent *) override
    {
        _picture->setGeometry(rect());
        const QSize button = _close->sizeHint();
        _close->setGeometry(width() - 8 - button.width(), 8, button.width(), button.height());
        _close->raise();
    }

private:
    QSize _size;
    PlimorImage *_picture;
    PIcon *_close;
};

} // namespace

// A teen's account blurs everything, whatever the setting says. Without a state, or without a
// stored setting, strangers' files are blurred. A stored value is handed on unchecked, and rebuild
// blurs nothing for one that is neither "blur_all" nor "blur_strangers".
QString sensitiveFilter(PlimorState *state)
{
    if (!state)
        return u"blur_strangers"_s;
    const std::optional<User> &user = state->session().user();
    if (user && user->teen())
        return u"blur_all"_s;
    return string(state->settings().settings()[u"sensitive_filter"], u"blur_strangers"_s);
}

bool trustedAuthor(PlimorState *state, const QString &authorId, bool own)
{
    if (own)
        return true;
    // An empty id is turned away before the search, so that it cannot match a relationship whose
    // user has no id.
    if (!state || authorId.isEmpty())
        return false;
    for (const Json &entry : state->directMessages().relationships()) {
        const JsonMap relationship = object(entry);
        // Being in the list is not enough: an entry of another type leaves its user a stranger.
        if (string(relationship[u"type"]) == u"friend" && string(object(relationship[u"user"])[u"id"]) == authorId)
            return true;
    }
    return false;
}

// ---- The picture -------------------------------------------------------------

// Drawn over a picture not yet revealed: its blurred copy, never the sharp
// one, and in the middle the word that says why.
class AttachmentPictureCover : public QWidget {
public:
    explicit AttachmentPictureCover(AttachmentPicture *owner) : QWidget(owner), _owner(owner)
    {
        setObjectName(u"attachment-picture-cover"_s);
        // Clicks pass through to the picture beneath, whose release handler does the revealing.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAccessibleName(owner->_context.t(u"sensitive"_s));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        PlimorContext &context = _owner->_context;
        const QColor surface = context.colors().surface;
        // Until the blurred copy has been made, this fill is all that is drawn behind the word.
        painter.fillRect(rect(), context.surfaces().input);
        const QImage &copy = _owner->_blurredCopy;
        if (!copy.isNull()) {
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            painter.drawImage(QRectF(rect()), copy);
        }
        const QFont font = context.font(context.theme().text.labelLarge);
        const QString text = context.t(u"sensitive"_s);
        const QFontMetricsF metrics(font);
        // The 48 pixels are the box's padding of 12 on each side and as much again outside it. On
        // a cover 200 wide the text may take 152 before it wraps, and the box 176. The height of
        // 1000 only gives the wrapping room.
        const qreal textWidth = std::min<qreal>(metrics.horizontalAdvance(text), std::max(0, width() - 48));
        const QRectF textBox = metrics.boundingRect(QRectF(0, 0, textWidth, 1000), Qt::TextWordWrap, text);
        QRectF box(0, 0, textBox.width() + 24, textBox.height() + 24);
        box.moveCenter(QRectF(rect()).center());
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(withOpacity(surface, attachmentCoverOpacity));
        painter.drawRoundedRect(box, attachmentCornerRadius, attachmentCornerRadius);
        painter.setFont(font);
        painter.setPen(context.colors().onSurface);
        painter.drawText(box.adjusted(12, 12, -12, -12), Qt::AlignCenter | Qt::TextWordWrap, text);
    }

private:
    AttachmentPicture *_owner;
};

AttachmentPicture::AttachmentPicture(PlimorContext &context, JsonMap attachment, bool blurred, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _attachment(std::move(attachment)),
      _blurred(blurred)
{
    setObjectName(u"attachment-picture"_s);
    setCursor(Qt::PointingHandCursor);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    const QString url = string(_attachment[u"url"]);
    PlimorImage::Options options;
    options.url = url;
    options.width = maxWidth;
    options.height = maxHeight;
    // The program's own pictures fill their box; others fit inside it.
    options.fit = url.startsWith(u"asset:"_s) ? BoxFit::cover : BoxFit::contain;
    options.thumbnail = !_attachment[u"animated"].isTrue();
    options.errorBuilder = attachmentBrokenPicture;
    _picture = new PlimorImage(context, options, this);
    connect(_picture, &PlimorImage::updated, this, &AttachmentPicture::pictureChanged);
    // The cover has to exist before the pictureChanged call below, which gives it its place.
    if (shownBlurred()) {
        _cover = new AttachmentPictureCover(this);
        _cover->raise();
    }
    // The image may have been ready before the connection was made, in which case no signal would
    // tell of it. The direct call also sets the first geometry and mask.
    pictureChanged();
}

// The size hint, the height for a width and the clickable area all come from here, so they agree.
// While loading, the whole box is reserved. A failed picture shrinks to a square of 96, or
// narrower if the box is.
QSize AttachmentPicture::boxSize(int available) const
{
    const QSizeF box(std::min(maxWidth, std::max(1, available)), maxHeight);
    if (_picture->phase() == PlimorImage::Phase::failed)
        return QSize(std::min(attachmentBrokenSize, int(box.width())), attachmentBrokenSize);
    const QImage image = _picture->image();
    if (_picture->phase() != PlimorImage::Phase::loaded || image.isNull())
        return box.toSize();
    // Image pixels are turned into logical ones first: 800 x 600 at a ratio of 2 counts as 400 x
    // 300. The floor of 1 keeps a smaller ratio from enlarging the picture.
    return fitInside(QSizeF(image.size()) / std::max<qreal>(1, image.devicePixelRatio()), box);
}

QSize AttachmentPicture::sizeHint() const
{
    return boxSize(maxWidth);
}

int AttachmentPicture::heightForWidth(int width) const
{
    return boxSize(width).height();
}

// The widget may be wider than its picture. The picture sits at the top left, and the rest of the
// width does not react to clicks.
QRect AttachmentPicture::pictureRect() const
{
    return QRect(QPoint(0, 0), boxSize(width()));
}

void AttachmentPicture::place()
{
    const QRect box = pictureRect();
    _picture->setGeometry(box);
    if (_cover)
        _cover->setGeometry(box);
    // The mask cuts the picture and its cover to rounded corners. It is as large as the widget and
    // is cleared first, because a new bitmap's contents are undefined.
    QBitmap shape(size());
    shape.fill(Qt::color0);
    QPainter painter(&shape);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::color1);
    painter.drawRoundedRect(QRectF(box), attachmentCornerRadius, attachmentCornerRadius);
    // Painting has to end before the bitmap is used as the mask.
    painter.end();
    setMask(shape);
}

void AttachmentPicture::pictureChanged()
{
    // Loading or failing changes what boxSize answers, so the layout is told. The children are
    // placed at once as well, since no resize event comes if the widget happens to keep its size.
    updateGeometry();
    place();
    if (!shownBlurred())
        return;
    // The blur works on the image's own pixels, so its strength is multiplied by the pixel ratio.
    // At a ratio of 2 it doubles, which keeps the look the same on dense screens.
    const QImage image = _picture->image();
    // Once: the frames of a moving picture are not blurred one by one.
    if (_blurredCopy.isNull() && _picture->phase() == PlimorImage::Phase::loaded && !image.isNull())
        _blurredCopy = blurredPicture(image, blurSigma * image.devicePixelRatio());
    if (_cover)
        _cover->update();
}

void AttachmentPicture::reveal()
{
    if (_revealed)
        return;
    // This goes first, because pictureChanged makes a new blurred copy for as long as the picture
    // counts as blurred.
    _revealed = true;
    _blurredCopy = QImage();
    if (_cover) {
        _cover->hide();
        _cover->deleteLater();
        // The cover itself is deleted only later, so the pointer is cleared now to keep place and
        // pictureChanged from using it.
        _cover = nullptr;
    }
    update();
}

void AttachmentPicture::activate()
{
    // The first click on a blurred picture only reveals it. Opening the dialog takes another.
    if (shownBlurred()) {
        reveal();
        return;
    }
    // The dialog may outlast this widget, as when the message is removed, so the builder gets
    // copies and the context but not `this`.
    PlimorContext *plimor = &_context;
    const QString url = string(_attachment[u"url"]);
    const bool animated = _attachment[u"animated"].isTrue();
    const QImage shown = _picture->image();
    const QSizeF aspect = shown.isNull() ? QSizeF() : QSizeF(shown.size());
    const DialogBuilder builder = [plimor, url, animated, aspect](DialogRoute &route) -> QWidget * {
        return new AttachmentPicturePage(*plimor, url, animated, aspect, route);
    };
    // The coroutine takes what it needs as parameters, which are copied into its frame. Captures
    // would belong to the temporary lambda and be gone after the first suspension.
    runInBackground(
        [](QPointer<QWidget> from, PlimorContext *context, DialogBuilder make) -> QCoro::Task<> {
            co_await plimorDialog(from, context, make);
        }(QPointer<QWidget>(this), plimor, builder),
        u"attachment picture"_s);
}

void AttachmentPicture::mousePressEvent(QMouseEvent *event)
{
    // Accepting the press is what brings the matching release here. Other buttons go to the base
    // class, which ignores them, so they travel on to the parent.
    if (event->button() == Qt::LeftButton)
        event->accept();
    else
        QWidget::mousePressEvent(event);
}

void AttachmentPicture::mouseReleaseEvent(QMouseEvent *event)
{
    // A click counts only if the button is let go over the picture, so the user can still back out
    // by dragging away.
    if (event->button() != Qt::LeftButton || !pictureRect().contains(event->position().toPoint())) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    event->accept();
    activate();
}

// The mask is made for one size, so it has to be drawn again whenever the size changes.
void AttachmentPicture::resizeEvent(QResizeEvent *)
{
    place();
}

// ---- The view ----------------------------------------------------------------

AttachmentView::AttachmentView(PlimorContext &context, JsonMap attachment, QString authorId, bool own, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _attachment(std::move(attachment)),
      _authorId(std::move(authorId)),
      _own(own)
{
    // The message tile and its tests find it by this name.
    setObjectName(u"AttachmentView"_s);
    // rebuild casts the layout to this type without checking, so it must be set first and stay a
    // QVBoxLayout.
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    rebuild();
}

// The order of the checks is the rule: expiry comes before the hidden flag, that before
// moderation, and the type is looked at last. An expired file that is also hidden therefore shows
// as expired.
void AttachmentView::rebuild()
{
    auto *column = static_cast<QVBoxLayout *>(layout());
    if (_content) {
        column->removeWidget(_content);
        // Later: the reveal that asks for this rebuild comes from inside it.
        _content->hide();
        _content->deleteLater();
        // A null pointer after the checks below means that no branch built anything, so the old
        // content must not linger here.
        _content = nullptr;
    }
    PlimorState *state = _context.app();
    // The state's own clock decides about expiry where there is a state, and the shared one
    // otherwise.
    const QDateTime now = state ? state->services().clock->now() : Clock::instance().now();
    const QString type = string(_attachment[u"content_type"]);
    const QString url = string(_attachment[u"url"]);
    const QString moderation = string(_attachment[u"moderation"]);
    int above = 8;
    int below = 0;
    if (attachmentIsExpired(_attachment, now)) {
        _kind = Kind::expired;
        _content = buildExpired();
    } else if (_attachment[u"hidden"].isTrue()) {
        _kind = Kind::hidden;
        _content = buildNotice(attachmentHiddenGlyph, u"fileHiddenSafety"_s);
    } else if (moderation == u"restricted") {
        // A file under restriction is announced to its author and left out for everybody else.
        _kind = _own ? Kind::review : Kind::none;
        if (_own)
            _content = buildNotice(attachmentReviewGlyph,
                                   type.startsWith(u"video/"_s) ? u"videoReview"_s : u"attachmentReview"_s);
    } else if (moderation == u"rejected") {
        // Nothing is built here, not even for the author. Moderation values other than these two
        // are shown like an unmoderated file.
        _kind = Kind::none;
    } else {
        // Under "blur_strangers" a sensitive file from a friend, or one's own, is shown openly.
        // Under "blur_all" even one's own is blurred, because trust is not asked about.
        _blurred = _attachment[u"sensitive"].isTrue() &&
                   (sensitiveFilter(state) == u"blur_all" ||
                    (sensitiveFilter(state) == u"blur_strangers" && !trustedAuthor(state, _authorId, _own)));
        // An "asset:" address makes a picture whatever the content type says.
        if (type.startsWith(u"image/"_s) || url.startsWith(u"asset:"_s)) {
            _kind = Kind::picture;
            _content = withMenu(new AttachmentPicture(_context, _attachment, shownBlurred()));
            above = 9;
            below = 4;
        } else if (type.startsWith(u"audio/"_s)) {
            _kind = Kind::audio;
            auto *audio = new ChatAudio(_context, _attachment, false);
            _content = withMenu(audio);
            // The player keeps its own width at the left instead of being stretched. This has to
            // follow withMenu, which puts it into the region's layout.
            _content->layout()->setAlignment(audio, Qt::AlignLeft);
        } else if (type.startsWith(u"video/"_s) && !url.isEmpty()) {
            // A video without an address does not get here. It becomes a file card, and the card's
            // button then has no action.
            _kind = Kind::video;
            QWidget *video = buildVideo();
            _content = withMenu(video);
            _content->layout()->setAlignment(video, Qt::AlignLeft);
        } else {
            _kind = Kind::file;
            _content = withMenu(buildFileCard());
        }
    }
    // With nothing to show, the view gives up its margins and its height, so it leaves no gap in
    // the message.
    if (!_content) {
        column->setContentsMargins(0, 0, 0, 0);
        setFixedHeight(0);
        return;
    }
    // setFixedHeight sets both limits, so both are lifted again in case an earlier rebuild had
    // collapsed the view.
    setMinimumHeight(0);
    setMaximumHeight(QWIDGETSIZE_MAX);
    column->setContentsMargins(0, above, 0, below);
    column->addWidget(_content);
    _content->show();
}

QWidget *AttachmentView::buildExpired()
{
    // A file that never had a name gets none here: there is nothing to save.
    const bool named = !string(_attachment[u"filename"]).isEmpty();
    const QString text =
        _context.t(u"fileExpired"_s) + u" \u00b7 "_s + (named ? attachmentName(_attachment) : QString());
    QLabel *line = plainLabel(_context, text, _context.theme().text.bodyMedium, _context.colors().onSurfaceVariant);
    line->setObjectName(u"attachment-expired"_s);
    return line;
}

// Serves both the hidden and the review notice. The text takes all the spare width, and the glyph
// stays level with its top.
QWidget *AttachmentView::buildNotice(char32_t glyph, const QString &key)
{
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    layout->addWidget(new PAdaptiveIcon(_context, PGlyph::line(glyph)), 0, Qt::AlignTop);
    QLabel *text = plainLabel(_context, _context.t(key), _context.theme().text.bodyMedium, _context.colors().onSurface);
    text->setObjectName(u"attachment-notice-text"_s);
    layout->addWidget(text, 1);
    auto *panel = new Panel(_context, row, 18);
    panel->setObjectName(u"attachment-notice"_s);
    return panel;
}

QWidget *AttachmentView::buildVideo()
{
    PlimorState *state = _context.app();
    std::shared_ptr<HttpApi> api = state ? state->services().api : nullptr;
    const QString url = string(_attachment[u"url"]);
    const QString thumbnail = string(_attachment[u"thumbnail_url"]);
    ChatInlineVideo::Options options;
    // The loader owns a share of the API and a copy of the address and does not refer to the view.
    // Without a state the video is still built, and the error comes when it is loaded.
    options.loader = [api, url]() -> QCoro::Task<QByteArray> {
        if (!api)
            throw std::runtime_error("No connection to load the video with");
        co_return co_await api->downloadMedia(url, attachmentVideoLimit);
    };
    // The blurred case is checked first, so the sharp thumbnail is not even requested while the
    // video is covered. The poster is then just the word.
    if (shownBlurred()) {
        options.poster = [](PlimorContext &context) -> QWidget * {
            QLabel *label = plainLabel(context, context.t(u"sensitive"_s), context.theme().text.labelLarge,
                                       context.colors().onSurface);
            label->setAlignment(Qt::AlignCenter);
            return label;
        };
    } else if (!thumbnail.isEmpty()) {
        options.poster = [thumbnail](PlimorContext &context) -> QWidget * {
            PlimorImage::Options picture;
            picture.url = thumbnail;
            picture.fit = BoxFit::contain;
            picture.thumbnail = true;
            return new PlimorImage(context, picture);
        };
    }
    QPointer<AttachmentView> self(this);
    // Returning true lets the video play. Revealing replaces the very player that is asking, which
    // works only because rebuild deletes its old content later. `_revealed` is set before that,
    // since rebuild reads it when it picks the new poster.
    options.playGate = [self]() {
        if (!self || !self->shownBlurred())
            return true;
        // The first press only takes the blur away.
        self->_revealed = true;
        self->rebuild();
        return false;
    };
    options.mimeType = u"video/mp4"_s;
    auto *video = new ChatInlineVideo(_context, options);
    video->setMaximumWidth(attachmentVideoMaxWidth);
    return video;
}

// The card has up to two buttons. With a preview, the first opens it and a second one downloads.
// Without a preview the first saves, and no second is needed. Without an address the first has no
// action and the second is left out.
QWidget *AttachmentView::buildFileCard()
{
    const QString url = string(_attachment[u"url"]);
    const QString name = attachmentName(_attachment);
    const QString preview = chatPreviewKind(_attachment);
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    PControl::Action open;
    if (!url.isEmpty()) {
        // The callbacks may hold `this` because they belong to buttons inside the view and go with
        // it.
        if (preview.isEmpty())
            open = [this] { save(); };
        else
            open = [this, preview] { openPreview(preview); };
    }
    auto *first = new PIcon(_context, PGlyph::line(attachmentFileGlyph),
                            preview.isEmpty() ? u"attach"_s : u"chatOpenPreview"_s, std::move(open));
    first->setObjectName(u"attachment-open"_s);
    layout->addWidget(first);
    QLabel *label = plainLabel(_context, name, _context.theme().text.bodyMedium, _context.colors().onSurface);
    label->setObjectName(u"attachment-name"_s);
    layout->addWidget(label, 1);
    if (!preview.isEmpty() && !url.isEmpty()) {
        auto *download = new PIcon(_context, PGlyph::line(attachmentDownloadGlyph), u"download"_s, [this] { save(); });
        download->setObjectName(u"attachment-download"_s);
        layout->addWidget(download);
    }
    auto *card = new Panel(_context, row, 10);
    card->setObjectName(u"attachment-file"_s);
    return card;
}

// Wraps the content in a region that makes its menu when asked. The view, and not the child, is
// the menu's anchor, because a rebuild replaces the child while a save may still be under way. If
// the view itself is gone, the menu is empty.
QWidget *AttachmentView::withMenu(QWidget *child)
{
    PlimorContext *plimor = &_context;
    QPointer<AttachmentView> self(this);
    const JsonMap attachment = _attachment;
    auto *region = new ContextRegion(
        _context, _context.mobile(),
        [plimor, self, attachment]() -> QList<MenuAction> {
            if (!self)
                return {};
            return attachmentActions(*plimor, self, attachment);
        },
        child);
    region->setObjectName(u"attachment-region"_s);
    return region;
}

void AttachmentView::save()
{
    saveAttachmentFile(_context, this, string(_attachment[u"url"]), attachmentName(_attachment));
}

void AttachmentView::openPreview(const QString &kind)
{
    PlimorState *state = _context.app();
    std::shared_ptr<HttpApi> api = state ? state->services().api : nullptr;
    const QString url = string(_attachment[u"url"]);
    const QString name = attachmentName(_attachment);
    // The loader keeps what it needs by itself, so the preview can load without referring to the
    // view. A missing API shows up as an error on loading, not here.
    ChatPreviewLoader loader = [api, url]() -> QCoro::Task<QByteArray> {
        if (!api)
            throw std::runtime_error("No connection to load the file with");
        co_return co_await api->downloadMedia(url);
    };
    // The preview may stay open after the message has gone, and its save button then does nothing.
    QPointer<AttachmentView> self(this);
    std::function<void()> saveFile = [self] {
        if (self)
            self->save();
    };
    runInBackground(openChatFilePreview(_context, this, kind, std::move(loader), name, std::move(saveFile)),
                    u"file preview"_s);
}

} // namespace plimor

#include "moc_attachment_view.cpp"
