/*
 * Builds the settings pages for looks, privacy and app behaviour as cards of rows over one
 * settings record. A builder reads the record once for the first values, then registers followers
 * that push later records into the same widgets, so a page stays standing through a write. What a
 * person changes goes the other way, through writeSettings, the settings state or, for the tray
 * switch, the device's preferences. Without an app state the builders read an empty record, so the
 * defaults show. The start-up switch stands apart: it listens to its own DesktopStartup object and
 * rebuilds its row on each notice.
 */
#include "ui/settings/appearance_settings.h"

#include "core/models/user.h"
#include "data/preferences/preference_store.h"
#include "services/desktop_startup.h"
#include "state/plimor_state.h"
#include "state/session/session_state.h"
#include "state/settings/settings_state.h"
#include "state/state_services.h"
#include "ui/kit/controls/action_runner.h"
#include "ui/kit/controls/choice_row.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/panel.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/kit/controls/toggle_row.h"
#include "ui/kit/layout/layouting.h"
#include "ui/kit/motion/app_lifecycle.h"
#include "ui/kit/slots/shell_slot.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/theme/plimor_surfaces.h"
#include "ui/settings/section_views.h"
#include "ui/settings/settings_hooks.h"
#include "ui/settings/settings_writes.h"
#include "ui/settings/spending_limits.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

// Used between the chips of a row and between rows. themeChipWidth and layoutChips have to share
// it, or the width worked out for three chips would not match the steps at which they are placed.
constexpr int themeChipGap = 8;

// One theme: its miniature over its name, selected when it is the stored one.
class ThemeChip : public QWidget {
public:
    // The tap callback is the chip's one way out: the chip never selects itself. Its frame changes
    // when the settings record does, through setSelected, so a tap whose write changes nothing
    // leaves the old chip marked.
    ThemeChip(PlimorContext &context, QString theme, bool selected, std::function<void()> tap)
        : _context(context),
          _selected(selected),
          _tap(std::move(tap))
    {
        // The name doubles as the chip's key: the follower in AppearanceSettings compares it with
        // the prefix plus the chosen theme to find the selected chip. Both places must keep the
        // same prefix.
        setObjectName(u"theme-chip-"_s + theme);
        setAccessibleName(context.t(theme));
        setCursor(Qt::PointingHandCursor);
        // Strong focus lets Tab as well as a click land here, without which keyPressEvent would
        // not be reached from the keyboard.
        setFocusPolicy(Qt::StrongFocus);
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(8, 8, 8, 8);
        column->setSpacing(8);
        auto *preview = new ThemePreview(context, theme);
        column->addWidget(preview);
        const PlimorTheme &look = context.theme();
        QLabel *name = plainLabel(context, context.t(theme), look.text.bodyMedium, look.colors.onSurface);
        name->setAlignment(Qt::AlignHCenter);
        column->addWidget(name);
    }

    bool selected() const { return _selected; }
    void setSelected(bool selected)
    {
        // The follower calls this on all three chips for each record it gets, so a chip whose
        // state stays the same skips the repaint.
        if (_selected == selected)
            return;
        _selected = selected;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const PlimorSurfaces &surfaces = PlimorSurfaces::of(_context);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const qreal border = _selected ? 2 : 1;
        // A pen is centred on its path, so half of it would fall outside the widget and be cut
        // off. Pulling the box in by half the border keeps the stroke inside: by 1 for the
        // selected width of 2, by 0.5 for the plain width of 1.
        const QRectF box = QRectF(rect()).adjusted(border / 2, border / 2, -border / 2, -border / 2);
        painter.setBrush(_selected ? surfaces.accentContainer : Qt::transparent);
        QColor edge = _selected ? _context.colors().primary : surfaces.outlineVariant;
        // The edge comes from the theme and may be an invalid colour; the text colour then draws
        // the frame instead.
        if (!edge.isValid())
            edge = _context.colors().onSurface;
        painter.setPen(QPen(edge, border));
        painter.drawRoundedRect(box, 12, 12);
    }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // The tap counts on release and inside the chip, so a press can still be called off by
        // dragging away before letting go.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && _tap)
            _tap();
    }
    void keyPressEvent(QKeyEvent *event) override
    {
        if ((event->key() == Qt::Key_Space || event->key() == Qt::Key_Return) && _tap) {
            _tap();
            return;
        }
        // Keys the chip has no use for go to the base class, which ignores them so that they
        // travel on to the parent.
        QWidget::keyPressEvent(event);
    }

