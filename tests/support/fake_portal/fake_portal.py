#!/usr/bin/python3
"""A desktop portal's screen casting for tests, on the session bus it is given.

Run it inside `dbus-run-session`: it owns org.freedesktop.portal.Desktop and
answers org.freedesktop.portal.ScreenCast as its arguments say (the answer
to Start, the version, the kinds and cursor modes it offers, whether each
Response goes out before the method's reply). It prints one JSON line per
thing it saw on stdout ("ready" first, with the bus address) and reads
commands from stdin, one JSON line each:

    {"cmd": "close_session"}   emits Session::Closed on every open session

It exits when stdin closes. With --pipewire it starts `pipewire` and
`wireplumber` in a runtime folder of its own, hands a connection to that
daemon from OpenPipeWireRemote and names the node called --node-name in
Start's streams; otherwise OpenPipeWireRemote hands one end of a socket
pair and reports "fd_closed" once every copy of it has been closed.
"""
import argparse
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

BUS_NAME = 'org.freedesktop.portal.Desktop'
PORTAL_PATH = '/org/freedesktop/portal/desktop'
SCREEN_CAST = 'org.freedesktop.portal.ScreenCast'
REQUEST = 'org.freedesktop.portal.Request'
SESSION = 'org.freedesktop.portal.Session'
PROPERTIES = 'org.freedesktop.DBus.Properties'

# The answers to Start that a test may choose; 'none' keeps its dialog open.
ANSWERS = ('chosen', 'cancelled', 'failed', 'no_stream', 'none')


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


def sender_path(sender):
    return sender[1:].replace('.', '_')


class Request(dbus.service.Object):
    def __init__(self, portal, path):
        super().__init__(portal.bus, path)
        self.path = path

    @dbus.service.method(REQUEST, in_signature='', out_signature='')
    def Close(self):
        report('request_closed', path=self.path)
        self.remove_from_connection()

    @dbus.service.signal(REQUEST, signature='ua{sv}')
    def Response(self, response, results):
        pass


class Session(dbus.service.Object):
    def __init__(self, portal, path):
        super().__init__(portal.bus, path)
        self.portal = portal
        self.path = path
        self.open = True
        self.options = {}

    @dbus.service.method(SESSION, in_signature='', out_signature='')
    def Close(self):
        report('session_closed_by_client', path=self.path)
        self.open = False
        self.remove_from_connection()

    @dbus.service.signal(SESSION, signature='a{sv}')
    def Closed(self, details):
        pass


