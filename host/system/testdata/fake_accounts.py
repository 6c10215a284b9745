#!/usr/bin/python3
"""A stand-in for AccountsService on a private system bus, for the system windows' tests.

fake_accounts.py LOG USER=ICON... : knows the named users (ICON may be empty), records every
setter call in LOG as "METHOD USER VALUE [present|missing]" (whether the named file existed
when called), and refuses every setter with "Not authorized" while the file LOG.deny exists.
"""
import os
import sys

from gi.repository import Gio, GLib

MANAGER_XML = """<node><interface name="org.freedesktop.Accounts">
<method name="FindUserByName"><arg type="s" direction="in"/><arg type="o" direction="out"/></method>
</interface></node>"""
USER_XML = """<node><interface name="org.freedesktop.Accounts.User">
<method name="SetRealName"><arg type="s" direction="in"/></method>
<method name="SetIconFile"><arg type="s" direction="in"/></method>
<property name="IconFile" type="s" access="read"/>
</interface></node>"""

log_path = sys.argv[1]
users = {}
for spec in sys.argv[2:]:
    name, _, icon = spec.partition("=")
    users[name] = icon


def user_path(index):
    return "/org/freedesktop/Accounts/User%d" % (1000 + index)


def record(line):
    with open(log_path, "a") as log:
        log.write(line + "\n")


def on_manager_call(conn, sender, path, iface, method, params, invocation):
    (name,) = params.unpack()
    names = list(users)
    if name not in users:
        invocation.return_dbus_error("org.freedesktop.Accounts.Error.Failed",
                                     "Failed to look up user with name: " + name)
        return
    invocation.return_value(GLib.Variant("(o)", (user_path(names.index(name)),)))


def make_user_handlers(name):
    def on_call(conn, sender, path, iface, method, params, invocation):
        (value,) = params.unpack()
        if os.path.exists(log_path + ".deny"):
            invocation.return_dbus_error("org.freedesktop.Accounts.Error.PermissionDenied",
                                         "Not authorized")
            return
        state = "present" if os.path.isfile(value) else "missing"
        record("%s %s %s %s" % (method, name, value, state))
        invocation.return_value(None)

    def on_get(conn, sender, path, iface, prop):
        return GLib.Variant("s", users[name])

    return on_call, on_get


def on_bus(conn, bus_name):
    manager = Gio.DBusNodeInfo.new_for_xml(MANAGER_XML).interfaces[0]
    conn.register_object("/org/freedesktop/Accounts", manager, on_manager_call, None, None)
    user_iface = Gio.DBusNodeInfo.new_for_xml(USER_XML).interfaces[0]
    for index, name in enumerate(users):
        on_call, on_get = make_user_handlers(name)
        conn.register_object(user_path(index), user_iface, on_call, on_get, None)


Gio.bus_own_name(Gio.BusType.SYSTEM, "org.freedesktop.Accounts", Gio.BusNameOwnerFlags.NONE,
                 on_bus, None, lambda *args: sys.exit(3))
GLib.MainLoop().run()