private:
    // Held by reference for painting, so the context has to outlive the chip.
    PlimorContext &_context;
    bool _selected;
    std::function<void()> _tap;
};

QWidget *appearanceCard(PlimorContext &context, QWidget *body)
{
    return new Panel(context, body);
}

QVBoxLayout *appearanceColumn(QWidget *body)
{
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    return column;
}

// Having no state or no signed-in user counts as teen, so the privacy page falls to its strictest
// choices until an account is known.
bool teenOrNobody(PlimorState *state)
{
    const std::optional<User> &user = state ? state->session().user() : std::nullopt;
    return !user || user->teen();
}

// The account's own caps go into its settings record; a refusal reaches
// the editor, which keeps what was typed.
QCoro::Task<> saveOwnCaps(PlimorContext *context, JsonMap caps)
{
    // The caps are taken by value because this is a coroutine: they live in its frame across the
    // suspension, where a reference to the caller's map could dangle. A missing state ends it
    // without a write and without an error.
    PlimorState *state = context->app();
    if (!state)
        co_return;
    // The whole caps map replaces the value under its key; the patch names no other key. Awaiting
    // the update here lets an error it throws pass on to whoever awaits this task.
    co_await state->settings().updateSettings(onePatch(u"spend_limit_monthly"_s, Json(std::move(caps))));
}

QWidget *appearanceDivider(PlimorContext &context)
{
    auto *line = new QWidget;
    line->setFixedHeight(1);
    // A plain QWidget does not paint its Window colour by itself; without this flag the palette
    // set below would have no effect and the line would be invisible.
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, PlimorSurfaces::of(context).outlineVariant);
    line->setPalette(palette);
    return line;
}

} // namespace

// Two gaps separate three chips, so a row of 300 gives (300 - 16) / 3, about 94.7. A row of 600
// would give 194.7 and is held at 156; one of 200 would give 61.3 and is raised to 88, which no
// longer fits three across, so layoutChips wraps.
qreal themeChipWidth(qreal available)
{
    return std::clamp((available - 2 * themeChipGap) / 3, 88.0, 156.0);
}

ThemePreview::ThemePreview(PlimorContext &context, QString theme, QWidget *parent)
    : QWidget(parent),
      _theme(std::move(theme))
{
    Q_UNUSED(context);
    setFixedHeight(56);
    // The chip around the miniature already carries the theme's name for screen readers, so the
    // picture adds none of its own.
    setAccessibleName(QString());
    // Clicks on the picture have to reach the chip below it, which handles the release.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

// Paints from the fixed dark or light surfaces, not the theme in use, so each miniature looks the
// same whichever theme is on. It sets its own pen and brush before each shape, which lets the
// "system" preview call it twice on one painter.
void ThemePreview::scene(QPainter &painter, const QRectF &box, bool dark)
{
    const PlimorSurfaces &surfaces = dark ? PlimorSurfaces::dark() : PlimorSurfaces::light();
    painter.fillRect(box, surfaces.surface);
    painter.fillRect(QRectF(box.left(), box.top(), 10, box.height()), surfaces.lowest);
    // The left inset of 16 clears the 10 wide side strip. At the hinted 120 by 56 the inner box is
    // 98 by 44 and a step is 11: the accent bar sits at y 6, the text bars at 17 and 28, and the
    // input field fills 41 to 50.
    const QRectF inner = box.adjusted(16, 6, -6, -6);
    const qreal step = inner.height() / 4;
    painter.setPen(Qt::NoPen);
    painter.setBrush(dark ? QColor(0xFFEFFF91) : QColor(0xFF785600));
    painter.drawRoundedRect(QRectF(inner.left(), inner.top(), 14, 5), 2.5, 2.5);
    const QColor text = dark ? QColor(0xFFC0C7DF) : QColor(0xFF465572);
    QColor half = text;
    half.setAlphaF(0.5);
    QColor quarter = text;
    quarter.setAlphaF(0.25);
    painter.setBrush(half);
    painter.drawRoundedRect(QRectF(inner.left(), inner.top() + step, inner.width() * 0.8, 3), 1.5, 1.5);
    painter.setBrush(quarter);
    painter.drawRoundedRect(QRectF(inner.left(), inner.top() + 2 * step, inner.width() * 0.6, 3), 1.5, 1.5);
    painter.setBrush(surfaces.input);
    // The pen comes back on for the field's outline; the bars before it were drawn without one.
    painter.setPen(QPen(surfaces.outlineVariant, 1));
    painter.drawRoundedRect(QRectF(inner.left(), inner.bottom() - 9, inner.width(), 9), 3, 3);
}

void ThemePreview::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), 6, 6);
    // The scenes fill square rectangles, so the rounded corners come from this clip and it has to
    // be set before them.
    painter.setClipPath(clip);
    const QRectF box(rect());
    // "system" paints light on the left half and dark on the right, 60 each at a width of 120. Any
    // other name that is not "dark" comes out light.
    if (_theme == u"system") {
        scene(painter, QRectF(box.left(), box.top(), box.width() / 2, box.height()), false);
        scene(painter, QRectF(box.center().x(), box.top(), box.width() / 2, box.height()), true);
    } else {
        scene(painter, box, _theme == u"dark");
    }
}

