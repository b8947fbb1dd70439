"""What the control panel's skin generators share: the output folder, the palette, the string
tables' form, the layout rules of the skin format and the PNG writer. make_skin.py and
controls_skin.py both import it; neither imports the other's module for these.
"""
import math
import os

import cairo

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "generated")

# ---- Palette (the skin format's colour texts: "#RRGGBBAA") -------------------------------------------------
INK = "#E9ECF1FF"        # primary text
INK_DIM = "#98A0ADFF"    # secondary text
INK_FAINT = "#5D6572FF"  # disabled text
ACCENT = "#FF7A1AFF"     # the product's orange
ACCENT_HOT = "#FF9447FF"
CARD_EDGE = "#2F3540FF"
FIELD = "#15181DFF"
TIP = "#101216F0"

LOCALES = [9, 7]  # English, German
# The image and look names' ending of each application skin.
SUFFIX = {"Normal": "", "HighResolution": "@2x"}


def strings(**texts):
    """{"LABEL": ("English", "Deutsch")} -> the string-table list of the format."""
    return [{"id": key, "strings": [{"lcid": 9, "text": en}, {"lcid": 7, "text": de}]}
            for key, (en, de) in texts.items()]


# ---- Layout rules ---------------------------------------------------------------------------
def axis(pos, size, min_size=None, max_size=None, size_ref="self", rel=0.0, pos_ref="parent"):
    """One axis: an absolute position and size (reference "self" keeps the size as given), or a
    size relative to the parent when size_ref is "parent"."""
    def limit(value):
        return {"reference": "self", "relOffset": 0.0, "absOffset": int(value or 0)}
    return {
        "position": {"anchor": 0.0, "docked": False, "reference": pos_ref, "relOffset": 0.0,
                     "absOffset": int(pos)},
        "size": {"reference": size_ref, "relOffset": rel, "absOffset": int(size)},
        "minSize": limit(min_size),
        "maxSize": limit(max_size),
    }


def place(anchor=0.0, rel=0.0, offset=0, ref="client"):
    """A position rule: `anchor` of the control on `rel` of the reference plus `offset`."""
    return {"anchor": anchor, "docked": False, "reference": ref, "relOffset": rel,
            "absOffset": int(offset)}


def extent(ref="self", rel=0.0, offset=0):
    """A size rule: `rel` of the reference plus `offset` ("self": the offset alone)."""
    return {"reference": ref, "relOffset": rel, "absOffset": int(offset)}


def free_axis(position, size):
    none = {"reference": "self", "relOffset": 0.0, "absOffset": 0}
    return {"position": position, "size": size, "minSize": none, "maxSize": none}


def rule_layout(x_axis, y_axis, order=0, visible=True, docked=False):
    if docked:
        x_axis["position"]["docked"] = y_axis["position"]["docked"] = True
    return {"clip": True, "zOrder": 0, "tabStop": -1, "visible": visible, "lOrder": order,
            "xPlacement": x_axis, "yPlacement": y_axis}


def layout(x, y, w, h, order=0, fixed=False, tab=-1):
    return {"clip": True, "zOrder": 0, "tabStop": tab, "visible": True, "lOrder": order,
            "xPlacement": axis(x, w, w if fixed else None, w if fixed else None),
            "yPlacement": axis(y, h, h if fixed else None, h if fixed else None)}


# ---- Images ---------------------------------------------------------------------------------
def rgba(text):
    v = int(text[1:], 16)
    return ((v >> 24) & 255) / 255, ((v >> 16) & 255) / 255, ((v >> 8) & 255) / 255, (v & 255) / 255


def rounded(ctx, x, y, w, h, r):
    ctx.new_sub_path()
    ctx.arc(x + w - r, y + r, r, -math.pi / 2, 0)
    ctx.arc(x + w - r, y + h - r, r, 0, math.pi / 2)
    ctx.arc(x + r, y + h - r, r, math.pi / 2, math.pi)
    ctx.arc(x + r, y + r, r, math.pi, 3 * math.pi / 2)
    ctx.close_path()


def image(name, w, h, paint):
    surface = cairo.ImageSurface(cairo.FORMAT_ARGB32, w, h)
    ctx = cairo.Context(surface)
    paint(ctx, w, h)
    surface.flush()
    surface.write_to_png(os.path.join(OUT, name))
