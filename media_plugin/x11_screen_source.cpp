/*
 * Lists the monitors and windows of an X display over xcb, reads single pictures of them and
 * starts captures by composing ximagesrc descriptions for ScreenCapturePipeline. The lists hand
 * out ids as decimal numbers, and still and capture resolve them again at the time of the call,
 * since the layout may have changed meanwhile. One long-lived connection serves the lists and the
 * monitor lookup of capture; a still picture and a window capture each open their own, so they
 * share no xcb state with it.
 */
#include "media_plugin/x11_screen_source.h"

#include "media_plugin/gst_support.h"
#include "media_plugin/screen_capture_pipeline.h"

#include <QSocketNotifier>
#include <QTimer>

#include <X11/Xlib.h>
#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <mutex>

namespace plimor {

namespace {

QString x11Text(const char *text)
{
    return QString::fromLatin1(text);
}

template <typename Reply>
using ReplyPointer = std::unique_ptr<Reply, decltype(&std::free)>;

// xcb hands a reply over as malloc memory that the caller must free. A null reply, which stands
// for an error or a lost connection, is fine here: unique_ptr does not call its deleter on null.
template <typename Reply>
ReplyPointer<Reply> owned(Reply *reply)
{
    return ReplyPointer<Reply>(reply, &std::free);
}

struct Connection {
    Connection() : connection(xcb_connect(nullptr, &screenNumber)) {}
    ~Connection() { xcb_disconnect(connection); }
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    // xcb_connect returns an object even when it fails, so a null test would tell nothing: the
    // error state has to be asked.
    bool isOpen() const { return !xcb_connection_has_error(connection); }
    xcb_screen_t *screen() const
    {
        xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
        for (int i = 0; i < screenNumber && screens.rem; ++i)
            xcb_screen_next(&screens);
        return screens.rem ? screens.data : nullptr;
    }
    xcb_atom_t atom(const char *name) const
    {
        // The 0 asks the server to create the atom if it does not exist yet, so NONE comes back
        // just when there is no reply.
        const auto reply = owned(
            xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, uint16_t(strlen(name)), name), nullptr));
        return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    }

    xcb_connection_t *connection;
    int screenNumber = 0;
};

// ximagesrc reads windows through Xlib: a window that closes between two of
// its reads raises an error whose default handler ends the process. A
// handler that returns lets the capture's own watch end the share instead.
// Set once, and only over Xlib's default: a toolkit's own handler stays.
int ignoreXlibError(Display *, XErrorEvent *)
{
    return 0;
}

void keepXlibErrorsHarmless()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // Xlib has no call that simply returns its default handler. Setting null installs the
        // default and returns the handler in place; putting that one back returns the default, and
        // the two can be compared.
        XErrorHandler current = XSetErrorHandler(nullptr);
        XErrorHandler xlibDefault = XSetErrorHandler(current);
        if (current == xlibDefault)
            XSetErrorHandler(ignoreXlibError);
    });
}

struct Monitor {
    QString id;
    QString name;
    QRect area;
};

QList<Monitor> monitorsOf(const Connection &x, xcb_window_t root)
{
    QList<Monitor> monitors;
    const auto reply =
        owned(xcb_randr_get_monitors_reply(x.connection, xcb_randr_get_monitors(x.connection, root, 1), nullptr));
    if (!reply)
        return monitors;
    for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem; xcb_randr_monitor_info_next(&it)) {
        const xcb_randr_monitor_info_t *info = it.data;
        // The id is the monitor's first output, as the system names it; a
        // monitor made without outputs is named by its name's atom.
        const quint32 id = xcb_randr_monitor_info_outputs_length(info) > 0
                               ? quint32(xcb_randr_monitor_info_outputs(info)[0])
                               : quint32(info->name);
        QString name;
        if (const auto atomName =
                owned(xcb_get_atom_name_reply(x.connection, xcb_get_atom_name(x.connection, info->name), nullptr)))
            name = QString::fromLatin1(xcb_get_atom_name_name(atomName.get()),
                                       xcb_get_atom_name_name_length(atomName.get()));
        Monitor monitor{QString::number(id), name, QRect(info->x, info->y, info->width, info->height)};
        // Puts the primary first and keeps the server's order for the rest: A, B (primary), C
        // becomes B, A, C.
        if (info->primary)
            monitors.prepend(monitor);
        else
            monitors.append(monitor);
    }
    return monitors;
}

