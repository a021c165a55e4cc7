/*
 * Draws the badges a user wears as a wrapping row of pills that drop their labels when space is
 * short. userBadgeKinds() turns the user into a list of kinds, and UserBadges::rebuild() makes one
 * pill for each, plus a seal for an official bot. The row passes its own width to the pills on
 * every resize, and each pill decides from it whether its label fits; that decision drives its
 * size, painting and tooltip alike. The row is rebuilt when the game master answer changes.
 */
#include "ui/people/user_badges.h"

#include "state/plimor_state.h"
#include "state/realtime/game_master_badges.h"
#include "ui/kit/controls/official_badge.h"
#include "ui/kit/layout/wrap_layout.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/theme/plimor_surfaces.h"
#include "ui/kit/tips/p_tip.h"
#include "ui/kit/tips/plain_tool_tip.h"

#include <QFontMetricsF>
#include <QHelpEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace plimor {

using namespace Qt::StringLiterals;

// The tests are independent, so one user can have several badges or none, and the order of the
// tests is the order shown. `gameMaster` comes from the caller because the live answer may differ
// from the user record.
QList<UserBadgeKind> userBadgeKinds(const User &user, bool gameMaster)
{
    QList<UserBadgeKind> kinds;
    if (user.orvane())
        kinds.append({u"orvane"_s, PGlyph::fill(59737), QColor(0xFFFFDF85), QColor(0xFF654900)});
    if (user.owner())
        kinds.append({u"owner"_s, PGlyph::line(59652), QColor(0xFFC6B7FF), QColor(0xFF4F318C)});
    if (user.staff())
        kinds.append({u"staffBadge"_s, PGlyph::line(59723), QColor(0xFF93D8FF), QColor(0xFF07516E)});
    if (gameMaster)
        kinds.append({u"gameMaster"_s, PGlyph::line(59675), QColor(0xFF92E8C0), QColor(0xFF125736)});
    // The boost has no getter of its own: only the flag itself counts.
    if (object(user.record()[u"flags"])[u"pyrel"].isTrue())
        kinds.append({u"pyrels"_s, PGlyph::line(59738), QColor(0xFFFFB6DF), QColor(0xFF7B2156)});
    if (user.bot())
        kinds.append({u"bot"_s, PGlyph::line(59721), QColor(0xFFC0D6E5), QColor(0xFF334E60)});
    return kinds;
}

UserBadgePill::UserBadgePill(PlimorContext &context, UserBadgeKind kind, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _kind(std::move(kind))
{
    setObjectName(u"user-badge-"_s + _kind.key);
    setAccessibleName(label());
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // A new language or font changes the label and its width, so the name and the geometry are
    // renewed too; the colour is looked up at each paint and needs only the update.
    connect(&context, &PlimorContext::appearanceChanged, this, [this] {
        setAccessibleName(label());
        updateGeometry();
        update();
    });
}

// An exact fit keeps the label: with a 50-pixel label, the pill turns to the glyph alone only
// below 50 plus the allowance.
bool UserBadgePill::iconOnlyAt(qreal available, qreal labelWidth)
{
    return available < labelWidth + labelAllowance;
}

QString UserBadgePill::label() const
{
    return _context.t(_kind.key);
}

QColor UserBadgePill::colour() const
{
    return _context.theme().isDark() ? _kind.dark : _kind.light;
}

// Used for both measuring and painting; if the two differed, the label would no longer match the
// width reserved for it.
QFont UserBadgePill::labelFont() const
{
    return _context.font(_context.theme().text.labelSmall.withSize(labelSize).withWeight(700));
}

qreal UserBadgePill::labelWidth() const
{
    return QFontMetricsF(labelFont()).horizontalAdvance(label());
}

bool UserBadgePill::iconOnly() const
{
    return iconOnlyAt(_available, labelWidth());
}

QString UserBadgePill::tooltipText() const
{
    return iconOnly() ? label() : QString();
}

// `width` is the room in the whole row, not the pill's own width. The old answer must be taken
// before the new width is stored; layout and repaint are then asked for only when the label
// appears or disappears, not at every pixel of a resize.
void UserBadgePill::setAvailableWidth(int width)
{
    const bool was = iconOnly();
    _available = width;
    if (iconOnly() != was) {
        updateGeometry();
        update();
    }
}

QSize UserBadgePill::compactSize() const
{
    // pixelSize() is -1 for a font set in points, so the measured height stands in. Fractions
    // round up: a 14.3-pixel line beside a 12-pixel icon gives 15, plus the padding twice.
    const qreal line =
        labelFont().pixelSize() > 0 ? labelFont().pixelSize() * lineHeight : QFontMetricsF(labelFont()).height();
    const int height = int(std::ceil(std::max(iconSize, line))) + 2 * verticalPadding;
    return {int(std::ceil(iconSize)) + 2 * horizontalPadding, height};
}

QSize UserBadgePill::sizeHint() const
{
    QSize size = compactSize();
    if (!iconOnly())
        size.rwidth() += gap + int(std::ceil(labelWidth()));
    return size;
}

bool UserBadgePill::event(QEvent *event)
{
    if (event->type() == QEvent::ToolTip) {
        // Shown by hand rather than through the tooltip property, which
        // assistive technology would read as a description of the pill.
        const QString text = tooltipText();
        // Qt offers an ignored help event to the parent widget, so a pill that shows its label
        // leaves the tip to whatever surrounds it.
        if (text.isEmpty())
            event->ignore();
        else
            themePlatformTooltips(_context);
        showPlainToolTip(this, static_cast<QHelpEvent *>(event)->globalPos(), text);
        return true;
    }
    return QWidget::event(event);
}

void UserBadgePill::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor ink = colour();
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), radius, radius);
    painter.fillPath(shape, withOpacity(ink, wash));
    const qreal middle = height() / 2.0;
    const QRectF icon(horizontalPadding, middle - iconSize / 2, iconSize, iconSize);
    paintGlyph(painter, icon, _kind.glyph, iconSize, ink);
    if (iconOnly())
        return;
    painter.setFont(labelFont());
    painter.setPen(ink);
    const QRectF text(icon.right() + gap, 0, width() - icon.right() - gap, height());
    painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, label());
}

