/*
 * Builds the card of a service notice, whose text flows around a box holding a picture or a
 * symbol. noticeBodyLayout works out the geometry and splits the text for a given width without
 * touching a widget. NoticeBody calls it both to answer a parent layout's question about height
 * and to place its pieces, so the height it asks for matches what it fills. A change of appearance
 * sets the fonts first, then asks for a new height and places the pieces again.
 */
#include "ui/chat/chat_notice_card.h"

#include "ui/chat/notice_symbol.h"
#include "ui/chat/notice_text.h"
#include "ui/kit/controls/panel.h"
#include "ui/kit/theme/plimor_context.h"

#include <QBitmap>
#include <QPainter>
#include <QTextLayout>
#include <QVBoxLayout>

#include <cmath>

namespace plimor {

namespace {

constexpr int noticeCardPadding = 12;
constexpr int noticeBoxHeight = 112;
constexpr int noticeBoxWidest = 144;

// Rounds up, so a fractional line height does not cut the last line short. Empty text takes 0,
// which lets a caller add the result without a case of its own.
int noticeTextHeight(const QString &text, const QFont &font, int width)
{
    if (text.isEmpty())
        return 0;
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    return int(std::ceil(layoutNoticeLines(layout, width, noticeLineHeight)));
}

} // namespace

NoticeBodyLayout noticeBodyLayout(const QString &text, const QFont &font, Qt::LayoutDirection direction, int width)
{
    NoticeBodyLayout result;
    const int available = std::max(width, 0);
    if (available >= NoticeBodyLayout::wideFrom) {
        // From 440 up, a third of the width is at least 146, so the cap decides: at 600 the box is
        // 144 wide, the column is 600 - 144 - 12 = 444, and the text beside it starts at x 156.
        const int boxWidth = std::min(available / 3, noticeBoxWidest);
        result.box = QRect(0, 0, boxWidth, noticeBoxHeight);
        if (text.isEmpty()) {
            result.height = noticeBoxHeight;
            return result;
        }
        const int column = available - boxWidth - NoticeBodyLayout::gap;
        const int split = noticeTextSplit(text, font, direction, noticeLineHeight, noticeBoxHeight, column);
        QString first = text.left(split);
        // Done before measuring, so line breaks at the split add no empty lines to the height
        // beside the box.
        while (!first.isEmpty() && first.back().isSpace())
            first.chop(1);
        result.besideText = first;
        result.underText = split < text.size() ? text.mid(split) : QString();
        const int besideHeight = noticeTextHeight(result.besideText, font, column);
        result.beside = QRect(boxWidth + NoticeBodyLayout::gap, 0, column, besideHeight);
        // When the column ends lower than the box, the text under both has to start below the
        // column.
        const int row = std::max(noticeBoxHeight, besideHeight);
        const int underHeight = noticeTextHeight(result.underText, font, available);
        result.under = QRect(0, row, available, underHeight);
        result.height = row + underHeight;
        // Mirrors the two pieces. QRect counts its right edge as the last pixel inside, hence the
        // - 1: at 600 the box covers 456 to 599, the column 0 to 443, and the gap of 12 stays
        // between them.
        if (direction == Qt::RightToLeft) {
            result.box.moveRight(available - 1);
            result.beside.moveLeft(0);
        }
        return result;
    }
    // The box on top is never taller than it is wide: a body 80 wide gets a box of 80 by 80 and
    // its text starts at 92.
    const int boxHeight = std::min(noticeBoxHeight, available);
    result.box = QRect(0, 0, available, boxHeight);
    if (text.isEmpty()) {
        result.height = boxHeight;
        return result;
    }
    result.underText = text;
    const int textTop = boxHeight + NoticeBodyLayout::gap;
    const int textHeight = noticeTextHeight(text, font, available);
    result.under = QRect(0, textTop, available, textHeight);
    result.height = textTop + textHeight;
    return result;
}

NoticeBox::NoticeBox(QWidget *content, QWidget *parent) : QWidget(parent), _content(content)
{
    // setParent hides a widget, so the content must be shown again. From here on the box owns it.
    _content->setParent(this);
    _content->show();
}

void NoticeBox::resizeEvent(QResizeEvent *)
{
    _content->setGeometry(rect());
    // The mask clips the picture too, whatever it paints.
    QBitmap shape(size());
    // A new QBitmap starts with undefined pixels; color0 masks everything out before the rounded
    // shape is drawn in.
    shape.fill(Qt::color0);
    QPainter painter(&shape);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::color1);
    painter.drawRoundedRect(QRectF(rect()), radius, radius);
    painter.end();
    setMask(shape);
}

NoticeBody::NoticeBody(PlimorContext &context, QString text, QWidget *box, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _text(std::move(text)),
      _box(new NoticeBox(box, this)),
      _beside(new NoticeText(QFont(), QColor(), this)),
      _under(new NoticeText(QFont(), QColor(), this))
{
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // The pieces are where the text is drawn; the body says it whole.
    setAccessibleName(_text);
    _beside->setAccessibleName(QString());
    _under->setAccessibleName(QString());
    applyLook();
    // A new font can change the height while the size stays the same. No resize event would come
    // then, so the pieces are placed here as well.
    connect(&context, &PlimorContext::appearanceChanged, this, [this] {
        applyLook();
        updateGeometry();
        place();
    });
}

QFont NoticeBody::font() const
{
    return _context.font(_context.theme().text.bodyMedium);
}

void NoticeBody::applyLook()
{
    const QColor colour = _context.colors().onSurface;
    _beside->setLook(font(), colour);
    _under->setLook(font(), colour);
}

NoticeBodyLayout NoticeBody::layoutFor(int width) const
{
    return noticeBodyLayout(_text, font(), layoutDirection(), width);
}

int NoticeBody::heightForWidth(int width) const
{
    return layoutFor(width).height;
}

// The hint takes the narrowest width at which the text still runs beside the box.
QSize NoticeBody::sizeHint() const
{
    const int width = NoticeBodyLayout::wideFrom;
    return {width, heightForWidth(width)};
}

QSize NoticeBody::minimumSizeHint() const
{
    return {0, 0};
}

void NoticeBody::resizeEvent(QResizeEvent *)
{
    place();
}

void NoticeBody::place()
{
    const NoticeBodyLayout layout = layoutFor(width());
    _box->setGeometry(layout.box);
    _beside->setText(layout.besideText);
    _beside->setGeometry(layout.beside);
    _beside->setVisible(!layout.besideText.isEmpty());
    _under->setText(layout.underText);
    _under->setGeometry(layout.under);
    _under->setVisible(!layout.underText.isEmpty());
}

ChatNoticeCard::ChatNoticeCard(PlimorContext &context, QString text, QString kind, QWidget *picture,
                               QList<QWidget *> children, QWidget *parent)
    : QWidget(parent),
      _text(std::move(text)),
      _kind(std::move(kind))
{
    // The kind's symbol is made only when no picture was given; either one ends up as a child of
    // the body's NoticeBox.
    QWidget *symbol = picture ? picture : new NoticeSymbol(context, _kind);
    _body = new NoticeBody(context, _text, symbol);
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(_body);
    for (QWidget *child : children)
        column->addWidget(child);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(new Panel(context, content, noticeCardPadding));
}

} // namespace plimor

#include "moc_chat_notice_card.cpp"