QString windowName(const Connection &x, xcb_window_t window, xcb_atom_t netName, xcb_atom_t utf8)
{
    // The length is counted in 32-bit units, so at most 4096 bytes of a name are read. A property
    // that is missing or of another type has a value length of 0 and leads on to the older
    // WM_NAME; a window closed meanwhile gives no reply and ends with an empty name.
    const auto modern = owned(xcb_get_property_reply(
        x.connection, xcb_get_property(x.connection, 0, window, netName, utf8, 0, 1024), nullptr));
    if (modern && xcb_get_property_value_length(modern.get()) > 0)
        return QString::fromUtf8(static_cast<const char *>(xcb_get_property_value(modern.get())),
                                 xcb_get_property_value_length(modern.get()));
    const auto legacy = owned(xcb_get_property_reply(
        x.connection, xcb_get_property(x.connection, 0, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 0, 1024), nullptr));
    if (legacy && xcb_get_property_value_length(legacy.get()) > 0)
        return QString::fromLatin1(static_cast<const char *>(xcb_get_property_value(legacy.get())),
                                   xcb_get_property_value_length(legacy.get()));
    return {};
}

QList<ScreenSourceInfo> windowsOf(const Connection &x, xcb_window_t root)
{
    const xcb_atom_t clientList = x.atom("_NET_CLIENT_LIST");
    const xcb_atom_t netName = x.atom("_NET_WM_NAME");
    const xcb_atom_t utf8 = x.atom("UTF8_STRING");
    QList<xcb_window_t> windows;
    bool managed = false;
    if (clientList != XCB_ATOM_NONE) {
        const auto list = owned(xcb_get_property_reply(
            x.connection, xcb_get_property(x.connection, 0, root, clientList, XCB_ATOM_WINDOW, 0, 4096), nullptr));
        if (list && list->type == XCB_ATOM_WINDOW && list->format == 32) {
            // Set even when the list is empty: a window manager that reports no windows is
            // believed, and the root's children are not searched.
            managed = true;
            const auto *ids = static_cast<const xcb_window_t *>(xcb_get_property_value(list.get()));
            // The length is in bytes and an id takes four: 12 bytes hold 3 windows.
            for (int i = 0; i < xcb_get_property_value_length(list.get()) / 4; ++i)
                windows.append(ids[i]);
        }
    }
    if (!managed) {
        // No window manager keeps a list: the root's mapped children are the
        // top-level windows.
        const auto tree = owned(xcb_query_tree_reply(x.connection, xcb_query_tree(x.connection, root), nullptr));
        if (tree) {
            const xcb_window_t *children = xcb_query_tree_children(tree.get());
            QList<xcb_get_window_attributes_cookie_t> cookies;
            const int count = xcb_query_tree_children_length(tree.get());
            // The requests all go out before the first reply is awaited, which costs about one
            // round trip instead of one for each window.
            for (int i = 0; i < count; ++i)
                cookies.append(xcb_get_window_attributes(x.connection, children[i]));
            for (int i = 0; i < count; ++i) {
                const auto attributes = owned(xcb_get_window_attributes_reply(x.connection, cookies.at(i), nullptr));
                // Override-redirect windows are menus, tooltips and the like that bypass the
                // window manager.
                if (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE && !attributes->override_redirect)
                    windows.append(children[i]);
            }
        }
    }
    QList<ScreenSourceInfo> listed;
    for (xcb_window_t window : std::as_const(windows)) {
        const QString name = windowName(x, window, netName, utf8);
        // A window without a name is nothing the user could pick.
        if (!name.isEmpty())
            listed.append(ScreenSourceInfo{QString::number(window), name, x11Text("window")});
    }
    return listed;
}

