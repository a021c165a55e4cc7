/*
 * Shows the missions in a phone, narrow or desktop layout and rebuilds the widgets when what they
 * show changes. MissionsPage holds the task list and picks the layout; a change of form, done
 * marks or appearance ends in its rebuild(), which replaces the content widget, except that a
 * DesktopMissions already in place is given the new tasks instead. DesktopMissions filters that
 * list itself and keeps its filter and scroll position while it remakes its page. Cards only run
 * the action carried by their task: progress returns through the watch on the state, not from the
 * card.
 */
#include "ui/learning/missions_page.h"

#include "core/async/async.h"

#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "ui/kit/controls/glyph.h"
#include "ui/kit/controls/glyph_view.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/p_text_button.h"
#include "ui/kit/controls/route_icon.h"
#include "ui/kit/controls/scroll_bars.h"
#include "ui/kit/layout/layout_context.h"
#include "ui/kit/layout/layouting.h"
#include "ui/kit/page/empty_state.h"
#include "ui/kit/page/keep_place.h"
#include "ui/kit/page/text_view.h"
#include "ui/kit/phone/mobile_cards.h"
#include "ui/kit/phone/mobile_marks.h"
#include "ui/kit/phone/mobile_mission_card.h"
#include "ui/kit/phone/mobile_text_tabs.h"
#include "ui/kit/slots/shell_slot.h"
#include "ui/kit/slots/view_registry.h"
#include "ui/kit/theme/motion.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/theme/plimor_surfaces.h"
#include "ui/sections/desktop_choice.h"
#include "ui/sections/desktop_grid.h"
#include "ui/sections/desktop_hero.h"
#include "ui/sections/desktop_hover_card.h"
#include "ui/sections/desktop_section_bar.h"
#include "ui/sections/desktop_section_page.h"

#include <QAccessible>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <QCoro/QCoroTask>

using namespace Qt::StringLiterals;
using namespace plimor::layout;