class ScreenCast(dbus.service.Object):
    def __init__(self, connection, args, pipewire_dir):
        super().__init__(connection, PORTAL_PATH)
        self.bus = connection
        self.args = args
        self.pipewire_dir = pipewire_dir
        self.sessions = {}
        self.tokens = set()
        self.issued = 0

    # Requests: the Response goes out after the reply, or before it when the
    # test asks for that (a portal may do either).
    def answer(self, sender, options, response, results):
        token = str(options.get('handle_token', 'plain'))
        path = '/org/freedesktop/portal/desktop/request/%s/%s' % (sender_path(sender), token)
        request = Request(self, path)
        if response is None:
            return dbus.ObjectPath(path)

        def send():
            request.Response(dbus.UInt32(response), dbus.Dictionary(results, signature='sv'))
            request.remove_from_connection()
            return False

        if self.args.response_first:
            send()
        else:
            GLib.timeout_add(20, send)
        return dbus.ObjectPath(path)

    @dbus.service.method(SCREEN_CAST, in_signature='a{sv}', out_signature='o', sender_keyword='sender')
    def CreateSession(self, options, sender=None):
        token = str(options.get('session_handle_token', 'session'))
        path = '/org/freedesktop/portal/desktop/session/%s/%s' % (sender_path(sender), token)
        self.sessions[path] = Session(self, path)
        report('create_session', options=plain(options))
        return self.answer(sender, options, 0, {'session_handle': dbus.String(path)})

    @dbus.service.method(SCREEN_CAST, in_signature='oa{sv}', out_signature='o', sender_keyword='sender')
    def SelectSources(self, session, options, sender=None):
        self.sessions[str(session)].options = dict(options)
        report('select_sources', options=plain(options))
        return self.answer(sender, options, 0, {})

    @dbus.service.method(SCREEN_CAST, in_signature='osa{sv}', out_signature='o', sender_keyword='sender')
    def Start(self, session, parent_window, options, sender=None):
        chosen = self.sessions[str(session)].options
        restored = str(chosen.get('restore_token', '')) in self.tokens
        report('start', parent_window=str(parent_window), restored=restored)
        answer = self.args.answer
        if answer == 'none':
            return self.answer(sender, options, None, {})
        if answer == 'cancelled':
            return self.answer(sender, options, 1, {})
        if answer == 'failed':
            return self.answer(sender, options, 2, {})
        results = {}
        if answer == 'chosen':
            node = self.node_id()
            stream = dbus.Struct((dbus.UInt32(node), dbus.Dictionary({
                'source_type': dbus.UInt32(int(chosen.get('types', 1))),
                'size': dbus.Struct((dbus.Int32(320), dbus.Int32(240)), signature='ii'),
            }, signature='sv')), signature='ua{sv}')
            results['streams'] = dbus.Array([stream], signature='(ua{sv})')
        if self.args.version >= 4 and int(chosen.get('persist_mode', 0)) != 0:
            self.issued += 1
            token = 'restore-secret-%d-%d' % (os.getpid(), self.issued)
            self.tokens.add(token)
            results['restore_token'] = dbus.String(token)
        return self.answer(sender, options, 0, results)

    @dbus.service.method(SCREEN_CAST, in_signature='oa{sv}', out_signature='h')
    def OpenPipeWireRemote(self, session, options):
        report('open_pipewire_remote')
        if self.pipewire_dir:
            connection = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            connection.connect(os.path.join(self.pipewire_dir, 'pipewire-0'))
            fd = dbus.types.UnixFd(connection.fileno())
            connection.close()
            return fd
        ours, theirs = socket.socketpair()
        fd = dbus.types.UnixFd(theirs.fileno())
        theirs.close()

        def hung_up(source, condition):
            report('fd_closed')
            ours.close()
            return False

        GLib.io_add_watch(ours.fileno(), GLib.IO_HUP | GLib.IO_ERR, hung_up)
        self.kept_socket = ours
        return fd

    def node_id(self):
        if not self.pipewire_dir:
            return 4242
        environment = dict(os.environ, PIPEWIRE_RUNTIME_DIR=self.pipewire_dir, XDG_RUNTIME_DIR=self.pipewire_dir)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            dump = subprocess.run(['pw-dump'], env=environment, capture_output=True, text=True, timeout=10)
            for item in json.loads(dump.stdout or '[]'):
                props = (item.get('info') or {}).get('props') or {}
                if item.get('type') == 'PipeWire:Interface:Node' and props.get('node.name') == self.args.node_name:
                    return item['id']
            time.sleep(0.1)
        report('no_node', name=self.args.node_name)
        return 0

    def close_sessions(self):
        for session in self.sessions.values():
            if session.open:
                session.open = False
                session.Closed(dbus.Dictionary({}, signature='sv'))
                report('session_closed_by_portal', path=session.path)

    # Properties of the ScreenCast interface.
    def properties(self):
        values = {'version': dbus.UInt32(self.args.version),
                  'AvailableSourceTypes': dbus.UInt32(self.args.source_types)}
        if self.args.version >= 2:
            values['AvailableCursorModes'] = dbus.UInt32(self.args.cursor_modes)
        return values

    @dbus.service.method(PROPERTIES, in_signature='s', out_signature='a{sv}')
    def GetAll(self, interface):
        report('get_all', interface=str(interface))
        if interface != SCREEN_CAST:
            return dbus.Dictionary({}, signature='sv')
        return dbus.Dictionary(self.properties(), signature='sv')

    @dbus.service.method(PROPERTIES, in_signature='ss', out_signature='v')
    def Get(self, interface, name):
        return self.properties()[str(name)]


