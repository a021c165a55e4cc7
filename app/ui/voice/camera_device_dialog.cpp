/*
 * Stores which camera the calls use and offers the chooser for it. A chooser reads the device list
 * through an async loader, turns it into rows with cameraEntries, and marks the row whose id
 * equals what cameraChoice reads from the settings. A tap goes through chooseCamera, which writes
 * the id back under "voice" in a background task. Wide windows get a menu anchored to the control,
 * narrow ones a dialog; both share the loader and the storing path. CameraDeviceControl sets a
 * chevron beside a given widget and shows it only while its window is wide.
 */
#include "ui/voice/camera_device_dialog.h"

#include "core/json/readers.h"
#include "core/platform_error.h"
#include "services/adaptive_voice.h"
#include "state/plimor_state.h"
#include "state/settings/settings_state.h"
#include "state/state_services.h"
#include "ui/kit/controls/action_runner.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/p_icon.h"
#include "ui/kit/controls/plimor_dialog.h"
#include "ui/kit/controls/plimor_tile.h"
#include "ui/kit/controls/scroll_bars.h"
#include "ui/kit/layout/layout_context.h"
#include "ui/kit/menus/anchored_menu_route.h"
#include "ui/kit/menus/p_menu_item.h"
#include "ui/kit/menus/p_menu_panel.h"
#include "ui/kit/page/async_content.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/people/settings_sections.h"

#include <QHBoxLayout>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

constexpr char32_t cameraChevronGlyph = 59662;
constexpr char32_t cameraSettingsGlyph = 59721;
constexpr int cameraMenuWidth = 300;
constexpr int cameraDialogWidth = 420;

// Stores the entry's camera; `stored` turns true only once the settings took
// it. Parameters by value: the caller's closure may go before the update
// ends.
QCoro::Task<> storeCamera(PlimorState *state, QString choiceId, std::shared_ptr<bool> stored)
{
    // The patch carries the whole voice map with just video_device replaced, so the other voice
    // settings go along with it. When "voice" is missing or not a map, the patch starts from an
    // empty one.
    const Json current = state->settings().settings()[u"voice"];
    JsonMap voice = current.isMap() ? object(current) : JsonMap();
    voice.insert(u"video_device"_s, choiceId);
    const JsonMap patch{{u"voice"_s, voice}};
    co_await state->settings().updateSettings(patch);
    *stored = true;
}

QCoro::Task<> runCameraChoice(QPointer<QWidget> context, PlimorContext *plimor, PlimorState *state, QString choiceId,
                              std::function<void()> chosen)
{
    // The action and this task both hold the flag, which is how the outcome gets out of `perform`.
    // An update that throws leaves storeCamera before the assignment, so the flag stays false and
    // `chosen` is skipped.
    auto stored = std::make_shared<bool>(false);
    const ActionFactory action = [state, choiceId, stored] { return storeCamera(state, choiceId, stored); };
    co_await perform(context, plimor, action);
    if (*stored && chosen)
        chosen();
}

// Chooses an entry through `perform`, so that a failure shows its toast;
// `chosen` runs only after the settings took the choice.
void chooseCamera(QPointer<QWidget> context, PlimorContext *plimor, QString choiceId, std::function<void()> chosen)
{
    // Without an app state nothing is stored and `chosen` never runs.
    if (PlimorState *state = plimor->app())
        runInBackground(runCameraChoice(context, plimor, state, std::move(choiceId), std::move(chosen)),
                        u"camera choice"_s);
}

QCoro::Task<QList<MediaDevice>> readCameraDevices(PlimorContext *plimor)
{
    // A missing state throws instead of giving an empty list, which cameraEntries would turn into
    // a lone default row that looks like a real answer.
    PlimorState *state = plimor->app();
    if (!state)
        throw PlatformError(u"voice_unavailable"_s);
    const QList<MediaDevice> devices = co_await state->services().voice->devices();
    co_return devices;
}

// The device list of one opening: read once, and again only on "retry".
AsyncContent *cameraLoader(PlimorContext &plimor, std::function<QWidget *(QList<CameraEntry>, QString)> build)
{
    // Both closures keep this plain pointer, so the context has to outlive the loader.
    PlimorContext *context = &plimor;
    const auto load = [context] { return readCameraDevices(context); };
    return AsyncContent::create(plimor, load, [context, build](const QList<MediaDevice> &devices) {
        // The marks follow the settings as they are when the list is built.
        const QString current = context->app() ? cameraChoice(context->app()->settings().settings()) : u"default"_s;
        return build(cameraEntries(devices, context->t(u"defaultDevice"_s)), current);
    });
}

