/*
 * Shows what the client's version status asks of a person, at two strengths. An outdated release
 * gets a strip that can be dismissed; an unsupported one gets a gate that takes the place of the
 * whole content until the status changes. Strip and gate are rebuilt from the version state when
 * updateNoticeSelection changes, and listen separately to the desktop updater, whose news goes to
 * an open progress panel first. Both offer the same action by the same route: a background
 * installer with progress, another route behind a plain button, or no button where there is none.
 */
#include "ui/settings/client_update.h"

#include "core/json/readers.h"
#include "core/version/client_version.h"
#include "services/desktop_updater.h"
#include "state/plimor_state.h"
#include "state/session/client_version_state.h"
#include "state/state_services.h"
#include "state/state_texts.h"
#include "state/voice/calls_state.h"
#include "state/voice/voice_room.h"
#include "ui/kit/brand/plimor_mascot.h"
#include "ui/kit/controls/action_runner.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/p_icon.h"
#include "ui/kit/controls/p_text_button.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/kit/controls/plimor_dialog.h"
#include "ui/kit/controls/scroll_bars.h"
#include "ui/kit/layout/layouting.h"
#include "ui/kit/menus/context_region.h"
#include "ui/kit/motion/app_lifecycle.h"
#include "ui/kit/phone/mobile_sheet.h"
#include "ui/kit/slots/shell_slot.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/theme/plimor_surfaces.h"
#include "ui/settings/update_progress.h"

#include <QAccessible>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QStackedLayout>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

constexpr char32_t updateCloseGlyph = 59737;
constexpr int unsupportedGateWidth = 480;

// A missing state is not unsupported, so the gate does not appear before there is something to
// judge.
bool unsupportedRelease(PlimorState *state)
{
    return state && state->clientVersion().clientVersion().status == ClientVersionStatus::unsupported;
}

// May be null, without a state or where the services have no updater; callers test it before they
// add a listener or read a stage.
std::shared_ptr<DesktopUpdater> stateUpdater(PlimorState *state)
{
    return state ? state->services().updater : nullptr;
}

// What the strip and the gate follow of the state; the updater tells them
// of its own changes.
auto updateNoticeSelection(PlimorContext &context)
{
    // Returns copies of plain values, so an earlier selection can be compared with a later one
    // after the state has moved on. What the rebuilds read from the state has to be listed here: a
    // value left out would stay stale on screen until something else changed. The language
    // revision is in it because the texts are translated while building.
    PlimorState *state = context.app();
    if (!state)
        return std::tuple(-1, QString(), QString(), QString(), false, false, false, qint64(0));
    const ClientVersionState &version = state->clientVersion();
    const ClientVersionInfo &info = version.clientVersion();
    return std::tuple(int(info.status), info.reason, info.minimum ? info.minimum->label() : QString(),
                      info.latest ? info.latest->label() : QString(), version.updateNoticeDismissed(),
                      version.updateActionRunning(), updateInCall(context), state->texts().languageRevision());
}

} // namespace

// --- Overlay ---------------------------------------------------------------

