#pragma once

// The painted pieces of the stream gallery's cards: the cover of a screen
// not watched yet, the overlays along a video's bottom edge and the waiting
// placeholder of a stream on its way.

#include "ui/kit/controls/glyph.h"
#include "ui/kit/controls/p_control.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QImage>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QHBoxLayout;
class QVBoxLayout;

namespace plimor {

class ElidedLine;
class GlyphView;
class PlimorContext;

namespace stream_parts {

namespace gallery_glyphs {
inline constexpr char32_t waiting = 59666;
inline constexpr char32_t screen = 59704;
inline constexpr char32_t more = 59705;
inline constexpr char32_t watch = 59713;
inline constexpr char32_t stopShare = 59728;
inline constexpr char32_t camera = 59735;
inline constexpr char32_t sound = 59736;
inline constexpr char32_t stop = 59737;
inline constexpr char32_t muted = 59755;
// Of the filled font.
inline constexpr char32_t switchCamera = 59774;
} // namespace gallery_glyphs

// Overlays on video lie on this dark surface whatever the theme, with
// their text and icons in the light ink.
QColor overlaySurface(qreal opacity = 0.8);
QColor overlayInk();
// The live badge on the overlay.
QColor liveOnVideo();

// Runs `action` when the left button is held on `target` for half a second
// without moving; the release that ends such a press goes nowhere else.
class LongPress : public QObject {
public:
    static constexpr int holdMs = 500;

    LongPress(QWidget *target, std::function<void()> action);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void stopFollowing();

    QWidget *_target;
    std::function<void()> _action;
    QTimer _timer;
    QPoint _pressedAt;
    bool _following = false;
    bool _fired = false;
};

// A stream whose track has not arrived: the card surface and a waiting
// icon, whose tip says so.
class WaitingPlaceholder : public QWidget {
public:
    explicit WaitingPlaceholder(PlimorContext &context, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    PlimorContext &_context;
};

// A decoded still drawn whole (contain) or filling (cover) at an opacity.
class PreviewView : public QWidget {
public:
    PreviewView(bool cover, qreal opacity, QWidget *parent = nullptr);
    void setImage(const QImage &image);
    const QImage &image() const { return _image; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool _cover;
    qreal _opacity;
    QImage _image;
};

// The watch control: an icon alone where room is short, else the text with
// the icon before it where there is room for both.
class WatchButton : public PControl {
    Q_OBJECT

public:
    WatchButton(PlimorContext &context, Action onPressed, QWidget *parent = nullptr);

    void setForm(bool iconOnly, bool withIcon, bool small);
    bool iconOnly() const { return _iconOnly; }
    bool withIcon() const { return _withIcon; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return {48, 48}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void appearanceChanged() override;

private:
    QFont labelFont() const;

    bool _iconOnly = false;
    bool _withIcon = true;
    bool _small = false;
};

// The cover of another member's screen that the user does not watch: the
// last still when there is one, the name with the live badge, and the
// watch control. Small in the strip or below 120 high: the still then lies
// faintly behind.
class WatchCover : public QWidget {
    Q_OBJECT

public:
    struct Parts {
        QString name;
        std::optional<QByteArray> preview;
        std::function<QWidget *(bool small)> liveBadge;
        std::function<void()> onWatch;
        // Given when the cover offers the more button.
        std::function<QWidget *()> moreButton;
    };

    WatchCover(PlimorContext &context, Parts parts, bool strip, QWidget *parent = nullptr);

    void setPreviewKey(const QString &key);
    WatchButton *watchButton() const { return _watch; }
    QWidget *moreButton() const { return _more; }
    PreviewView *preview() const { return _preview; }
    bool small() const;
    // True once the still is decoded, or there is none, or it failed.
    bool previewSettled() const { return !_decoding; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void arrange();
    static QCoro::Task<> decode(QPointer<WatchCover> cover, QByteArray bytes);

    PlimorContext &_context;
    Parts _parts;
    bool _strip;
    bool _decoding = false;
    std::optional<bool> _arrangedSmall;
    PreviewView *_preview = nullptr;
    QWidget *_column;
    QVBoxLayout *_columnLayout;
    QWidget *_nameRow;
    QHBoxLayout *_nameLayout;
    GlyphView *_screenIcon;
    ElidedLine *_name = nullptr;
    QWidget *_badge = nullptr;
    WatchButton *_watch;
    QWidget *_more = nullptr;
};

// The name of a stream's owner on a dark pill, with the stream's icon and,
// for a screen with room for it, the live badge.
class NamePill : public QWidget {
public:
    NamePill(PlimorContext &context, QString label, bool screen, bool strip, QWidget *parent = nullptr);

    // Lays the pill out for `available` pixels across; its width follows.
    void setAvailable(int available);
    bool small() const;
    bool showsIcon() const { return _available >= 80; }
    bool showsLive() const;
    const QString &label() const { return _label; }
    int naturalWidth() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QFont labelFont() const;
    QFont liveFont() const;

    PlimorContext &_context;
    QString _label;
    bool _screen;
    bool _strip;
    int _available = 1000;
};

class LiveBadge : public QWidget {
public:
    LiveBadge(PlimorContext &context, bool small, QWidget *parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QFont font() const;

    PlimorContext &_context;
    bool _small;
};

// A square icon button on the dark overlay surface.
class OverlayIconButton : public PControl {
    Q_OBJECT

public:
    OverlayIconButton(PlimorContext &context, PGlyph icon, QString tooltip, Action onPressed, int size,
                      QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    PGlyph _icon;
};

// Buttons side by side on one rounded overlay plate.
class OverlayPlate : public QWidget {
public:
    explicit OverlayPlate(QList<QWidget *> buttons, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};

// A small icon button whose icon and tip are read afresh at every paint
// (the sound toggle follows the volume). `onVideo` draws it in the light
// ink for the dark overlay, else in the theme's.
class SmallIconButton : public PControl {
    Q_OBJECT

public:
    SmallIconButton(PlimorContext &context, std::function<PGlyph()> icon, std::function<QString()> tooltipKey,
                    Action onPressed, bool desktop, bool onVideo = true, QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QString tooltipKey() const { return _tooltipKey(); }
    PGlyph icon() const { return _icon(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void followTip();

    std::function<PGlyph()> _icon;
    std::function<QString()> _tooltipKey;
    QString _tipShown;
    bool _desktop;
    bool _onVideo;
};

// A video with its overlays along the bottom edge: the name pill at the
// left and the buttons at the right, each shown from its own width up.
class VisibleCard : public QWidget {
public:
    VisibleCard(PlimorContext &context, QWidget *view, QWidget *parent = nullptr);

    QWidget *view() const { return _view; }
    NamePill *pill() const { return _pill; }
    void setPill(QWidget *pill);
    // Shown while the card is at least `fromWidth` wide.
    void addButton(QWidget *button, int fromWidth);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void arrange();

    QWidget *_view;
    NamePill *_pill = nullptr;
    QList<std::pair<QWidget *, int>> _buttons;
};

} // namespace stream_parts

} // namespace plimor
