#pragma once

#include "services/game_library.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include <optional>

namespace plimor {

class ClampedText;
class ElidedLine;
class PlimorContext;

// A game's generated cover: a gradient and the initials in an accent taken
// from the name, the activity mark in the corner. Fills its box; at 32 wide
// or less it draws the compact form.
class GameCover : public QWidget {
    Q_OBJECT

public:
    GameCover(PlimorContext &context, QString name, QWidget *parent = nullptr);

    const QString &name() const { return _name; }
    bool compact() const { return width() <= 32; }

    // The painted cover at a size, for the live studio and the tiles alike.
    static void paint(QPainter &painter, const QRectF &box, const PlimorContext &context, const QString &name);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    PlimorContext &_context;
    QString _name;
};

// One registered game as a card of the grid or a row of the list, with its
// actions menu (the button, or a right click at the pointer).
class GameTile : public QWidget {
    Q_OBJECT

public:
    GameTile(PlimorContext &context, InstalledGame game, bool card, QWidget *parent = nullptr);

    const InstalledGame &game() const { return _game; }
    bool card() const { return _card; }
    bool hovered() const { return _hovered; }
    void setGame(const InstalledGame &game);
    // The entries the menu offers now ("share" only where sharing is allowed).
    QStringList menuEntries() const;
    void openMenu(std::optional<QPointF> pointer = std::nullopt);

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    QCoro::Task<> runMenu(QRectF anchor, bool atPointer);
    void setHovered(bool hovered);

    PlimorContext &_context;
    InstalledGame _game;
    bool _card;
    bool _hovered = false;
    qreal _hover = 0;
    QVariantAnimation _fade;
    QWidget *_actions = nullptr;
    ElidedLine *_rowName = nullptr;
    ClampedText *_cardName = nullptr;
};

// The grid of cards: columns by `registeredGameColumns`, 12 apart, each card
// a 3 : 4 cover over two lines of name and the caption.
class GameGrid : public QWidget {
    Q_OBJECT

public:
    GameGrid(PlimorContext &context, QWidget *parent = nullptr);

    void setTiles(QList<GameTile *> tiles);
    int columns() const;
    int cardHeight(int width) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void place();

    PlimorContext &_context;
    QList<QPointer<GameTile>> _tiles;
};

// The "activity" section: the games registered by hand, whether the game
// being played may be shared, and the way to add one.
class RegisteredGames : public QWidget {
    Q_OBJECT

public:
    static constexpr int maxWidth = 1100;

    explicit RegisteredGames(PlimorContext &context, QWidget *parent = nullptr);

    QString view() const;
    void setView(const QString &view);
    GameTile *tile(const QString &id) const { return _tiles.value(id); }

private:
    void refresh();
    void placeTiles();
    void placeViewButtons(bool cards);
    QCoro::Task<> addGame();

    PlimorContext &_context;
    // Unset until chosen here; the device's preference decides meanwhile.
    std::optional<QString> _view;
    QString _storedView;
    QWidget *_toggleHolder = nullptr;
    QWidget *_empty = nullptr;
    QWidget *_viewRow = nullptr;
    GameGrid *_grid = nullptr;
    QWidget *_list = nullptr;
    QHash<QString, GameTile *> _tiles;
    QString _shownKey;
};

} // namespace plimor
