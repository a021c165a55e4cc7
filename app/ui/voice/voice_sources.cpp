/*
 * Finds the cameras, screens and windows that can be captured and lets the user send or stop them
 * from a menu opened by a button. The panel in that menu keeps a listing phase, the sources found,
 * a busy flag and an error, which load() and performSource() set before starting a background
 * coroutine and which that coroutine settles at its end. Such changes, like the context's signals,
 * lead to refresh(), which derives a plain snapshot and rebuilds the column only when it differs
 * from the last one. The coroutines hold the panel by QPointer because it may be destroyed while
 * they wait.
 */
#include "ui/voice/voice_sources.h"

#include "core/async/async.h"
#include "core/json/readers.h"
#include "services/adaptive_voice.h"
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "state/state_services.h"
#include "state/voice/voice_room.h"
#include "ui/kit/controls/glyph_view.h"
#include "ui/kit/controls/p_icon.h"
#include "ui/kit/controls/p_text_button.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/kit/controls/plimor_tile.h"
#include "ui/kit/menus/anchored_menu_route.h"
#include "ui/kit/menus/p_menu_panel.h"
#include "ui/kit/menus/p_selection_menu_button.h"
#include "ui/kit/theme/plimor_context.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

constexpr char32_t sourcesButtonGlyph = 59743;
constexpr char32_t sourceScreenGlyph = 59702;
constexpr char32_t sourceCameraGlyph = 59735;
constexpr char32_t sourceStopGlyph = 59737;
constexpr char32_t sourceAddGlyph = 59662;
constexpr int sourcesMenuWidth = 360;

// A limit of 2.9 gives 2. Zero or a negative number is kept as it is, and derive() then finds no
// count below it and leaves that selector disabled.
std::int64_t sourceLimitOf(const Json &value)
{
    // A limit that is not a number (a damaged or newer reply) falls back to
    // the one source every room allows.
    return value.isNumber() ? truncatedToInteger(value.toNumber()) : 1;
}

// A range from 0 to 0 makes QProgressBar show a moving indicator without an end, since neither a
// listing nor a change reports how far it has come.
QProgressBar *sourcesProgress(QWidget *parent)
{
    auto *bar = new QProgressBar(parent);
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedHeight(4);
    return bar;
}

// The parameters are taken by value, so the coroutine frame still holds the builder and the
// guarded button after open() has returned.
QCoro::Task<> openSourcesMenu(QRectF anchor, MenuBuilder builder, QPointer<QWidget> button, PlimorContext *plimor)
{
    co_await showAnchoredMenu(anchor, builder, button, plimor);
}

} // namespace

// The shared pointer lives in the coroutine frame and keeps the voice service alive across both
// waits. Nothing is caught here: an exception from either reading reaches the caller, and cameras
// already found are dropped with it.
QCoro::Task<QList<JsonMap>> discoverVoiceSources(std::shared_ptr<AdaptiveVoice> voice, bool desktop)
{
    QList<JsonMap> sources;
    const QList<MediaDevice> devices = co_await voice->devices();
    for (const MediaDevice &device : devices)
        if (device.kind == u"videoinput")
            sources.append(JsonMap{{u"id"_s, device.deviceId}, {u"name"_s, device.label}, {u"screen"_s, false}});
    if (desktop) {
        const QList<DesktopSource> screens = co_await voice->sources();
        // "window" tells a window from a whole screen, but derive() sorts by "screen" alone, so
        // both end up in the screen selector.
        for (const DesktopSource &source : screens)
            sources.append(JsonMap{{u"id"_s, source.id},
                                   {u"name"_s, source.name},
                                   {u"screen"_s, true},
                                   {u"window"_s, source.type == u"window"}});
    }
    co_return sources;
}

// Each limit falls back by itself: a reply with only "max_cameras" at 3 gives 3 cameras and 1
// screen.
VoiceSourceLimits voiceSourceUiLimits(const JsonMap &limits)
{
    VoiceSourceLimits result;
    result.cameras = sourceLimitOf(limits[u"max_cameras"]);
    result.screens = sourceLimitOf(limits[u"max_screens"]);
    return result;
}

// ---- the button

VoiceSourcesButton::VoiceSourcesButton(PlimorContext &context, QWidget *parent)
    : PButton(context, u"voiceSources"_s, {}, PGlyph::line(sourcesButtonGlyph), true, parent)
{
    setObjectName(u"voice-sources"_s);
    // The press action exists only while allowed() holds and is replaced by an empty one
    // otherwise, so a press cannot open the menu outside a connected room.
    const auto follow = [this] { setOnPressed(allowed() ? Action([this] { open(); }) : Action()); };
    follow();
    context.watch(
        this, [this] { return allowed(); }, follow);
}

