#!/usr/bin/python3
"""The rows of the process page in sight, top to bottom, through the
accessibility bus: one line per row, its cells' texts (number, name, user,
memory, CPU) separated by tabs, then "selected" or "-", then the row's centre
on screen as "x y".

  process_rows.py
"""
import sys

sys.path.insert(0, __import__("os").path.dirname(__file__))
from atspi import Atspi, centre, program, walk  # noqa: E402


def main():
    app = program()
    if app is None:
        sys.exit(2)
    rows = {}
    for node, _ in walk(app):
        try:
            if node.get_role_name() != "table cell":
                continue
            x, y, r = centre(node)
            sel = node.get_state_set().contains(Atspi.StateType.SELECTED)
            rows.setdefault(y, []).append((r.x, node.get_name() or "", sel, x))
        except Exception:
            continue
    for y in sorted(rows):
        cells = sorted(rows[y])[:5]  # not the empty last column
        texts = [c[1] for c in cells]
        selected = any(c[2] for c in cells)
        x = (cells[0][3] + cells[-1][3]) // 2
        print("\t".join(texts + ["selected" if selected else "-", f"{x} {y}"]))
    sys.exit(0 if rows else 1)


if __name__ == "__main__":
    main()