AppearanceSettings::AppearanceSettings(PlimorContext &context, QWidget *parent) : QWidget(parent), _context(context)
{
    setObjectName(u"AppearanceSettings"_s);
    // The chips and switches show each change of the record where they
    // are: the one a person is on keeps the focus.
    markFollowsSettings(this);
    PlimorState *state = context.app();
    // A snapshot for the first values; the followers registered below bring in later ones.
    const JsonMap settings = state ? state->settings().settings() : JsonMap{};
    const PlimorTheme &theme = context.theme();
    auto *body = new QWidget;
    QVBoxLayout *column = appearanceColumn(body);
    QLabel *heading = plainLabel(context, context.t(u"theme"_s), theme.text.titleMedium, theme.colors.onSurface);
    column->addWidget(heading);
    _chips = new QWidget;
    _chips->setObjectName(u"theme-chips"_s);
    // With no theme stored, dark counts as chosen. The follower below uses the same fallback, so
    // the selection does not jump when the first record arrives.
    const QString stored = string(settings[u"theme"], u"dark"_s);
    for (const QString &name : {u"light"_s, u"dark"_s, u"system"_s}) {
        // A tap just sends the change; the chip gets its frame when the follower sees the new
        // record. Capturing this is sound because the chips are descendants of this widget and are
        // destroyed with it.
        auto *chip = new ThemeChip(context, name, name == stored, [this, name] {
            writeSettings(this, _context, JsonMap{{u"theme"_s, Json(name)}});
        });
        // The chips get no layout, so they are made children by hand; layoutChips gives them their
        // places.
        chip->setParent(_chips);
        _chipList.append(chip);
    }
    column->addWidget(_chips);
    // The follower holds a guarded pointer instead of this, so a call that comes after the page is
    // gone does nothing.
    QPointer<AppearanceSettings> self(this);
    followSettings(context, _chips, [self](const JsonMap &now) {
        if (!self)
            return;
        const QString chosen = string(now[u"theme"], u"dark"_s);
        // The cast relies on _chipList holding nothing but ThemeChip objects, as the loop above
        // fills it.
        for (QWidget *chip : std::as_const(self->_chipList))
            static_cast<ThemeChip *>(chip)->setSelected(chip->objectName() == u"theme-chip-"_s + chosen);
    });
    column->addSpacing(16);
    // Compact is on by default on a desktop and off on mobile. The default is fixed when the page
    // is built and applies as long as the record holds no boolean for the key.
    const bool compactDefault = !context.mobile();
    // The same function gives the first value and the followed ones, so the switch cannot read the
    // record in two different ways.
    const auto compactOn = [compactDefault](const JsonMap &now) {
        const Json &compact = now[u"compact"];
        return compact.isBool() ? compact.isTrue() : compactDefault;
    };
    column->addWidget(
        followedSwitch(context, settingsSwitch(context, u"compact"_s, u"compact"_s, compactOn(settings)), compactOn));
    column->addWidget(fontSizeControl(context));
    // Anything but an explicit false counts as on, so a record without the key shows link previews
    // enabled.
    const auto previewsOn = [](const JsonMap &now) { return now[u"linkPreviews"] != Json(false); };
    column->addWidget(followedSwitch(
        context, settingsSwitch(context, u"linkPreviews"_s, u"linkPreviews"_s, previewsOn(settings)), previewsOn));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(appearanceCard(context, body));
}

