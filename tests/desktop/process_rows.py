#!/usr/bin/python3
"""The process page through the accessibility bus, without walking its list
cell by cell (with thousands of rows that takes minutes): the list is read
through its table interface.

  process_rows.py            the rows in sight, top to bottom: one line per
                             row, its cells' texts (number, name, user,
                             memory, CPU) separated by tabs, then "selected"
                             or "-", then the row's centre on screen as "x y"
  process_rows.py count      how many rows the list has
  process_rows.py box ROLE    "x y width height" of the first showing widget
                             with that role outside the list
  process_rows.py find ROLE TEXT
                             centre "x y" of each showing widget with that
                             role and text outside the list
"""
import os
import sys

sys.path.insert(0, os.path.dirname(__file__))
from atspi import Atspi, centre, program, showing  # noqa: E402

COLUMNS = 5  # number, name, user, memory, CPU; the empty last one is left out


def walk(node):
    """Showing descendants, a table itself but none of its cells."""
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
        yield child
        if child.get_role_name() not in ("tree table", "table"):
            yield from walk(child)


def the_list(app):
    for node in walk(app):
        if node.get_role_name() in ("tree table", "table"):
            return node
    return None


def rows_in_sight(table):
    t = table
    box = table.get_extents(Atspi.CoordType.SCREEN)
    seen = set()
    out = []
    y = box.y + 2
    while y < box.y + box.height:
        cell = Atspi.Component.get_accessible_at_point(table, box.x + box.width // 3, y, Atspi.CoordType.SCREEN)
        step = 4
        if cell is not None:
            row = Atspi.Table.get_row_at_index(t, cell.get_index_in_parent())
            if row >= 0 and row not in seen:
                seen.add(row)
                cells = [Atspi.Table.get_accessible_at(t, row, c) for c in range(COLUMNS)]
                r = cells[1].get_extents(Atspi.CoordType.SCREEN)
                if r.height > 0:
                    step = max(4, r.y + r.height - y + 1)
                    sel = any(c.get_state_set().contains(Atspi.StateType.SELECTED) for c in cells)
                    first = cells[0].get_extents(Atspi.CoordType.SCREEN)
                    last = cells[-1].get_extents(Atspi.CoordType.SCREEN)
                    x = (first.x + last.x + last.width) // 2
                    out.append("\t".join([c.get_name() or "" for c in cells] +
                                         ["selected" if sel else "-", f"{x} {r.y + r.height // 2}"]))
        y += step
    return out


def main():
    app = program()
    if app is None:
        sys.exit(2)
    args = sys.argv[1:]
    if args[:1] == ["find"]:
        found = [" ".join(map(str, centre(n)[:2])) for n in walk(app)
                 if n.get_role_name() == args[1] and n.get_name() == args[2]]
        print("\n".join(found))
        sys.exit(0 if found else 1)
    if args[:1] == ["box"]:
        for n in walk(app):
            if n.get_role_name() == args[1]:
                r = n.get_extents(Atspi.CoordType.SCREEN)
                print(r.x, r.y, r.width, r.height)
                return
        sys.exit(1)
    table = the_list(app)
    if table is None:
        sys.exit(1)
    if args[:1] == ["count"]:
        print(Atspi.Table.get_n_rows(table))
        return
    out = rows_in_sight(table)
    print("\n".join(out))
    sys.exit(0 if out else 1)


if __name__ == "__main__":
    main()