def start_pipewire():
    """pipewire and wireplumber in a runtime folder of their own; the folder
    and the processes, or None and the reason."""
    folder = tempfile.mkdtemp(prefix='plimor-pipewire-')
    environment = dict(os.environ, XDG_RUNTIME_DIR=folder, PIPEWIRE_RUNTIME_DIR=folder)
    environment.pop('PULSE_SERVER', None)
    processes = []
    for program in ('pipewire', 'wireplumber'):
        if not shutil.which(program):
            return folder, processes, '%s is not installed' % program
    log = open(os.path.join(folder, 'daemon.log'), 'w')
    processes.append(subprocess.Popen(['pipewire'], env=environment, stdout=log, stderr=log))
    deadline = time.monotonic() + 10
    while not os.path.exists(os.path.join(folder, 'pipewire-0')):
        if processes[0].poll() is not None or time.monotonic() > deadline:
            return folder, processes, 'pipewire did not start (exit %s)' % processes[0].poll()
        time.sleep(0.05)
    processes.append(subprocess.Popen(['wireplumber'], env=environment, stdout=log, stderr=log))
    # wireplumber is ready once it has made its own client object.
    deadline = time.monotonic() + 15
    while time.monotonic() < deadline:
        if processes[1].poll() is not None:
            return folder, processes, 'wireplumber exited (%s)' % processes[1].poll()
        dump = subprocess.run(['pw-dump'], env=environment, capture_output=True, text=True, timeout=10)
        if 'wireplumber' in dump.stdout:
            return folder, processes, None
        time.sleep(0.1)
    return folder, processes, 'wireplumber did not connect'


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--answer', choices=ANSWERS, default='chosen')
    parser.add_argument('--version', type=int, default=4)
    parser.add_argument('--source-types', type=int, default=3)
    parser.add_argument('--cursor-modes', type=int, default=7)
    parser.add_argument('--response-first', action='store_true')
    parser.add_argument('--no-portal', action='store_true', help='own no name: no portal answers')
    parser.add_argument('--pipewire', action='store_true')
    parser.add_argument('--node-name', default='plimor-test-screen')
    args = parser.parse_args()

    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    loop = GLib.MainLoop()
    bus = dbus.SessionBus()
    processes = []
    pipewire_dir = None
    ready = {'address': os.environ.get('DBUS_SESSION_BUS_ADDRESS', '')}
    if args.pipewire:
        pipewire_dir, processes, problem = start_pipewire()
        ready['pipewire_dir'] = pipewire_dir
        if problem:
            ready['pipewire_error'] = problem
    portal = None
    # Kept for the process's life: dropping it would give the name up.
    name = None
    if not args.no_portal:
        name = dbus.service.BusName(BUS_NAME, bus)
        portal = ScreenCast(bus, args, pipewire_dir)

    def command(source, condition):
        line = sys.stdin.readline()
        if not line:
            loop.quit()
            return False
        message = json.loads(line)
        if message.get('cmd') == 'close_session' and portal:
            portal.close_sessions()
        return True

    GLib.io_add_watch(sys.stdin.fileno(), GLib.IO_IN | GLib.IO_HUP, command)
    signal.signal(signal.SIGTERM, lambda *_: loop.quit())
    report('ready', owner=bus.get_unique_name(), portal=name is not None, **ready)
    try:
        loop.run()
    finally:
        for process in reversed(processes):
            process.terminate()
            try:
                process.wait(5)
            except subprocess.TimeoutExpired:
                process.kill()
        if pipewire_dir:
            shutil.rmtree(pipewire_dir, ignore_errors=True)


if __name__ == '__main__':
    main()