void AppearanceSettings::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutChips();
}

// Places the chips left to right and starts a new row where the next would overrun. With 280
// available each is 88 wide and they start at 0, 96 and 192, the last ending exactly at 280. With
// 200 available the third would end at 280, so it moves to a second row.
void AppearanceSettings::layoutChips()
{
    const qreal available = _chips->width();
    const qreal width = themeChipWidth(available);
    qreal x = 0;
    qreal y = 0;
    int rowHeight = 0;
    for (QWidget *chip : std::as_const(_chipList)) {
        const int height = chip->sizeHint().height();
        // The test on x lets a row take at least one chip: in a space narrower than 88 the chips
        // stack one per row instead of leaving an empty row first.
        if (x > 0 && x + width > available) {
            x = 0;
            y += rowHeight + themeChipGap;
            rowHeight = 0;
        }
        chip->setGeometry(QRect(int(x), int(y), int(width), height));
        x += width + themeChipGap;
        // A row is as tall as its tallest chip, so the next row starts clear of all of them.
        rowHeight = std::max(rowHeight, height);
    }
    // Without a layout _chips reports no height of its own; this minimum makes the surrounding
    // column leave room for every row.
    _chips->setMinimumHeight(int(y) + rowHeight);
}

QWidget *appearanceSettingsView(PlimorContext &context)
{
    return new AppearanceSettings(context);
}

// Unlike the switches, this row reads and writes through the settings state's own text size calls
// instead of a key of the record. Without a state it shows "normal" and is disabled.
QWidget *fontSizeControl(PlimorContext &context)
{
    PlimorState *state = context.app();
    auto *body = new QWidget;
    body->setObjectName(u"FontSlider"_s);
    // The row names itself: a heading over it said "Text size" twice.
    QVBoxLayout *column = appearanceColumn(body);
    ChoiceRow::Options options;
    for (const QString &size : {u"small"_s, u"normal"_s, u"large"_s, u"system"_s})
        options.append({size, u"textSize_"_s + size});
    // The callbacks keep a pointer and ask it for the app when they run, so they meet the state of
    // that moment, or none, instead of the one present at building.
    PlimorContext *plimor = &context;
    QPointer<QWidget> guard(body);
    auto *row = new ChoiceRow(
        context, u"fontSize"_s, state ? state->settings().textSize() : u"normal"_s, options,
        [plimor, guard](const QString &size) {
            if (PlimorState *app = plimor->app())
                perform(guard.get(), plimor,
                        [app, size]() -> QCoro::Task<> { co_await app->settings().setTextSize(size); });
        },
        state != nullptr);
    row->setObjectName(u"settings-text-size"_s);
    QPointer<ChoiceRow> shown(row);
    // The record passed in serves as the signal alone; the value is read back from the state, the
    // same source that gave the first one.
    followSettings(context, row, [shown, plimor](const JsonMap &) {
        if (shown && plimor->app())
            shown->setValue(plimor->app()->settings().textSize());
    });
    column->addWidget(row);
    return body;
}

