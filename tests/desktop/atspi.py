#!/usr/bin/python3
"""Finds widgets of the running program through the accessibility bus, so a
desktop test can click them where they are drawn.

  atspi.py find ROLE TEXT   centre "x y" of each showing widget with that role
                            ("label", "push button") and exactly that text
  atspi.py dump             every showing widget: role, text, extents
"""
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402


def program():
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is not None and "trevanto" in (app.get_name() or "").lower():
            return app
    return None


def showing(node):
    try:
        return node.get_state_set().contains(Atspi.StateType.SHOWING)
    except Exception:
        return False


def walk(node, depth=0):
    """Showing descendants; hidden branches (other pages) are skipped, and so
    are widgets that go away while we look (the list is rebuilt on every
    refresh)."""
    try:
        count = node.get_child_count()
    except Exception:
        return
    for i in range(count):
        try:
            child = node.get_child_at_index(i)
        except Exception:
            continue
        if child is None or not showing(child):
            continue
        yield child, depth
        yield from walk(child, depth + 1)


def centre(node):
    r = node.get_extents(Atspi.CoordType.SCREEN)
    return r.x + r.width // 2, r.y + r.height // 2, r


def main():
    app = program()
    if app is None:
        sys.exit(2)
    if sys.argv[1] == "dump":
        for node, depth in walk(app):
            x, y, r = centre(node)
            print("  " * depth + f"{node.get_role_name()} {node.get_name()!r} {r.x},{r.y} {r.width}x{r.height}")
        return
    role, text = sys.argv[2], sys.argv[3]
    found = []
    for node, _ in walk(app):
        try:
            if node.get_role_name() == role and node.get_name() == text:
                x, y, _ = centre(node)
                found.append(f"{x} {y}")
        except Exception:
            continue
    print("\n".join(found))
    sys.exit(0 if found else 1)


if __name__ == "__main__":
    main()
