/*
 * Settles the whole content once, in the constructor: the theme asked there picks between a group
 * of rows and a bar of BarEntry controls. Both take their entries from Shortcut values and share
 * one opener, which turns a page key into a press handler. The _bar flag carries the choice on to
 * paintEvent, which draws a background for the bar alone. The entries paint nothing behind their
 * icon and label, so that background shows through them.
 */
#include "ui/profile/profile_navigation.h"

#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "ui/kit/controls/glyph_view.h"
#include "ui/kit/controls/p_control.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/kit/phone/mobile_group.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/theme/plimor_surfaces.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

constexpr char32_t shortcutMissionsGlyph = 59661;
constexpr char32_t shortcutStoreGlyph = 59724;
constexpr char32_t shortcutPlanGlyph = 59727;
constexpr char32_t shortcutSettingsGlyph = 59721;
constexpr qreal shortcutBarRadius = 24;

// The page key goes to navigation and into object names, while label is a translation key. The two
// may differ, as with "orvane" and "orvaneShort".
struct Shortcut {
    QString page;
    QString label;
    char32_t glyph;
};

// One entry of the bar: the icon over its label, the whole of it pressable.
class BarEntry : public PControl {
public:
    BarEntry(PlimorContext &context, const Shortcut &shortcut, Action onPressed)
        : PControl(context, std::move(onPressed), nullptr)
    {
        setObjectName(u"profile-shortcut-"_s + shortcut.page);
        setAccessibleName(context.t(shortcut.label));
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(4, 8, 4, 8);
        column->setSpacing(4);
        auto *glyph = new GlyphView(PGlyph::line(shortcut.glyph), 26, context.colors().onSurface);
        // Icon and label let the mouse through, so a press on either lands on the entry itself.
        glyph->setAttribute(Qt::WA_TransparentForMouseEvents);
        column->addWidget(glyph, 0, Qt::AlignHCenter);
        QLabel *label = plainLabel(context, context.t(shortcut.label), context.theme().text.labelSmall.withSize(13),
                                   context.colors().onSurface);
        label->setAlignment(Qt::AlignHCenter);
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        column->addWidget(label);
    }

    // Both hints come from the layout, so the entry is as large as its icon, label and margins
    // ask.
    QSize sizeHint() const override { return layout()->sizeHint(); }
    QSize minimumSizeHint() const override { return layout()->minimumSize(); }

protected:
    // Left empty on purpose of the bar: the shared background is drawn by ProfileNavigation and an
    // entry adds none.
    void paintEvent(QPaintEvent *) override {}
};

} // namespace

ProfileNavigation::ProfileNavigation(PlimorContext &context, QWidget *parent) : QWidget(parent), _context(context)
{
    setObjectName(u"ProfileNavigation"_s);
    PlimorContext *plimor = &context;
    // The handler outlives this constructor, so it copies the page key and the context pointer.
    // The state is looked up at the press; without one the press does nothing.
    const auto opener = [plimor](const QString &page) {
        return [plimor, page] {
            if (PlimorState *state = plimor->app())
                state->navigation().open(page);
        };
    };
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    if (context.mobile()) {
        QList<QWidget *> rows;
        for (const Shortcut &shortcut : {Shortcut{u"missions"_s, u"missions"_s, shortcutMissionsGlyph},
                                         Shortcut{u"store"_s, u"store"_s, shortcutStoreGlyph},
                                         Shortcut{u"orvane"_s, u"orvaneShort"_s, shortcutPlanGlyph}}) {
            auto *row = new MobileGroupRow(
                context, context.t(shortcut.label),
                MobileGroupRow::Options{.icon = PGlyph::line(shortcut.glyph), .onTap = opener(shortcut.page)});
            row->setObjectName(u"profile-shortcut-"_s + shortcut.page);
            rows << row;
        }
        column->addWidget(new MobileGroup(context, rows));
        // Leaving here keeps _bar false, so paintEvent draws nothing behind the group.
        return;
    }
    // A bar that stands on the page like the phone's tab bar; the margin
    // keeps it off the window's lower edge.
    _bar = true;
    column->setContentsMargins(0, 0, 0, 8);
    auto *row = new QHBoxLayout;
    row->setContentsMargins(8, 4, 8, 4);
    row->setSpacing(0);
    for (const Shortcut &shortcut : {Shortcut{u"missions"_s, u"missions"_s, shortcutMissionsGlyph},
                                     Shortcut{u"store"_s, u"store"_s, shortcutStoreGlyph},
                                     Shortcut{u"orvane"_s, u"orvaneShort"_s, shortcutPlanGlyph},
                                     Shortcut{u"settings"_s, u"settings"_s, shortcutSettingsGlyph}})
        row->addWidget(new BarEntry(context, shortcut, opener(shortcut.page)), 1);
    column->addLayout(row);
}

void ProfileNavigation::paintEvent(QPaintEvent *)
{
    if (!_bar)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half pixel centres the one-pixel outline on whole pixels; the further 8 below match the
    // column's bottom margin. A widget of 400 by 80 gets a box from 0.5 to 399.5 across and from
    // 0.5 to 71.5 down.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -8.5);
    QPainterPath path;
    path.addRoundedRect(box, shortcutBarRadius, shortcutBarRadius);
    painter.fillPath(path, _context.colors().surfaceContainer);
    painter.setPen(QPen(withOpacity(_context.colors().outlineVariant, 0.6), 1));
    painter.drawPath(path);
}

} // namespace plimor

#include "moc_profile_navigation.cpp"
