/*
 * Lays out selectable tiles in equal columns, without a Qt layout for the grid itself. Tiles come
 * from addTile(), and place() positions them on each resize and after choices are appended.
 * columnsFor() and tileWidthAt() turn a width into columns, and heightForWidth() repeats the row
 * arithmetic of place(), so the two have to change together. A press only reports an id to the
 * host; the highlight moves when setSelectedId() is called.
 */
#include "ui/profile/cosmetic_selection_grid.h"

#include "ui/kit/controls/p_control.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/theme/text_scale.h"

#include <QAccessible>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

constexpr int tilePreviewHeight = 80;
constexpr qreal tileRadius = 8;

// An outlined tile, filled when it is the selected one.
class CosmeticTile : public PControl {
public:
    CosmeticTile(PlimorContext &context, const CosmeticChoice &choice, bool selected, Action onPressed,
                 const std::function<QWidget *()> &lockIcon)
        : PControl(context, std::move(onPressed), nullptr),
          _selected(selected),
          _id(choice.id)
    {
        setObjectName(u"decor-choice-"_s + choice.id);
        setCheckable(true);
        setChecked(selected);
        setAccessibleName(choice.label);
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(8, 8, 8, 8);
        column->setSpacing(0);
        // The box keeps its fixed height even when there is no preview function or it returns
        // null, so the labels of neighbouring tiles still line up.
        auto *box = new QWidget;
        box->setFixedHeight(tilePreviewHeight);
        auto *boxLines = new QVBoxLayout(box);
        boxLines->setContentsMargins(0, 0, 0, 0);
        if (QWidget *preview = choice.preview ? choice.preview() : nullptr)
            boxLines->addWidget(preview, 0, Qt::AlignCenter);
        // Lets presses on the preview, including its child widgets, reach the tile. The label,
        // lock and caption below get the same attribute for that reason.
        box->setAttribute(Qt::WA_TransparentForMouseEvents);
        column->addWidget(box);
        column->addSpacing(8);
        QLabel *label = plainLabel(context, choice.label, context.theme().text.labelLarge, context.colors().onSurface);
        label->setAlignment(Qt::AlignHCenter);
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        column->addWidget(label);
        if (choice.locked || !choice.caption.isEmpty()) {
            column->addSpacing(4);
            if (choice.locked && lockIcon)
                if (QWidget *lock = lockIcon()) {
                    // The lock carries no name of its own; the tile already has the choice's label
                    // as its accessible name.
                    lock->setAccessibleName(QString());
                    lock->setAttribute(Qt::WA_TransparentForMouseEvents);
                    column->addWidget(lock, 0, Qt::AlignHCenter);
                }
            // A locked choice without a caption still gets this label, with empty text.
            QLabel *caption =
                plainLabel(context, choice.caption, context.theme().text.bodySmall, context.colors().onSurfaceVariant);
            caption->setObjectName(u"decor-choice-caption"_s);
            caption->setAlignment(Qt::AlignHCenter);
            caption->setAttribute(Qt::WA_TransparentForMouseEvents);
            column->addWidget(caption);
        }
    }

    bool selected() const { return _selected; }
    const QString &id() const { return _id; }
    void setSelected(bool selected)
    {
        if (selected == _selected)
            return;
        _selected = selected;
        setChecked(selected);
        update();
    }
    // Both sizes come from the tile's own column layout. The grid reads this hint to find the
    // tallest tile of a row.
    QSize sizeHint() const override { return layout()->sizeHint(); }
    QSize minimumSizeHint() const override { return layout()->minimumSize(); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const ColorScheme &colours = context().colors();
        QPainterPath path;
        // The half pixel inset centres the 1 pixel outline on whole pixels, which keeps its
        // straight edges sharp and inside the widget.
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), tileRadius, tileRadius);
        // A colour scheme may leave primaryContainer unset; the fill then falls back to primary.
        if (_selected)
            painter.fillPath(path, colours.primaryContainer.isValid() ? colours.primaryContainer : colours.primary);
        painter.setPen(QPen(_selected ? colours.primary : colours.outlineVariant, 1));
        painter.drawPath(path);
    }

private:
    bool _selected;
    QString _id;
};

} // namespace