QCoro::Task<> cameraMenu(QPointer<QWidget> anchor, PlimorContext *plimor)
{
    const MenuBuilder builder = [anchor, plimor]() -> QWidget * {
        AsyncContent *loader = cameraLoader(*plimor, [anchor, plimor](QList<CameraEntry> entries, QString current) {
            auto *list = new QWidget;
            auto *layout = new QVBoxLayout(list);
            layout->setContentsMargins(0, 0, 0, 0);
            layout->setSpacing(0);
            for (const CameraEntry &entry : entries) {
                PMenuItem::Options options;
                // With nothing stored, `current` is "default", and the first row's missing device
                // id also gives "default", so that row is marked. A stored camera that is no
                // longer in the device list leaves every row without that mark.
                options.checked = entry.choiceId() == current;
                // Copied for the closure, because `entry` refers into a list that is gone once
                // this builder returns, long before a tap.
                const QString choiceId = entry.choiceId();
                // The menu closes first; the choice outlives it.
                options.onTap = [anchor, plimor, choiceId] { chooseCamera(anchor, plimor, choiceId, {}); };
                auto *item = new PMenuItem(*plimor, entry.label, std::move(options));
                item->setObjectName(u"camera-entry-"_s + choiceId);
                layout->addWidget(item);
            }
            return list;
        });
        loader->setObjectName(u"camera-devices"_s);
        PMenuItem::Options settings;
        settings.trailingIcon = PGlyph::line(cameraSettingsGlyph);
        settings.onTap = [plimor] {
            if (PlimorState *state = plimor->app())
                openSettingsSection(*state, u"voice"_s);
        };
        auto *settingsItem = new PMenuItem(*plimor, plimor->t(u"voiceSettings"_s), std::move(settings));
        settingsItem->setObjectName(u"camera-voice-settings"_s);
        // The settings item stands beside the loader and not inside it, so it can be reached while
        // the devices are still loading or after reading them failed.
        auto *panel = new PMenuPanel(*plimor, {loader, new PMenuDivider(*plimor), settingsItem}, cameraMenuWidth,
                                     QMargins(8, 8, 8, 8));
        panel->setObjectName(u"camera-device-menu"_s);
        return panel;
    };
    AnchoredMenuOptions options;
    options.placement = PMenuPlacement::above;
    co_await showAnchoredMenu(anchorRectOf(anchor), builder, anchor, plimor, options);
}

QCoro::Task<> cameraDialog(QPointer<QWidget> context, PlimorContext *plimor)
{
    const DialogBuilder builder = [plimor](DialogRoute &route) -> QWidget * {
        // Taps and finished updates can arrive after the dialog has gone; the guarded pointer is
        // null then, and the closures below test it before closing.
        QPointer<DialogRoute> shown(&route);
        AsyncContent *loader = cameraLoader(*plimor, [plimor, shown](QList<CameraEntry> entries, QString current) {
            auto *scroll = new QScrollArea;
            scroll->setFrameShape(QFrame::NoFrame);
            // The list takes the viewport's width, so the rows need no horizontal bar.
            scroll->setWidgetResizable(true);
            scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            scroll->viewport()->setAutoFillBackground(false);
            themeScrollBars(scroll, *plimor);
            auto *list = new QWidget;
            list->setAutoFillBackground(false);
            // A short list shows whole; a long one scrolls.
            scroll->setMinimumHeight(std::min(list->sizeHint().height(), 320));
            auto *layout = new QVBoxLayout(list);
            layout->setContentsMargins(0, 0, 0, 0);
            layout->setSpacing(0);
            for (const CameraEntry &entry : entries) {
                PlimorTile::Options options;
                options.selected = entry.choiceId() == current;
                const QString choiceId = entry.choiceId();
                // The dialog stays open when the update fails, so the user
                // sees the toast and may choose again.
                options.onTap = [plimor, shown, choiceId] {
                    // The dialog itself is the context of the choice. It is tested again in the
                    // closing step, since the user may close it while the update is still running.
                    chooseCamera(shown.get(), plimor, choiceId, [shown] {
                        if (shown)
                            shown->close();
                    });
                };
                auto *tile = new PlimorTile(*plimor, entry.label, options);
                tile->setObjectName(u"camera-entry-"_s + choiceId);
                layout->addWidget(tile);
            }
            // Takes up the spare height when the viewport is taller than the rows, which keeps
            // them together at the top.
            layout->addStretch();
            scroll->setWidget(list);
            // After setWidget, which fills the widget with the platform's colour.
            list->setAutoFillBackground(false);
            return scroll;
        });
        loader->setObjectName(u"camera-devices"_s);
        loader->setFixedWidth(cameraDialogWidth);
        // Room for a few cameras: the dialog is laid out before the list arrives.
        loader->setMinimumHeight(176);
        auto *close = new PButton(*plimor, u"close"_s, [shown] {
            if (shown)
                shown->close();
        });
        close->setObjectName(u"camera-dialog-close"_s);
        QWidget *page = alertDialog(*plimor, plimor->t(u"cameraDevice"_s), loader, {close});
        page->setObjectName(u"camera-device-dialog"_s);
        return page;
    };
    co_await plimorDialog(context, plimor, builder);
}

} // namespace