ClientVersionOverlay::ClientVersionOverlay(PlimorContext &context, QWidget *content, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _content(content)
{
    setObjectName(u"client-version-overlay"_s);
    _stack = new QStackedLayout(this);
    _stack->setContentsMargins(0, 0, 0, 0);
    _stack->addWidget(content);
    // Runs once before watching starts, so a release already known to be unsupported is covered
    // from the beginning.
    follow();
    // Only the unsupported test: ordinary changes of the state never pass
    // through here to the content.
    context.watch(
        this, [&context] { return unsupportedRelease(context.app()); }, [this] { follow(); });
    // Coming back to the front asks for the version status again, which is how a client left open
    // for long learns that it is no longer supported, or is again.
    connect(&AppLifecycle::application(), &AppLifecycle::stateChanged, this, [this](Qt::ApplicationState now) {
        if (now != Qt::ApplicationActive)
            return;
        if (PlimorState *state = _context.app())
            runInBackground(state->clientVersion().checkClientVersion(), u"client version check"_s);
    });
}

// Brings the stack in line with the status. It can be called at any time: when the gate already
// matches, it returns without touching dialogs or focus.
void ClientVersionOverlay::follow()
{
    const bool blocked = unsupportedRelease(_context.app());
    if (blocked == bool(_gate))
        return;
    if (!blocked) {
        // The content comes to the front before the gate is retired, so the stack has a page to
        // show throughout. Clearing the pointer lets a later block build a new gate.
        _stack->setCurrentWidget(_content);
        retireWidget(_gate.data());
        _gate = nullptr;
        return;
    }
    // Nothing that was open over the content may outlive it: menus and
    // dialogs would still take clicks and keys above the gate.
    ContextRegion::close();
    // Dialogs can lie on top of each other, so they are closed one at a time until none is
    // current. The limit of 16 ends the loop even if a closed route should still be reported as
    // current.
    for (int open = 0; open < 16; ++open) {
        DialogRoute *route = DialogRoute::current(window());
        if (!route)
            break;
        route->close();
        route->hide();
    }
    for (int open = 0; open < 16; ++open) {
        MobileSheetRoute *sheet = MobileSheetRoute::current(window());
        // A sheet already on its way out also ends the loop, as closing it again would bring no
        // other sheet forward.
        if (!sheet || sheet->closing())
            break;
        sheet->close();
        sheet->hide();
    }
    _gate = new ClientUnsupportedGate(_context);
    _stack->addWidget(_gate);
    // The stack hides the content: hidden widgets get no pointer, no focus
    // and no key, and the window's shortcuts stand still while their scope
    // is hidden.
    _stack->setCurrentWidget(_gate);
    // Takes the keyboard away from whatever had it in the content, so keys arrive at the gate's
    // own handler.
    _gate->setFocus(Qt::OtherFocusReason);
}

// --- Gate ------------------------------------------------------------------

ClientUnsupportedGate::ClientUnsupportedGate(PlimorContext &context, QWidget *parent)
    : QWidget(parent),
      _context(context)
{
    setObjectName(u"client-unsupported-gate"_s);
    setFocusPolicy(Qt::StrongFocus);
    // The layout has to exist before rebuild, which adds the new body to it.
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    rebuild();
    context.watch(
        this, [&context] { return updateNoticeSelection(context); }, [this] { rebuild(); });
    if (const std::shared_ptr<DesktopUpdater> updater = stateUpdater(context.app())) {
        // Kept so that the destructor can find the updater again; it is locked there, so the gate
        // does not keep the updater alive.
        _updater = updater;
        QPointer<ClientUnsupportedGate> self(this);
        _listener = updater->addListener([self] {
            // A progress report first goes to the panel already on screen. The full rebuild, which
            // would replace the button and move the focus, runs when there was no panel to take
            // it.
            if (self && !refreshUpdatePanel(self))
                self->rebuild();
        });
    }
}

ClientUnsupportedGate::~ClientUnsupportedGate()
{
    // The updater may be gone before the gate, and its listeners with it; then there is nothing to
    // remove. The same holds if none was there at the start.
    if (const std::shared_ptr<DesktopUpdater> updater = _updater.lock())
        updater->removeListener(_listener);
}

// Fills the two marks of the translated sentence, wherever the language puts them. Without a
// minimum a dash stands in its place, so the raw mark never reaches the screen.
QString ClientUnsupportedGate::versionLine(const QString &translated, const QString &current,
                                           const std::optional<QString> &minimum)
{
    QString line = translated;
    line.replace(u"{current}"_s, current);
    line.replace(u"{minimum}"_s, minimum.value_or(u"—"_s));
    return line;
}

void ClientUnsupportedGate::paintEvent(QPaintEvent *)
{
    // Covers the gate's whole area, also when rebuild has made no body for lack of a state.
    QPainter painter(this);
    painter.fillRect(rect(), _context.surfaces().base);
}

void ClientUnsupportedGate::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    fitColumn();
}

void ClientUnsupportedGate::fitColumn()
{
    if (!_column)
        return;
    // Leaves 8 on each side up to the full width: a gate 1000 wide gives 480, one 360 wide gives
    // 344. Below 216 the column stays at 200.
    const int columnWidth = qMax(200, qMin(unsupportedGateWidth, width() - 16));
    _column->setFixedWidth(columnWidth);
    // The scroll area asks the page for its height at the viewport's width,
    // where the column's wrapped lines would be shorter than they are at its
    // own: held at the height of its own width, the column makes the page
    // as tall as it is, and what does not fit scrolls (the action last).
    if (QLayout *lines = _column->layout())
        _column->setFixedHeight(lines->hasHeightForWidth() ? lines->totalHeightForWidth(columnWidth)
                                                           : lines->totalSizeHint().height());
}

