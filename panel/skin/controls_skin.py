"""The control panel skin's looks for the framework's value controls, lists, dialog, status
bar, graph, splitters, droppers and the log panel: their images, parts, looks and control
skins, added to each application skin by make_skin.py.

Every control skin here is the class's default in its application skin (skin name "Normal"
or "HighResolution"), so a control of the class placed with that skin gets these looks and
sub-controls; a few variants have names of their own ("<skin>.Vertical", "<skin>.Tab", ...).

gallery() gives a main control that shows one of each control; `make_skin.py --gallery DIR`
writes a skin folder with it, in both application skins, to look at with
`Panel --skin-folder=DIR --screenshot FILE [--skin=1]`.
"""
import math

import cairo

import skin_base as base

KNOB_FRAMES = 32
KNOB = 44  # the knob's edge at 1x
THUMB_W, THUMB_H = 12, 20  # the slider thumb at 1x
CHECK = 14  # check boxes, radio dots and tree expanders at 1x
ROW = 22  # list rows at 1x
COMBO_ARROW = 10  # the combo box's chevron cell at 1x


# ---- Images ----------------------------------------------------------------------------------
def _thumb_cells(ctx, w, h, vertical):
    """Four slider thumbs side by side (normal, hover, pressed, disabled): a rounded cap with
    a grip line across the travel, lit in the accent while held."""
    cell = w // 4
    faces = [((0.78, 0.80, 0.84), (0.56, 0.59, 0.64)), ((0.90, 0.91, 0.94), (0.66, 0.69, 0.74)),
             ((1.00, 0.58, 0.28), (0.90, 0.42, 0.08)), ((0.32, 0.34, 0.38), (0.26, 0.28, 0.31))]
    s = (h if not vertical else w / 4) / float(THUMB_H)
    for i, (top, bottom) in enumerate(faces):
        x = i * cell
        ctx.save()
        base.rounded(ctx, x + 1 * s, 1 * s, cell - 2 * s, h - 2 * s, 3 * s)
        g = cairo.LinearGradient(0, 0, 0, h)
        g.add_color_stop_rgb(0, *top)
        g.add_color_stop_rgb(1, *bottom)
        ctx.set_source(g)
        ctx.fill_preserve()
        ctx.set_source_rgba(0, 0, 0, 0.55)
        ctx.set_line_width(1 * s)
        ctx.stroke()
        # the grip line, across the direction of travel
        ctx.set_source_rgba(*(base.rgba(base.ACCENT) if i < 2 else (0.12, 0.12, 0.14, 0.9)))
        if not vertical:
            ctx.rectangle(x + cell / 2 - 1 * s, 4 * s, 2 * s, h - 8 * s)
        else:
            ctx.rectangle(x + 4 * s, h / 2 - 1 * s, cell - 8 * s, 2 * s)
        ctx.fill()
        ctx.restore()


def paint_thumb(ctx, w, h):
    _thumb_cells(ctx, w, h, False)


def paint_thumb_v(ctx, w, h):
    _thumb_cells(ctx, w, h, True)


def paint_knob(ctx, w, h):
    """KNOB_FRAMES dials in a row: the value arc lit from the start of the travel to the
    pointer, over a dim track, on a dark cap with a light pointer."""
    size = h
    s = size / float(KNOB)
    for i in range(KNOB_FRAMES):
        cx, cy = i * size + size / 2, size / 2
        r = size / 2 - 3 * s
        start = math.radians(-225)  # -135 degrees from the top, clockwise
        value = i / float(KNOB_FRAMES - 1)
        angle = start + math.radians(270) * value
        ctx.save()
        ctx.set_line_cap(cairo.LINE_CAP_ROUND)
        ctx.set_line_width(3 * s)
        ctx.set_source_rgba(1, 1, 1, 0.10)
        ctx.arc(cx, cy, r, start, start + math.radians(270))
        ctx.stroke()
        if value > 0:
            ctx.set_source_rgba(*base.rgba(base.ACCENT))
            ctx.arc(cx, cy, r, start, angle)
            ctx.stroke()
        cap = r - 5 * s
        g = cairo.RadialGradient(cx - cap * 0.3, cy - cap * 0.4, cap * 0.1, cx, cy, cap)
        g.add_color_stop_rgb(0, 0.30, 0.32, 0.37)
        g.add_color_stop_rgb(1, 0.13, 0.14, 0.17)
        ctx.arc(cx, cy, cap, 0, 2 * math.pi)
        ctx.set_source(g)
        ctx.fill_preserve()
        ctx.set_source_rgba(0, 0, 0, 0.6)
        ctx.set_line_width(1 * s)
        ctx.stroke()
        ctx.set_source_rgba(*base.rgba(base.INK))
        ctx.set_line_width(2.2 * s)
        ctx.move_to(cx + math.cos(angle) * cap * 0.25, cy + math.sin(angle) * cap * 0.25)
        ctx.line_to(cx + math.cos(angle) * cap * 0.85, cy + math.sin(angle) * cap * 0.85)
        ctx.stroke()
        ctx.restore()


def _meter_gradient(g, reverse=False):
    stops = [(0.0, (0.18, 0.80, 0.44)), (0.70, (0.18, 0.80, 0.44)), (0.86, (1.0, 0.80, 0.16)),
             (1.0, (1.0, 0.22, 0.18))]
    for at, colour in stops:
        g.add_color_stop_rgb(1 - at if reverse else at, *colour)


def paint_meter_h(ctx, w, h):
    """The lit scale of a horizontal meter: green, amber from 70 %, red at the top."""
    g = cairo.LinearGradient(0, 0, w, 0)
    _meter_gradient(g)
    ctx.set_source(g)
    ctx.paint()


def paint_meter_v(ctx, w, h):
    g = cairo.LinearGradient(0, h, 0, 0)
    _meter_gradient(g)
    ctx.set_source(g)
    ctx.paint()


def paint_segments(ctx, w, h):
    """One cell of the meters' segment gaps, tiled over the lit scale: a dark line on the
    right (horizontal, the first half) and at the top (vertical, the second half)."""
    ctx.set_source_rgba(0.06, 0.07, 0.08, 1)
    cell = w // 2
    ctx.rectangle(cell - cell / 4, 0, cell / 4, h)
    ctx.rectangle(cell, 0, cell, h / 4)
    ctx.fill()


