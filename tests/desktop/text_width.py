#!/usr/bin/python3
"""Prints the width in pixels of TEXT laid out in FONT (a Pango font name)."""
import sys

import gi

gi.require_version("Pango", "1.0")
gi.require_version("PangoCairo", "1.0")
from gi.repository import Pango, PangoCairo  # noqa: E402

layout = Pango.Layout.new(PangoCairo.FontMap.get_default().create_context())
layout.set_font_description(Pango.FontDescription.from_string(sys.argv[1]))
layout.set_text(sys.argv[2], -1)
print(layout.get_pixel_size()[0])