CosmeticSelectionGrid::CosmeticSelectionGrid(PlimorContext &context, QList<CosmeticChoice> choices,
                                             std::optional<QString> selectedId,
                                             std::function<void(const QString &)> onSelected, bool enabled,
                                             qreal tileWidth, std::function<QWidget *()> lockIcon, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _tileWidth(tileWidth),
      _selectedId(std::move(selectedId)),
      _onSelected(std::move(onSelected)),
      _enabled(enabled),
      _lockIcon(std::move(lockIcon))
{
    setObjectName(u"CosmeticSelectionGrid"_s);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Tiles are created here but not positioned; that happens in the first resize event, when the
    // width is known.
    for (const CosmeticChoice &choice : choices)
        addTile(choice);
}

void CosmeticSelectionGrid::addTile(const CosmeticChoice &choice)
{
    const QString id = choice.id;
    // The press asks the grid as it stands then, so a later enabled state
    // needs no new tile.
    QPointer<CosmeticSelectionGrid> self(this);
    PControl::Action press = [self, id] {
        if (self && self->_enabled && self->_onSelected)
            self->_onSelected(id);
    };
    // Without a selected id no tile starts selected. A stored id that matches no tile yet is kept,
    // so a tile appended later with that id starts out selected.
    auto *tile = new CosmeticTile(_context, choice, _selectedId && *_selectedId == id, std::move(press), _lockIcon);
    tile->setParent(this);
    tile->setEnabled(_enabled);
    _tiles << tile;
}

void CosmeticSelectionGrid::setSelectedId(std::optional<QString> selectedId)
{
    _selectedId = std::move(selectedId);
    for (QWidget *tile : _tiles) {
        // The cast holds because addTile() puts nothing but CosmeticTile objects in the list.
        auto *cosmetic = static_cast<CosmeticTile *>(tile);
        cosmetic->setSelected(_selectedId && *_selectedId == cosmetic->id());
    }
}

void CosmeticSelectionGrid::setTilesEnabled(bool enabled)
{
    // Kept as well as applied: the press callback checks it, and tiles appended later start with
    // it.
    _enabled = enabled;
    for (QWidget *tile : _tiles)
        tile->setEnabled(enabled);
}

void CosmeticSelectionGrid::appendChoices(const QList<CosmeticChoice> &choices)
{
    for (const CosmeticChoice &choice : choices) {
        addTile(choice);
        // Qt leaves a child added to an already visible parent hidden until it is shown
        // explicitly.
        _tiles.last()->show();
    }
    // Appending does not change the width, so no resize event can be relied on to place the new
    // tiles.
    place(width());
    updateGeometry();
}

int CosmeticSelectionGrid::columnsFor(qreal width, qreal tileWidth, qreal textScale)
{
    // n columns need n tiles and n - 1 gaps, so adding one gap to the width lets each tile count
    // with its gap. If the gap were 8, a width of 400 with 120 wide tiles at scale 1 would give
    // 408 / 128 = 3.19, so 3 columns before the clamp.
    const int columns = int(std::floor((width + gap) / (tileWidth * textScale + gap)));
    // At least one column remains when the grid is narrower than a tile; this also keeps
    // tileWidthAt() from dividing by zero.
    return std::clamp(columns, 1, maxColumns);
}

qreal CosmeticSelectionGrid::tileWidthAt(qreal width, int columns)
{
    // Shares out what the gaps leave, so the tiles fill the row. In the example of a gap of 8, 400
    // in 3 columns gives (400 - 16) / 3 = 128.
    return (width - (columns - 1) * gap) / columns;
}

qreal CosmeticSelectionGrid::textScale() const
{
    return PDesktopMetrics::scale(_context);
}

int CosmeticSelectionGrid::heightForWidth(int width) const
{
    const int columns = columnsFor(width, _tileWidth, textScale());
    int height = 0;
    for (int start = 0; start < _tiles.size(); start += columns) {
        int rowHeight = 0;
        for (int index = start; index < std::min<int>(start + columns, _tiles.size()); ++index)
            rowHeight = std::max(rowHeight, _tiles[index]->sizeHint().height());
        // The gap is counted from the second row on, so there is none below the last row and an
        // empty grid has height 0.
        height += rowHeight + (start > 0 ? gap : 0);
    }
    return height;
}

QSize CosmeticSelectionGrid::sizeHint() const
{
    // The preferred width is one scaled tile, so the height that goes with it is that of all tiles
    // stacked in a single column.
    const int width = int(std::lround(_tileWidth * textScale()));
    return QSize(width, heightForWidth(width));
}

void CosmeticSelectionGrid::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    place(width());
}

void CosmeticSelectionGrid::place(int width)
{
    _columns = columnsFor(width, _tileWidth, textScale());
    const qreal tile = tileWidthAt(width, _columns);
    int top = 0;
    for (int start = 0; start < _tiles.size(); start += _columns) {
        int rowHeight = 0;
        const int end = std::min<int>(start + _columns, _tiles.size());
        for (int index = start; index < end; ++index)
            rowHeight = std::max(rowHeight, _tiles[index]->sizeHint().height());
        for (int index = start; index < end; ++index) {
            const int column = index - start;
            // Both edges are rounded from the exact position instead of adding up rounded widths,
            // so errors do not pile up. With a gap of 8, a width of 401 in 3 columns gives tiles
            // of 128.33, placed at 0 to 128, 136 to 265 and 273 to 401.
            const int left = int(std::lround(column * (tile + gap)));
            const int right = int(std::lround(column * (tile + gap) + tile));
            _tiles[index]->setGeometry(left, top, right - left, rowHeight);
        }
        top += rowHeight + gap;
    }
    // A layout short of room must not squeeze the rows into each other: the
    // grid asks for the height its rows take at this width.
    const int needed = heightForWidth(width);
    // Raising the minimum above the current height makes Qt resize the grid, which can run place()
    // again from inside this call. The needed height depends on the width and not on the height,
    // so that second pass finds the same value and settles.
    if (minimumHeight() != needed)
        setMinimumHeight(needed);
    if (needed != height())
        updateGeometry();
}

} // namespace plimor

#include "moc_cosmetic_selection_grid.cpp"