def paint_progress(ctx, w, h):
    """The progress fill: the accent, a shade lighter at the top."""
    g = cairo.LinearGradient(0, 0, 0, h)
    g.add_color_stop_rgb(0, 1.0, 0.60, 0.30)
    g.add_color_stop_rgb(1, 0.92, 0.42, 0.06)
    ctx.set_source(g)
    ctx.paint()


def paint_checks(ctx, w, h):
    """Check box, radio and expander cells, CHECK square each, in rows: check box (off, off
    hover, on, on hover, disabled), radio (the same), expander (collapsed, collapsed hover,
    expanded, expanded hover, empty)."""
    c = h / 3.0
    s = c / float(CHECK)
    for row in range(3):
        for col in range(5):
            x, y = col * c, row * c
            on = col in (2, 3)
            hover = col in (1, 3)
            disabled = col == 4
            ctx.save()
            if row < 2:
                if row == 0:
                    base.rounded(ctx, x + 1.5 * s, y + 1.5 * s, c - 3 * s, c - 3 * s, 2.5 * s)
                else:
                    ctx.arc(x + c / 2, y + c / 2, c / 2 - 1.5 * s, 0, 2 * math.pi)
                fill = (0.08, 0.09, 0.11) if not on else base.rgba(base.ACCENT)[:3]
                ctx.set_source_rgb(*fill)
                ctx.fill_preserve()
                edge = (0.36, 0.39, 0.46) if not hover else (0.70, 0.73, 0.80)
                if on:
                    edge = (1.0, 0.62, 0.32) if hover else (0.85, 0.40, 0.06)
                if disabled:
                    edge = (0.22, 0.24, 0.28)
                ctx.set_source_rgb(*edge)
                ctx.set_line_width(1 * s)
                ctx.stroke()
                if on:
                    ctx.set_source_rgb(0.08, 0.09, 0.11)
                    if row == 0:
                        ctx.set_line_width(2 * s)
                        ctx.set_line_cap(cairo.LINE_CAP_ROUND)
                        ctx.move_to(x + 4 * s, y + 7.5 * s)
                        ctx.line_to(x + 6.2 * s, y + 9.8 * s)
                        ctx.line_to(x + 10.2 * s, y + 4.6 * s)
                        ctx.stroke()
                    else:
                        ctx.arc(x + c / 2, y + c / 2, 2.5 * s, 0, 2 * math.pi)
                        ctx.fill()
            elif not disabled:
                # a chevron: right when collapsed, down when expanded
                ctx.set_source_rgb(*((0.85, 0.87, 0.90) if hover else (0.60, 0.64, 0.70)))
                ctx.set_line_width(1.6 * s)
                ctx.set_line_cap(cairo.LINE_CAP_ROUND)
                ctx.set_line_join(cairo.LINE_JOIN_ROUND)
                cx, cy = x + c / 2, y + c / 2
                if on:
                    ctx.move_to(cx - 3.5 * s, cy - 1.5 * s)
                    ctx.line_to(cx, cy + 2 * s)
                    ctx.line_to(cx + 3.5 * s, cy - 1.5 * s)
                else:
                    ctx.move_to(cx - 1.5 * s, cy - 3.5 * s)
                    ctx.line_to(cx + 2 * s, cy)
                    ctx.line_to(cx - 1.5 * s, cy + 3.5 * s)
                ctx.stroke()
            ctx.restore()


def paint_tabs(ctx, w, h):
    """Tab faces (off, off hover, on, disabled), each 24 wide at 1x: the selected tab has the
    card's colour and an accent line on top; the others sit darker."""
    cell = w // 4
    s = h / 28.0
    fills = [(0.10, 0.11, 0.14), (0.14, 0.15, 0.19), (0.137, 0.153, 0.184), (0.09, 0.10, 0.12)]
    for i in range(4):
        x = i * cell
        ctx.save()
        ctx.new_sub_path()
        r = 5 * s
        ctx.move_to(x + 0.5 * s, h)
        ctx.arc(x + r + 0.5 * s, r + 0.5 * s, r, math.pi, 3 * math.pi / 2)
        ctx.arc(x + cell - r - 0.5 * s, r + 0.5 * s, r, 3 * math.pi / 2, 0)
        ctx.line_to(x + cell - 0.5 * s, h)
        ctx.close_path()
        ctx.set_source_rgb(*fills[i])
        ctx.fill_preserve()
        ctx.set_source_rgba(*base.rgba(base.CARD_EDGE))
        ctx.set_line_width(1 * s)
        ctx.stroke()
        if i == 2:
            ctx.set_source_rgba(*base.rgba(base.ACCENT))
            ctx.rectangle(x + 4 * s, 0.5 * s, cell - 8 * s, 2 * s)
            ctx.fill()
        ctx.restore()


def paint_dropper(ctx, w, h):
    """A draggable token: a pill in the accent with a grip of three dots."""
    s = h / 20.0
    base.rounded(ctx, 0.5 * s, 0.5 * s, w - 1 * s, h - 1 * s, h / 2 - 1 * s)
    ctx.set_source_rgba(*base.rgba(base.ACCENT))
    ctx.fill()
    ctx.set_source_rgba(0.08, 0.09, 0.11, 0.8)
    for i in range(3):
        ctx.arc(8 * s, h / 2 - 4 * s + i * 4 * s, 1.2 * s, 0, 2 * math.pi)
        ctx.fill()


def paint_combo_arrows(ctx, w, h):
    """The combo box's down chevrons, one square cell each: normal, open (the accent),
    disabled."""
    c = h
    s = c / float(COMBO_ARROW)
    inks = [(0.70, 0.73, 0.80), base.rgba(base.ACCENT)[:3], (0.30, 0.32, 0.36)]
    for i, ink in enumerate(inks):
        cx, cy = i * c + c / 2, c / 2
        ctx.set_source_rgb(*ink)
        ctx.set_line_width(1.6 * s)
        ctx.set_line_cap(cairo.LINE_CAP_ROUND)
        ctx.set_line_join(cairo.LINE_JOIN_ROUND)
        ctx.move_to(cx - 3.5 * s, cy - 1.5 * s)
        ctx.line_to(cx, cy + 2 * s)
        ctx.line_to(cx + 3.5 * s, cy - 1.5 * s)
        ctx.stroke()


