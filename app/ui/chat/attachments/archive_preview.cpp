/*
 * Turns rows of strings into a scrolling column of label rows with thin dividers between them, or
 * into one centered message when there are no rows. The constructor builds the content once, and
 * each appearance change builds it anew from the rows kept in the object. For a spreadsheet, a
 * row's texts become cells of fixed width that CellRun wraps by itself, so a row's height depends
 * on its width. Otherwise a row shows its first text alone.
 */
#include "ui/chat/attachments/archive_preview.h"

#include "ui/kit/controls/plain_label.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/theme/plimor_theme.h"

#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace plimor {

namespace {

constexpr int archiveListPadding = 12;
constexpr int archiveRowInset = 8;
constexpr int archiveCellWidth = 92;
constexpr int archiveCellGap = 16;
constexpr int archiveRunGap = 4;

class RowDivider : public QWidget {
public:
    RowDivider(PlimorContext &context, QWidget *parent = nullptr) : QWidget(parent), _context(context)
    {
        setFixedHeight(1);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), _context.theme().dividerColor);
    }

private:
    PlimorContext &_context;
};

// A workbook row: its cells side by side in slots of one width, wrapping
// onto further runs, each cell at the top of its run as in a sheet.
class CellRun : public QWidget {
public:
    explicit CellRun(QList<QLabel *> cells) : _cells(std::move(cells))
    {
        // Reparenting makes the run the owner of the labels, so they are deleted with it.
        for (QLabel *cell : std::as_const(_cells))
            cell->setParent(this);
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return arrange(width, false); }
    QSize sizeHint() const override
    {
        // The hint is the width at which nothing wraps: 3 cells give 3 * 108 - 16 = 308. Without
        // cells it is 0, as the formula alone would give -16.
        const int width =
            _cells.isEmpty() ? 0 : int(_cells.size()) * (archiveCellWidth + archiveCellGap) - archiveCellGap;
        return QSize(width, arrange(width, false));
    }
    // One cell is the narrowest a row may get, which leaves the layout free to shrink the row and
    // make it wrap.
    QSize minimumSizeHint() const override { return QSize(archiveCellWidth, 0); }

protected:
    void resizeEvent(QResizeEvent *) override { arrange(width(), true); }

private:
    // Measuring and placing share this one pass, so the height promised to the layout is the
    // height the cells then take. With `apply` false no cell is moved.
    int arrange(int width, bool apply) const
    {
        // The last cell of a run has no gap after it, so one gap is added before dividing: a width
        // of 308 gives 324 / 108 = 3 cells, 307 gives 2. The floor of 1 matters at narrow widths,
        // where a step of 0 would keep the loop from ending.
        const int perRun = std::max(1, (width + archiveCellGap) / (archiveCellWidth + archiveCellGap));
        int y = 0;
        for (qsizetype first = 0; first < _cells.size(); first += perRun) {
            int runHeight = 0;
            const qsizetype end = std::min(_cells.size(), first + perRun);
            for (qsizetype i = first; i < end; ++i) {
                const int height = _cells.at(i)->heightForWidth(archiveCellWidth);
                runHeight = std::max(runHeight, height);
                if (apply)
                    _cells.at(i)->setGeometry(int(i - first) * (archiveCellWidth + archiveCellGap), y, archiveCellWidth,
                                              height);
            }
            // The gap goes between runs and not after the last: runs 20 and 30 high make 20 + 4 +
            // 30 = 54.
            y += runHeight + (end < _cells.size() ? archiveRunGap : 0);
        }
        return y;
    }

    QList<QLabel *> _cells;
};

// Cells hold whatever the file holds, so they are plain text that the reader
// can select and copy.
QWidget *spreadsheetRow(PlimorContext &context, const QStringList &texts)
{
    const PlimorTheme &theme = context.theme();
    QList<QLabel *> cells;
    for (const QString &text : texts) {
        QLabel *cell = plainLabel(context, text, theme.text.bodySmall, theme.colors.onSurface);
        cell->setFixedWidth(archiveCellWidth);
        cell->setTextInteractionFlags(Qt::TextSelectableByMouse);
        cell->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        cells.append(cell);
    }
    auto *row = new QWidget;
    auto *column = new QVBoxLayout(row);
    column->setContentsMargins(archiveRowInset, archiveRowInset, archiveRowInset, archiveRowInset);
    column->addWidget(new CellRun(std::move(cells)));
    return row;
}

QWidget *archiveRow(PlimorContext &context, const QStringList &texts)
{
    auto *row = new QWidget;
    auto *column = new QVBoxLayout(row);
    column->setContentsMargins(archiveRowInset, archiveRowInset, archiveRowInset, archiveRowInset);
    const PlimorTheme &theme = context.theme();
    // An entry with no texts still gets a row, with an empty label.
    column->addWidget(plainLabel(context, texts.isEmpty() ? QString() : texts.first(), theme.text.bodyMedium,
                                 theme.colors.onSurface));
    return row;
}

} // namespace

ArchivePreview::ArchivePreview(PlimorContext &context, ChatArchiveRows rows, bool spreadsheet, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _rows(std::move(rows)),
      _spreadsheet(spreadsheet)
{
    // The layout has to be there before the first rebuild, which adds its content to it.
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    rebuild();
    connect(&_context, &PlimorContext::appearanceChanged, this, &ArchivePreview::rebuild);
}

ArchivePreview::~ArchivePreview() = default;

void ArchivePreview::rebuild()
{
    // On the first call this is null and nothing happens. Later it takes the old content out of
    // the layout as well, so old and new are never shown together.
    delete _content;
    const PlimorTheme &theme = _context.theme();
    if (_rows.isEmpty()) {
        QLabel *empty = plainLabel(_context, _context.t(QStringLiteral("chatPreviewEmpty")), theme.text.bodyMedium,
                                   theme.colors.onSurfaceVariant);
        empty->setAlignment(Qt::AlignCenter);
        _content = empty;
    } else {
        auto *list = new QWidget;
        auto *column = new QVBoxLayout(list);
        column->setContentsMargins(archiveListPadding, archiveListPadding, archiveListPadding, archiveListPadding);
        column->setSpacing(0);
        for (qsizetype i = 0; i < _rows.size(); ++i) {
            // Dividers stand only between rows: 3 rows get 2.
            if (i > 0)
                column->addWidget(new RowDivider(_context));
            column->addWidget(_spreadsheet ? spreadsheetRow(_context, _rows.at(i)) : archiveRow(_context, _rows.at(i)));
        }
        // The stretch takes the spare height, so a short list stays at the top.
        column->addStretch(1);
        auto *scroll = new QScrollArea;
        scroll->setFrameShape(QFrame::NoFrame);
        // The list follows the width of the viewport, and that is what makes cells wrap instead of
        // running out sideways.
        scroll->setWidgetResizable(true);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->viewport()->setAutoFillBackground(false);
        list->setAutoFillBackground(false);
        scroll->setWidget(list);
        _content = scroll;
    }
    layout()->addWidget(_content);
}

} // namespace plimor