namespace plimor {

namespace {

constexpr char32_t missionDoneMark = 59659;
constexpr char32_t missionOpenMark = 59665;
constexpr char32_t trailingArrow = 59663;

// The phone cards' symbols, by the mission's place in the list, from the
// fill font: a user, the compass of the server guide, a speech bubble,
// headphones and a checked shield. (The points 59728, 59731, 59750, 59761
// and 59719 are the fill font's add-person, family, muted speaker,
// loudspeaker and storefront, which fit none of the missions.)
PGlyph phoneGlyph(int index)
{
    static const char32_t points[] = {59727, 59760, 59694, 59678, 59718};
    // The index is clamped, so a sixth mission would repeat the last symbol instead of reading
    // past the array.
    return PGlyph::fill(points[qBound(0, index, 4)]);
}

// The desktop cards' symbols, by the mission.
PGlyph desktopGlyph(const QString &titleKey)
{
    // Chosen by key and not by place, because the desktop filter can shorten the list and shift
    // the places.
    if (titleKey == u"missionProfile")
        return PGlyph::line(59732);
    if (titleKey == u"missionServer")
        return PGlyph::line(59734);
    if (titleKey == u"missionMessage")
        return PGlyph::line(59698);
    if (titleKey == u"missionCall")
        return PGlyph::line(59682);
    return PGlyph::line(59723);
}

QString doneLine(const QList<MissionTask> &tasks, const QString &separator)
{
    // With two of five done and " / " as the separator this gives "2 / 5".
    return QString::number(missionsDone(tasks)) + separator + QString::number(tasks.size());
}

qreal doneShare(const QList<MissionTask> &tasks)
{
    // An empty list counts as nothing done, which also avoids dividing by zero. Two of five gives
    // 0.4.
    return tasks.isEmpty() ? 0.0 : qreal(missionsDone(tasks)) / qreal(tasks.size());
}

QWidget *homeHero(PlimorContext &context)
{
    // The home feature builds the carousel; the frame registers it here so
    // that this page need not name a feature that names it back.
    if (QWidget *hero = makeRegisteredView(context, u"HomeHero:missions"_s))
        return hero;
    // Callers put the result straight into a layout or a child list, so a view that is not
    // registered becomes an empty widget of no height and not a null pointer.
    auto *none = new QWidget;
    none->setFixedHeight(0);
    return none;
}

TextView *missionText(PlimorContext &context, const QString &value, const PTextStyle &style)
{
    return new TextView(context, value, style);
}

// A narrow window's mission: the mark, the title and an arrow; a tap runs
// the mission's action.
class NarrowMissionRow : public QWidget {
public:
    NarrowMissionRow(PlimorContext &context, const MissionTask &task, QWidget *parent = nullptr)
        : QWidget(parent),
          _context(context),
          _action(task.action)
    {
        // Strong focus lets the row be reached with Tab as well as by a click; the key handling
        // and the focus ring below depend on it.
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
        setAccessibleName(context.t(task.titleKey));
        const QColor ink = context.colors().onSurface;
        auto *mark = new GlyphView(PGlyph::line(task.done ? missionDoneMark : missionOpenMark), 20,
                                   task.done ? PlimorSurfaces::of(context).success : context.colors().onSurfaceVariant);
        auto *title = missionText(context, context.t(task.titleKey), context.theme().text.bodyLarge.withColor(ink));
        auto *arrow = new GlyphView(PGlyph::line(trailingArrow), 18, context.colors().onSurfaceVariant);
        Row{mark, Expanded{title}, arrow}.spacing(12).padding(QMargins(16, 14, 16, 14)).attachTo(this);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(PlimorSurfaces::of(_context).card);
        painter.drawRoundedRect(QRectF(rect()), 12, 12);
        if (hasFocus()) {
            painter.setPen(QPen(_context.colors().primary, 2));
            painter.setBrush(Qt::NoBrush);
            // Inset by one pixel because a pen 2 wide straddles its path: drawn on the very edge,
            // the outer half of the ring would be cut off.
            painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 12, 12);
        }
    }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // Qt sends the release to the widget that was pressed, even when the pointer has moved off
        // it, so letting go outside the row cancels the tap.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            run();
    }
    void keyPressEvent(QKeyEvent *event) override
    {
        // These keys do what a tap does. The rest go to the base class, which ignores them so that
        // a parent widget can still act on them.
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space)
            run();
        else
            QWidget::keyPressEvent(event);
    }

private:
    void run()
    {
        // A std::function may be empty, and calling an empty one throws.
        if (_action)
            _action();
    }

    PlimorContext &_context;
    std::function<void()> _action;
};

// The soft band at the top of a desktop mission card with its symbol.
class MissionBand : public QWidget {
public:
    MissionBand(PlimorContext &context, PGlyph glyph, QWidget *parent = nullptr)
        : QWidget(parent),
          _context(context),
          _glyph(std::move(glyph))
    {
        setFixedHeight(56);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor primary = _context.colors().primary;
        // Runs from corner to corner, so the tint fades from 22 percent opacity at the top left to
        // 6 percent at the bottom right.
        QLinearGradient gradient(0, 0, width(), height());
        QColor from = primary;
        from.setAlphaF(0.22);
        QColor to = primary;
        to.setAlphaF(0.06);
        gradient.setColorAt(0, from);
        gradient.setColorAt(1, to);
        QPainterPath band;
        band.addRoundedRect(QRectF(rect()), 8, 8);
        painter.fillPath(band, gradient);
        // Centred by height: in a band 56 high the symbol of 26 starts at (56 - 26) / 2 = 15.
        paintGlyph(painter, QRectF(16, (height() - 26) / 2.0, 26, 26), _glyph, 26, primary);
    }

private:
    PlimorContext &_context;
    PGlyph _glyph;
};

