#!/usr/bin/python3
"""A StatusNotifierWatcher stub on the session bus, for the tray test.

Owns org.kde.StatusNotifierWatcher and says a host is present. When an item
registers, it reads the item's properties and its dbusmenu layout, sends an
Event "clicked" to the top-level item labelled CLICK, and writes what it saw
to OUT as JSON. It runs until it is stopped.
    status_notifier_watcher.py READY OUT CLICK
"""
import json
import os
import sys

from gi.repository import Gio, GLib

READY, OUT, CLICK = sys.argv[1:4]
IFACE = "org.kde.StatusNotifierWatcher"
XML = f"""<node><interface name="{IFACE}">
<method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
<method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
<property name="RegisteredStatusNotifierItems" type="as" access="read"/>
<property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
<property name="ProtocolVersion" type="i" access="read"/>
<signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
<signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
<signal name="StatusNotifierHostRegistered"/>
</interface></node>"""

items = []
seen = {"registrations": []}


def write():
    with open(OUT + ".part", "w") as f:
        json.dump(seen, f)
    os.replace(OUT + ".part", OUT)


def call(conn, service, path, iface, method, args, reply):
    return conn.call_sync(service, path, iface, method, args,
                          GLib.VariantType(reply) if reply else None,
                          Gio.DBusCallFlags.NONE, 5000, None)


def click(conn, service, menu, label):
    target = next((e for e in seen.get("menu", []) if e["label"] == label), None)
    if target:
        call(conn, service, menu, "com.canonical.dbusmenu", "Event",
             GLib.Variant("(isvu)", (target["id"], "clicked", GLib.Variant("i", 0), 0)), None)
    return target is not None


def inspect(conn, service, path):
    try:
        props = call(conn, service, path, "org.freedesktop.DBus.Properties", "GetAll",
                     GLib.Variant("(s)", ("org.kde.StatusNotifierItem",)), "(a{sv})").unpack()[0]
        seen["item"] = {k: props.get(k) for k in ("Id", "Title", "IconName", "Status", "Category")}
        menu = props.get("Menu")
        _, (root, _, children) = call(conn, service, menu, "com.canonical.dbusmenu", "GetLayout",
                                      GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))").unpack()
        entries = [{"id": c[0], "label": c[1].get("label"), "type": c[1].get("type", "standard"),
                    "visible": c[1].get("visible", True)} for c in children]
        seen["menu"] = [e for e in entries if e["visible"]]
        if click(conn, service, menu, CLICK):
            seen["clicked"] = CLICK

        def later():
            for entry in seen["menu"]:
                if os.path.exists(OUT + "." + entry["label"]):
                    os.remove(OUT + "." + entry["label"])
                    click(conn, service, menu, entry["label"])
            return True

        GLib.timeout_add(200, later)
    except GLib.Error as e:
        seen["error"] = e.message
    write()
    return False


def on_call(conn, sender, path, iface, method, params, invocation):
    if method == "RegisterStatusNotifierItem":
        arg = params.unpack()[0]
        service, item_path = (sender, arg) if arg.startswith("/") else (arg, "/StatusNotifierItem")
        items.append(service + item_path)
        seen["registrations"].append({"sender": sender, "argument": arg})
        invocation.return_value(None)
        conn.emit_signal(None, "/StatusNotifierWatcher", IFACE, "StatusNotifierItemRegistered",
                         GLib.Variant("(s)", (service + item_path,)))
        # The item fills in its menu just after it registers.
        GLib.timeout_add(1500, inspect, conn, service, item_path)
    else:
        invocation.return_value(None)


def on_get(conn, sender, path, iface, prop):
    if prop == "RegisteredStatusNotifierItems":
        return GLib.Variant("as", items)
    if prop == "IsStatusNotifierHostRegistered":
        return GLib.Variant("b", True)
    return GLib.Variant("i", 0)


def main():
    conn = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    node = Gio.DBusNodeInfo.new_for_xml(XML)
    conn.register_object("/StatusNotifierWatcher", node.interfaces[0], on_call, on_get, None)

    def acquired(*_):
        open(READY, "w").close()

    Gio.bus_own_name_on_connection(conn, IFACE, Gio.BusNameOwnerFlags.NONE, acquired, None)
    GLib.MainLoop().run()


main()
