#!/usr/bin/python3
"""Generates the control panel's own skin: the application descriptor "Application.dsc" (JSON)
and its PNG images, in two application skins: "Normal" and "HighResolution" (every length and
font size doubled, images drawn at twice the resolution).

The layout objects of the skin format are verbose (four rules per axis); this script writes
them from a few numbers, so a control skin is added as data: looks in components(), the
class's look list in control_skins() (or a named skin in named_skins()), and, for the main
window, a row in its tree (views_skin.py).

Run from anywhere: /usr/bin/python3 panel/skin/make_skin.py (the system Python, with
python3-cairo). The output goes to
panel/skin/generated/, which is committed, so a build does not need cairo for Python.
"""
import json
import math
import os

import sys

import cairo

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import skin_base  # noqa: E402
from skin_base import (  # noqa: E402
    ACCENT, ACCENT_HOT, CARD_EDGE, FIELD, INK, INK_DIM, INK_FAINT, LOCALES, TIP, extent,
    free_axis, image, layout, place, rgba, rounded, rule_layout, strings, SUFFIX)
import controls_skin  # noqa: E402
import views_skin  # noqa: E402  (the device views' tree and widgets)

# The main window at 1x: header, two cards, footer band.
WIN_W, WIN_H = 640, 320


def draw_logo(ctx, cx, cy, r):
    """The product mark: a jog wheel seen from above, its touch ring lit in the accent."""
    ctx.save()
    g = cairo.RadialGradient(cx - r * 0.3, cy - r * 0.4, r * 0.1, cx, cy, r)
    g.add_color_stop_rgb(0, 0.24, 0.26, 0.31)
    g.add_color_stop_rgb(1, 0.08, 0.09, 0.11)
    ctx.arc(cx, cy, r, 0, 2 * math.pi)
    ctx.set_source(g)
    ctx.fill()
    ctx.set_line_width(r * 0.14)
    ctx.set_source_rgba(*rgba(ACCENT))
    ctx.arc(cx, cy, r * 0.80, -math.pi * 0.95, math.pi * 0.45)
    ctx.stroke()
    ctx.set_source_rgba(1, 0.48, 0.10, 0.30)
    ctx.arc(cx, cy, r * 0.80, math.pi * 0.55, math.pi * 1.0)
    ctx.stroke()
    # grip dots of the platter
    ctx.set_source_rgba(1, 1, 1, 0.10)
    for i in range(24):
        a = i * 2 * math.pi / 24
        ctx.arc(cx + math.cos(a) * r * 0.56, cy + math.sin(a) * r * 0.56, r * 0.035, 0, 2 * math.pi)
        ctx.fill()
    # the centre cap and its position marker
    ctx.arc(cx, cy, r * 0.30, 0, 2 * math.pi)
    ctx.set_source_rgb(0.13, 0.14, 0.17)
    ctx.fill()
    ctx.set_source_rgba(*rgba(INK))
    ctx.set_line_width(max(1.0, r * 0.07))
    ctx.set_line_cap(cairo.LINE_CAP_ROUND)
    ctx.move_to(cx, cy - r * 0.08)
    ctx.line_to(cx, cy - r * 0.26)
    ctx.stroke()
    ctx.restore()


def paint_background(ctx, w, h):
    s = w / float(WIN_W)
    g = cairo.LinearGradient(0, 0, 0, h)
    g.add_color_stop_rgb(0, 0.098, 0.106, 0.129)
    g.add_color_stop_rgb(1, 0.063, 0.067, 0.082)
    ctx.set_source(g)
    ctx.paint()
    # a soft warm glow behind the header mark
    glow = cairo.RadialGradient(44 * s, 36 * s, 0, 44 * s, 36 * s, 260 * s)
    glow.add_color_stop_rgba(0, 1, 0.48, 0.10, 0.10)
    glow.add_color_stop_rgba(1, 1, 0.48, 0.10, 0.0)
    ctx.set_source(glow)
    ctx.paint()
    # header rule with an accent start
    ctx.set_source_rgba(1, 1, 1, 0.06)
    ctx.rectangle(0, 68 * s, w, 1 * s)
    ctx.fill()
    ctx.set_source_rgba(*rgba(ACCENT))
    ctx.rectangle(0, 68 * s, 120 * s, 1 * s)
    ctx.fill()
    # footer band
    ctx.set_source_rgba(0, 0, 0, 0.25)
    ctx.rectangle(0, h - 32 * s, w, 32 * s)
    ctx.fill()
    ctx.set_source_rgba(1, 1, 1, 0.05)
    ctx.rectangle(0, h - 32 * s, w, 1 * s)
    ctx.fill()


