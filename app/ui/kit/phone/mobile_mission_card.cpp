/*
 * Lays out a mission as a card with its symbol, title, a description of at most two lines and a
 * state tag, and offers acceptance while the mission is open. The completed flag is fixed at
 * construction and chooses the tint, the tag's text and glyph, the input handling and whether an
 * accept button exists. An open card and its button each hold the accept callback, so either can
 * run it. The description's height depends on its width, and it is measured and painted from the
 * same line breaking.
 */
#include "ui/kit/phone/mobile_mission_card.h"

#include "ui/kit/controls/control_paint.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/kit/phone/mobile_cards.h"
#include "ui/kit/phone/mobile_controls.h"
#include "ui/kit/phone/mobile_marks.h"
#include "ui/kit/theme/plimor_context.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QVBoxLayout>

namespace plimor {

namespace {

constexpr char32_t doneGlyph = 59658;
constexpr char32_t rewardGlyph = 59752;
constexpr char32_t acceptGlyph = 59662;

// The mission's symbol over the darkened card art.
class MissionArt : public QWidget {
public:
    MissionArt(PlimorContext &context, PGlyph icon, QColor colour) : _icon(std::move(icon)), _colour(colour)
    {
        // Fixing the size also resizes the widget at once, so rect() is already 48 by 48 when the
        // children below take it as their geometry.
        setFixedSize(48, 48);
        auto *art = mobileCardArt(
            context, 10,
            [](QPainter &painter, const QRectF &box) { painter.fillRect(box, QColor::fromRgba(0xC0000000)); }, this);
        art->setGeometry(rect());
        // Created after the art, so it is stacked above it. A plain widget is enough because
        // eventFilter does its painting.
        auto *symbol = new QWidget(this);
        symbol->setAttribute(Qt::WA_TransparentForMouseEvents);
        symbol->setGeometry(rect());
        symbol->installEventFilter(this);
        _symbol = symbol;
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Painting on another widget works here because the filter runs while that widget's own
        // paint event is being delivered. Returning true ends the event there; everything else
        // goes on as usual.
        if (watched == _symbol && event->type() == QEvent::Paint) {
            QPainter painter(_symbol);
            painter.setRenderHint(QPainter::Antialiasing);
            paintGlyph(painter, QRectF(_symbol->rect()), _icon, 24, _colour);
            return true;
        }
        return QWidget::eventFilter(watched, event);
    }

private:
    PGlyph _icon;
    QColor _colour;
    QWidget *_symbol = nullptr;
};

// Size, weight and spacing are set here, and the rest comes from the theme's bodyLarge.
PTextStyle missionTextStyle(const PlimorContext &context, qreal size, int weight)
{
    PTextStyle style = context.theme().text.bodyLarge;
    style.size = size;
    style.weight = weight;
    style.letterSpacing = 0;
    return style;
}

// At most two lines of plain text; the second ends in an ellipsis when text
// is left over.
class TwoLineText : public QWidget {
public:
    TwoLineText(QString text, QFont font, QColor colour) : _text(std::move(text)), _colour(colour)
    {
        setFont(font);
        setAccessibleName(_text);
        // Ignored makes the layout disregard the width hint, so a long description neither widens
        // the card nor keeps it from shrinking. The height then follows from the width it is
        // given.
        QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    // Breaks the text for a width and returns at most two strings. Both heightForWidth and
    // paintEvent rely on it, so the reserved height matches what is drawn.
    QStringList lines(int width) const
    {
        const QFontMetricsF metrics(font());
        QTextLayout layout(_text, font());
        layout.beginLayout();
        QStringList result;
        while (result.size() < 2) {
            QTextLine line = layout.createLine();
            if (!line.isValid())
                break;
            // The line has no length until its width is set, so this must come before textLength()
            // is read. The lower bound of 1 keeps the layout's width positive.
            line.setLineWidth(std::max(1, width));
            if (result.size() == 1) {
                // Takes all the text from the second line's start, not just what fits on that
                // line, so that elidedText can see whether something is left over. simplified()
                // turns line breaks and runs of spaces into single spaces, which keeps it one
                // line.
                result << metrics.elidedText(_text.mid(line.textStart()).simplified(), Qt::ElideRight, width);
                break;
            }
            result << _text.mid(line.textStart(), line.textLength()).trimmed();
        }
        layout.endLayout();
        return result;
    }

    // The 200 is only a nominal width for deriving a height; the real width comes from the layout.
    QSize sizeHint() const override { return {200, heightForWidth(200)}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override
    {
        // Rounds up so that the last line is not cut: two lines of 14.6 need 29.2 and get 30.
        return int(std::ceil(lines(width).size() * QFontMetricsF(font()).height()));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setPen(_colour);
        const qreal lineHeight = QFontMetricsF(font()).height();
        const QStringList shown = lines(width());
        for (int i = 0; i < shown.size(); ++i)
            painter.drawText(QRectF(0, i * lineHeight, width(), lineHeight), Qt::AlignLeft | Qt::AlignVCenter,
                             shown[i]);
    }

private:
    QString _text;
    QColor _colour;
};

} // namespace

MobileMissionCard::MobileMissionCard(PlimorContext &context, QString title, QString description, bool completed,
                                     PGlyph icon, std::function<void()> onAccept, QWidget *parent)
    : QAbstractButton(parent),
      _context(context),
      _completed(completed)
{
    setObjectName(QStringLiteral("mobile-mission-card"));
    setAccessibleName(title);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    if (completed) {
        // A completed mission is only shown: the card takes no tap.
        setFocusPolicy(Qt::NoFocus);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    } else {
        setFocusPolicy(Qt::StrongFocus);
        // Captures a copy of the callback, because the original is moved into the accept button
        // further down. An empty callback makes the click do nothing.
        connect(this, &QAbstractButton::clicked, this, [onAccept] {
            if (onAccept)
                onAccept();
        });
    }

    // One tint colours both the symbol and the tag, so the two show the same state.
    const QColor tint = completed ? completedTint : openTint;
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(0);
    row->addWidget(new MissionArt(context, std::move(icon), tint), 0, Qt::AlignTop);
    row->addSpacing(12);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(0);
    QLabel *heading = plainLabel(context, title, missionTextStyle(context, 14, 700), context.colors().onSurface);
    heading->setObjectName(QStringLiteral("mobile-mission-title"));
    texts->addWidget(heading);
    texts->addSpacing(4);
    auto *text = new TwoLineText(description, context.font(missionTextStyle(context, 12, 400)),
                                 context.colors().onSurfaceVariant);
    text->setObjectName(QStringLiteral("mobile-mission-description"));
    texts->addWidget(text);
    texts->addSpacing(6);
    _tag = new MobileColorTag(
        context, context.t(completed ? QStringLiteral("missionDone") : QStringLiteral("missionProgressReward")), tint,
        PGlyph::fill(completed ? doneGlyph : rewardGlyph), false);
    texts->addWidget(_tag, 0, Qt::AlignLeft);
    row->addLayout(texts, 1);

    // On a completed card the member keeps its null default, so callers of acceptButton() have to
    // check it.
    if (!completed) {
        row->addSpacing(4);
        // The callback's last use, so it can be moved; the click handler above must have taken its
        // copy by now.
        _accept = new MobileCompactButton(context, PGlyph::fill(acceptGlyph),
                                          context.t(QStringLiteral("acceptMission")), std::move(onAccept), 40, false);
        row->addWidget(_accept, 0, Qt::AlignVCenter);
    }
}

void MobileMissionCard::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    const QRectF body(rect());
    path.addRoundedRect(body, 14, 14);
    painter.fillPath(path, _context.surfaces().card);
    // The pressed layer goes over the card fill along the same rounded path, so it stays inside
    // the corners. Child widgets paint later and are not tinted by it.
    if (!_completed && isDown())
        painter.fillPath(path, stateLayer(_context.colors().onSurface, false, true));
    paintFocusRing(painter, this, body, 14, _context);
}

} // namespace plimor

#include "moc_mobile_mission_card.cpp"