def paint_point(ctx, w, h):
    """A graph point: an accent dot with a dark ring."""
    ctx.arc(w / 2, h / 2, w / 2 - 0.5, 0, 2 * math.pi)
    ctx.set_source_rgb(0.08, 0.09, 0.11)
    ctx.fill()
    ctx.arc(w / 2, h / 2, w / 2 - w * 0.2, 0, 2 * math.pi)
    ctx.set_source_rgba(*base.rgba(base.ACCENT))
    ctx.fill()


def make_images(out):
    for suffix, s in (("", 1), ("_hr", 2)):
        base.image(f"slider_thumb{suffix}.png", 4 * THUMB_W * s, THUMB_H * s, paint_thumb)
        base.image(f"slider_thumb_v{suffix}.png", 4 * THUMB_H * s, THUMB_W * s, paint_thumb_v)
        base.image(f"knob{suffix}.png", KNOB_FRAMES * KNOB * s, KNOB * s, paint_knob)
        base.image(f"meter_h{suffix}.png", 200 * s, 10 * s, paint_meter_h)
        base.image(f"meter_v{suffix}.png", 10 * s, 200 * s, paint_meter_v)
        base.image(f"progress{suffix}.png", 8 * s, 16 * s, paint_progress)
        base.image(f"segments{suffix}.png", 8 * s, 4 * s, paint_segments)
        base.image(f"checks{suffix}.png", 5 * CHECK * s, 3 * CHECK * s, paint_checks)
        base.image(f"tabs{suffix}.png", 96 * s, 28 * s, paint_tabs)
        base.image(f"dropper{suffix}.png", 72 * s, 20 * s, paint_dropper)
        base.image(f"point{suffix}.png", 10 * s, 10 * s, paint_point)
        base.image(f"combo_arrow{suffix}.png", 3 * COMBO_ARROW * s, COMBO_ARROW * s,
                   paint_combo_arrows)


# ---- Looks -------------------------------------------------------------------------------------
# A plain row is the well's colour at the least opacity, not fully clear: the pointer finds a
# control only where its look has a pixel, so a clear row let a click through to the list under
# it and the row could not be chosen.
COLOURS = (
    ("Groove", "#0B0D10FF"), ("GrooveEdge", "#FFFFFF14"),
    ("GrooveOff", "#0B0D1080"), ("Well", "#111317FF"), ("WellEdge", "#2A2F38FF"),
    ("Row", "#11131701"), ("RowAlt", "#FFFFFF08"), ("RowHover", "#FFFFFF12"),
    ("RowPressed", "#FFFFFF1C"), ("RowSelected", "#FF7A1A40"), ("RowSelectedHover", "#FF7A1A55"),
    ("Strip", "#0C0E11FF"), ("StripEdge", "#FFFFFF12"), ("Dialog", "#1B1E24FF"),
    ("Split", "#2A2F38FF"), ("SplitHover", "#FF7A1A80"), ("SplitDrag", "#FF7A1AFF"),
    ("PeakMark", "#F2F4F7FF"), ("ClipOff", "#3A1512FF"), ("ClipOn", "#FF3B30FF"),
    ("Header", "#171A1FFF"), ("HeaderHover", "#20242BFF"), ("TabPage", "#23272FFF"),
)