// Accepting the event stops it from travelling up to the parents. A focused button inside the gate
// still sees its keys first; what it ignores ends here.
void ClientUnsupportedGate::keyPressEvent(QKeyEvent *event)
{
    // Escape and back lead nowhere: only the update removes the gate.
    event->accept();
}

void ClientUnsupportedGate::rebuild()
{
    // Has to be read before the old body goes, because a button in it may hold the focus and would
    // take it along.
    const bool hadFocus = hasFocus() || (focusWidget() && isAncestorOf(focusWidget()));
    if (_body) {
        retireWidget(_body);
        _body = nullptr;
    }
    PlimorState *state = _context.app();
    if (!state)
        return;
    const PlimorTheme &theme = _context.theme();
    const ClientVersionInfo &info = state->clientVersion().clientVersion();
    const QColor ink = _context.colors().onSurface;

    auto *scroll = new QScrollArea;
    scroll->setObjectName(u"client-unsupported-scroll"_s);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->viewport()->setAutoFillBackground(false);
    themeScrollBars(scroll, _context);
    auto *page = new QWidget;
    page->setAutoFillBackground(false);
    auto *column = new QWidget;

    auto *mascot = new PlimorMascot(_context, 120, u"happy"_s);
    QLabel *title = plainLabel(_context, _context.t(u"clientUnsupportedTitle"_s), theme.text.headlineSmall, ink);
    title->setObjectName(u"client-unsupported-title"_s);
    title->setAlignment(Qt::AlignCenter);
    title->setAccessibleName(title->text());
    // The reason that comes with the version info wins; the translated sentence fills in when it
    // is empty.
    const QString reasonText = info.reason.isEmpty() ? _context.t(u"clientUnsupportedReason"_s) : info.reason;
    QLabel *reason = plainLabel(_context, reasonText, theme.text.bodyLarge, ink);
    reason->setObjectName(u"client-unsupported-reason"_s);
    reason->setAlignment(Qt::AlignCenter);
    const std::optional<QString> minimum = info.minimum ? std::optional<QString>(info.minimum->label()) : std::nullopt;
    QLabel *version =
        plainLabel(_context, versionLine(_context.t(u"clientVersionLine"_s), builtInRelease().label(), minimum),
                   theme.text.bodySmall, _context.colors().onSurfaceVariant);
    version->setObjectName(u"client-unsupported-version"_s);
    version->setAlignment(Qt::AlignCenter);

    auto *lines = new QVBoxLayout(column);
    lines->setContentsMargins(24, 32, 24, 32);
    lines->setSpacing(16);
    lines->addWidget(mascot, 0, Qt::AlignHCenter);
    // The mascot's hop reaches above and below its box.
    lines->addSpacing(8);
    lines->addWidget(title);
    lines->addWidget(reason);
    lines->addWidget(version);
    const std::optional<ClientUpdateRoute> route = state->clientVersion().updateRoute();
    PlimorContext *context = &_context;
    // The panel gets everything it shows through these fields, including whether a call is
    // running, which the selection also follows so that a call starting or ending rebuilds it.
    if (route == ClientUpdateRoute::backgroundInstaller) {
        UpdateProgressPanel::Fields fields;
        fields.updater = stateUpdater(state);
        fields.action = clientUpdateAction(this, context);
        fields.versionLabel = info.latest ? std::optional<QString>(info.latest->label()) : std::nullopt;
        fields.inCall = updateInCall(_context);
        fields.actionLabel = u"clientUpdateNow"_s;
        fields.ink = ink;
        lines->addWidget(new UpdateProgressPanel(_context, fields));
    } else if (route) {
        // While the action runs the button changes its text, has no handler and is disabled, so it
        // cannot be started twice. The flag is part of the watched selection, so its end brings
        // the working button back.
        const bool running = state->clientVersion().updateActionRunning();
        auto *now = new PButton(_context, running ? u"clientUpdateOpeningStore"_s : u"clientUpdateNow"_s);
        now->setObjectName(u"client-unsupported-store"_s);
        if (!running) {
            const ActionFactory run = clientUpdateAction(this, context);
            now->setOnPressed([run] { runInBackground(run(), u"client update"_s); });
        }
        now->setEnabled(!running);
        lines->addWidget(now, 0, Qt::AlignHCenter);
    }
    // A fixed width that follows the gate's, so that wrapped lines get the
    // height of the width they are shown at.
    _column = column;
    // Sizes the column now, as a rebuild need not be followed by a resize event.
    fitColumn();
    auto *down = new QVBoxLayout(page);
    // Equal stretch above and below centres the column when the gate is taller; when it is shorter
    // both shrink to nothing and the page scrolls.
    down->addStretch(1);
    down->addWidget(column, 0, Qt::AlignHCenter);
    down->addStretch(1);
    // The page's layout is in place before this call, as QScrollArea expects; a layout added later
    // would leave the page without a proper size.
    scroll->setWidget(page);
    _body = scroll;
    layout()->addWidget(scroll);
    // Tells screen readers about the title, since new text on screen is not read out by itself.
    QAccessibleEvent announce(title, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&announce);
    // On the first build, in the constructor, neither holds and the overlay sets the focus itself.
    // Later rebuilds bring it back to the gate, so that it does not stay with a retired button.
    if (hadFocus || isVisible())
        setFocus(Qt::OtherFocusReason);
}