def paint_card(ctx, w, h):
    """A card, drawn at the size it is shown: rounded, one pixel (two in high resolution)
    edge."""
    s = w / float(CARD_W)
    rounded(ctx, 0.5 * s, 0.5 * s, w - 1 * s, h - 1 * s, 6 * s)
    g = cairo.LinearGradient(0, 0, 0, h)
    g.add_color_stop_rgb(0, 0.137, 0.153, 0.184)
    g.add_color_stop_rgb(1, 0.118, 0.133, 0.161)
    ctx.set_source(g)
    ctx.fill_preserve()
    ctx.set_source_rgba(*rgba(CARD_EDGE))
    ctx.set_line_width(1 * s)
    ctx.stroke()


def paint_button(ctx, w, h):
    """Four states side by side (normal, hover, pressed, disabled), each 24 wide at 1x."""
    s = h / 28.0
    cell = w // 4
    fills = [((0.20, 0.22, 0.27), (0.16, 0.18, 0.22)), ((0.25, 0.27, 0.33), (0.20, 0.22, 0.27)),
             ((0.12, 0.13, 0.16), (0.15, 0.16, 0.19)), ((0.14, 0.15, 0.18), (0.14, 0.15, 0.18))]
    edges = [(0.30, 0.33, 0.40), (1, 0.48, 0.10), (1, 0.48, 0.10), (0.22, 0.24, 0.28)]
    for i in range(4):
        x = i * cell
        rounded(ctx, x + 0.5 * s, 0.5 * s, cell - 1 * s, h - 1 * s, 5 * s)
        g = cairo.LinearGradient(0, 0, 0, h)
        g.add_color_stop_rgb(0, *fills[i][0])
        g.add_color_stop_rgb(1, *fills[i][1])
        ctx.set_source(g)
        ctx.fill_preserve()
        ctx.set_source_rgb(*edges[i])
        ctx.set_line_width(1 * s)
        ctx.stroke()


def paint_icon(ctx, w, h):
    rounded(ctx, 0, 0, w, h, w * 0.22)
    ctx.set_source_rgb(0.10, 0.11, 0.13)
    ctx.fill()
    draw_logo(ctx, w / 2, h / 2, w * 0.40)


def paint_logo(ctx, w, h):
    draw_logo(ctx, w / 2, h / 2, w * 0.48)


def paint_splash(ctx, w, h):
    paint_background(ctx, w, h)
    draw_logo(ctx, 120, h / 2, 70)
    ctx.select_font_face("DejaVu Sans", cairo.FONT_SLANT_NORMAL, cairo.FONT_WEIGHT_BOLD)
    ctx.set_font_size(34)
    ctx.set_source_rgba(*rgba(INK))
    ctx.move_to(216, h / 2 - 2)
    ctx.show_text("ZAVRO GO +")
    ctx.select_font_face("DejaVu Sans", cairo.FONT_SLANT_NORMAL, cairo.FONT_WEIGHT_NORMAL)
    ctx.set_font_size(15)
    ctx.set_source_rgba(*rgba(INK_DIM))
    ctx.move_to(218, h / 2 + 26)
    ctx.show_text("Control Panel")


def make_images():
    for suffix, s in (("", 1), ("_hr", 2)):
        image(f"background{suffix}.png", WIN_W * s, WIN_H * s, paint_background)
        image(f"card{suffix}.png", CARD_W * s, CARD_H * s, paint_card)
        image(f"button{suffix}.png", 96 * s, 28 * s, paint_button)
        image(f"logo{suffix}.png", 44 * s, 44 * s, paint_logo)
    image("icon.png", 64, 64, paint_icon)
    image("splash.png", 480, 280, paint_splash)
    controls_skin.make_images(skin_base.OUT)