// Whether the reader is a teen is decided once, here, and shapes the option lists, fallbacks and
// locks below. The followers keep that answer, so a change of account needs a newly built page.
QWidget *privacySettingsView(PlimorContext &context)
{
    PlimorState *state = context.app();
    const JsonMap settings = state ? state->settings().settings() : JsonMap{};
    const bool teen = teenOrNobody(state);
    const PlimorTheme &theme = context.theme();
    auto *body = new QWidget;
    body->setObjectName(u"PrivacySettings"_s);
    QVBoxLayout *column = appearanceColumn(body);
    // Builds a new label on each call, since a widget can stand in one place and a teen sees the
    // note both near the top and under the content filter.
    const auto teenNote = [&] {
        QLabel *note = plainLabel(context, context.t(u"teenPrivacy"_s), theme.text.bodySmall, theme.colors.secondary);
        note->setObjectName(u"privacy-teen-note"_s);
        note->setWordWrap(true);
        return note;
    };
    if (teen) {
        column->addWidget(teenNote());
        column->addWidget(appearanceDivider(context));
    }
    // Makes one row bound to one key. It captures by reference because it runs only while this
    // function does; the callbacks it hands out outlive the function and therefore copy the key,
    // the fallback and guarded pointers.
    const auto choice = [&](const QString &label, const QString &key, ChoiceRow::Options options,
                            const QString &fallback, bool enabled) {
        const QString stored = string(settings[key], fallback);
        // A stored value may not be on offer: a teen's list has no "everyone", so a record that
        // holds it for dm_policy shows the first option, "friends". This changes what is shown,
        // not the record.
        const bool known =
            std::any_of(options.begin(), options.end(), [&](const auto &o) { return o.first == stored; });
        QPointer<QWidget> guard(body);
        PlimorContext *plimor = &context;
        auto *row = new ChoiceRow(
            context, label, known ? stored : options.first().first, options,
            [guard, plimor, key](const QString &value) {
                if (guard)
                    writeSettings(guard, *plimor, JsonMap{{key, Json(value)}});
            },
            enabled && state);
        row->setObjectName(u"privacy-"_s + key);
        QPointer<ChoiceRow> shown(row);
        followSettings(context, row, [shown, key, fallback](const JsonMap &now) {
            if (shown)
                shown->setValue(string(now[key], fallback));
        });
        return row;
    };
    ChoiceRow::Options dm;
    if (!teen)
        dm.append({u"everyone"_s, u"everyone"_s});
    dm.append({u"friends"_s, u"friendsOnly"_s});
    dm.append({u"server_members"_s, u"serverMembers"_s});
    // The fallback follows the list: with nothing stored an adult sees "everyone", while a teen,
    // who is not offered that, sees "friends".
    column->addWidget(choice(u"dmPolicy"_s, u"dm_policy"_s, dm, teen ? u"friends"_s : u"everyone"_s, true));
    // For a teen the switch is off and locked whatever the record says, with a hint that explains
    // it. For an adult a missing key counts as on.
    ToggleRow *email = settingsSwitch(context, u"emailDiscovery"_s, u"discoverable_by_email"_s,
                                      !teen && settings[u"discoverable_by_email"] != Json(false),
                                      teen ? u"emailDiscoveryTeen"_s : QString(), !teen);
    QPointer<ToggleRow> shownEmail(email);
    // Repeats the teen rule, or a record holding true would turn the locked switch on at the next
    // change.
    followSettings(context, email, [shownEmail, teen](const JsonMap &now) {
        if (shownEmail)
            shownEmail->setValue(!teen && now[u"discoverable_by_email"] != Json(false));
    });
    column->addWidget(email);
    ChoiceRow::Options requests;
    if (!teen)
        requests.append({u"everyone"_s, u"everyone"_s});
    requests.append({u"friends_of_friends"_s, u"friendsOfFriends"_s});
    requests.append({u"server_members"_s, u"serverMembers"_s});
    requests.append({u"none"_s, u"none"_s});
    // With nothing stored a teen gets "server_members" here, which is the second option of the
    // shortened list, not the first.
    column->addWidget(
        choice(u"friendRequests"_s, u"friend_requests"_s, requests, teen ? u"server_members"_s : u"everyone"_s, true));
    column->addWidget(appearanceDivider(context));
    column->addWidget(plainLabel(context, context.t(u"invitations"_s), theme.text.titleMedium, theme.colors.onSurface));
    const QList<std::pair<QString, QString>> invitations{{u"socialInviteAutoContacts"_s, u"invite_auto_contacts"_s},
                                                         {u"socialInviteAutoGroups"_s, u"invite_auto_groups"_s},
                                                         {u"socialInviteAutoTeams"_s, u"invite_auto_teams"_s},
                                                         {u"socialInviteKnownOnly"_s, u"invite_known_only"_s}};
    // These four are off until the record says true, the opposite of the email switch above. The
    // last one alone carries a hint.
    for (const auto &[label, key] : invitations) {
        ToggleRow *invitation = settingsSwitch(context, label, key, settings[key].isTrue(),
                                               key == u"invite_known_only" ? u"socialInviteKnownHint"_s : QString());
        QPointer<ToggleRow> shown(invitation);
        // The follower takes its own copy of the key, because the loop's binding refers into a
        // list that is gone once the page is built.
        followSettings(context, invitation, [shown, key = key](const JsonMap &now) {
            if (shown)
                shown->setValue(now[key].isTrue());
        });
        column->addWidget(invitation);
    }
    column->addWidget(appearanceDivider(context));
    ChoiceRow::Options filter{{u"blur_all"_s, u"blurAll"_s}, {u"blur_strangers"_s, u"blurStrangers"_s}};
    if (!teen)
        filter.append({u"off"_s, u"filterOff"_s});
    // The fallback is the strongest filter for everyone. A teen has no "off" in the list and
    // cannot change the row.
    column->addWidget(choice(u"sensitiveFilter"_s, u"sensitive_filter"_s, filter, u"blur_all"_s, !teen));
    if (teen)
        column->addWidget(teenNote());
    column->addWidget(appearanceDivider(context));
    // The caps editor: decrease-only for the account's own caps, read-only
    // for a teen or nobody, saved through the settings record.
    PlimorContext *owner = &context;
    // A missing or malformed entry becomes an empty map, here and in the follower below, so the
    // editor is handed a map in either case.
    const Json caps = settings[u"spend_limit_monthly"];
    auto *limits = new SpendingLimits(
        context, caps.isMap() ? *caps.asMap() : JsonMap(),
        [owner](JsonMap newCaps) { return saveOwnCaps(owner, std::move(newCaps)); },
        SpendingLimits::Options{.locked = teen, .decreaseOnly = true});
    QPointer<SpendingLimits> shownLimits(limits);
    followSettings(context, limits, [shownLimits](const JsonMap &now) {
        const Json saved = now[u"spend_limit_monthly"];
        if (shownLimits)
            shownLimits->setCaps(saved.isMap() ? *saved.asMap() : JsonMap());
    });
    column->addWidget(limits);
    // Every control above shows the record where it stands: a write (or a
    // refused one, put back) leaves the page as it is.
    markFollowsSettings(body);
    return appearanceCard(context, body);
}