QString cameraChoice(const JsonMap &settings)
{
    // Falls back to "default" when there is no voice map or no video_device in it. A value that is
    // present is passed through string() unchecked against the devices: a stored "cam2" comes back
    // as "cam2" even when that camera is unplugged.
    const Json voice = settings[u"voice"];
    if (!voice.isMap())
        return u"default"_s;
    const Json device = object(voice)[u"video_device"];
    return device.isMissing() ? u"default"_s : string(device);
}

QList<CameraEntry> cameraEntries(const QList<MediaDevice> &devices, const QString &defaultLabel)
{
    // The default row is there before any device is looked at, so an empty device list still gives
    // one entry. Two cameras and one microphone give three: the default, then both cameras, as the
    // microphone's kind is not "videoinput".
    QList<CameraEntry> entries{CameraEntry{std::nullopt, defaultLabel}};
    for (const MediaDevice &device : devices)
        if (device.kind == u"videoinput")
            entries.append(CameraEntry{device.deviceId, device.label});
    return entries;
}

CameraDeviceControl::CameraDeviceControl(PlimorContext &context, QWidget *child, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _child(child)
{
    setObjectName(u"CameraDeviceControl"_s);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(child);
    _chevron =
        new PIcon(context, PGlyph::line(cameraChevronGlyph), u"cameraDevice"_s, {}, false, std::nullopt, 14, this);
    _chevron->setObjectName(u"camera-device-options"_s);
    _chevron->setMinimumSize(28, 44);
    _chevron->setOnPressed([this] {
        // The chooser runs on as a background task, so it holds the chevron weakly.
        QPointer<QWidget> anchor(_chevron);
        runInBackground(cameraDeviceDialog(anchor, &_context), u"camera chooser"_s);
    });
    row->addWidget(_chevron);
    // A first guess from the window known at construction; followWindow corrects it once the
    // control is shown in its real one.
    _chevron->setVisible(desktopPopovers(this));
}

void CameraDeviceControl::showEvent(QShowEvent *event)
{
    // The control can be moved to another window between two shows, so the window is looked up on
    // each of them.
    QWidget::showEvent(event);
    followWindow();
}

void CameraDeviceControl::followWindow()
{
    // The form follows the window it is shown in, across the breakpoint.
    QWidget *shownIn = window();
    // The LayoutContext is bound to one window, so it is replaced only when that window changes.
    // Deleting the old one also ends its connection; otherwise the former window would go on
    // switching the chevron. On the first show there is none, and deleting null does nothing.
    if (_followed != shownIn) {
        _followed = shownIn;
        delete _layout.data();
        _layout = new LayoutContext(shownIn);
        _layout->setParent(this);
        connect(_layout, &LayoutContext::wideChanged, this, [this](bool wide) { _chevron->setVisible(wide); });
    }
    // The signal tells only of later changes, so the present width is applied here by hand, also
    // when the window stayed the same.
    _chevron->setVisible(desktopPopovers(this));
}

QCoro::Task<> cameraDeviceDialog(QPointer<QWidget> context, PlimorContext *plimor)
{
    // Comes before desktopPopovers, which needs a widget to find the window's width. The form is
    // picked once, at opening.
    if (!context || !plimor)
        co_return;
    if (desktopPopovers(context))
        co_await cameraMenu(context, plimor);
    else
        co_await cameraDialog(context, plimor);
}

} // namespace plimor

#include "moc_camera_device_dialog.cpp"
