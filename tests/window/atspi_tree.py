#!/usr/bin/python3
"""Prints, as JSON, the accessibility tree of the program with the process
id given, as a screen reader reads it over AT-SPI: every object's role,
name, description, states, WebKit's object attributes and, for objects
with text, their text. Runs as another process on the same desktop, with
Debian's Python, whose gi bindings hold Atspi."""

import json
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

WANTED_STATES = {
    Atspi.StateType.FOCUSED: "focused",
    Atspi.StateType.SELECTED: "selected",
    Atspi.StateType.MODAL: "modal",
    Atspi.StateType.CHECKED: "checked",
}


def describe(node, depth):
    entry = {
        "depth": depth,
        "role": node.get_role_name(),
        "name": node.get_name() or "",
        "description": node.get_description() or "",
    }
    states = node.get_state_set()
    entry["states"] = [name for state, name in WANTED_STATES.items() if states.contains(state)]
    try:
        entry["attributes"] = dict(node.get_attributes() or {})
    except Exception:
        entry["attributes"] = {}
    text = node.get_text_iface()
    if text is not None:
        entry["text"] = Atspi.Text.get_text(text, 0, Atspi.Text.get_character_count(text))
    return entry


def walk(node, depth, out):
    out.append(describe(node, depth))
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child is not None:
            walk(child, depth + 1, out)


def main():
    pid = int(sys.argv[1])
    desktop = Atspi.get_desktop(0)
    out = []
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is not None and app.get_process_id() == pid:
            walk(app, 0, out)
    json.dump(out, sys.stdout, ensure_ascii=False)


if __name__ == "__main__":
    main()