// --- Strip -----------------------------------------------------------------

ClientUpdateStrip::ClientUpdateStrip(PlimorContext &context, QWidget *parent) : QWidget(parent), _context(context)
{
    setObjectName(u"client-update-strip"_s);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    rebuild();
    context.watch(
        this, [&context] { return updateNoticeSelection(context); }, [this] { rebuild(); });
    if (const std::shared_ptr<DesktopUpdater> updater = stateUpdater(context.app())) {
        _updater = updater;
        QPointer<ClientUpdateStrip> self(this);
        // As in the gate, a rebuild is the second choice, so a running download does not replace
        // its progress panel at every step.
        _listener = updater->addListener([self] {
            if (self && !refreshUpdatePanel(self))
                self->rebuild();
        });
    }
}

ClientUpdateStrip::~ClientUpdateStrip()
{
    if (const std::shared_ptr<DesktopUpdater> updater = _updater.lock())
        updater->removeListener(_listener);
}

// Picks one line of release notes, with "notas" before "notes". The value may be plain text or a
// map by language, which falls back to "en". With notes {"en": "Faster calls\nSmall fixes"} and
// the language "de" the result is "Faster calls". Anything that is not text gives an empty string.
QString ClientUpdateStrip::manifestNotes(const JsonMap &manifest, const QString &language)
{
    const Json &notas = manifest.value(u"notas");
    const Json &notes = notas.isMissing() ? manifest.value(u"notes") : notas;
    if (notes.isMap()) {
        const JsonMap map = notes.toMap();
        const Json &local = map.value(language);
        // The fallback applies when the language is missing altogether; an entry that is present
        // but not text yields an empty line instead of the English one.
        const Json &chosen = local.isMissing() ? map.value(u"en") : local;
        return chosen.isText() ? chosen.toText().section(u'\n', 0, 0) : QString();
    }
    if (notes.isText())
        return notes.toText().section(u'\n', 0, 0);
    return QString();
}

void ClientUpdateStrip::paintEvent(QPaintEvent *)
{
    // An empty layout means the strip is collapsed, so no colour is laid down.
    if (!layout() || layout()->isEmpty())
        return;
    QPainter painter(this);
    const QColor container = _context.colors().primaryContainer;
    painter.fillRect(rect(), container.isValid() ? container : _context.colors().primary);
}