// The part of a drawable's rectangle that lies on the screen, read through
// GetImage; null when the server gives nothing (a closed window).
QImage imageOf(const Connection &x, xcb_drawable_t drawable, QRect area)
{
    if (area.isEmpty())
        return {};
    const auto reply = owned(
        xcb_get_image_reply(x.connection,
                            xcb_get_image(x.connection, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, int16_t(area.x()),
                                          int16_t(area.y()), uint16_t(area.width()), uint16_t(area.height()), ~0u),
                            nullptr));
    if (!reply)
        return {};
    // Checked below so that the image does not read past the reply: 100x50 pixels need 20000
    // bytes.
    const int length = xcb_get_image_data_length(reply.get());
    // The 24- and 32-bit visuals of every current server: four bytes a
    // pixel, blue first.
    if (reply->depth < 24 || length < area.width() * area.height() * 4)
        return {};
    QImage image(xcb_get_image_data(reply.get()), area.width(), area.height(), area.width() * 4, QImage::Format_RGB32);
    // The QImage above merely borrows the reply's buffer, which is freed on return, so the pixels
    // must be copied.
    return image.copy();
}

// A window share: the pipeline, and a watch on the window through a
// connection of its own that ends the share when the window closes or is
// unmapped, before ximagesrc reads a window that is gone.
class X11WindowCapture final : public ScreenCapture {
public:
    X11WindowCapture(xcb_window_t window, int fps, std::shared_ptr<VideoProcessingAdapter> adapter,
                     ScreenCaptureCallbacks callbacks)
        : _window(window)
    {
        // The watch starts before the pipeline so that a window closing in between is noticed.
        // Without a connection the capture still runs, just unwatched: _notifier stays null, and
        // checkAlive, readEvents and end are not called.
        if (_watch.isOpen()) {
            const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
            xcb_change_window_attributes(_watch.connection, window, XCB_CW_EVENT_MASK, &mask);
            // No reply is awaited for this request, so without the flush it could stay in xcb's
            // buffer and no event would come.
            xcb_flush(_watch.connection);
            _notifier =
                std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(_watch.connection), QSocketNotifier::Read);
            QObject::connect(_notifier.get(), &QSocketNotifier::activated, _notifier.get(), [this] { readEvents(); });
        }
        _pipeline = std::make_unique<ScreenCapturePipeline>(
            x11Text("ximagesrc xid=%1 show-pointer=true use-damage=false").arg(window), fps, std::move(adapter),
            std::move(callbacks));
        // A window that was gone before the watch began sends nothing.
        if (_notifier)
            QTimer::singleShot(0, _notifier.get(), [this] { checkAlive(); });
    }

    ~X11WindowCapture() override
    {
        // The pipeline first: its callbacks end with it.
        _pipeline.reset();
        // Goes while _watch still holds open the descriptor it listens to.
        _notifier.reset();
    }

private:
    // Runs from the event loop once the constructor has returned, so an end found here is not
    // reported from inside the constructor.
    void checkAlive()
    {
        const auto attributes = owned(xcb_get_window_attributes_reply(
            _watch.connection, xcb_get_window_attributes(_watch.connection, _window), nullptr));
        // Waiting for the reply may have moved events from the socket into xcb's queue, and the
        // notifier does not fire for those; hence the read when the window is still there.
        if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE)
            end();
        else
            readEvents();
    }

    void readEvents()
    {
        // A lost connection counts as a closed window, since it could report nothing more.
        bool gone = xcb_connection_has_error(_watch.connection) != 0;
        while (xcb_generic_event_t *event = xcb_poll_for_event(_watch.connection)) {
            // The top bit marks an event sent by another client: an UnmapNotify, 18, then arrives
            // as 146, and the mask gives 18 again.
            const uint8_t type = event->response_type & 0x7f;
            if (type == XCB_DESTROY_NOTIFY || type == XCB_UNMAP_NOTIFY)
                gone = true;
            std::free(event);
        }
        // Left until after the loop, because end may destroy this object and the loop still reads
        // _watch.
        if (gone)
            end();
    }

    // Ends the share once, however many events ask for it. An unmapped window counts too, so a
    // window manager that unmaps minimised windows ends the share when the user minimises one.
    void end()
    {
        if (_ended)
            return;
        _ended = true;
        // Whoever hears of the end may destroy this capture: nothing of it
        // is read after the call.
        _notifier->setEnabled(false);
        _pipeline->endFromOutside(x11Text("the window was closed"));
    }

    Connection _watch;
    xcb_window_t _window;
    bool _ended = false;
    std::unique_ptr<QSocketNotifier> _notifier;
    std::unique_ptr<ScreenCapturePipeline> _pipeline;
};

class X11ScreenSource final : public ScreenSource {
public:
    X11ScreenSource() { keepXlibErrorsHarmless(); }