# ---- Looks, parts, colorizers ----------------------------------------------------------------
def components(s, suffix):
    """Colorizers, parts and looks of one resolution; names end in `suffix`."""
    colorizers = [{"name": n + suffix, "type": "solid", "color": c} for n, c in (
        ("Ink", INK), ("InkDim", INK_DIM), ("InkFaint", INK_FAINT), ("Accent", ACCENT),
        ("AccentHot", ACCENT_HOT), ("Field", FIELD), ("Tip", TIP), ("Clear", "#00000000"),
        ("FieldHover", "#1A1E24FF"), ("Selection", "#FF7A1A66"), ("Track", "#0000004D"),
        ("Thumb", "#4A5260FF"), ("ThumbHot", "#6A7384FF"), ("ThumbOff", "#2A2F38FF"),
        ("TrackOff", "#00000026"))]
    parts = []
    looks = []

    def part(name, **fields):
        parts.append(dict(name=name + suffix, **fields))

    def text(part_name, x_align=0.0, y_align=0.0, left=0, right=0, top=3):
        return {"xAlignment": x_align, "xRelOffset": [0.0, 1.0], "xAbsOffset": [left * s, -right * s],
                "yAlignment": y_align, "yRelOffset": [0.0, 1.0], "yAbsOffset": [top * s, 0],
                "part": part_name + suffix}

    def look(name, client, txt=None, nonclient=None, inset=(0, 0, 0, 0)):
        # The client part's far offsets count from the far edges (inwards is negative).
        entry = {"name": name + suffix,
                 "clientPart": {"name": client + suffix, "offsetLeft": inset[0] * s,
                                "offsetTop": inset[1] * s, "offsetRight": -inset[2] * s,
                                "offsetBottom": -inset[3] * s}}
        if txt:
            entry["text"] = txt
        if nonclient:
            entry["nonClientList"] = nonclient + suffix
        looks.append(entry)

    for n in ("Ink", "InkDim", "InkFaint", "Accent", "AccentHot", "Field", "Tip", "Clear"):
        part(n, width=1, height=1, resize="stretch", colorizer=n + suffix)
    part("Background", width=WIN_W * s, height=WIN_H * s, resize="stretch",
         imageFile=f"background{'_hr' if s == 2 else ''}.png", imageLocX=0, imageLocY=0)
    part("Card", width=CARD_W * s, height=CARD_H * s, resize="stretch",
         imageFile=f"card{'_hr' if s == 2 else ''}.png", imageLocX=0, imageLocY=0)
    part("Logo", width=44 * s, height=44 * s, resize="stretch",
         imageFile=f"logo{'_hr' if s == 2 else ''}.png", imageLocX=0, imageLocY=0)
    # Button faces: caps from the sprite sheet, the middle column stretched.
    nonclient = []
    for i, state in enumerate(("Normal", "Hover", "Pressed", "Disabled")):
        x0 = i * 24 * s
        img = f"button{'_hr' if s == 2 else ''}.png"
        part(f"Button{state}L", width=8 * s, height=28 * s, resize="stretch", imageFile=img,
             imageLocX=x0, imageLocY=0)
        part(f"Button{state}M", width=2 * s, height=28 * s, resize="stretch", imageFile=img,
             imageLocX=x0 + 11 * s, imageLocY=0)
        part(f"Button{state}R", width=8 * s, height=28 * s, resize="stretch", imageFile=img,
             imageLocX=x0 + 16 * s, imageLocY=0)
        nonclient.append({"name": f"Button{state}" + suffix, "parts": [
            {"name": f"Button{state}L" + suffix, "offsetLeft": 0, "offsetTop": 0, "offsetBottom": 0,
             "width": 8 * s},
            {"name": f"Button{state}R" + suffix, "offsetRight": 0, "offsetTop": 0,
             "offsetBottom": 0, "width": 8 * s}]})

    look("Transparent", "Clear")
    look("Window", "Background")
    look("Card", "Card")
    look("Logo", "Logo")
    look("Title", "Clear", text("Ink"))
    look("Text", "Clear", text("Ink"))
    look("TextDim", "Clear", text("InkDim"))
    look("TextRight", "Clear", text("Ink", x_align=1.0))
    look("TextDimRight", "Clear", text("InkDim", x_align=1.0))
    look("Caption", "Clear", text("Accent"))
    look("Field", "Field", text("Ink", left=6, right=6))
    look("ToolTip", "Tip", text("Ink", left=6, right=6))
    # text boxes: a dark well, an accent frame while focused, the selection in the accent
    part("FieldHover", width=1, height=1, resize="stretch", colorizer="FieldHover" + suffix)
    part("Selection", width=1, height=1, resize="stretch", colorizer="Selection" + suffix)
    part("Track", width=1, height=1, resize="stretch", colorizer="Track" + suffix)
    part("Thumb", width=1, height=1, resize="stretch", colorizer="Thumb" + suffix)
    part("ThumbHot", width=1, height=1, resize="stretch", colorizer="ThumbHot" + suffix)
    part("ThumbOff", width=1, height=1, resize="stretch", colorizer="ThumbOff" + suffix)
    part("TrackOff", width=1, height=1, resize="stretch", colorizer="TrackOff" + suffix)
    edge = lambda name, **where: dict(name=name + suffix, **where)
    nonclient.append({"name": "FocusFrame" + suffix, "parts": [
        edge("Accent", offsetLeft=0, offsetTop=0, offsetRight=0, height=1 * s),
        edge("Accent", offsetLeft=0, offsetBottom=0, offsetRight=0, height=1 * s),
        edge("Accent", offsetLeft=0, offsetTop=0, offsetBottom=0, width=1 * s),
        edge("Accent", offsetRight=0, offsetTop=0, offsetBottom=0, width=1 * s)]})
    look("FieldHover", "FieldHover", text("Ink", left=6, right=6))
    look("FieldFocused", "Field", text("Ink", left=6, right=6), nonclient="FocusFrame")
    look("FieldDisabled", "Field", text("InkFaint", left=6, right=6))
    look("FieldCue", "Clear", text("InkFaint", left=6, right=6))
    look("Selection", "Selection", text("Ink"))
    look("Track", "Track")
    look("Thumb", "Thumb")
    look("ThumbHot", "ThumbHot")
    look("ThumbOff", "ThumbOff")
    look("TrackOff", "TrackOff")
    look("TextCentre", "Clear", text("Ink", x_align=0.5))
    look("TextFaintCentre", "Clear", text("InkFaint", x_align=0.5))
    ink = {"Normal": "Ink", "Hover": "Ink", "Pressed": "AccentHot", "Disabled": "InkFaint"}
    for state in ("Normal", "Hover", "Pressed", "Disabled"):
        look(f"Button{state}", f"Button{state}M",
             text(ink[state], x_align=0.5, y_align=0.5, left=8, right=8, top=0),
             nonclient=f"Button{state}", inset=(8, 0, 8, 0))
    look("ButtonOn", "ButtonPressedM", text("Accent", x_align=0.5, y_align=0.5, left=8, right=8, top=0),
         nonclient="ButtonPressed", inset=(8, 0, 8, 0))
    return colorizers, parts, nonclient, looks


