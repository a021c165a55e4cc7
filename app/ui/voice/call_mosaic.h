#pragma once

#include "ui/kit/controls/p_control.h"

#include <QColor>
#include <QCoro/QCoroTask>
#include <QHash>
#include <QPointer>
#include <QSizeF>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QScrollArea;

namespace plimor {

class ClockTween;
class PlimorContext;

// Only a shared screen is told apart: it never shows the speaking ring.
enum class MosaicKind { person, camera, screen };

// Where a tile is drawn; the name is part of its card's key.
enum class MosaicSlot { grid, strip, main, fullscreen };
QString mosaicSlotName(MosaicSlot slot);

// One tile as the caller gives it on every update. Cards are kept by key
// ("mosaic-" slot "-" id): a card whose `contentKey` is unchanged keeps the
// view it holds (a renderer, a press under way), so that a speaking change
// costs a repaint and no widget.
struct MosaicTile {
    QString id;
    // The card's accessible name.
    QString label;
    MosaicKind kind = MosaicKind::person;
    bool speaking = false;
    bool canFullscreen = false;
    // The view for a slot; called when the card is made and again when the
    // content key changes.
    std::function<QWidget *(MosaicSlot slot)> builder;
    QString contentKey;
};

// Already translated.
struct MosaicLabels {
    QString backToGrid;
    QString openFullscreen;
    QString exitFullscreen;
    QString ended;
};

struct MosaicGrid {
    int columns = 1;
    double tileWidth = 0;
    bool operator==(const MosaicGrid &) const = default;
};

// The column count and tile width that make `count` 16:9 tiles as large as
// `size` allows (an infinite or NaN height leaves the height out), `gap`
// apart and at most `maxTileWidth` wide. Below `minTileWidth` the grid keeps
// a readable width and scrolls instead.
MosaicGrid mosaicGrid(int count, QSizeF size, bool compact, double minTileWidth, double gap = 8,
                      double maxTileWidth = 960);

// The platform's full-screen switch: awaited before the full-window page
// opens and again after it closes.
using SystemFullscreen = std::function<QCoro::Task<>(bool on)>;

namespace detail {
class MosaicCard;
class MosaicFullscreen;
} // namespace detail

// The tiles of a call in a grid of equal 16:9 tiles, or one tile large over
// a strip of the others; a tile that allows it opens in a full-window page
// on black. The mosaic draws no media: every tile builds its own content.
class CallMosaic : public QWidget {
    Q_OBJECT

public:
    struct Options {
        MosaicLabels labels;
        QColor speakingColor;
        bool compact = false;
        int spacing = 8;
        double maxTileWidth = 960;
        SystemFullscreen systemFullscreen;
        // What lies behind the cards (their corners are painted in it);
        // the theme's page background when invalid.
        QColor backdrop;
    };

    static constexpr int compactStrip = 72;
    static constexpr int stripHeight = 112;

    CallMosaic(PlimorContext &context, Options options, QWidget *parent = nullptr);
    ~CallMosaic() override;

    // In display order; cards are kept by key.
    void setTiles(QList<MosaicTile> tiles);
    const QList<MosaicTile> &tiles() const { return _tiles; }
    void setLabels(MosaicLabels labels);
    void setCompact(bool compact);
    bool compact() const { return _options.compact; }

    const std::optional<QString> &focusedId() const { return _focusedId; }
    const std::optional<QString> &fullscreenId() const { return _fullscreenId; }
    // Focuses the tile (its card large, the others in the strip), or with
    // none returns to the grid; the mosaic then takes the keyboard so that
    // Escape reaches it.
    void focus(std::optional<QString> id);
    // Opens the tile in the full-window page and completes once the page is
    // closed and cleaned up; completes at once when it may not open. Fails
    // when the page cannot be shown, after the clean-up.
    QCoro::Task<> fullscreen(QString id);
    // The page while open.
    QWidget *fullscreenPage() const;

