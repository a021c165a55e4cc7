#pragma once

// A private X server for tests (Xvfb, with openbox managing it when asked)
// and a client of it that makes, names, paints and closes windows and adds
// RandR monitors as another program would. DISPLAY points at the server for
// as long as it runs.

#include "support/private_display.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QRect>
#include <QRgb>
#include <QSize>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/randr.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace plimor::test {

inline const QSize screenSize(1600, 900);

// The test's own client of the private server: it makes, names, paints and
// closes windows as another program would.
struct Client {
    Client() : connection(xcb_connect(nullptr, nullptr))
    {
        screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    }
    ~Client() { xcb_disconnect(connection); }

    xcb_atom_t atom(const char *name)
    {
        xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t found = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return found;
    }

    // Waits until the server has done all that was asked.
    void sync() { std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr)); }

    // `floating` windows are placed where asked, outside any manager.
    xcb_window_t window(QRect area, QRgb colour, const QByteArray &modernName, const QByteArray &legacyName = {},
                        bool floating = false)
    {
        const xcb_window_t id = xcb_generate_id(connection);
        const uint32_t values[] = {colour & 0xffffff, floating ? 1u : 0u};
        xcb_create_window(connection, XCB_COPY_FROM_PARENT, id, screen->root, int16_t(area.x()), int16_t(area.y()),
                          uint16_t(area.width()), uint16_t(area.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        if (!modernName.isEmpty())
            rename(id, modernName);
        if (!legacyName.isEmpty())
            xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                                uint32_t(legacyName.size()), legacyName.constData());
        xcb_map_window(connection, id);
        sync();
        return id;
    }

    void rename(xcb_window_t window, const QByteArray &name)
    {
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8,
                            uint32_t(name.size()), name.constData());
        sync();
    }

    void paint(xcb_window_t window, QRgb colour)
    {
        const uint32_t value = colour & 0xffffff;
        xcb_change_window_attributes(connection, window, XCB_CW_BACK_PIXEL, &value);
        xcb_clear_area(connection, 0, window, 0, 0, 0, 0);
        sync();
    }

    void resize(xcb_window_t window, QSize size)
    {
        const uint32_t values[] = {uint32_t(size.width()), uint32_t(size.height())};
        xcb_configure_window(connection, window, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, values);
        sync();
    }

    void destroy(xcb_window_t window)
    {
        xcb_destroy_window(connection, window);
        sync();
    }

    bool viewable(xcb_window_t window)
    {
        xcb_get_window_attributes_reply_t *reply =
            xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, window), nullptr);
        const bool mapped = reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(reply);
        return mapped;
    }

    // The monitors as RandR lists them: id (first output, else the name's
    // atom) and area.
    QList<std::pair<QString, QRect>> monitors()
    {
        QList<std::pair<QString, QRect>> found;
        xcb_randr_get_monitors_reply_t *reply =
            xcb_randr_get_monitors_reply(connection, xcb_randr_get_monitors(connection, screen->root, 1), nullptr);
        if (!reply)
            return found;
        for (auto it = xcb_randr_get_monitors_monitors_iterator(reply); it.rem; xcb_randr_monitor_info_next(&it)) {
            const quint32 id = xcb_randr_monitor_info_outputs_length(it.data) > 0
                                   ? quint32(xcb_randr_monitor_info_outputs(it.data)[0])
                                   : quint32(it.data->name);
            found.append({QString::number(id), QRect(it.data->x, it.data->y, it.data->width, it.data->height)});
        }
        std::free(reply);
        return found;
    }

    // Sent by hand: libxcb's own SetMonitor gives the request a length the
    // connection refuses, and closes it.
    void addMonitor(const char *name, QRect area)
    {
        xcb_randr_monitor_info_t info{};
        info.name = atom(name);
        info.x = int16_t(area.x());
        info.y = int16_t(area.y());
        info.width = uint16_t(area.width());
        info.height = uint16_t(area.height());
        info.width_in_millimeters = uint32_t(area.width() / 4);
        info.height_in_millimeters = uint32_t(area.height() / 4);
        struct {
            uint8_t major;
            uint8_t minor;
            uint16_t length;
            xcb_window_t window;
        } request{};
        request.window = screen->root;
        iovec parts[6]{};
        parts[2].iov_base = &request;
        parts[2].iov_len = sizeof request;
        parts[4].iov_base = &info;
        parts[4].iov_len = sizeof info;
        xcb_protocol_request_t protocol{4, &xcb_randr_id, XCB_RANDR_SET_MONITOR, 1};
        xcb_send_request(connection, 0, parts + 2, &protocol);
        sync();
    }

    xcb_connection_t *connection;
    xcb_screen_t *screen = nullptr;
};

} // namespace plimor::test