def button_looks(suffix):
    off = ["ButtonNormal", "ButtonHover", "ButtonPressed", "ButtonNormal", "ButtonHover",
           "ButtonPressed", "ButtonDisabled"]
    on = ["ButtonOn", "ButtonOn", "ButtonPressed", "ButtonOn", "ButtonOn", "ButtonPressed",
          "ButtonDisabled"]
    return [n + suffix for n in off + on]


# Control skins by class: the looks of each, by look name (the suffix is added per skin).
def control_skins(skin, suffix):
    one = lambda name: [name + suffix]
    table = {
        "Framework.Panel": one("Transparent"),
        "Framework.Label": one("Text"),
        "Framework.Button": button_looks(suffix),
        "Framework.MultiStateButton": button_looks(suffix),
        "Framework.ToolTip": one("ToolTip"),
    }
    skins = [{"class": cls, "skin": skin, "lookList": looks} for cls, looks in table.items()]
    s = 2 if suffix else 1
    t = 10 * s  # scroll bar thickness
    field = ["Field", "FieldHover", "Field", "FieldFocused", "FieldFocused", None,
             "FieldDisabled", "Selection", "Selection", "FieldCue", "Selection", "Selection",
             None, "Selection"]
    skins.append({"class": "Framework.TextBox", "skin": skin,
                  "lookList": [n + suffix if n else None for n in field]})
    thumb = ["Thumb", "ThumbHot", "ThumbHot", "Thumb", "ThumbHot", "ThumbHot", "ThumbOff"] * 2
    skins.append({"class": "Framework.Button", "skin": skin + ".Thumb",
                  "lookList": [n + suffix for n in thumb]})
    skins.append({"class": "Framework.Label", "skin": skin + ".Track",
                  "lookList": ["Track" + suffix, "Track" + suffix]})
    fill = lambda: (free_axis(place(), extent("client", 1.0, 0)))
    for bar in ("VBar", "HBar"):
        channel = {"name": "channel", "class": "Framework.Label", "skin": skin + ".Track",
                   "layout": rule_layout(fill(), fill()),
                   }
        skins.append({"class": "Framework.Label", "skin": skin + ".Track." + bar,
                      "lookList": ["Track" + suffix, "Track" + suffix],
                      "subControls": [{"name": "thumb", "class": "Framework.Button",
                                       "skin": skin + ".Thumb",
                                       "layout": rule_layout(free_axis(place(), extent("self", 0, t)),
                                                             free_axis(place(), extent("self", 0, t)))}]})
        channel["skin"] = skin + ".Track." + bar
        skins.append({"class": "Framework.ScrollBar", "skin": skin + "." + bar,
                      "lookList": ["Transparent" + suffix], "subControls": [channel]})
    # the scroll view: a vertical bar on the right, a horizontal one along the bottom
    skins.append({"class": "Framework.ScrollView", "skin": skin,
                  "lookList": ["Transparent" + suffix], "subControls": [
                      {"name": "vBar", "class": "Framework.ScrollBar", "skin": skin + ".VBar",
                       "layout": rule_layout(free_axis(place(1.0, 1.0), extent("self", 0, t)),
                                             free_axis(place(), extent("client", 1.0, -t)),
                                             docked=True)},
                      {"name": "hBar", "class": "Framework.ScrollBar", "skin": skin + ".HBar",
                       "layout": rule_layout(free_axis(place(), extent("client", 1.0, -t)),
                                             free_axis(place(1.0, 1.0), extent("self", 0, t)),
                                             order=1, docked=True)}]})
    skins.append({"class": "Framework.Panel", "skin": skin + ".Scroll",
                  "lookList": ["Transparent" + suffix]})
    # the numeric up-down: a text box and two arrow buttons stacked on its right
    arrow = 18 * s
    skins.append({"class": "Framework.NumericUpDown", "skin": skin,
                  "lookList": ["Transparent" + suffix], "subControls": [
                      {"name": "textBox", "class": "Framework.TextBox", "skin": skin,
                       "layout": rule_layout(free_axis(place(), extent("client", 1.0, -arrow - 2 * s)),
                                             free_axis(place(), extent("client", 1.0, 0)))},
                      {"name": "buttonUp", "class": "Framework.Button", "skin": skin,
                       "stringTable": strings(LABEL=("\u25b4", "\u25b4")),
                       "layout": rule_layout(free_axis(place(1.0, 1.0), extent("self", 0, arrow)),
                                             free_axis(place(), extent("client", 0.5, 0)), order=1)},
                      {"name": "buttonDown", "class": "Framework.Button", "skin": skin,
                       "stringTable": strings(LABEL=("\u25be", "\u25be")),
                       "layout": rule_layout(free_axis(place(1.0, 1.0), extent("self", 0, arrow)),
                                             free_axis(place(0.0, 0.5), extent("client", 0.5, 0)),
                                             order=2)}]})
    return skins