def add(skin, s, suffix, colorizers, parts, nonclient, looks, controls):
    """Adds this module's colorizers, parts, non-client lists, looks and control skins for one
    application skin (`s` its scale, `suffix` the component names' suffix)."""
    hr = "_hr" if s == 2 else ""
    n = lambda name: name + suffix

    for name, colour in COLOURS:
        colorizers.append({"name": n(name), "type": "solid", "color": colour})
        parts.append({"name": n(name), "width": 1, "height": 1, "resize": "stretch",
                      "colorizer": n(name)})

    def image_part(name, file, x, y, w, h, resize="stretch"):
        parts.append({"name": n(name), "width": w * s, "height": h * s, "resize": resize,
                      "imageFile": f"{file}{hr}.png", "imageLocX": x * s, "imageLocY": y * s})

    def frame(name, part, **where):
        entry = {"name": n(part)}
        entry.update({k: v * s for k, v in where.items()})
        return entry

    def text(part, x_align=0.0, left=0, right=0, top=3):
        return {"xAlignment": x_align, "xRelOffset": [0.0, 1.0], "xAbsOffset": [left * s, -right * s],
                "yAlignment": 0.0, "yRelOffset": [0.0, 1.0], "yAbsOffset": [top * s, 0],
                "part": n(part)}

    def look(name, client, txt=None, nonclient_list=None, inset=(0, 0, 0, 0)):
        # The client part's far offsets count from the far edges (inwards is negative).
        entry = {"name": n(name), "clientPart": {
            "name": n(client), "offsetLeft": inset[0] * s, "offsetTop": inset[1] * s,
            "offsetRight": -inset[2] * s, "offsetBottom": -inset[3] * s}}
        if txt:
            entry["text"] = txt
        if nonclient_list:
            entry["nonClientList"] = n(nonclient_list)
        looks.append(entry)

    def edges(name, part, width=1):
        nonclient.append({"name": n(name), "parts": [
            frame(name, part, offsetLeft=0, offsetTop=0, offsetRight=0, height=width),
            frame(name, part, offsetLeft=0, offsetBottom=0, offsetRight=0, height=width),
            frame(name, part, offsetLeft=0, offsetTop=0, offsetBottom=0, width=width),
            frame(name, part, offsetRight=0, offsetTop=0, offsetBottom=0, width=width)]})

    # -- sliders: a groove across the middle of the control, the thumb a button over it
    # (look, groove, the line under it): focus lights the line in the accent
    for name, part, edge in (("Groove", "Groove", "GrooveEdge"), ("GrooveFocus", "Groove", "Accent"),
                             ("GrooveOff", "GrooveOff", "GrooveEdge")):
        mid = 10
        nonclient.append({"name": n("H" + name), "parts": [
            frame("", part, offsetLeft=THUMB_W // 2, offsetRight=-(THUMB_W // 2), offsetTop=mid - 2,
                  height=4),
            frame("", edge, offsetLeft=THUMB_W // 2, offsetRight=-(THUMB_W // 2),
                  offsetTop=mid + 2, height=1)]})
        nonclient.append({"name": n("V" + name), "parts": [
            frame("", part, offsetTop=THUMB_W // 2, offsetBottom=-(THUMB_W // 2), offsetLeft=mid - 2,
                  width=4),
            frame("", edge, offsetTop=THUMB_W // 2, offsetBottom=-(THUMB_W // 2),
                  offsetLeft=mid + 2, width=1)]})
        look("SliderH" + name, "Clear", nonclient_list="H" + name)
        look("SliderV" + name, "Clear", nonclient_list="V" + name)
    # the centred slider marks its centre with a tick across the groove
    look("CentreTick", "InkDim")
    for i, state in enumerate(("Normal", "Hover", "Pressed", "Disabled")):
        image_part(f"Thumb{state}", "slider_thumb", i * THUMB_W, 0, THUMB_W, THUMB_H)
        image_part(f"ThumbV{state}", "slider_thumb_v", i * THUMB_H, 0, THUMB_H, THUMB_W)
        look(f"SliderThumb{state}", f"Thumb{state}")
        look(f"SliderThumbV{state}", f"ThumbV{state}")

    # -- knob frames
    for i in range(KNOB_FRAMES):
        image_part(f"Knob{i}", "knob", i * KNOB, 0, KNOB, KNOB)
        look(f"Knob{i}", f"Knob{i}")

    # -- meters and progress: a dark well; the lit scale under an overlay (vertical) or as
    # the overlay (horizontal)
    # The horizontal bar is the overlay, as wide as the level: its scale is tiled from the
    # left, not stretched, so the colours stay at their levels (exact up to 200 wide at 1x).
    image_part("MeterH", "meter_h", 0, 0, 200, 10, resize="tile")
    image_part("MeterV", "meter_v", 0, 0, 10, 200)
    image_part("SegmentsH", "segments", 0, 0, 4, 4, resize="tile")
    image_part("SegmentsV", "segments", 4, 0, 4, 4, resize="tile")
    for axis in "HV":
        nonclient.append({"name": n("Segments" + axis), "parts": [
            frame("", "Segments" + axis, offsetLeft=0, offsetTop=0, offsetRight=0,
                  offsetBottom=0)]})
    image_part("Progress", "progress", 0, 0, 8, 16)
    edges("WellEdge", "WellEdge")
    look("Well", "Well", nonclient_list="WellEdge")
    look("MeterH", "MeterH", nonclient_list="SegmentsH")
    look("MeterV", "MeterV", nonclient_list="SegmentsV")
    look("MeterDark", "Groove")
    look("PeakMark", "PeakMark")
    look("ClipOff", "ClipOff")
    look("ClipOn", "ClipOn")
    look("Progress", "Progress")
    look("ProgressText", "Clear", text("Ink", x_align=0.5, top=1))

    # -- check boxes, radio dots and expanders: 14 button looks from the cells
    rows = {"Check": 0, "Radio": 1, "Expander": 2}
    for kind, row in rows.items():
        for col, state in enumerate(("Off", "OffHover", "On", "OnHover", "Disabled")):
            image_part(f"{kind}{state}", "checks", col * CHECK, row * CHECK, CHECK, CHECK)
            look(f"{kind}{state}", f"{kind}{state}")
    # a radio button with its caption: the dot on the left, the text beside it
    for state in ("Off", "OffHover", "On", "OnHover", "Disabled"):
        nonclient.append({"name": n(f"RadioDot{state}"), "parts": [
            frame("", f"Radio{state}", offsetLeft=0, offsetTop=4, width=CHECK, height=CHECK)]})
        ink = "InkFaint" if state == "Disabled" else ("Ink" if state.startswith("On") else "InkDim")
        look(f"RadioText{state}", "Clear", text(ink, left=CHECK + 6, top=4),
             nonclient_list=f"RadioDot{state}")

    # -- tabs
    for i, state in enumerate(("Off", "OffHover", "On", "Disabled")):
        x0 = i * 24
        image_part(f"Tab{state}L", "tabs", x0, 0, 8, 28)
        image_part(f"Tab{state}M", "tabs", x0 + 11, 0, 2, 28)
        image_part(f"Tab{state}R", "tabs", x0 + 16, 0, 8, 28)
        nonclient.append({"name": n(f"Tab{state}"), "parts": [
            frame("", f"Tab{state}L", offsetLeft=0, offsetTop=0, offsetBottom=0, width=8),
            frame("", f"Tab{state}R", offsetRight=0, offsetTop=0, offsetBottom=0, width=8)]})
        ink = {"Off": "InkDim", "OffHover": "Ink", "On": "Ink", "Disabled": "InkFaint"}[state]
        look(f"Tab{state}", f"Tab{state}M", text(ink, x_align=0.5, left=8, right=8, top=6),
             nonclient_list=f"Tab{state}", inset=(8, 0, 8, 0))
    edges("PageEdge", "WellEdge")
    look("TabPage", "TabPage", nonclient_list="PageEdge")

    # -- list rows: transparent, a faint band on alternate rows, the selection in the accent
    row_parts = ["Row", "RowHover", "RowPressed", "RowAlt", "RowHover", "RowPressed", "Row",
                 "RowSelected", "RowSelectedHover", "RowSelectedHover", "RowSelected",
                 "RowSelectedHover", "RowSelectedHover", "RowSelected"]
    for inset_name, left in (("", 8), ("Checked", CHECK + 12)):
        for i, part in enumerate(row_parts):
            ink = "InkFaint" if i in (6, 13) else ("Ink" if i >= 7 else "Ink")
            look(f"Row{inset_name}{i}", part, text(ink, left=left, right=6, top=4))
    look("List", "Well", nonclient_list="WellEdge")
    edges("ListFocus", "Accent")
    look("ListFocused", "Well", nonclient_list="ListFocus")
    look("ListDisabled", "GrooveOff", nonclient_list="WellEdge")
    # -- combo box faces: a well with the chevron on the right; the focus frames it
    # in the accent, an open list lights the chevron
    for i, state in enumerate(("", "Open", "Off")):
        image_part(f"ComboArrow{state}", "combo_arrow", i * COMBO_ARROW, 0, COMBO_ARROW,
                   COMBO_ARROW)
    for name, edge, arrow in (("ComboEdge", "WellEdge", "ComboArrow"),
                              ("ComboEdgeFocus", "Accent", "ComboArrow"),
                              ("ComboEdgeOpen", "Accent", "ComboArrowOpen"),
                              ("ComboEdgeOff", "WellEdge", "ComboArrowOff")):
        nonclient.append({"name": n(name), "parts": [
            frame("", edge, offsetLeft=0, offsetTop=0, offsetRight=0, height=1),
            frame("", edge, offsetLeft=0, offsetBottom=0, offsetRight=0, height=1),
            frame("", edge, offsetLeft=0, offsetTop=0, offsetBottom=0, width=1),
            frame("", edge, offsetRight=0, offsetTop=0, offsetBottom=0, width=1),
            # 8 in from the right edge (an offset adds to the edge), centred in the height
            frame("", arrow, offsetRight=-8, width=COMBO_ARROW, height=COMBO_ARROW)]})
    for name, part, ink, edge in (("ComboClosed", "Well", "Ink", "ComboEdge"),
                                  ("ComboClosedFocused", "Well", "Ink", "ComboEdgeFocus"),
                                  ("ComboClosedHover", "HeaderHover", "Ink", "ComboEdge"),
                                  ("ComboClosedHoverFocused", "HeaderHover", "Ink", "ComboEdgeFocus"),
                                  ("ComboOpen", "Well", "Ink", "ComboEdgeOpen"),
                                  ("ComboOpenHover", "HeaderHover", "Ink", "ComboEdgeOpen"),
                                  ("ComboDisabled", "GrooveOff", "InkFaint", "ComboEdgeOff")):
        look(name, part, text(ink, left=8, right=COMBO_ARROW + 14, top=4), nonclient_list=edge)
    for state, part in (("Normal", "Header"), ("Hover", "HeaderHover")):
        nonclient.append({"name": n(f"HeaderEdge{state}"), "parts": [
            frame("", "WellEdge", offsetLeft=0, offsetBottom=0, offsetRight=0, height=1),
            frame("", "WellEdge", offsetRight=0, offsetTop=4, offsetBottom=-4, width=1)]})
        look(f"Header{state}", part, text("InkDim", left=8, right=8, top=4),
             nonclient_list=f"HeaderEdge{state}")

    # -- dialog, status bar, splitters, log rows, graph, droppers
    nonclient.append({"name": n("DialogEdge"), "parts": [
        frame("", "Accent", offsetLeft=0, offsetTop=0, offsetRight=0, height=2),
        frame("", "WellEdge", offsetLeft=0, offsetBottom=0, offsetRight=0, height=1),
        frame("", "WellEdge", offsetLeft=0, offsetTop=0, offsetBottom=0, width=1),
        frame("", "WellEdge", offsetRight=0, offsetTop=0, offsetBottom=0, width=1)]})
    look("Dialog", "Dialog", nonclient_list="DialogEdge")
    nonclient.append({"name": n("StripTop"), "parts": [
        frame("", "StripEdge", offsetLeft=0, offsetTop=0, offsetRight=0, height=1)]})
    look("StatusBar", "Strip", nonclient_list="StripTop")
    look("StatusText", "Clear", text("InkDim", left=10, right=10, top=4))
    for name in ("Split", "SplitHover", "SplitDrag"):
        look(name, name)
    look("LogRow", "Clear", text("InkDim", left=6, right=6, top=1))
    look("LogRowSelected", "RowSelected", text("Ink", left=6, right=6, top=1))
    image_part("Dropper", "dropper", 0, 0, 72, 20)
    look("Dropper", "Dropper", text("Ink", x_align=0.5, left=16, right=8, top=2))
    image_part("Point", "point", 0, 0, 10, 10)
    look("Point", "Point")

    controls.extend(control_skins(skin, s, suffix))


