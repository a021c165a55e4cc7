/*
 * Stacks rows in a rounded card under an optional heading, and lays out and paints the rows
 * themselves. MobileGroup hands the row widgets to the card's layout with a numbered divider
 * between neighbours; the card widget paints nothing of its own, so the group fills the rounded
 * shape behind it. In MobileGroupRow the presence of a tap callback decides focus, mouse input,
 * the default chevron and whether anything is painted. The row's left measures and the divider
 * indent depend on each other and have to change together.
 */
#include "ui/kit/phone/mobile_group.h"

#include "ui/kit/controls/control_paint.h"
#include "ui/kit/controls/p_adaptive_icon.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/kit/theme/plimor_context.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace plimor {

namespace {

// A one pixel line that starts at the rows' text column instead of the card's edge. The index in
// its object name is the key by which MobileGroup::divider finds it.
class GroupDivider : public QWidget {
public:
    GroupDivider(PlimorContext &context, int index) : _context(context)
    {
        setObjectName(QStringLiteral("mobile-group-divider-%1").arg(index));
        setFixedHeight(1);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        // A group 300 wide gets a line from 72 to 300, so 228 long; a group narrower than the
        // indent gets width 0 instead of a negative one.
        painter.fillRect(QRect(MobileGroup::dividerIndent, 0, std::max(0, width() - MobileGroup::dividerIndent), 1),
                         withOpacity(_context.surfaces().outlineVariant, 0.5));
    }

private:
    PlimorContext &_context;
};

// The chevron of a row that opens something, drawn as an icon of its own.
class Chevron : public QWidget {
public:
    explicit Chevron(PlimorContext &context) : _context(context)
    {
        setObjectName(QStringLiteral("mobile-group-row-chevron"));
        setFixedSize(22, 22);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        paintGlyph(painter, QRectF(rect()), PGlyph::fill(MobileGroupRow::chevronGlyph), 22,
                   _context.colors().onSurfaceVariant);
    }

private:
    PlimorContext &_context;
};

// Starts from the theme's bodyLarge, so whatever is not overridden here still comes from the
// theme.
PTextStyle groupTextStyle(const PlimorContext &context, qreal size, int weight)
{
    PTextStyle style = context.theme().text.bodyLarge;
    style.size = size;
    style.weight = weight;
    style.letterSpacing = 0;
    return style;
}

} // namespace

MobileGroup::MobileGroup(PlimorContext &context, QList<QWidget *> children, QString title, qreal radius,
                         QWidget *parent)
    : QWidget(parent),
      _context(context),
      _radius(radius)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    if (!title.isEmpty()) {
        QLabel *heading =
            plainLabel(context, title, groupTextStyle(context, 15, 500), context.colors().onSurfaceVariant);
        heading->setObjectName(QStringLiteral("mobile-group-title"));
        heading->setContentsMargins(16, 16, 16, 8);
        column->addWidget(heading);
    }
    _card = new QWidget;
    _card->setObjectName(QStringLiteral("mobile-group-card"));
    auto *rows = new QVBoxLayout(_card);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    for (qsizetype i = 0; i < children.size(); ++i) {
        // Dividers stand only before the second and later rows: three rows get dividers 1 and 2,
        // one row gets none.
        if (i > 0)
            rows->addWidget(new GroupDivider(context, int(i)));
        // The layout makes each row a child of the card, so the group owns the rows and deletes
        // them with itself.
        rows->addWidget(children[i]);
    }
    column->addWidget(_card);
}

// Searches by object name, so the pattern here must stay the same as in GroupDivider. Index 0
// finds nothing and gives null, as no divider precedes the first row.
QWidget *MobileGroup::divider(int index) const
{
    return _card->findChild<QWidget *>(QStringLiteral("mobile-group-divider-%1").arg(index));
}

void MobileGroup::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // The card's geometry is in the group's coordinates, so the fill leaves out the heading above
    // it. Child widgets paint after their parent, which puts the rows on top.
    path.addRoundedRect(QRectF(_card->geometry()), _radius, _radius);
    painter.fillPath(path, _context.surfaces().card);
}

