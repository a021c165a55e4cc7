/*
 * Shows one glyph with a tip, or takes no room at all. Which of the two is settled once, in the
 * constructor, from the user given there; later appearance changes only renew the label, size and
 * colour.
 */
#include "ui/kit/controls/verified_adult_badge.h"

#include "ui/kit/controls/glyph.h"
#include "ui/kit/controls/p_adaptive_icon.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/tips/p_tip.h"

#include <QPainter>
#include <cmath>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

constexpr char32_t verifiedAgeGlyph = 59723;

} // namespace

VerifiedAdultBadge::VerifiedAdultBadge(PlimorContext &context, User user, qreal size, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _user(std::move(user)),
      _size(size),
      _showing(shows(_user))
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The tip exists only while _showing is true, so each use of _tip has to sit behind that test.
    if (_showing)
        _tip = new PTip(context, this, QString(), std::nullopt, true);
    else
        // Without the mark the name's row gives it no place at all.
        hide();
    connect(&context, &PlimorContext::appearanceChanged, this, &VerifiedAdultBadge::appearanceChanged);
    // The signal reports later changes only, so the first label is set by this direct call.
    appearanceChanged();
}

bool VerifiedAdultBadge::shows(const User &user)
{
    return !user.teen() && user.verifiedAdult();
}

qreal VerifiedAdultBadge::glyphSize() const
{
    return _size * _context.textScaler().textScaleFactor();
}

QSize VerifiedAdultBadge::sizeHint() const
{
    if (!_showing)
        return {0, 0};
    // Rounded up so that the glyph is not cut: 14 at a text scale of 1.3 is 18.2, giving a side of
    // 19 and a width of 27.
    const int side = int(std::ceil(glyphSize()));
    return {side + 2 * sideSpace, side};
}

void VerifiedAdultBadge::appearanceChanged()
{
    if (_showing) {
        const QString label = _context.t(u"ageVerifiedBadge"_s);
        setAccessibleName(label);
        _tip->setMessage(label);
    }
    updateGeometry();
    update();
}

void VerifiedAdultBadge::paintEvent(QPaintEvent *)
{
    if (!_showing)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Takes the side spaces off again, which leaves the square that sizeHint reserved for the
    // glyph.
    const QRectF box = QRectF(rect()).adjusted(sideSpace, 0, -sideSpace, 0);
    PAdaptiveIcon::paint(painter, box, PGlyph::line(verifiedAgeGlyph), glyphSize(), _context.colors().secondary,
                         _context, this);
}

} // namespace plimor

#include "moc_verified_adult_badge.cpp"