// The null check comes first because the services are reached through the state. Permission to
// send video is not tested here: without it the panel still opens, and derive() keeps its two
// selectors disabled.
bool VoiceSourcesButton::allowed() const
{
    PlimorState *state = context().app();
    return state && state->services().voice->connected() && !state->voice().stageAudience();
}

void VoiceSourcesButton::open()
{
    PlimorContext *plimor = &context();
    // The builder captures the context and not the button, so building the panel does not depend
    // on the button still being there.
    const MenuBuilder builder = [plimor]() -> QWidget * {
        auto *panel = new VoiceSourcesPanel(*plimor);
        return new PMenuPanel(*plimor, {panel}, sourcesMenuWidth, QMargins(8, 8, 8, 8));
    };
    runInBackground(openSourcesMenu(anchorRectOf(this), builder, this, plimor), u"voice sources"_s);
}

// ---- the panel

struct VoiceSourcesPanel::Shown {
    // One source being sent now; its id is the publication's sid, which the stop button hands to
    // removeVoiceSource().
    struct Publication {
        QString id;
        QString title;
        bool screen = false;
        bool operator==(const Publication &) const = default;
    };
    QString summary;
    // Set when both limits are exactly 1; it adds the button that opens the "orvane" page.
    bool plans = false;
    QList<Publication> publications;
    Phase phase = Phase::loading;
    QList<PMenuOption> cameras;
    QList<PMenuOption> screens;
    bool cameraEnabled = false;
    bool screenEnabled = false;
    bool busy = false;
    std::optional<QString> error;
    // Holds the translated panel title as a mark of the language. When a switch changes that text
    // the snapshots differ, and labels that are not stored here, such as the one on the retry
    // button, are rebuilt too.
    QString language;

    // Written by hand because menu options are compared by value and label only. A field added to
    // Shown must be added here as well, or refresh() will not notice when it changes.
    bool operator==(const Shown &other) const
    {
        const auto sameOptions = [](const QList<PMenuOption> &a, const QList<PMenuOption> &b) {
            // Giving both ends makes lists of different lengths unequal instead of reading past
            // the shorter one.
            return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const PMenuOption &x, const PMenuOption &y) {
                return x.value == y.value && x.label == y.label;
            });
        };
        return summary == other.summary && plans == other.plans && publications == other.publications &&
               phase == other.phase && sameOptions(cameras, other.cameras) && sameOptions(screens, other.screens) &&
               cameraEnabled == other.cameraEnabled && screenEnabled == other.screenEnabled && busy == other.busy &&
               error == other.error && language == other.language;
    }
};

VoiceSourcesPanel::VoiceSourcesPanel(PlimorContext &context, QWidget *parent) : QWidget(parent), _context(context)
{
    setObjectName(u"VoiceSourcesPanel"_s);
    // The menu card around the panel scrolls it when the window leaves it
    // less room than it needs.
    _column = new QVBoxLayout(this);
    _column->setContentsMargins(12, 12, 12, 12);
    _column->setSpacing(8);
    // The column must exist by now, because load() calls refresh(), which puts its widgets there.
    load();
    connect(&context, &PlimorContext::stateChanged, this, [this] { refresh(); });
    connect(&context, &PlimorContext::appearanceChanged, this, [this] { refresh(); });
}

// Defined where Shown is complete, as std::unique_ptr needs the whole type to delete it.
VoiceSourcesPanel::~VoiceSourcesPanel() = default;

void VoiceSourcesPanel::load()
{
    PlimorState *state = _context.app();
    _phase = Phase::loading;
    // Marks this listing as the newest. If load() runs twice, the first listing holds 1 while the
    // panel is at 2, so its late result is dropped.
    const quint64 generation = ++_loadGeneration;
    // Shows the progress bar at once. Without an app state there is nothing to list, and the panel
    // goes straight on to the retry button.
    refresh();
    if (!state) {
        _phase = Phase::failed;
        refresh();
        return;
    }
    runInBackground(runLoad(this, generation, state->services().voice), u"voice sources listing"_s);
}

QCoro::Task<> VoiceSourcesPanel::runLoad(QPointer<VoiceSourcesPanel> panel, quint64 generation,
                                         std::shared_ptr<AdaptiveVoice> voice)
{
    QList<JsonMap> sources;
    bool failed = false;
    try {
        sources = co_await discoverVoiceSources(voice, true);
    } catch (...) {
        failed = true;
    }
    // Only the newest listing counts, and only while the panel is shown.
    if (!panel || panel->_loadGeneration != generation)
        co_return;
    // After a failure the local list is still empty, so this also clears what an earlier listing
    // had found.
    panel->_sources = sources;
    panel->_phase = failed ? Phase::failed : Phase::loaded;
    panel->refresh();
}