MobileGroupRow::MobileGroupRow(PlimorContext &context, QString title, Options options, QWidget *parent)
    : QAbstractButton(parent),
      _context(context),
      _onTap(std::move(options.onTap)),
      _minHeight(options.subtitle.isEmpty() ? 56 : 64)
{
    setObjectName(QStringLiteral("mobile-group-row"));
    setMinimumHeight(_minHeight);
    setAccessibleName(title);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // The callback was moved out of the options in the initialiser list, so from here on only the
    // member may be tested or called.
    if (_onTap) {
        setFocusPolicy(Qt::StrongFocus);
        connect(this, &QAbstractButton::clicked, this, [this] { _onTap(); });
    } else {
        // A row without an action is only text: it takes no tap at all.
        setFocusPolicy(Qt::NoFocus);
        // Qt applies this attribute to child widgets too, so the views inside such a row get no
        // mouse events either.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 8, 16, 8);
    row->setSpacing(0);
    auto *slot = new QWidget;
    // The slot keeps its width even when it stays empty, so titles line up across rows. Margin 16,
    // slot 40 and gap 16 add up to 72, the value of dividerIndent.
    slot->setFixedWidth(40);
    auto *slotBox = new QHBoxLayout(slot);
    slotBox->setContentsMargins(0, 0, 0, 0);
    // A leading view wins over an icon when both are given.
    if (options.leading)
        slotBox->addWidget(options.leading, 0, Qt::AlignLeft | Qt::AlignVCenter);
    else if (options.icon)
        slotBox->addWidget(new PAdaptiveIcon(context, options.icon, 24, context.colors().onSurface), 0,
                           Qt::AlignLeft | Qt::AlignVCenter);
    row->addWidget(slot);
    row->addSpacing(16);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(0);
    texts->addStretch(1);
    QLabel *titleLabel =
        plainLabel(context, title, groupTextStyle(context, options.titleSize, 500), context.colors().onSurface);
    titleLabel->setObjectName(QStringLiteral("mobile-group-row-title"));
    texts->addWidget(titleLabel);
    if (!options.subtitle.isEmpty()) {
        QLabel *subtitle = plainLabel(context, options.subtitle, groupTextStyle(context, 13.5, 400),
                                      context.colors().onSurfaceVariant);
        subtitle->setObjectName(QStringLiteral("mobile-group-row-subtitle"));
        texts->addWidget(subtitle);
    }
    texts->addStretch(1);
    row->addLayout(texts, 1);

    // The caller's view comes first; without one, a tappable row gets the chevron and a plain row
    // nothing.
    _trailing = options.trailing ? options.trailing : (_onTap ? new Chevron(context) : nullptr);
    if (_trailing) {
        row->addSpacing(8);
        row->addWidget(_trailing, 0, Qt::AlignVCenter);
    }
}

// Lets the content raise the height but not lower it below the minimum: a title row whose layout
// asks for 40 gets 56, one that asks for 80 because of large text gets 80.
QSize MobileGroupRow::sizeHint() const
{
    const QSize hint = QAbstractButton::sizeHint().expandedTo(layout()->sizeHint());
    return {hint.width(), std::max(hint.height(), _minHeight)};
}

QSize MobileGroupRow::minimumSizeHint() const
{
    const QSize hint = layout()->minimumSize();
    return {hint.width(), std::max(hint.height(), _minHeight)};
}

void MobileGroupRow::paintEvent(QPaintEvent *)
{
    // A row without an action has no pressed, hovered or focused look, so the group's card simply
    // shows through.
    if (!_onTap)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (isDown() || underMouse())
        painter.fillRect(rect(), _context.surfaces().highest);
    paintFocusRing(painter, this, QRectF(rect()).adjusted(2, 2, -2, -2), 8, _context);
}

} // namespace plimor

#include "moc_mobile_group.cpp"
