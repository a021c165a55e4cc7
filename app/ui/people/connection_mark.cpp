/*
 * Draws a provider's mark and words the activity of a linked account. The constructor settles the
 * letter and the tint once from the provider key, and paintEvent only combines them with the
 * current theme. connectionActivity is independent of the widget and reads the account's JSON.
 */
#include "ui/people/connection_mark.h"

#include "core/json/readers.h"
#include "core/rules/labels.h"
#include "ui/kit/theme/colour_rules.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/theme/plimor_surfaces.h"

#include <QPainter>
#include <QPainterPath>
#include <QTextBoundaryFinder>

using namespace Qt::StringLiterals;

namespace plimor {

// The tint is computed from the member, as the parameter has been moved from by then. This relies
// on _provider being declared before _tint.
ConnectionMark::ConnectionMark(PlimorContext &context, QString provider, qreal size, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _provider(std::move(provider)),
      _tint(tintOf(_provider))
{
    setObjectName(u"connection-mark"_s);
    const int side = qRound(size);
    setFixedSize(side, side);
    const QString name = connectionName(_provider).trimmed();
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, name);
    // A letter with its combining accents counts as one boundary step. An empty name yields no
    // positive position, so the mark stays without a letter.
    const qsizetype end = graphemes.toNextBoundary();
    _letter = end > 0 ? name.left(end).toUpper() : QString();
    setAccessibleName(connectionName(_provider));
    setAccessibleDescription(QString());
}

QColor ConnectionMark::tintOf(const QString &provider)
{
    // FNV-1a over the key's UTF-16 units: qHash is seeded per process.
    quint32 hash = 2166136261u;
    for (const QChar unit : provider) {
        hash ^= unit.unicode();
        hash *= 16777619u;
    }
    // The remainder is taken while the hash is unsigned, so the hue falls in 0 to 359. An empty
    // key keeps the starting value, which gives hue 61. Saturation and lightness are fixed, so
    // keys differ in hue alone.
    return QColor::fromHsl(int(hash % 360), 150, 110);
}

void ConnectionMark::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(_context.surfaces().highest);
    painter.drawRoundedRect(rect(), 6, 6);
    const QRectF inner = QRectF(rect()).adjusted(2, 2, -2, -2);
    painter.setBrush(_tint);
    painter.drawRoundedRect(inner, 5, 5);
    const QColor white(Qt::white);
    const QColor dark(0x1A, 0x1A, 0x1F);
    // The hue alone changes how bright a tint looks, so the letter takes whichever colour
    // contrasts more; a tie goes to white.
    painter.setPen(contrastRatio(white, _tint) >= contrastRatio(dark, _tint) ? white : dark);
    QFont font = _context.font(_context.theme().text.titleMedium);
    // Half the mark's height, but at least 8: a mark of 24 gets 12, a mark of 12 gets 8 instead of
    // 6.
    font.setPixelSize(qMax(8, int(height() * 0.5)));
    font.setWeight(QFont::DemiBold);
    painter.setFont(font);
    painter.drawText(rect(), Qt::AlignCenter, _letter);
}

QString connectionActivity(PlimorContext &context, const JsonMap &account)
{
    const JsonMap live = object(account.value(u"live"));
    if (live.value(u"is_live").isTrue())
        return context.t(u"connectionLive"_s) + u": "_s + string(live.value(u"title"));
    const QString playing = string(live.value(u"playing"));
    if (!playing.isEmpty())
        return context.t(u"playing"_s) + u' ' + playing;
    return QString();
}

} // namespace plimor
