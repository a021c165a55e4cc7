#pragma once

// Key and button presses sent through a private X server (see
// private_display.h) to a window of this application. Qt reads them as it
// reads the keyboard: the key code and modifier state go through the
// server's keymap, so the text, key and modifiers of the Qt event are the
// ones a user's press would give.

#include <QGuiApplication>
#include <QWindow>

#include <xcb/xcb.h>

namespace plimor::test {

// X key codes of the evdev keymap (the scan codes Qt reports).
namespace x11 {
constexpr xcb_keycode_t digitKey(int digit)
{
    return xcb_keycode_t(digit == 0 ? 19 : 9 + digit);
}
constexpr xcb_keycode_t tabKey = 23;
constexpr xcb_keycode_t spaceKey = 65;
constexpr xcb_keycode_t aKey = 38;
constexpr xcb_keycode_t f5Key = 71;
// The modifier masks of the core protocol; Mod5 is the third level
// (AltGr) in XKB's keymaps that have one.
constexpr quint16 shiftMask = XCB_MOD_MASK_SHIFT;
constexpr quint16 controlMask = XCB_MOD_MASK_CONTROL;
constexpr quint16 altMask = XCB_MOD_MASK_1;
constexpr quint16 altGrMask = XCB_MOD_MASK_5;
// Mouse buttons 8 and 9: back and forward.
constexpr xcb_button_t backButton = 8;
constexpr xcb_button_t forwardButton = 9;
} // namespace x11

inline xcb_connection_t *x11Connection()
{
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

// Sends the event to the client that made the window: this one.
inline void sendX11Event(QWindow &window, quint8 type, quint8 detail, quint16 state)
{
    xcb_connection_t *connection = x11Connection();
    if (!connection)
        return;
    // Key and button events share one layout in the protocol.
    xcb_key_press_event_t event{};
    event.response_type = type;
    event.detail = detail;
    event.time = XCB_CURRENT_TIME;
    event.root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    event.event = xcb_window_t(window.winId());
    event.child = XCB_NONE;
    event.event_x = 10;
    event.event_y = 10;
    event.state = state;
    event.same_screen = 1;
    xcb_send_event(connection, false, event.event, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&event));
    xcb_flush(connection);
}

inline void pressX11Key(QWindow &window, xcb_keycode_t key, quint16 state, bool down)
{
    sendX11Event(window, down ? XCB_KEY_PRESS : XCB_KEY_RELEASE, key, state);
}

inline void pressX11Button(QWindow &window, xcb_button_t button, bool down)
{
    sendX11Event(window, down ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, button, 0);
}

} // namespace plimor::test