UserBadges::UserBadges(PlimorContext &context, User user, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _user(std::move(user))
{
    // The layout must exist before rebuild(), which adds the pills to it.
    new WrapLayout(spacing, spacing, WrapLayout::Lines::packed, this);
    rebuild();
    _context.watch(
        this, [this] { return gameMaster(); }, [this] { rebuild(); });
}

bool UserBadges::gameMaster() const
{
    // With an app state the badge store decides, even against the user record; the record's own
    // flag counts only without one.
    PlimorState *state = _context.app();
    return state ? state->badges().hasGameMasterBadge(_user) : _user.gm();
}

void UserBadges::rebuild()
{
    qDeleteAll(_pills);
    _pills.clear();
    delete _seal;
    // Cleared because the seal is made again only for an official bot; the visibility test below
    // and minimumSizeHint() both read this pointer.
    _seal = nullptr;
    for (UserBadgeKind &kind : userBadgeKinds(_user, gameMaster())) {
        auto *pill = new UserBadgePill(_context, std::move(kind), this);
        // Before its first resize a widget reports a default width that says nothing about the
        // real room, so new pills get the width only once it is real; resizeEvent() supplies it
        // otherwise.
        if (width() > 0 && testAttribute(Qt::WA_Resized))
            pill->setAvailableWidth(width());
        layout()->addWidget(pill);
        _pills.append(pill);
    }
    if (_user.officialBot()) {
        _seal = new OfficialBadge(_context, _context.t(u"officialBot"_s), sealSize, this);
        _seal->setObjectName(u"profile-official-bot"_s);
        layout()->addWidget(_seal);
    }
    // A row with nothing to wear takes no place beside the name; a parentless
    // row is not shown, since showing it would open a window.
    if (_pills.isEmpty() && !_seal)
        hide();
    else if (parentWidget())
        show();
    updateGeometry();
}

QSize UserBadges::minimumSizeHint() const
{
    // The row may be squeezed down to its widest glyph-only pill.
    int width = _seal ? sealSize : 0;
    int height = _seal ? sealSize : 0;
    for (const UserBadgePill *pill : _pills) {
        width = std::max(width, pill->compactSize().width());
        height = std::max(height, pill->compactSize().height());
    }
    return {width, height};
}

void UserBadges::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Each pill gets the full row width because pills can wrap: in a 120-pixel row, two pills
    // needing 80 each keep their labels on separate lines. A label goes only when it would not fit
    // on a line of its own.
    for (UserBadgePill *pill : _pills)
        pill->setAvailableWidth(width());
}

} // namespace plimor

#include "moc_user_badges.cpp"