    // The card shown for the tile in that slot, or null.
    detail::MosaicCard *card(MosaicSlot slot, const QString &id) const;
    // How many cards were ever made: a speaking change makes none.
    int cardsMade() const { return _cardsMade; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void arrange();
    void arrangeGrid();
    void arrangeFocus();
    detail::MosaicCard *cardFor(const MosaicTile &tile, MosaicSlot slot);
    void dropUnused(const QSet<QString> &used);
    void followInPage();
    QColor backdrop() const;
    QWidget *mainOverlay(const MosaicTile &tile);

    PlimorContext &_context;
    Options _options;
    QList<MosaicTile> _tiles;
    std::optional<QString> _focusedId;
    std::optional<QString> _fullscreenId;
    QPointer<detail::MosaicFullscreen> _page;
    QScrollArea *_gridScroll;
    QWidget *_gridBody;
    QWidget *_focusBody;
    QScrollArea *_stripScroll;
    QWidget *_stripBody;
    QHash<QString, detail::MosaicCard *> _cards;
    int _cardsMade = 0;
};

namespace detail {

// A button over a card or the page: white icon on a dark plate.
class OverlayButton : public PControl {
    Q_OBJECT

public:
    static constexpr int side = 48;

    OverlayButton(PlimorContext &context, char32_t icon, QString label, Action onPressed, QWidget *parent = nullptr);

    QSize sizeHint() const override { return {side, side}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    char32_t _icon;
};

// One shown tile: its content clipped to rounded corners, the speaking ring
// or the keyboard highlight drawn over it, and the buttons of the focused
// tile.
class MosaicCard : public QWidget {
    Q_OBJECT

public:
    MosaicCard(PlimorContext &context, MosaicSlot slot, QWidget *parent = nullptr);
    ~MosaicCard() override;

    static QString keyOf(MosaicSlot slot, const QString &id);

    // Keeps the content while the tile's content key holds; `blank` shows
    // black instead (the tile is open in the page).
    // `overlay` makes the buttons over the card; they are made again only
    // when `overlayKey` changes.
    void update(const MosaicTile &tile, bool blank, QColor speakingColor, std::function<void()> onTap,
                const QString &overlayKey, const std::function<QWidget *()> &overlay);

    MosaicSlot slot() const { return _slot; }
    const MosaicTile &tile() const { return _tile; }
    void setBackdrop(QColor backdrop);
    QWidget *content() const { return _content; }
    qreal borderRadius() const;
    bool speaking() const;
    bool focusHighlight() const { return _focusHighlight; }
    // The border as drawn now (it moves over 120 ms).
    qreal borderWidth() const { return _borderWidth; }
    QColor borderColor() const { return _borderColor; }
    QWidget *overlay() const { return _overlay; }
    void tap();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    friend class CardFrame;
    void arrange();
    void followBorder();

    PlimorContext &_context;
    MosaicSlot _slot;
    MosaicTile _tile;
    QString _builtFor;
    bool _blank = false;
    QColor _speakingColor;
    QColor _backdrop;
    std::function<void()> _onTap;
    bool _pressed = false;
    QWidget *_content = nullptr;
    QWidget *_overlay = nullptr;
    QString _overlayKey;
    QWidget *_frame;
    bool _focusHighlight = false;
    qreal _borderWidth = 0;
    QColor _borderColor;
    qreal _fromWidth = 0;
    QColor _fromColor;
    qreal _toWidth = 0;
    QColor _toColor;
    ClockTween *_tween = nullptr;
};

// The full-window page: one tile on black, following the mosaic's tiles;
// "ended" once the tile or the mosaic is gone.
class MosaicFullscreen : public QWidget {
    Q_OBJECT

public:
    MosaicFullscreen(PlimorContext &context, QString id, QList<MosaicTile> tiles, MosaicLabels labels, QWidget *window);

    void setTiles(QList<MosaicTile> tiles);
    bool ended() const { return !_content; }
    QWidget *content() const { return _content; }
    void close();

Q_SIGNALS:
    void closed();

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void arrange();

    PlimorContext &_context;
    QString _id;
    MosaicLabels _labels;
    QString _builtFor;
    QWidget *_content = nullptr;
    QWidget *_ended = nullptr;
    OverlayButton *_exit;
    bool _closed = false;
};

} // namespace detail

} // namespace plimor