def _button_looks(suffix, off, hover, on, on_hover, disabled):
    """The 14 looks of a button (off: normal, hover, pressed, focused x3, disabled; on: the
    same) from five faces."""
    names = [off, hover, on, off, hover, on, disabled, on, on_hover, on, on, on_hover, on, disabled]
    return [x + suffix for x in names]


def control_skins(skin, s, suffix):
    L = lambda *names: [x + suffix if x else None for x in names]
    place, extent, free, rule = base.place, base.extent, base.free_axis, base.rule_layout

    def at(x, y, w, h, order=0, visible=True, x_anchor=0.0, y_anchor=0.0, x_rel=0.0, y_rel=0.0):
        return rule(free(place(x_anchor, x_rel, x * s), extent("self", 0, w * s)),
                    free(place(y_anchor, y_rel, y * s), extent("self", 0, h * s)),
                    order=order, visible=visible)

    # a size rule names the far edge (reference plus offset), not a length: the far edge is
    # the client's, less the margin on that side
    def fill(order=0, left=0, top=0, right=0, bottom=0):
        return rule(free(place(0, 0, left * s), extent("client", 1.0, -right * s)),
                    free(place(0, 0, top * s), extent("client", 1.0, -bottom * s)),
                    order=order)

    def child(name, cls, skin_name, layout, **extra):
        entry = {"name": name, "class": cls, "skin": skin_name, "layout": layout}
        entry.update(extra)
        return entry

    out = []

    def control(cls, name, looks, children=()):
        entry = {"class": cls, "skin": name, "lookList": looks}
        if children:
            entry["subControls"] = list(children)
        out.append(entry)

    thumb = lambda v: _button_looks(suffix, *(f"SliderThumb{v}{x}" for x in
                                             ("Normal", "Hover", "Pressed", "Hover", "Disabled")))
    control("Framework.Button", skin + ".SliderThumb", thumb(""))
    control("Framework.Button", skin + ".SliderThumbV", thumb("V"))
    # horizontal slider: 24 high, value 0 on the left
    markers = [child("thumbStart", "Framework.Button", skin + ".SliderThumb",
                     at(0, -THUMB_H / 2, THUMB_W, THUMB_H, y_rel=0.5)),
               child("thumbEnd", "Framework.Button", skin + ".SliderThumb",
                     at(0, -THUMB_H / 2, THUMB_W, THUMB_H, order=1, x_anchor=1.0, x_rel=1.0,
                        y_rel=0.5))]
    h_looks = L("SliderHGroove", "SliderHGrooveFocus", "SliderHGrooveOff")
    control("Framework.Slider", skin, h_looks, markers)
    # vertical slider: value 0 at the bottom
    control("Framework.Slider", skin + ".Vertical", L("SliderVGroove", "SliderVGrooveFocus",
                                                      "SliderVGrooveOff"), [
        child("thumbStart", "Framework.Button", skin + ".SliderThumbV",
              at(-THUMB_H / 2, 0, THUMB_H, THUMB_W, x_rel=0.5, y_anchor=1.0, y_rel=1.0)),
        child("thumbEnd", "Framework.Button", skin + ".SliderThumbV",
              at(-THUMB_H / 2, 0, THUMB_H, THUMB_W, order=1, x_rel=0.5))])
    # centred slider: the horizontal slider with a tick at the centre of the travel
    control("Framework.Panel", skin + ".CentreTick", L("CentreTick"))
    control("Framework.CenteredSlider", skin, h_looks, [
        child("centreTick", "Framework.Panel", skin + ".CentreTick",
              at(-0.5, -7, 1, 14, order=-1, x_rel=0.5, y_rel=0.5))] + markers)

    # knob: the frames, turned by a radial drag from -135 to 135 degrees
    control("Framework.Knob", skin, L(*[f"Knob{i}" for i in range(KNOB_FRAMES)]))

    # level meters: horizontal 10 high (the overlay is the lit bar), vertical 10 wide (the
    # lit scale is the meter, the overlay darkens what lies above the level)
    control("Framework.Panel", skin + ".MeterLit", L("MeterH"))
    control("Framework.Panel", skin + ".MeterDark", L("MeterDark"))
    control("Framework.Panel", skin + ".PeakMark", L("PeakMark"))
    control("Framework.Button", skin + ".Clip", _button_looks(suffix, "ClipOff", "ClipOff",
                                                              "ClipOn", "ClipOn", "ClipOff"))
    control("Framework.LevelMeter", skin, L("MeterDark"), [
        child("activeOverlay", "Framework.Panel", skin + ".MeterLit", fill()),
        child("peakLo", "Framework.Panel", skin + ".PeakMark", at(0, 0, 2, 10, order=1)),
        child("peakHi", "Framework.Panel", skin + ".PeakMark",
              at(0, 0, 2, 10, order=2, visible=False, x_anchor=1.0, x_rel=1.0))])
    control("Framework.LevelMeter", skin + ".Vertical", L("MeterV"), [
        child("activeOverlay", "Framework.Panel", skin + ".MeterDark", fill()),
        child("peakLo", "Framework.Panel", skin + ".PeakMark",
              at(0, 0, 10, 2, order=1, y_anchor=1.0, y_rel=1.0)),
        child("peakHi", "Framework.Panel", skin + ".PeakMark",
              at(0, 0, 10, 2, order=2, visible=False))])
    # progress bar: a well, the accent fill, the percentage centred over it
    control("Framework.Panel", skin + ".ProgressFill", L("Progress"))
    control("Framework.Label", skin + ".ProgressText", L("ProgressText"))
    control("Framework.ProgressBar", skin, L("Well"), [
        child("activeOverlay", "Framework.Panel", skin + ".ProgressFill", fill(0, 1, 1, 1, 1)),
        child("percentCompleteLabel", "Framework.Label", skin + ".ProgressText", fill(1),
              font={"inheritsFromParent": False, "family": "DejaVu Sans", "size": 8 * s,
                    "style": 1})])

    # tab control: a row of tabs over a page frame
    control("Framework.Button", skin + ".Tab",
            _button_looks(suffix, "TabOff", "TabOffHover", "TabOn", "TabOn", "TabDisabled"))
    control("Framework.Panel", skin + ".TabPage", L("TabPage"))
    control("Framework.Panel", skin + ".TabButtons", L("Transparent"))
    control("Framework.TabControl", skin, L("Transparent"), [
        child("buttonHolder", "Framework.Panel", skin + ".TabButtons",
              rule(free(place(), extent("client", 1.0, 0)), free(place(), extent("self", 0, 28 * s)))),
        child("pageHolder", "Framework.Panel", skin + ".TabPage",
              rule(free(place(), extent("client", 1.0, 0)),
                   free(place(0, 0, 27 * s), extent("client", 1.0, 0)), order=1))])

    # radio buttons: the dot and the caption; the panel itself is transparent
    control("Framework.Button", skin + ".Radio",
            _button_looks(suffix, "RadioTextOff", "RadioTextOffHover", "RadioTextOn",
                          "RadioTextOnHover", "RadioTextDisabled"))
    control("Framework.RadioButtonPanel", skin, L("Transparent"))
    control("Framework.Button", skin + ".Check",
            _button_looks(suffix, "CheckOff", "CheckOffHover", "CheckOn", "CheckOnHover",
                          "CheckDisabled"))
    control("Framework.Button", skin + ".Expander",
            _button_looks(suffix, "ExpanderOff", "ExpanderOffHover", "ExpanderOn",
                          "ExpanderOnHover", "ExpanderDisabled"))

    # lists: a dark well with a vertical bar; rows ROW high
    t = 10 * s
    vbar = child("vBar", "Framework.ScrollBar", skin + ".VBar",
                 rule(free(place(1.0, 1.0), extent("self", 0, t)),
                      free(place(), extent("client", 1.0, 0)), docked=True))
    row_layout = rule(free(place(), extent("client", 1.0, 0)), free(place(), extent("self", 0, ROW * s)),
                      order=1)
    rows = L(*[f"Row{i}" for i in range(14)])
    checked_rows = L(*[f"RowChecked{i}" for i in range(14)])
    box = lambda skin_name: child("checkBox", "Framework.Button", skin_name,
                                  at(6, (ROW - CHECK) / 2, CHECK, CHECK))
    list_looks = L("List", "ListDisabled", "ListFocused")
    control("Framework.ListBoxItem", skin, rows)
    control("Framework.CheckedListBoxItem", skin, checked_rows, [box(skin + ".Check")])
    control("Framework.TreeViewItem", skin, checked_rows, [box(skin + ".Expander")])
    control("Framework.ListBox", skin, list_looks, [
        vbar, child("templateItem", "Framework.ListBoxItem", skin, row_layout)])
    control("Framework.CheckedListBox", skin, list_looks, [
        vbar, child("templateItem", "Framework.CheckedListBoxItem", skin, row_layout)])
    control("Framework.TreeView", skin, list_looks, [
        vbar, child("templateItem", "Framework.TreeViewItem", skin, row_layout)])
    # combo box: the face (closed, closed focused, closed hover, closed hover focused, open,
    # open hover, disabled) and a list of the default look hanging below it, as wide as the
    # face, drawn over its neighbours; opening sizes it to the rows and the room
    drop = rule(free(place(0, 0, 0, ref="parent"), extent("parent", 1.0, 0)),
                free(place(0, 1.0, 0, ref="parent"), extent("self", 0, 6 * ROW * s)),
                visible=False)
    drop["clip"] = False
    control("Framework.ComboBox", skin,
            L("ComboClosed", "ComboClosedFocused", "ComboClosedHover", "ComboClosedHoverFocused",
              "ComboOpen", "ComboOpenHover", "ComboDisabled"),
            [child("listBox", "Framework.ListBox", skin, drop)])
    # multi-column list: two columns of lists without bars under header buttons
    control("Framework.Button", skin + ".Header",
            _button_looks(suffix, "HeaderNormal", "HeaderHover", "HeaderHover", "HeaderHover",
                          "HeaderNormal"))
    control("Framework.listboxNoScroll", skin, L("Transparent"), [
        child("templateItem", "Framework.ListBoxItem", skin, row_layout)])
    header = 24
    columns = []
    # places and far edges against the table itself (its client extent follows its content):
    # column i runs from (i - 1) / 2 to i / 2 of the table's width, the lists from under the
    # headers to the table's bottom
    for i in (1, 2):
        x_rel, x_end = (i - 1) / 2, i / 2
        columns.append(child(f"buttonColumnHeader{i}", "Framework.Button", skin + ".Header",
                             rule(free(place(0, x_rel, 0, ref="parent"), extent("parent", x_end, 0)),
                                  free(place(), extent("self", 0, header * s)), order=i)))
        columns.append(child(f"listboxNoScroll{i}", "Framework.listboxNoScroll", skin,
                             rule(free(place(0, x_rel, 0, ref="parent"), extent("parent", x_end, 0)),
                                  free(place(0, 0, header * s), extent("parent", 1.0, 0)),
                                  order=2 + i)))
    control("Framework.listbox2ColumnSortable", skin, L("List"), columns)

    # dialog, status bar, splitters, log panel, graph, droppers
    control("Framework.Dialog", skin, L("Dialog"))
    control("Framework.Label", skin + ".Status", L("StatusText"))
    control("Framework.StatusBar", skin, L("StatusBar"), [
        child("label1", "Framework.Label", skin + ".Status", fill())])
    split = L("Split", "SplitHover", "SplitDrag", "Split", "SplitHover", "SplitDrag", "Split")
    control("Framework.SplitterH", skin, split)
    control("Framework.SplitterV", skin, split)
    control("Framework.TextBox", skin + ".LogRow",
            L("LogRow", "LogRow", "LogRow", "LogRow", "LogRow", None, "LogRow", "Selection",
              "Selection", "FieldCue", "Selection", "Selection", None, "Selection"))
    control("Framework.FiFoTextPanel", skin, L("List"), [
        child("TextBox0000", "Framework.TextBox", skin + ".LogRow",
              rule(free(place(0, 0, 1 * s), extent("client", 1.0, -1 * s)),
                   free(place(1.0, 1.0, -1 * s), extent("self", 0, 16 * s))),
              font={"inheritsFromParent": False, "family": "DejaVu Sans Mono", "size": 8 * s,
                    "style": 0})])
    control("Framework.Panel", skin + ".Point", L("Point"))
    control("Framework.Graph", skin, L("Well"), [
        child("pointTemplate", "Framework.Panel", skin + ".Point", at(0, 0, 10, 10, x_anchor=0.5,
                                                                      y_anchor=0.5))])
    dropper = L("Dropper")
    control("Framework.Dropper", skin, dropper)
    control("Framework.FileDropper", skin, dropper)
    return out