void VoiceSourcesPanel::performSource(std::function<QCoro::Task<>()> action)
{
    if (_busy)
        return;
    // Raised before the coroutine starts, so a second call returns above. The refresh() that
    // follows takes the stop actions away and disables the selectors until runSource() lowers the
    // flag.
    _busy = true;
    _error.reset();
    refresh();
    runInBackground(runSource(this, std::move(action)), u"voice source"_s);
}

// The action is held in the frame by value: the task it returns may use the closure's captures
// until the wait ends.
QCoro::Task<> VoiceSourcesPanel::runSource(QPointer<VoiceSourcesPanel> panel, std::function<QCoro::Task<>()> action)
{
    bool failed = false;
    try {
        co_await action();
    } catch (...) {
        // The reason (stage audience, permission, moderator block, engine)
        // is not shown: one line says the source could not change.
        failed = true;
    }
    if (!panel)
        co_return;
    // A translation key, not the text; refresh() translates it when it builds the line.
    if (failed)
        panel->_error = u"sourceFailed"_s;
    panel->_busy = false;
    panel->refresh();
}

// Reads the state and changes nothing. Without an app state no source is listed as sent, both
// limits stay 1 and video counts as not allowed, so neither selector is enabled.
VoiceSourcesPanel::Shown VoiceSourcesPanel::derive() const
{
    Shown shown;
    shown.phase = _phase;
    shown.busy = _busy;
    shown.error = _error;
    shown.language = _context.t(u"voiceSources"_s);
    PlimorState *state = _context.app();
    QList<VoicePublication> own;
    VoiceSourceLimits limits;
    bool videoAllowed = false;
    bool screenBlocked = false;
    if (state) {
        own = state->services().voice->localPublications();
        limits = voiceSourceUiLimits(state->voice().voiceLimits());
        videoAllowed = state->voice().videoAllowed();
        screenBlocked = state->voice().serverScreenBlocked();
    }
    qint64 screens = 0;
    qint64 cameras = 0;
    for (const VoicePublication &publication : own) {
        ++(publication.screen ? screens : cameras);
        const QString fallback = _context.t(publication.screen ? u"screen"_s : u"camera"_s);
        shown.publications.append(
            {publication.sid, publication.name.isEmpty() ? fallback : publication.name, publication.screen});
    }
    // With one screen of two and no camera of three being sent, the counts read 1/2 and 0/3.
    shown.summary = _context.t(u"screen"_s) + u": "_s + QString::number(screens) + u"/"_s +
                    QString::number(limits.screens) + u" · "_s + _context.t(u"camera"_s) + u": "_s +
                    QString::number(cameras) + u"/"_s + QString::number(limits.cameras);
    shown.plans = limits.cameras == 1 && limits.screens == 1;
    for (const JsonMap &source : _sources) {
        // The id becomes the option's value, which comes back in the selector's callback, and the
        // name becomes its label.
        const PMenuOption option{string(source[u"id"]), string(source[u"name"]), std::nullopt};
        (source[u"screen"].isTrue() ? shown.screens : shown.cameras).append(option);
    }
    // Adding needs an idle panel, permission, something to choose and room below the limit: with
    // one camera sent and a limit of 1, 1 < 1 is false. Screens must also not be blocked by the
    // server.
    shown.cameraEnabled = !_busy && videoAllowed && !shown.cameras.isEmpty() && cameras < limits.cameras;
    shown.screenEnabled =
        !_busy && videoAllowed && !shown.screens.isEmpty() && screens < limits.screens && !screenBlocked;
    return shown;
}

