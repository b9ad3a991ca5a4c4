#!/usr/bin/env python3
"""The program's accessibility tree as a screen reader sees it over AT-SPI.

  atspi_probe.py tree          one JSON line: the program's interactive
                               (focusable) objects by the page that holds
                               them, those marked showing, every focused
                               object of the pages and the documents that
                               hold the focus (each with "dialog": whether
                               a dialog holds it, and "dialog_name": the
                               name of the innermost one, or null), and the
                               names of the dialogs and the headings
                               marked showing
  atspi_probe.py wait EXPR S   waits up to S seconds until the tree's JSON
                               (as `t`) makes the Python expression EXPR
                               true; prints the last JSON and exits 1 when
                               it never does
  atspi_probe.py ready S       starts the session's accessibility bus and
                               its registry, and waits up to S seconds
                               until the registry answers within 5 s;
                               exits 1 with the last error when it never
                               does

A page is named by its outermost document's address ("index" for the
library, "reader"), so that the reader's book frames count with the reader.
"""
import json
import sys
import time

import pyatspi
from gi.repository import Gio, GLib

kApp = "brindlequay"
kLimit = 6000


def states(acc):
    try:
        return acc.getState()
    except Exception:
        return None


def role_of(acc):
    try:
        return acc.getRoleName()
    except Exception:
        return "?"


def name_of(acc):
    try:
        return acc.name or ""
    except Exception:
        return ""


def page_of(document):
    """The program's page a document shows: "index" (the library) or
    "reader", from its address."""
    try:
        attributes = document.queryDocument().getAttributes()
    except Exception:
        attributes = []
    for a in attributes:
        if a.startswith("URI:"):
            return a[4:].split("?")[0].rsplit("/", 1)[-1].removesuffix(".html") or "(page)"
    return name_of(document) or "(page)"


def program():
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        try:
            app = desktop.getChildAtIndex(i)
        except Exception:
            continue
        if app is not None and kApp in name_of(app).lower():
            yield app


def tree():
    pages = {}
    focused = []
    documents = []
    dialogs = []
    headings = []
    seen = 0

    def visit(acc, page, dialog=False, dialog_name=None):
        nonlocal seen
        seen += 1
        if seen > kLimit or acc is None:
            return
        role = role_of(acc)
        if role == "dialog":
            dialog, dialog_name = True, name_of(acc)[:80]
        if role == "document web" and page is None:
            page = page_of(acc)
        s = states(acc)
        if role == "dialog" and s is not None and s.contains(pyatspi.STATE_SHOWING):
            dialogs.append(dialog_name)
        if role == "heading" and page is not None and s is not None and s.contains(pyatspi.STATE_SHOWING):
            headings.append(name_of(acc)[:80])
        if s is not None and page is not None and role not in ("document web", "document frame", "internal frame"):
            if s.contains(pyatspi.STATE_FOCUSABLE):
                entry = pages.setdefault(page, {"focusable": 0, "showing": 0})
                entry["focusable"] += 1
                if s.contains(pyatspi.STATE_SHOWING):
                    entry["showing"] += 1
        if s is not None and page is not None and s.contains(pyatspi.STATE_FOCUSED):
            # A document holding the focus is told apart from the object
            # that has it.
            found = {"page": page, "role": role, "name": name_of(acc)[:80], "dialog": dialog, "dialog_name": dialog_name}
            (documents if role in ("document web", "document frame") else focused).append(found)
        try:
            count = acc.childCount
        except Exception:
            return
        for i in range(min(count, 500)):
            try:
                child = acc.getChildAtIndex(i)
            except Exception:
                continue
            visit(child, page, dialog, dialog_name)

    for app in program():
        visit(app, None)
    total = sum(p["focusable"] for p in pages.values())
    return {"pages": pages, "focusable": total, "focused": focused, "focused_documents": documents,
            "dialogs": dialogs, "headings": headings}


def registry_answers():
    """Asks the registry for the desktop's applications over the
    accessibility bus, as a toolkit does when it starts. None when it
    answered, else the error."""
    try:
        session = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        address = session.call_sync(
            "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress",
            None, GLib.VariantType.new("(s)"), Gio.DBusCallFlags.NONE, 5000, None).unpack()[0]
        bus = Gio.DBusConnection.new_for_address_sync(
            address,
            Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
            None, None)
        bus.call_sync(
            "org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root", "org.a11y.atspi.Accessible",
            "GetChildren", None, None, Gio.DBusCallFlags.NONE, 5000, None)
        bus.close_sync(None)
        return None
    except GLib.Error as e:
        return e.message


def main():
    if len(sys.argv) >= 2 and sys.argv[1] == "tree":
        print(json.dumps(tree()))
        return 0
    if len(sys.argv) == 4 and sys.argv[1] == "wait":
        expr, limit = sys.argv[2], float(sys.argv[3])
        end = time.monotonic() + limit
        while True:
            t = tree()
            try:
                ok = bool(eval(expr, {}, {"t": t}))
            except Exception:
                ok = False
            if ok:
                print(json.dumps(t))
                return 0
            if time.monotonic() > end:
                print(json.dumps(t))
                return 1
            time.sleep(0.3)
    if len(sys.argv) == 3 and sys.argv[1] == "ready":
        end = time.monotonic() + float(sys.argv[2])
        while True:
            error = registry_answers()
            if error is None:
                return 0
            if time.monotonic() > end:
                print(f"the accessibility registry does not answer: {error}")
                return 1
            time.sleep(0.3)
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
