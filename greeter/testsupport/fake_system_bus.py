#!/usr/bin/python3
"""Stand-ins for login1 and AccountsService on a private system bus, for the greeter's tests.

  fake_system_bus.py --can-suspend ANSWER [--user NAME=ICONFILE]...

login1's Manager answers CanSuspend with ANSWER; AccountsService knows the users named, each
with its IconFile. Prints "ready" once both names are owned, then serves until killed.
"""
import argparse
import sys
import time

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

LOGIN1_XML = """
<node>
  <interface name="org.freedesktop.login1.Manager">
    <method name="CanSuspend"><arg type="s" direction="out"/></method>
  </interface>
</node>"""

ACCOUNTS_XML = """
<node>
  <interface name="org.freedesktop.Accounts">
    <method name="FindUserByName">
      <arg type="s" direction="in"/><arg type="o" direction="out"/>
    </method>
  </interface>
</node>"""

USER_XML = """
<node>
  <interface name="org.freedesktop.Accounts.User">
    <property name="IconFile" type="s" access="read"/>
  </interface>
</node>"""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--can-suspend", default="yes")
    parser.add_argument("--user", action="append", default=[])
    args = parser.parse_args()
    users = dict(u.split("=", 1) for u in args.user)
    paths = {name: "/org/freedesktop/Accounts/User%d" % (1000 + i)
             for i, name in enumerate(users)}

    bus = Gio.bus_get_sync(Gio.BusType.SYSTEM, None)

    def login1_call(conn, sender, path, iface, method, params, invocation):
        invocation.return_value(GLib.Variant("(s)", (args.can_suspend,)))

    def accounts_call(conn, sender, path, iface, method, params, invocation):
        name = params.unpack()[0]
        if name not in paths:
            invocation.return_dbus_error("org.freedesktop.Accounts.Error.Failed",
                                         "Failed to look up user with name: " + name)
            return
        invocation.return_value(GLib.Variant("(o)", (paths[name],)))

    def user_property(name):
        def get(conn, sender, path, iface, prop):
            return GLib.Variant("s", users[name])
        return get

    login1 = Gio.DBusNodeInfo.new_for_xml(LOGIN1_XML).interfaces[0]
    bus.register_object("/org/freedesktop/login1", login1, login1_call, None, None)
    accounts = Gio.DBusNodeInfo.new_for_xml(ACCOUNTS_XML).interfaces[0]
    bus.register_object("/org/freedesktop/Accounts", accounts, accounts_call, None, None)
    user = Gio.DBusNodeInfo.new_for_xml(USER_XML).interfaces[0]
    for name, path in paths.items():
        bus.register_object(path, user, None, user_property(name), None)

    for well_known in ("org.freedesktop.login1", "org.freedesktop.Accounts"):
        # A fake killed just before may still hold the name for a moment.
        for _ in range(100):
            reply = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                  "org.freedesktop.DBus", "RequestName",
                                  GLib.Variant("(su)", (well_known, 4)), None,
                                  Gio.DBusCallFlags.NONE, -1, None)
            if reply.unpack()[0] == 1:
                break
            time.sleep(0.02)
        else:
            sys.exit("fake_system_bus: cannot own " + well_known)
    print("ready", flush=True)
    GLib.MainLoop().run()


if __name__ == "__main__":
    main()
