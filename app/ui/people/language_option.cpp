/*
 * Paints a language as a flag or globe followed by its name, both as a widget and as a row of an
 * item view. The two forms share paintLanguageLead, which goes from language code to country to
 * picture and falls back to the globe when either step yields nothing. The widget leaves the name
 * to a child label, while the delegate draws it itself, taking the name from the display role and
 * the code from the user role. Pictures are kept in one cache for both.
 */
#include "ui/people/language_option.h"

#include "ui/kit/controls/glyph.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/kit/theme/plimor_context.h"

#include <QApplication>
#include <QFile>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

constexpr char32_t globeGlyph = 59679;
constexpr qreal flagCorner = 2;
constexpr int rowPadding = 8;
constexpr int sidePadding = 12;

} // namespace

std::optional<QString> flagCountryOf(const QString &languageCode)
{
    static const QHash<QString, QString> flags{{u"en"_s, u"us"_s}, {u"pt"_s, u"br"_s},      {u"ja"_s, u"jp"_s},
                                               {u"es"_s, u"es"_s}, {u"zh-Hans"_s, u"cn"_s}, {u"vi"_s, u"vn"_s},
                                               {u"tl"_s, u"ph"_s}, {u"ko"_s, u"kr"_s}};
    // The code must match exactly: "zh-Hans" finds a flag, while "zh" or "en-GB" finds none and
    // ends up with the globe.
    const auto found = flags.constFind(languageCode);
    if (found == flags.constEnd())
        return std::nullopt;
    return *found;
}

QPixmap flagPicture(const QString &country, QSize size, qreal devicePixelRatio)
{
    // Only letters reach the resource path: a code is never a path.
    if (country.isEmpty() || !std::all_of(country.begin(), country.end(), [](QChar c) { return c.isLower(); }))
        return {};
    const QString path = u":/flags/"_s + country + u".svg"_s;
    // A missing file and an unreadable one both give a null pixmap, which the caller takes as the
    // sign to draw the globe.
    if (!QFile::exists(path))
        return {};
    QSvgRenderer renderer(path);
    if (!renderer.isValid())
        return {};
    // The pixmap is allocated in device pixels, while the ratio set on the next line lets the
    // painter go on in logical units. A size of 20 by 14 at ratio 2 holds 40 by 28 pixels.
    QPixmap pixmap(size * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    // A new pixmap's content is undefined, and the corners left out by the clip below would show
    // it.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath corners;
    corners.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(size)), flagCorner, flagCorner);
    painter.setClipPath(corners);
    renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(size)));
    return pixmap;
}

void paintLanguageLead(QPainter &painter, const QRectF &box, const PlimorContext &context, const QString &languageCode)
{
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    // Pictures are drawn once per country and size: a list repaints its rows
    // on every hover.
    static QHash<QString, QPixmap> drawn;
    if (const std::optional<QString> country = flagCountryOf(languageCode)) {
        // The ratio is part of the key, so screens of different density get their own picture:
        // "us@1" and "us@2" are separate entries.
        const QString key = *country + u'@' + QString::number(ratio);
        auto found = drawn.constFind(key);
        // A null picture is stored as well, so a country without a usable file is not looked up
        // again on each repaint.
        if (found == drawn.constEnd())
            found = drawn.insert(key, flagPicture(*country, LanguageOption::flagSize, ratio));
        if (!found->isNull()) {
            const QRectF flag(box.left(), box.center().y() - LanguageOption::flagSize.height() / 2.0,
                              LanguageOption::flagSize.width(), LanguageOption::flagSize.height());
            painter.drawPixmap(flag.topLeft(), *found);
            return;
        }
    }
    // The globe is a square as wide as the flag, so names line up whichever of the two stands
    // before them.
    const qreal side = LanguageOption::flagSize.width();
    const QRectF globe(box.left(), box.center().y() - side / 2, side, side);
    paintGlyph(painter, globe, PGlyph::line(globeGlyph), side, context.theme().colors.onSurfaceVariant);
}

LanguageOption::LanguageOption(PlimorContext &context, QString code, const QString &name, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _code(std::move(code))
{
    const PlimorTheme &theme = context.theme();
    _name = plainLabel(context, name, theme.text.bodyMedium, theme.colors.onSurface);
    _name->setWordWrap(true);
    auto *row = new QHBoxLayout(this);
    // The left margin keeps the label clear of the strip in which paintEvent draws the flag or
    // globe.
    row->setContentsMargins(flagSize.width() + gap, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(_name, 1);
    setAccessibleName(name);
    // The flag's width serves as a height here, because the globe is a square of that side and has
    // to fit a single-line row.
    setMinimumHeight(flagSize.width());
}

void LanguageOption::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    paintLanguageLead(painter, QRectF(0, 0, flagSize.width(), height()), _context, _code);
}

LanguageOptionDelegate::LanguageOptionDelegate(PlimorContext &context, QObject *parent)
    : QStyledItemDelegate(parent),
      _context(context)
{}

void LanguageOptionDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                   const QModelIndex &index) const
{
    // The option is const, so a copy is filled from the model. The name has to be taken from it
    // before its text is cleared for the style's drawing.
    QStyleOptionViewItem plain = option;
    initStyleOption(&plain, index);
    const QString name = plain.text;
    // The style draws the row's background and selection; the text is ours.
    plain.text.clear();
    plain.icon = {};
    QStyle *style = option.widget ? option.widget->style() : QApplication::style();
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &plain, painter, option.widget);
    // The view uses the same painter for its other rows, so the hint, font and pen set here must
    // be undone at the end.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QRectF row = QRectF(option.rect).adjusted(sidePadding, rowPadding, -sidePadding, -rowPadding);
    paintLanguageLead(*painter, QRectF(row.left(), row.top(), LanguageOption::flagSize.width(), row.height()), _context,
                      index.data(Qt::UserRole).toString());
    const QRectF text = row.adjusted(LanguageOption::flagSize.width() + LanguageOption::gap, 0, 0, 0);
    painter->setFont(option.font);
    painter->setPen(
        option.palette.color(option.state & QStyle::State_Selected ? QPalette::HighlightedText : QPalette::Text));
    painter->drawText(text, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextWordWrap, name);
    painter->restore();
}

// Mirrors the insets of paint: padding on both sides, the flag's width and the gap come off before
// the text is wrapped. If the two drift apart, names wrap differently from what was measured.
QSize LanguageOptionDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const QFontMetrics metrics(option.font);
    // Gives the text something to wrap in when the option carries no useful width yet.
    const int width = std::max(option.rect.width(), 160);
    const int textWidth = width - 2 * sidePadding - LanguageOption::flagSize.width() - LanguageOption::gap;
    // The rectangle is far taller than a name needs, so the width alone decides the wrapping; at
    // least 40 is kept for the text.
    const QRect text = metrics.boundingRect(QRect(0, 0, std::max(textWidth, 40), 100000), Qt::TextWordWrap,
                                            index.data(Qt::DisplayRole).toString());
    // The taller of text and globe counts, plus 8 above and below: a wrapped name 60 high, if that
    // exceeds the globe, makes a row of 76.
    return {width, std::max(text.height(), LanguageOption::flagSize.width()) + 2 * rowPadding};
}

} // namespace plimor

#include "moc_language_option.cpp"
