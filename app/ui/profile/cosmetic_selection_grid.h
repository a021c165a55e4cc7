#pragma once

#include <QList>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

namespace plimor {

class PlimorContext;

// One tile of the grid: the id it reports, its texts, the view at its top,
// and whether it shows the lock.
struct CosmeticChoice {
    QString id;
    QString label;
    QString caption;
    std::function<QWidget *()> preview;
    bool locked = false;
};

// Selectable tiles whose column count follows the width and the text size.
// A press reports the id and the caller shows the new selection, in place:
// a new selection or enabled state repaints the tiles, more choices append
// theirs, and none of it makes a tile anew.
class CosmeticSelectionGrid : public QWidget {
    Q_OBJECT

public:
    static constexpr int gap = 8;
    static constexpr int maxColumns = 6;

    CosmeticSelectionGrid(PlimorContext &context, QList<CosmeticChoice> choices, std::optional<QString> selectedId,
                          std::function<void(const QString &)> onSelected, bool enabled, qreal tileWidth,
                          std::function<QWidget *()> lockIcon, QWidget *parent = nullptr);

    // floor((width + 8) / (tileWidth × scale + 8)), from 1 to 6.
    static int columnsFor(qreal width, qreal tileWidth, qreal textScale);
    // Each tile's width once `columns` share `width`.
    static qreal tileWidthAt(qreal width, int columns);

    void setSelectedId(std::optional<QString> selectedId);
    void setTilesEnabled(bool enabled);
    void appendChoices(const QList<CosmeticChoice> &choices);
    const std::optional<QString> &selectedId() const { return _selectedId; }
    bool tilesEnabled() const { return _enabled; }

    int columns() const { return _columns; }
    QList<QWidget *> tiles() const { return _tiles; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void place(int width);
    qreal textScale() const;

    void addTile(const CosmeticChoice &choice);

    PlimorContext &_context;
    qreal _tileWidth;
    std::optional<QString> _selectedId;
    std::function<void(const QString &)> _onSelected;
    bool _enabled;
    std::function<QWidget *()> _lockIcon;
    QList<QWidget *> _tiles;
    int _columns = 1;
};

} // namespace plimor