// Starts from nothing each time: the old children go first, then the strip either collapses or
// gets one new row. Each early return has to go through collapse, or an empty strip would keep its
// height.
void ClientUpdateStrip::rebuild()
{
    retireChildren(this);
    PlimorState *state = _context.app();
    const auto collapse = [this] {
        setFixedHeight(0);
        update();
    };
    if (!state)
        return collapse();
    const ClientVersionState &version = state->clientVersion();
    const ClientVersionInfo &info = version.clientVersion();
    const std::optional<ClientUpdateRoute> route = state->clientVersion().updateRoute();
    const std::shared_ptr<DesktopUpdater> updater = stateUpdater(state);
    const bool installer = route == ClientUpdateRoute::backgroundInstaller;
    // Without an updater the stage counts as current, so nothing is taken to be under way.
    const UpdateStage stage = updater ? updater->stage() : UpdateStage::current;
    // An update in progress, or in any other stage past "available", keeps the strip open even if
    // the notice was dismissed or the status is no longer outdated.
    const bool active = installer && stage != UpdateStage::current && stage != UpdateStage::available;
    // The gate covers the window.
    if (info.status == ClientVersionStatus::unsupported)
        return collapse();
    if (!active && (info.status != ClientVersionStatus::outdated || version.updateNoticeDismissed()))
        return collapse();

    // Undoes the fixed height of 0 from an earlier collapse, which had set both the minimum and
    // the maximum.
    setMinimumHeight(0);
    setMaximumHeight(QWIDGETSIZE_MAX);
    const QColor ink = _context.colors().onPrimaryContainer;
    PlimorContext *context = &_context;
    QPointer<ClientUpdateStrip> self(this);
    // Dismissing is recorded in the version state, not here; the flag is part of the watched
    // selection, so its change leads back to rebuild, which then collapses the strip.
    const auto dismiss = [self, context] {
        if (self && context->app())
            context->app()->clientVersion().dismissClientUpdate();
    };
    if (installer) {
        UpdateProgressPanel::Fields fields;
        fields.updater = updater;
        fields.action = clientUpdateAction(this, context);
        const std::optional<JsonMap> manifest = updater ? updater->manifest() : std::nullopt;
        // The updater's manifest names the release it would install and so comes before the latest
        // one in the version info. Version "1.4.0" and build "212" become "1.4.0+212".
        if (manifest)
            fields.versionLabel = string(manifest->value(u"version")) + u'+' + string(manifest->value(u"build"));
        else if (info.latest)
            fields.versionLabel = info.latest->label();
        fields.notes = manifest ? manifestNotes(*manifest, state->texts().language()) : QString();
        fields.inCall = updateInCall(_context);
        // Once an update is under way the panel gets no dismiss action, as the strip would stay
        // open anyway.
        if (!active)
            fields.dismiss = dismiss;
        fields.ink = ink;
        auto *holder = new QWidget(this);
        layout::Column{new UpdateProgressPanel(_context, fields)}.padding(QMargins(16, 10, 16, 10)).attachTo(holder);
        layout()->addWidget(holder);
    } else {
        auto *line = new QWidget(this);
        line->setObjectName(u"client-update-line"_s);
        QLabel *text =
            plainLabel(_context, _context.t(u"clientUpdateAvailable"_s), _context.theme().text.bodyMedium, ink);
        text->setObjectName(u"client-update-text"_s);
        text->setAccessibleName(text->text());
        auto *row = new QHBoxLayout(line);
        row->setContentsMargins(16, 4, 8, 4);
        row->setSpacing(4);
        row->addWidget(text);
        // Without a route the strip still tells of the new version and can be dismissed, but has
        // no separator and no action.
        if (route) {
            row->addWidget(plainLabel(_context, u" · "_s, _context.theme().text.bodyMedium, ink));
            auto *action = new PTextButton(_context, u"clientUpdateAction"_s);
            action->setObjectName(u"client-update-action"_s);
            // A running action leaves the button without a handler as well as disabled, as on the
            // gate.
            if (!version.updateActionRunning()) {
                const ActionFactory run = clientUpdateAction(this, context);
                action->setOnPressed([run] { runInBackground(run(), u"client update"_s); });
            }
            action->setEnabled(!version.updateActionRunning());
            row->addWidget(action);
        }
        row->addStretch(1);
        auto *close = new PIcon(_context, PGlyph{updateCloseGlyph}, u"clientUpdateDismiss"_s, dismiss, false, ink, 19);
        close->setObjectName(u"client-update-dismiss"_s);
        row->addWidget(close);
        layout()->addWidget(line);
        // The line appears without taking the focus, so this event is what lets assistive
        // technology notice its text.
        QAccessibleEvent announce(text, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&announce);
    }
    // paintEvent depends on whether the layout holds a row, so the strip is repainted after the
    // change.
    update();
}

} // namespace plimor