void VoiceSourcesPanel::refresh()
{
    // The early return leaves the widgets alone when a state change elsewhere does not touch what
    // the panel shows.
    Shown shown = derive();
    if (_shown && *_shown == shown)
        return;
    const PlimorTheme &theme = _context.theme();
    while (QLayoutItem *item = _column->takeAt(0)) {
        // Later: the button whose press led here may still be on the stack.
        if (QWidget *widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    QLabel *title = plainLabel(_context, _context.t(u"voiceSources"_s), theme.text.titleMedium, theme.colors.onSurface);
    _column->addWidget(title);
    QLabel *summary = plainLabel(_context, shown.summary, theme.text.bodySmall, theme.colors.onSurfaceVariant);
    summary->setObjectName(u"sources-summary"_s);
    _column->addWidget(summary);
    if (shown.plans) {
        // The press closes the menu first, which may destroy the panel, so the context is captured
        // on its own and used for the navigation afterwards.
        PlimorContext *plimor = &_context;
        QPointer<VoiceSourcesPanel> self(this);
        auto *plans = new PTextButton(_context, u"orvaneSources"_s, [plimor, self] {
            if (AnchoredMenuRoute *route = self ? AnchoredMenuRoute::of(self) : nullptr)
                route->close();
            if (PlimorState *state = plimor->app())
                state->navigation().open(u"orvane"_s);
        });
        plans->setObjectName(u"sources-plans"_s);
        _column->addWidget(plans, 0, Qt::AlignLeft);
    }
    PlimorState *state = _context.app();
    for (const Shown::Publication &publication : shown.publications) {
        // Copied because the closure below outlives this loop's reference into the snapshot.
        const QString id = publication.id;
        PIcon::Action stop;
        if (!_busy && state)
            stop = [this, state, id] { performSource([state, id] { return state->voice().removeVoiceSource(id); }); };
        auto *stopButton = new PIcon(_context, PGlyph::line(sourceStopGlyph), u"stopSource"_s, stop);
        stopButton->setObjectName(u"source-stop-"_s + id);
        PlimorTile::Options options;
        options.dense = true;
        // The holder gives the tile the glyph's size to lay out by.
        auto *icon = new QWidget;
        auto *holder = new QHBoxLayout(icon);
        holder->setContentsMargins(0, 0, 0, 0);
        holder->addWidget(new GlyphView(PGlyph::line(publication.screen ? sourceScreenGlyph : sourceCameraGlyph), 18,
                                        theme.colors.onSurfaceVariant));
        options.leading = icon;
        options.trailing = stopButton;
        auto *row = new PlimorTile(_context, publication.title, options);
        row->setObjectName(u"source-"_s + id);
        _column->addWidget(row);
    }
    // Only this part depends on the listing, so sources already being sent can be stopped while it
    // loads or after it failed.
    if (shown.phase == Phase::failed) {
        auto *retry = new PTextButton(_context, u"retry"_s, [this] { load(); });
        retry->setObjectName(u"sources-retry"_s);
        _column->addWidget(retry, 0, Qt::AlignLeft);
    } else if (shown.phase == Phase::loading) {
        QProgressBar *bar = sourcesProgress(nullptr);
        bar->setObjectName(u"sources-loading"_s);
        _column->addWidget(bar);
    } else {
        auto *selectors = new QWidget;
        auto *row = new QHBoxLayout(selectors);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        for (const bool screen : {false, true}) {
            const QString key = screen ? u"addScreenSource"_s : u"addCameraSource"_s;
            const bool enabled = screen ? shown.screenEnabled : shown.cameraEnabled;
            // The face only draws the selector: its action does nothing and is there to make the
            // button look enabled. Letting mouse events through and refusing focus leaves both to
            // the selector around it.
            auto *face = new PButton(_context, key, enabled ? PButton::Action([] {}) : PButton::Action(),
                                     PGlyph::line(sourceAddGlyph), true);
            face->setAttribute(Qt::WA_TransparentForMouseEvents);
            face->setFocusPolicy(Qt::NoFocus);
            const auto chosen = [this, state, screen](const QVariant &value) {
                if (!state)
                    return;
                const QString id = value.toString();
                performSource([state, screen, id] { return state->voice().addVoiceSource(screen, id); });
            };
            auto *selector = new PSelectionMenuButton(_context, _context.t(key), screen ? shown.screens : shown.cameras,
                                                      chosen, enabled, std::nullopt, face);
            selector->setObjectName(screen ? u"sources-add-screen"_s : u"sources-add-camera"_s);
            selector->setEnabled(enabled);
            row->addWidget(selector);
        }
        row->addStretch();
        _column->addWidget(selectors);
    }
    // Separate from the loading bar, since a source can be stopped while the listing still runs
    // and both may show.
    if (shown.busy) {
        QProgressBar *bar = sourcesProgress(nullptr);
        bar->setObjectName(u"sources-busy"_s);
        _column->addWidget(bar);
    }
    if (shown.error) {
        const QString text = _context.t(*shown.error);
        QLabel *error = plainLabel(_context, text, theme.text.bodySmall, theme.colors.error);
        error->setObjectName(u"sources-error"_s);
        error->setAccessibleName(text);
        _column->addWidget(error);
    }
    // Moves the snapshot away, so code that reads it has to stay above this line.
    _shown = std::make_unique<Shown>(std::move(shown));
    updateGeometry();
}

} // namespace plimor

#include "moc_voice_sources.cpp"
