#!/usr/bin/python3
"""A desktop notification server for tests, on the session bus it is given.

Run it inside `dbus-run-session`: it owns org.freedesktop.Notifications,
advertises the capabilities --capabilities names (comma-separated), and
prints one JSON line per thing it saw on stdout ("ready" first, with the bus
address and its unique name; "notify" and "close" for each call). It reads
commands from stdin, one JSON line each:

    {"cmd": "invoke", "id": 3, "key": "default"}    ActionInvoked from the server
    {"cmd": "reply", "id": 3, "text": "on my way"}   NotificationReplied
    {"cmd": "token", "id": 3, "token": "abc"}        ActivationToken
    {"cmd": "forge", "id": 3, "key": "..."}          ActionInvoked from another
                                                     client of the same bus

It exits when stdin closes.
"""
import argparse
import json
import sys

import dbus
import dbus.bus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

BUS_NAME = 'org.freedesktop.Notifications'
PATH = '/org/freedesktop/Notifications'
INTERFACE = 'org.freedesktop.Notifications'


def report(event, **fields):
    fields['event'] = event
    sys.stdout.write(json.dumps(fields) + '\n')
    sys.stdout.flush()


def plain(value):
    """D-Bus values as JSON."""
    if isinstance(value, dbus.Boolean):
        return bool(value)
    if isinstance(value, (dbus.String, dbus.ObjectPath)):
        return str(value)
    if isinstance(value, (dbus.Byte, dbus.Int16, dbus.Int32, dbus.Int64, dbus.UInt16, dbus.UInt32, dbus.UInt64)):
        return int(value)
    if isinstance(value, dict):
        return {str(k): plain(v) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        return [plain(v) for v in value]
    return value


class Signals(dbus.service.Object):
    """The server's signals, emitted from whichever connection holds it."""

    @dbus.service.signal(INTERFACE, signature='us')
    def ActionInvoked(self, id, key):
        pass

    @dbus.service.signal(INTERFACE, signature='us')
    def NotificationReplied(self, id, text):
        pass

    @dbus.service.signal(INTERFACE, signature='uu')
    def NotificationClosed(self, id, reason):
        pass

    @dbus.service.signal(INTERFACE, signature='us')
    def ActivationToken(self, id, token):
        pass


class Server(Signals):
    def __init__(self, bus, capabilities):
        super().__init__(bus, PATH)
        self.capabilities = capabilities
        self.next_id = 1

    @dbus.service.method(INTERFACE, in_signature='', out_signature='as')
    def GetCapabilities(self):
        return self.capabilities

    @dbus.service.method(INTERFACE, in_signature='', out_signature='ssss')
    def GetServerInformation(self):
        return ('fake', 'plimor-tests', '1', '1.2')

    @dbus.service.method(INTERFACE, in_signature='susssasa{sv}i', out_signature='u')
    def Notify(self, app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout):
        id = self.next_id
        self.next_id += 1
        report('notify', id=id, app_name=str(app_name), app_icon=str(app_icon), summary=str(summary),
               body=str(body), actions=plain(actions), hints=plain(hints), expire_timeout=int(expire_timeout))
        return dbus.UInt32(id)

    @dbus.service.method(INTERFACE, in_signature='u', out_signature='')
    def CloseNotification(self, id):
        report('close', id=int(id))
        self.NotificationClosed(dbus.UInt32(id), dbus.UInt32(3))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--capabilities', default='actions,body,inline-reply')
    arguments = parser.parse_args()
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    server = Server(bus, [c for c in arguments.capabilities.split(',') if c])
    name = dbus.service.BusName(BUS_NAME, bus)
    # Another program on the same bus, which may emit the same signals.
    import os
    address = os.environ['DBUS_SESSION_BUS_ADDRESS']
    other = dbus.bus.BusConnection(address)
    forger = Signals(other, PATH)
    loop = GLib.MainLoop()

    def command(channel, condition):
        line = sys.stdin.readline()
        if not line:
            loop.quit()
            return False
        order = json.loads(line)
        cmd = order.get('cmd')
        id = dbus.UInt32(order.get('id', 0))
        if cmd == 'invoke':
            server.ActionInvoked(id, order['key'])
        elif cmd == 'reply':
            server.NotificationReplied(id, order['text'])
        elif cmd == 'token':
            server.ActivationToken(id, order['token'])
        elif cmd == 'forge':
            forger.ActionInvoked(id, order['key'])
        report('done', cmd=cmd)
        return True

    GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, command)
    report('ready', address=address, owner=bus.get_unique_name(), forger=other.get_unique_name(), name=str(name))
    loop.run()


if __name__ == '__main__':
    main()