    // Asked anew on each call, so a server that goes away later leaves the lists empty and capture
    // no longer permitted.
    bool isOpen() const { return _x.isOpen() && _x.screen(); }

    bool capturePermitted() override { return isOpen(); }
    std::optional<QString> unavailableReason() const override
    {
        if (isOpen())
            return std::nullopt;
        return x11Text("The X display does not answer");
    }

    QList<ScreenSourceInfo> sources(const QStringList &types) override
    {
        QList<ScreenSourceInfo> listed;
        if (!isOpen())
            return listed;
        const xcb_window_t root = _x.screen()->root;
        if (types.contains(x11Text("window")))
            listed.append(windowsOf(_x, root));
        if (types.contains(x11Text("screen"))) {
            for (const Monitor &monitor : monitorsOf(_x, root))
                listed.append(ScreenSourceInfo{monitor.id, monitor.name, x11Text("screen")});
        }
        return listed;
    }

    // A worker thread: a connection of its own for each picture.
    QImage still(const QString &id) override
    {
        Connection x;
        if (!x.isOpen() || !x.screen())
            return {};
        const xcb_window_t root = x.screen()->root;
        const QRect screenArea(0, 0, x.screen()->width_in_pixels, x.screen()->height_in_pixels);
        // Monitor ids and window ids are both plain numbers and no type is given here, so a number
        // that fits both is taken as a monitor.
        for (const Monitor &monitor : monitorsOf(x, root))
            if (monitor.id == id)
                return imageOf(x, root, monitor.area & screenArea);
        bool isNumber = false;
        const xcb_window_t window = id.toUInt(&isNumber);
        if (!isNumber)
            return {};
        const auto geometry =
            owned(xcb_get_geometry_reply(x.connection, xcb_get_geometry(x.connection, window), nullptr));
        const auto origin = owned(xcb_translate_coordinates_reply(
            x.connection, xcb_translate_coordinates(x.connection, window, root, 0, 0), nullptr));
        if (!geometry || !origin)
            return {};
        // GetImage refuses a rectangle that leaves the screen: only the part
        // on it is read, in the window's own coordinates.
        const QRect onScreen = QRect(origin->dst_x, origin->dst_y, geometry->width, geometry->height) & screenArea;
        // A 300x200 window at (-50, 20) shows 250x200 pixels from (0, 20) on the screen; moved by
        // (50, -20) this is the rectangle from (50, 0) in the window.
        return imageOf(x, window, onScreen.translated(-origin->dst_x, -origin->dst_y));
    }

    std::unique_ptr<ScreenCapture> capture(const ScreenSourceInfo &source, int fps,
                                           std::shared_ptr<VideoProcessingAdapter> adapter,
                                           ScreenCaptureCallbacks callbacks) override
    {
        if (source.type == QLatin1String("window"))
            return std::make_unique<X11WindowCapture>(source.id.toUInt(), fps, std::move(adapter),
                                                      std::move(callbacks));
        // Looked up again, so a monitor moved since the list was made is captured where it is now.
        // The area stays empty if the monitor is gone or the server does not answer.
        QRect area;
        if (isOpen()) {
            for (const Monitor &monitor : monitorsOf(_x, _x.screen()->root))
                if (monitor.id == source.id)
                    area = monitor.area;
        }
        if (area.isEmpty())
            // An element nobody has: the start fails through the usual report.
            return std::make_unique<ScreenCapturePipeline>(x11Text("missingmonitorsrc"), fps, std::move(adapter),
                                                           std::move(callbacks));
        // ximagesrc's ends are inclusive.
        const QString description = x11Text("ximagesrc startx=%1 starty=%2 endx=%3 endy=%4 show-pointer=true "
                                            "use-damage=false")
                                        .arg(area.left())
                                        .arg(area.top())
                                        .arg(area.right())
                                        .arg(area.bottom());
        // QRect's right() and bottom() name the last pixel inside, which fits: a monitor at x 1920
        // and 1280 wide gives startx=1920 and endx=3199.
        return std::make_unique<ScreenCapturePipeline>(description, fps, std::move(adapter), std::move(callbacks));
    }

private:
    Connection _x;
};

} // namespace

std::unique_ptr<ScreenSource> makeX11ScreenSource()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        return nullptr;
    auto source = std::make_unique<X11ScreenSource>();
    if (!source->isOpen())
        return nullptr;
    return source;
}

} // namespace plimor