# ---- The gallery -------------------------------------------------------------------------------
GALLERY_W, GALLERY_H = 640, 440


def gallery(skin, s):
    """A main control with one of each control of this module, for screenshots."""
    strings = base.strings
    param = lambda key, kind, value: {"id": key, "type": kind, "value": value}

    def at(x, y, w, h, order):
        return base.layout(x * s, y * s, w * s, h * s, order)

    items = []

    def put(name, cls, x, y, w, h, skin_name=None, **extra):
        entry = {"name": name, "class": cls, "skin": skin_name or skin,
                 "layout": at(x, y, w, h, len(items))}
        entry.update(extra)
        items.append(entry)
        return entry

    caption = lambda name, x, y, text: put(name, "Framework.Label", x, y, 280, 18,
                                           skin + ".Caption", stringTable=strings(LABEL=(text, text)))
    value = lambda v: [param("INITIAL_VALUE", "real", str(v))]
    caption("c1", 16, 10, "SLIDERS")
    put("slider", "Framework.Slider", 16, 30, 200, 24, createParams=value(0.3))
    put("centred", "Framework.CenteredSlider", 16, 58, 200, 24, createParams=value(0.7))
    put("vslider", "Framework.Slider", 232, 30, 24, 90, skin + ".Vertical",
        createParams=value(0.65))
    caption("c2", 16, 92, "METERS")
    put("progress", "Framework.ProgressBar", 16, 112, 200, 16, createParams=value(40))
    put("meter", "Framework.LevelMeter", 16, 136, 200, 10, createParams=value(0.6))
    put("vmeter1", "Framework.LevelMeter", 270, 30, 10, 90, skin + ".Vertical",
        createParams=value(0.8))
    put("vmeter2", "Framework.LevelMeter", 284, 30, 10, 90, skin + ".Vertical",
        createParams=value(0.55))
    put("knob1", "Framework.Knob", 236, 120, KNOB, KNOB,
        createParams=[param("RADIAL_GESTURE_START_ANGLE", "real", "-135"),
                      param("RADIAL_GESTURE_END_ANGLE", "real", "135"), *value(0.6)])
    caption("c3", 16, 156, "TABS AND CHOICES")
    sx = base.SUFFIX[skin]
    tab_button = lambda name, x, label, on: {
        "name": name, "class": "Framework.Button", "skin": skin + ".Tab",
        "layout": base.layout(x * s, 0, 84 * s, 28 * s),
        "stringTable": strings(LABEL=(label, label)),
        "createParams": [param("AUTO_VALUE_SET", "bool", "true"),
                         param("IS_RADIO", "bool", "true")] + (value(1) if on else [])}
    page = lambda name: {
        "name": name, "class": "Framework.Panel", "skin": f"{skin}.GalleryPage.{name}",
        "layout": base.layout(0, 0, 280 * s, 60 * s)}
    page_skin = lambda name, text: {
        "class": "Framework.Panel", "skin": f"{skin}.GalleryPage.{name}",
        "lookList": ["Transparent" + sx],
        "subControls": [{"name": "text", "class": "Framework.Label", "skin": skin + ".Dim",
                         "layout": base.layout(12 * s, 12 * s, 250 * s, 20 * s),
                         "stringTable": strings(LABEL=(text, text))}]}
    put("tabs", "Framework.TabControl", 16, 176, 280, 88, skin + ".GalleryTabs")
    radio = lambda name, x, label: {
        "name": name, "class": "Framework.Button", "skin": skin + ".Radio",
        "layout": base.layout(x * s, 0, 80 * s, 22 * s),
        "stringTable": strings(LABEL=(label, label))}
    put("radios", "Framework.RadioButtonPanel", 16, 272, 280, 22, skin + ".GalleryRadios")
    caption("c4", 16, 302, "LOG")
    put("log", "Framework.FiFoTextPanel", 16, 322, 280, 74)
    put("dropper", "Framework.Dropper", 232, 298, 64, 20,
        stringTable=strings(LABEL=("Deck A", "Deck A")))

    caption("c5", 320, 10, "LISTS")
    items_of = lambda *texts: strings(**{f"ITEM.{i}": (t, t) for i, t in enumerate(texts)})
    put("list", "Framework.ListBox", 320, 30, 148, 118,
        stringTable=items_of("Master", "Booth", "Headphones", "Mic 1", "Mic 2", "Aux"))
    put("checked", "Framework.CheckedListBox", 476, 30, 148, 118,
        stringTable=items_of("Deck A", "Deck B", "Sampler", "Effects", "Record"))
    put("tree", "Framework.TreeView", 320, 156, 148, 96,
        stringTable=items_of("Inputs", "Outputs", "MIDI", "Clock"))
    put("table", "Framework.listbox2ColumnSortable", 476, 156, 148, 96, skin + ".GalleryTable")
    caption("c6", 320, 260, "GRAPH AND SPLITTERS")
    put("graph", "Framework.Graph", 320, 280, 200, 96)
    put("splitV", "Framework.SplitterV", 528, 280, 6, 96)
    put("splitH", "Framework.SplitterH", 540, 326, 84, 6)
    put("status", "Framework.StatusBar", 0, GALLERY_H - 24, GALLERY_W, 24, skin + ".GalleryStatus")

    defaults = {(c["class"], c["skin"]): c for c in control_skins(skin, s, sx)}
    holders = [dict(h) for h in defaults[("Framework.TabControl", skin)]["subControls"]]
    holders[0]["skin"] = skin + ".GalleryTabButtons"
    holders[1]["skin"] = skin + ".GalleryTabPages"
    status = [dict(c) for c in defaults[("Framework.StatusBar", skin)]["subControls"]]
    status[0]["stringTable"] = strings(LABEL=("Ready: device connected at 48 kHz",
                                              "Bereit: Gerät mit 48 kHz verbunden"))
    table = [dict(c) for c in defaults[("Framework.listbox2ColumnSortable", skin)]["subControls"]]
    for c, (en, de) in zip(table[0::2], (("Input", "Eingang"), ("Channels", "Kanäle"))):
        c["stringTable"] = strings(LABEL=(en, de))
    extra_skins = [
        {"class": "Framework.TabControl", "skin": skin + ".GalleryTabs",
         "lookList": ["Transparent" + sx], "subControls": holders},
        {"class": "Framework.Panel", "skin": skin + ".GalleryTabButtons",
         "lookList": ["Transparent" + sx],
         "subControls": [tab_button("output", 0, "Output", True),
                         tab_button("input", 86, "Input", False)]},
        {"class": "Framework.Panel", "skin": skin + ".GalleryTabPages",
         "lookList": ["TabPage" + sx], "subControls": [page("output"), page("input")]},
        page_skin("output", "Master out on channels 1-2"),
        page_skin("input", "Line in on channels 3-4"),
        {"class": "Framework.RadioButtonPanel", "skin": skin + ".GalleryRadios",
         "lookList": ["Transparent" + sx],
         "subControls": [radio("r44", 0, "44.1 kHz"), radio("r48", 88, "48 kHz"),
                         radio("r96", 176, "96 kHz")]},
        {"class": "Framework.StatusBar", "skin": skin + ".GalleryStatus",
         "lookList": ["StatusBar" + sx], "subControls": status},
        {"class": "Framework.listbox2ColumnSortable", "skin": skin + ".GalleryTable",
         "lookList": ["List" + sx], "subControls": table},
    ]
    return items, extra_skins