QWidget *desktopCard(PlimorContext &pageContext, const MissionTask &task)
{
    // The card is given the builder to keep, while the reference points into a list local to
    // rebuild(), so the builder needs a task of its own.
    const MissionTask copy = task;
    auto builder = [copy](PlimorContext &context, bool) -> QWidget * {
        auto *body = new QWidget;
        const QColor ink = context.colors().onSurface;
        auto *title = missionText(context, context.t(copy.titleKey), context.theme().text.titleMedium.withColor(ink));
        // Room for two lines of the title and 2 pixels to spare: a line spacing of 20 gives 42.
        title->setMaximumHeight(QFontMetrics(context.font(context.theme().text.titleMedium)).lineSpacing() * 2 + 2);
        // Each mission is a single step, so the line starts with "1 / 1" or "0 / 1" and the bar
        // under it is either full or empty.
        const QString status = QString::number(copy.done ? 1 : 0) + u" / 1 · "_s +
                               context.t(copy.done ? u"missionCompleted"_s : u"missionInProgress"_s);
        auto *statusLine =
            missionText(context, status, context.theme().text.bodySmall.withColor(context.colors().onSurfaceVariant));
        auto *view = new PButton(context, u"missionView"_s, copy.action);
        PlimorContext *plimor = &context;
        auto *help = new PButton(
            context, u"help"_s,
            [plimor] {
                // The state is asked for when the button is pressed, not when the card is built;
                // without one the press does nothing.
                if (PlimorState *state = plimor->app())
                    state->navigation().open(u"help"_s);
            },
            std::nullopt, true);
        Column{new MissionBand(context, desktopGlyph(copy.titleKey)),
               Column{title, statusLine, new MissionProgress(context, copy.done ? 1.0 : 0.0),
                      Row{view, help, Stretch{}}.spacing(8)}
                   .spacing(8)
                   .padding(QMargins(16, 12, 16, 16))}
            .attachTo(body);
        return body;
    };
    // The card takes the same action as its view button, so both lead to the same place.
    auto *card = new DesktopHoverCard(pageContext, builder, task.action, 8);
    card->setAccessibleName(pageContext.t(task.titleKey));
    return card;
}

} // namespace

// The value is clamped to the range 0 to 1 here, so paintEvent() can multiply the width by it and
// the fill stays inside the track.
MissionProgress::MissionProgress(PlimorContext &context, qreal value, int thickness, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _value(qBound(0.0, value, 1.0)),
      _thickness(thickness)
{
    setFixedHeight(thickness);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The share in whole percent, for screen readers: 0.4 is read as "40%".
    setAccessibleName(QString::number(qRound(_value * 100)) + u"%"_s);
}

QSize MissionProgress::sizeHint() const
{
    // The width is only a suggestion, since the size policy lets the bar stretch sideways; the
    // height repeats the one fixed in the constructor.
    return QSize(120, _thickness);
}

void MissionProgress::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // Half the thickness makes the ends fully round: a bar 4 thick gets a radius of 2.
    const qreal radius = _thickness / 2.0;
    painter.setBrush(_context.colors().surfaceContainerHighest);
    painter.drawRoundedRect(QRectF(rect()), radius, radius);
    if (_value <= 0)
        return;
    painter.setBrush(_context.colors().primary);
    painter.drawRoundedRect(QRectF(0, 0, width() * _value, height()), radius, radius);
}

