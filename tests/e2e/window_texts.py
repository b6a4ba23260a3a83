"""Prints what the toolkit's own widgets of a program's windows show, as the accessibility bus
tells it: {"texts": [...], "buttons": [{"name", "x", "y", "width", "height"}]} of the labels and
buttons on screen, buttons in screen coordinates. The web page's own content is left out.

    window_texts.py PID
"""
import json
import sys

import gi

gi.require_version('Atspi', '2.0')
from gi.repository import Atspi  # noqa: E402

# The web page's tree is the page's business, and walking it over the bus is slow.
PAGE_ROLES = {'document web', 'document frame', 'embedded', 'internal frame'}


def showing(node):
    return node.get_state_set().contains(Atspi.StateType.SHOWING)


def walk(node, found, depth=0):
    if depth > 20:
        return
    role = node.get_role_name()
    if role in PAGE_ROLES or not showing(node):
        return
    if role == 'label' and node.get_name():
        found['texts'].append(node.get_name())
    if role == 'push button':
        box = node.get_extents(Atspi.CoordType.SCREEN)
        found['buttons'].append(
            {'name': node.get_name(), 'x': box.x, 'y': box.y, 'width': box.width, 'height': box.height}
        )
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child is not None:
            walk(child, found, depth + 1)


def main():
    pid = int(sys.argv[1])
    found = {'texts': [], 'buttons': []}
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is None or app.get_process_id() != pid:
            continue
        for j in range(app.get_child_count()):
            window = app.get_child_at_index(j)
            if window is not None:
                walk(window, found)
    print(json.dumps(found))


main()