# Named control skins used by the main window's placeholder: (class, skin name, looks).
def named_skins(skin, suffix):
    return [
        {"class": "Framework.Panel", "skin": skin + ".Window", "lookList": ["Window" + suffix]},
        {"class": "Framework.Panel", "skin": skin + ".Card", "lookList": ["Card" + suffix]},
        {"class": "Framework.Label", "skin": skin + ".Logo", "lookList": ["Logo" + suffix]},
        {"class": "Framework.Label", "skin": skin + ".Title", "lookList": ["Title" + suffix]},
        {"class": "Framework.Label", "skin": skin + ".Dim", "lookList": ["TextDim" + suffix]},
        {"class": "Framework.Label", "skin": skin + ".Value", "lookList": ["TextRight" + suffix]},
        # a value of a control that can be disabled: its second look is the faint one
        {"class": "Framework.Label", "skin": skin + ".ControlValue",
         "lookList": ["TextCentre" + suffix, "TextFaintCentre" + suffix]},
        {"class": "Framework.Label", "skin": skin + ".DimRight", "lookList": ["TextDimRight" + suffix]},
        {"class": "Framework.Label", "skin": skin + ".Caption", "lookList": ["Caption" + suffix]},
        {"class": "Framework.Label", "skin": skin + ".Field", "lookList": ["Field" + suffix]},
    ]


# ---- The main window's tree: the device views (views_skin.py) ----------------------------------
# (name, class, skin suffix, x, y, w, h, font size (0: inherit), bold, strings[, children])
CARD_W, CARD_H = 296, 184


# The looks of the named skins of containers, by skin suffix.
CONTAINER_LOOKS = {".Window": "Window", ".Card": "Card"}