DesktopStartupSetting::DesktopStartupSetting(PlimorContext &context, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _startup(std::make_unique<DesktopStartup>(desktopStartupInvoke()))
{
    setObjectName(u"DesktopStartupSetting"_s);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    // The listener goes in before the first refresh, so that the answer to it cannot arrive
    // unheard.
    _listener = _startup->addListener([this] { rebuild(); });
    // The login item can be changed outside the application, for example in the system's settings,
    // so its state is asked for again on return.
    connect(&AppLifecycle::application(), &AppLifecycle::stateChanged, this, [this](Qt::ApplicationState state) {
        if (AppLifecycle::active(state))
            _startup->refresh();
    });
    // Shows the row at once with what is known so far; the refresh after it brings the real state
    // and another rebuild.
    rebuild();
    _startup->refresh();
}

// The listener calls rebuild on this object, so it is taken off before the source is disposed of,
// and both happen before the members go.
DesktopStartupSetting::~DesktopStartupSetting()
{
    _startup->removeListener(_listener);
    _startup->dispose();
}

// Replaces the whole body from the current state of _startup instead of updating it in place. The
// callbacks given to the new controls check a guarded pointer, so a late one does nothing after
// this widget is gone.
void DesktopStartupSetting::rebuild()
{
    retireWidget(_body);
    const DesktopStartup &startup = *_startup;
    _body = new QWidget;
    QVBoxLayout *column = appearanceColumn(_body);
    QString description;
    // The order decides which text wins: a failure comes before a pending approval, and that
    // before the plain hint. While nothing is loaded the plain hint is shown, so that
    // "unsupported" does not flash up before the first answer.
    if (startup.failed())
        description = u"startupUnavailable"_s;
    else if (startup.requiresApproval())
        description = u"startupRequiresApproval"_s;
    else if (!startup.loaded() || startup.supported())
        description = u"startupMinimizedHint"_s;
    else
        description = u"startupUnsupported"_s;
    // The switch takes input once the state is known, the system supports it and no change is
    // under way; until then it shows the current value but is locked.
    const bool accepts = startup.loaded() && startup.supported() && !startup.busy();
    QPointer<DesktopStartupSetting> guard(this);
    auto *toggle = new ToggleRow(
        _context, u"startWithMac"_s, startup.enabled(), accepts,
        [guard](bool on) {
            if (guard)
                guard->_startup->setEnabled(on);
        },
        description);
    toggle->setObjectName(u"startup-switch"_s);
    toggle->setProperty("descriptionKey", description);
    column->addWidget(toggle);
    if (startup.requiresApproval()) {
        auto *open = new PButton(
            _context, u"startupOpenSettings"_s,
            [guard] {
                if (guard)
                    guard->_startup->openSettings();
            },
            {}, true);
        open->setObjectName(u"startup-open-settings"_s);
        column->addWidget(open, 0, Qt::AlignLeft);
    }
    if (startup.failed()) {
        auto *retry = new PButton(_context, u"retry"_s, {}, {}, true);
        // During a running request the button stays visible without a handler, so a second refresh
        // cannot be started on top of the first. The next rebuild gives it one.
        if (!startup.busy())
            retry->setOnPressed([guard] {
                if (guard)
                    guard->_startup->refresh();
            });
        retry->setObjectName(u"startup-retry"_s);
        column->addWidget(retry, 0, Qt::AlignLeft);
    }
    layout()->addWidget(_body);
}

QWidget *appBehaviorSettingsView(PlimorContext &context)
{
    PlimorState *state = context.app();
    const JsonMap settings = state ? state->settings().settings() : JsonMap{};
    auto *body = new QWidget;
    body->setObjectName(u"AppBehaviorSettings"_s);
    QVBoxLayout *column = appearanceColumn(body);
    // The callback needs the row it is being passed to, which does not exist yet. It captures this
    // shared holder, filled right after construction; the QPointer inside turns null when the row
    // is destroyed.
    auto holder = std::make_shared<QPointer<ToggleRow>>();
    PlimorContext *plimor = &context;
    auto *tray =
        new ToggleRow(context, u"closeToTray"_s, settings[u"close_to_tray"] != Json(false), state != nullptr,
                      [holder, plimor](bool on) {
                          PlimorState *app = plimor->app();
                          if (!app)
                              return;
                          // Taken before the record changes, as this is what a failed write goes
                          // back to.
                          const Json before = app->settings().settings()[u"close_to_tray"];
                          // The record is changed first and written to the device afterwards, so
                          // the switch and the rest of the app follow at once.
                          JsonMap next = app->settings().settings().copy();
                          next.insert(u"close_to_tray"_s, on);
                          app->settings().setSettings(next);
                          app->changed();
                          // The preference is the device's only copy: when it cannot be
                          // written, the switch and the record go back to what it holds.
                          auto write = [app, on]() -> QCoro::Task<> {
                              co_await app->services().preferences->setBoolean(u"close-to-tray"_s, on);
                          };
                          auto restore = [app, on, before, holder] {
                              // Starts from the record as it is at that moment, so other settings
                              // changed while the write ran are kept and one key alone is put
                              // back.
                              JsonMap restored = app->settings().settings().copy();
                              // A key that was never set goes back as true, the value its absence
                              // stands for. Example: nothing stored, the switch is turned off, the
                              // write fails; the record gets true and the switch returns to on.
                              restored.insert(u"close_to_tray"_s, before.isBool() ? before : Json(true));
                              app->settings().setSettings(restored);
                              // The page may have been closed during the write; the record is
                              // restored either way.
                              if (*holder)
                                  (*holder)->setValue(!on);
                              app->changed();
                          };
                          const std::function<QCoro::Task<>()> attempt = write;
                          const std::function<void()> undo = restore;
                          const ActionFactory action = [attempt, undo]() { return writeOrRestore(attempt, undo); };
                          perform(holder->get(), plimor, action);
                      });
    *holder = tray;
    tray->setObjectName(u"settings-switch-close_to_tray"_s);
    column->addWidget(
        followedSwitch(context, tray, [](const JsonMap &now) { return now[u"close_to_tray"] != Json(false); }));
    // The switch shows the record, and the start-up setting follows its own
    // source: nothing here needs the page built again.
    markFollowsSettings(body);
    column->addWidget(new DesktopStartupSetting(context));
    return appearanceCard(context, body);
}

} // namespace plimor