DesktopMissions::DesktopMissions(PlimorContext &context, QList<MissionTask> tasks, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _tasks(std::move(tasks))
{
    // The layout has to exist before rebuild() runs, because that adds the page through layout().
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    rebuild();
}

void DesktopMissions::setTasks(QList<MissionTask> tasks)
{
    // Stored before the remake, since rebuild() reads the member and takes no list of its own.
    _tasks = std::move(tasks);
    remakeKeepingPlace(this, [this] { rebuild(); });
}

void DesktopMissions::setFilter(const QString &filter)
{
    // Choosing the filter already in force would otherwise remake the whole page for nothing.
    if (filter == _filter)
        return;
    _filter = filter;
    rebuild();
}

void DesktopMissions::showAvailable()
{
    // The filter goes first because it may replace the page: _scroll and _heading are read only
    // afterwards, when they belong to the new one.
    setFilter(u"available"_s);
    if (!_scroll || !_heading)
        return;
    // Laid out first, so that the heading's place is known.
    _scroll->widget()->adjustSize();
    // The heading's place is measured within the scrolled widget and capped at the furthest the
    // bar can go: with a heading at 900 and a maximum of 600 the animation ends at 600.
    const int target =
        qMin(_heading->mapTo(_scroll->widget(), QPoint(0, 0)).y(), _scroll->verticalScrollBar()->maximum());
    // The scroll area owns the animation, so when a rebuild discards the page in mid-scroll the
    // animation goes with the bar it moves.
    auto *animation = new QPropertyAnimation(_scroll->verticalScrollBar(), "value", _scroll);
    animation->setDuration(PMotion::msOf(_context));
    animation->setEndValue(target);
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void DesktopMissions::openFilters()
{
    QList<std::pair<QString, QString>> choices;
    choices.append({u"all"_s, u"allMissions"_s});
    choices.append({u"available"_s, u"missionInProgress"_s});
    choices.append({u"completed"_s, u"completedMissions"_s});
    // What the coroutine needs comes in as parameters, which are copied into its frame. Captures
    // would live in the lambda itself, and that is gone once openFilters() returns, while the
    // choice may still be open.
    auto pick = [](QPointer<DesktopMissions> self, QPointer<QWidget> anchor, PlimorContext *context,
                   QList<std::pair<QString, QString>> offered) -> QCoro::Task<> {
        const std::optional<QString> chosen = co_await desktopChoice<QString>(anchor, context, offered);
        // Closed without a choice, or the view went meanwhile: nothing changes.
        if (chosen && self)
            self->setFilter(*chosen);
    };
    runInBackground(pick(QPointer<DesktopMissions>(this), QPointer<QWidget>(_heading), &_context, choices),
                    u"missions filter"_s);
}

void DesktopMissions::rebuild()
{
    // The call may come from a tab or button on this very page, so the old page is retired and not
    // deleted on the spot.
    if (_page)
        retireWidget(_page);
    const bool completed = _filter == u"completed";
    QList<MissionTask> shown;
    // With two of five done, "all" shows five cards, "available" three and "completed" two. A
    // filter other than these three would match nothing and lead to the empty state.
    for (const MissionTask &task : std::as_const(_tasks))
        if (_filter == u"all" || (completed && task.done) || (_filter == u"available" && !task.done))
            shown.append(task);

    // Two tabs serve three filters: "available", which is reached through the button or the filter
    // choice, passes the same values to the tabs as "all".
    QList<QWidget *> tabs{
        new DesktopTextTab(_context, u"allMissions"_s, !completed, false, [this] { setFilter(u"all"_s); }),
        new DesktopTextTab(_context, u"completedMissions"_s, completed, false, [this] { setFilter(u"completed"_s); }),
    };
    // Counted over the whole list and not the filtered one, so the figure stays the same whichever
    // filter is on.
    auto *count =
        missionText(_context, doneLine(_tasks, u" / "_s),
                    _context.theme().text.labelLarge.withWeight(QFont::Bold).withColor(_context.colors().onSurface));
    count->setMinimumWidth(48);
    auto *bar = new DesktopSectionBar(_context, routeIcon(u"missions"_s), u"missions"_s, tabs, {count});

    // This button filters and then scrolls down to the heading; the one after it only sets the
    // filter.
    auto *available = new PButton(
        _context, u"availableMissions"_s, [this] { showAvailable(); }, std::nullopt, true);
    auto *completedButton = new PButton(
        _context, u"completedMissions"_s, [this] { setFilter(u"completed"_s); }, std::nullopt, true);
    auto *hero = new DesktopHero(
        _context,
        DesktopHero::Options{_context.t(u"missions"_s), _context.t(u"missionsHint"_s), {available, completedButton}});
    auto *filters = new PTextButton(_context, u"filters"_s, [this] { openFilters(); });
    QWidget *heading = desktopHeading(_context, completed ? u"completedMissions"_s : u"availableMissions"_s, filters);
    // Kept for showAvailable(), which scrolls to it, and for openFilters(), which anchors the
    // choice to it. Each rebuild makes a new heading, so the member has to follow.
    _heading = heading;

    QList<QWidget *> children{homeHero(_context), hero, heading};
    if (!shown.isEmpty()) {
        QList<QWidget *> cards;
        for (const MissionTask &task : std::as_const(shown))
            cards.append(desktopCard(_context, task));
        children.append(desktopGrid(cards, 2));
    } else {
        children.append(new EmptyState(_context, _context.t(u"emptyTitle"_s), _context.t(u"emptyBody"_s), nullptr,
                                       false, u"empty-inbox"_s, u"thinking"_s));
    }
    auto *page = new DesktopSectionPage(_context, bar, children);
    // Read while _scroll still refers to the previous page's area, so it must come before the
    // assignment below. The first build has no area yet and starts at 0.
    const int scrolled = _scroll ? _scroll->verticalScrollBar()->value() : 0;
    _page = page;
    _scroll = page->scrollArea();
    layout()->addWidget(page);
    _scroll->verticalScrollBar()->setValue(scrolled);
}

MissionsPage::MissionsPage(PlimorContext &context, QWidget *parent) : QWidget(parent), _context(context)
{
    setObjectName(u"MissionsPage"_s);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    _tasks = missionTasks(context);
    // Laid out once the page has its window, and again in the other layout
    // when the window crosses the breakpoint.
    _form = new ShownForm(this);
    connect(_form, &ShownForm::formChanged, this, [this] {
        // rebuild() switches on the stored layout and does not work it out itself, so it has to be
        // set first.
        _layout = currentLayout();
        rebuild();
    });
    // The done marks are all the page shows of the state: a sent message, a
    // joined server or call and a changed profile all reach them.
    context.watch(
        this,
        [this] {
            // One character per task: with the first and third done the string is "10100". A
            // string can be compared with the one before it, whereas the tasks hold std::function
            // members, which cannot.
            QString marks;
            for (const MissionTask &task : missionTasks(_context))
                marks += task.done ? u'1' : u'0';
            return marks;
        },
        [this] {
            // The watched string carries only the marks, so the titles and actions are fetched
            // again along with them.
            _tasks = missionTasks(_context);
            rebuild();
        });
    // Colours and text styles are fixed into the widgets as they are built, so a new appearance
    // needs a rebuild even though the tasks are the same.
    connect(&context, &PlimorContext::appearanceChanged, this, [this] { rebuild(); });
}

// Gives places in the list and not the tasks themselves, so that a card can keep its mission's
// symbol after the reordering. Open missions come first, then the done ones, both in list order.
// With the marks 10100 the result is 1, 3, 4, 0, 2; with showDone it is only 0, 2.
QList<int> MissionsPage::phoneOrder(const QList<MissionTask> &tasks, bool showDone)
{
    QList<int> order;
    if (!showDone)
        for (int index = 0; index < tasks.size(); ++index)
            if (!tasks[index].done)
                order.append(index);
    for (int index = 0; index < tasks.size(); ++index)
        if (tasks[index].done)
            order.append(index);
    return order;
}

void MissionsPage::setShowDone(bool showDone)
{
    if (showDone == _showDone)
        return;
    _showDone = showDone;
    rebuild();
}

MissionsPage::Layout MissionsPage::currentLayout() const
{
    // Asked before the width, so a phone keeps the phone layout even when its window is wide.
    if (_context.mobile())
        return Layout::phone;
    return _form->wide() ? Layout::desktop : Layout::narrow;
}

void MissionsPage::rebuild()
{
    // New marks or a new appearance can arrive before the form is known. Nothing is built then,
    // and the form's own signal brings the first build.
    if (!_form->known())
        return;
    // The desktop view takes new marks (or a new look) itself: the filter
    // chosen and the place in the list stay.
    if (_layout == Layout::desktop)
        if (auto *missions = qobject_cast<DesktopMissions *>(_content)) {
            // The cast gives null when the content is missing or belongs to another layout, so a
            // switch to the desktop goes on to the full build below.
            missions->setTasks(_tasks);
            return;
        }
    // A rebuild may run inside a card's own button.
    if (_content)
        retireWidget(_content);
    switch (_layout) {
    case Layout::desktop:
        _content = new DesktopMissions(_context, _tasks);
        break;
    case Layout::phone:
        _content = buildPhone();
        break;
    case Layout::narrow:
        _content = buildNarrow();
        break;
    }
    layout()->addWidget(_content);
}

QWidget *MissionsPage::buildPhone()
{
    const QColor ink = _context.colors().onSurface;
    auto *column = new QWidget;
    auto *list = new QVBoxLayout(column);
    list->setContentsMargins(16, 12, 16, 24);
    list->setSpacing(12);
    list->addWidget(homeHero(_context));
    // A choice here ends in rebuild(), which replaces these tabs too, so they are created with the
    // current choice already set.
    list->addWidget(new MobileTextTabs(_context, {{u"all"_s, u"allMissions"_s}, {u"done"_s, u"completedMissions"_s}},
                                       _showDone ? u"done"_s : u"all"_s,
                                       [this](const QString &key) { setShowDone(key == u"done"); }));

    auto *heroContent = new QWidget;
    // The hero's art lies under a dark gradient: its words are white.
    const QColor onArt(Qt::white);
    auto *title =
        missionText(_context, _context.t(u"plimorMissions"_s), _context.theme().text.titleMedium.withColor(onArt));
    auto *tag = new MobileColorTag(_context, doneLine(_tasks, u"/"_s), _context.colors().primary, std::nullopt, true);
    auto *hint =
        missionText(_context, _context.t(u"missionsShortHint"_s), _context.theme().text.bodySmall.withColor(onArt));
    Column{Row{Expanded{title}, tag}.spacing(8), hint, Stretch{}, new MissionProgress(_context, doneShare(_tasks), 4)}
        .spacing(6)
        .padding(14)
        .attachTo(heroContent);
    list->addWidget(new MobileArtHero(_context, 112, heroContent));

    list->addWidget(missionText(_context, _context.t(_showDone ? u"completedMissions"_s : u"availableMissions"_s),
                                _context.theme().text.titleMedium.withColor(ink)));
    // The index is the mission's place in _tasks, which phoneGlyph() expects. Counting the cards
    // instead would change an open mission's symbol as soon as an earlier mission was done.
    for (int index : phoneOrder(_tasks, _showDone)) {
        const MissionTask &task = _tasks[index];
        // The detail text's key is the title key with "Detail" added, as in missionCallDetail, so
        // a new mission needs both texts.
        list->addWidget(new MobileMissionCard(_context, _context.t(task.titleKey),
                                              _context.t(task.titleKey + u"Detail"_s), task.done, phoneGlyph(index),
                                              task.action));
    }
    // Takes up the spare height, so that a short list stays at the top and its cards are not
    // spread out.
    list->addStretch();
    auto *scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    // The column follows the width of the viewport. This matters because the horizontal bar is
    // switched off: whatever stuck out to the right could not be scrolled to.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    themeScrollBars(scroll, _context);
    scroll->setWidget(column);
    return scroll;
}

QWidget *MissionsPage::buildNarrow()
{
    const QColor ink = _context.colors().onSurface;
    auto *column = new QWidget;
    auto *list = new QVBoxLayout(column);
    list->setContentsMargins(20, 20, 20, 24);
    list->setSpacing(12);
    list->addWidget(homeHero(_context));
    list->addWidget(
        missionText(_context, _context.t(u"missions"_s), _context.theme().text.headlineSmall.withColor(ink)));
    list->addWidget(missionText(_context, _context.t(u"missionsHint"_s),
                                _context.theme().text.bodyMedium.withColor(_context.colors().onSurfaceVariant)));
    // This line and the bar below both count over _tasks, so they agree: "2 / 5" stands over a bar
    // filled to 40 percent.
    list->addWidget(missionText(_context, doneLine(_tasks, u" / "_s), _context.theme().text.labelLarge.withColor(ink)));
    list->addWidget(new MissionProgress(_context, doneShare(_tasks)));
    // Unlike on the phone, the list order stays as it is: a finished mission keeps its place and
    // only its mark changes.
    for (const MissionTask &task : std::as_const(_tasks))
        list->addWidget(new NarrowMissionRow(_context, task));
    list->addStretch();
    auto *scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    themeScrollBars(scroll, _context);
    // The scroll area takes ownership of the column, so retiring the area in rebuild() removes the
    // rows as well.
    scroll->setWidget(column);
    return scroll;
}

} // namespace plimor

#include "moc_missions_page.cpp"