def sub(entry, skin, s, order, controls):
    """The sub-control record of `entry`; a container gets a control skin of its own (its
    children live in the control skin of the format), appended to `controls`."""
    name, cls, skin_suffix, x, y, w, h, size, bold, texts = entry[:10]
    children = entry[10] if len(entry) > 10 else []
    skin_name = skin + skin_suffix
    if children:
        skin_name = f"{skin}.{name}"
        controls.append({"class": cls, "skin": skin_name,
                         "lookList": [CONTAINER_LOOKS[skin_suffix] + SUFFIX[skin]],
                         "subControls": [sub(c, skin, s, i, controls)
                                         for i, c in enumerate(children)]})
    obj = {"name": name, "class": cls, "skin": skin_name,
           "layout": layout(x * s, y * s, w * s, h * s, order)}
    if size:
        obj["font"] = {"inheritsFromParent": False, "family": "DejaVu Sans", "size": size * s,
                       "style": 1 if bold else 0}
    if texts:
        obj["stringTable"] = strings(**texts)
    return obj


def app_skin(skin, s, controls):
    main = sub(views_skin.main_entry(sys.modules[__name__]), skin, s, 0, controls)
    main["layout"] = layout(0, 0, WIN_W * s, WIN_H * s, fixed=True)
    return {"name": skin, "font": {"family": "DejaVu Sans", "size": 9.0 * s, "style": 0},
            "stringTable": strings(
                TITLE=("ZAVRO GO + Control Panel", "ZAVRO GO + Systemsteuerung"),
                STARTUP_ERROR=("The application encountered problems during startup and will now close.",
                               "Beim Start der Anwendung sind Probleme aufgetreten; sie wird jetzt beendet."),
                STARTUP_ERROR_CAPTION=("Error", "Fehler"), **views_skin.APP_STRINGS),
            "subControls": [main, {
                "name": "toolTip", "class": "Framework.ToolTip", "skin": skin,
                "layout": rule_layout(free_axis(place(), extent("self", 0, 200 * s)),
                                      free_axis(place(), extent("self", 0, 22 * s)),
                                      order=1, visible=False)}]}


def make_descriptor():
    colorizers, parts, nonclient, looks, controls = [], [], [], [], []
    skins = []
    for skin, s, suffix in (("Normal", 1, ""), ("HighResolution", 2, "@2x")):
        c, p, n, l = components(s, suffix)
        colorizers += c
        parts += p
        nonclient += n
        looks += l
        controls += control_skins(skin, suffix) + named_skins(skin, suffix)
        controls_skin.add(skin, s, suffix, colorizers, parts, nonclient, looks, controls)
        controls += views_skin.control_skins(sys.modules[__name__], skin, suffix)
        skins.append(app_skin(skin, s, controls))
    # the high-resolution skin's footer label on the right edge
    return {"name": "ZAVRO GO + Control Panel", "locales": LOCALES, "colorizers": colorizers,
            "parts": parts, "nonClientLists": nonclient, "looks": looks, "controls": controls,
            "skins": skins}


def write_gallery(folder):
    """A skin folder whose main control shows one of each framework control (controls_skin's
    gallery), in both application skins, to look at with
    `Panel --skin-folder=DIR --screenshot FILE [--skin=1]`."""
    os.makedirs(folder, exist_ok=True)
    skin_base.OUT = folder
    make_images()
    descriptor = make_descriptor()
    for app in descriptor["skins"]:
        skin = app["name"]
        s = 2 if skin == "HighResolution" else 1
        items, extra = controls_skin.gallery(skin, s)
        descriptor["controls"] += extra
        main_control = {"class": "Framework.Panel", "skin": skin + ".GalleryMain",
                        "lookList": ["Window" + SUFFIX[skin]], "subControls": items}
        descriptor["controls"].append(main_control)
        for child in app["subControls"]:
            if child["name"] == "mainControl":
                child["skin"] = skin + ".GalleryMain"
                child["layout"] = layout(0, 0, controls_skin.GALLERY_W * s,
                                         controls_skin.GALLERY_H * s, fixed=True)
    with open(os.path.join(folder, "Application.dsc"), "w", encoding="utf-8") as f:
        json.dump(descriptor, f, indent=1, ensure_ascii=False)


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--gallery":
        write_gallery(sys.argv[2])
        return
    if len(sys.argv) != 1:
        sys.exit("usage: make_skin.py [--gallery DIR]")
    os.makedirs(skin_base.OUT, exist_ok=True)
    make_images()
    with open(os.path.join(skin_base.OUT, "Application.dsc"), "w", encoding="utf-8") as f:
        json.dump(make_descriptor(), f, indent=1, ensure_ascii=False)
        f.write("\n")


if __name__ == "__main__":
    main()
