#!/usr/bin/env python3
"""Writes FrameworkSkinning.dsc: the skin editor's own application skin, "Framework.Skinning",
as an application descriptor document of the JSON skin format. The library compiles it in and
adds its skin to the running application's descriptor when the editor opens.

Every dialog and panel of the editor is a top-level control descriptor of this skin, with the
children its code finds by name. Shared components are named "Skinning.*" so that they never
meet the application's own. Run it after a change and commit both files:

    python3 zq/editor/skin/make_skinning_skin.py
"""
import json
import os

HERE = os.path.dirname(os.path.abspath(__file__))
SKIN = "Framework.Skinning"
CS = "Skinning"  # the control skins' name

# ---- Colours, parts and looks --------------------------------------------------------------
COLOURS = {
    "Window": "#2B2F36FF", "Ink": "#E6E8ECFF", "InkFaint": "#7D8490FF", "Field": "#1C1F24FF",
    "FieldHot": "#23272DFF", "Accent": "#3D8BFDFF", "Button": "#414854FF",
    "ButtonHot": "#4D5564FF", "ButtonDown": "#2F6FD0FF", "Selection": "#3D8BFD66",
    "Clear": "#00000000",
}


def pname(n):
    return "Skinning." + n


def text(part, x_align=0.0, inset=4):
    return {"xAlignment": x_align, "xRelOffset": [0.0, 1.0], "xAbsOffset": [inset, -inset],
            "yAlignment": 0.5, "yRelOffset": [0.0, 1.0], "yAbsOffset": [0, 0],
            "part": pname(part)}


def look(name, client, txt=None, nonclient=None, frame=0):
    """`frame`: the client part's inset on every side (what the non-client parts keep)."""
    entry = {"name": pname(name),
             "clientPart": {"name": pname(client), "offsetLeft": frame, "offsetTop": frame,
                            "offsetRight": -frame, "offsetBottom": -frame}}
    if txt:
        entry["text"] = txt
    if nonclient:
        entry["nonClientList"] = pname(nonclient)
    return entry


def components():
    colorizers = [{"name": pname(n), "type": "solid", "color": c} for n, c in COLOURS.items()]
    parts = [{"name": pname(n), "width": 1, "height": 1, "resize": "stretch",
              "colorizer": pname(n)} for n in COLOURS]
    frame = [
        {"name": pname("Accent"), "offsetLeft": 0, "offsetTop": 0, "offsetRight": 0, "height": 1},
        {"name": pname("Accent"), "offsetLeft": 0, "offsetBottom": 0, "offsetRight": 0, "height": 1},
        {"name": pname("Accent"), "offsetLeft": 0, "offsetTop": 0, "offsetBottom": 0, "width": 1},
        {"name": pname("Accent"), "offsetRight": 0, "offsetTop": 0, "offsetBottom": 0, "width": 1}]
    nonclient = [{"name": pname("FocusFrame"), "parts": frame}]
    looks = [
        look("Window", "Window"),
        look("Transparent", "Clear"),
        look("Text", "Clear", text("Ink", inset=0)),
        look("Field", "Field", text("Ink")),
        look("FieldHot", "FieldHot", text("Ink")),
        look("FieldFocused", "Field", text("Ink"), nonclient="FocusFrame"),
        look("FieldDisabled", "Field", text("InkFaint")),
        look("FieldCue", "Field", text("InkFaint")),
        look("Selection", "Selection", text("Ink")),
        look("Row", "Field", text("Ink", inset=0)),
        look("Button", "Button", text("Ink", 0.5)),
        look("ButtonHot", "ButtonHot", text("Ink", 0.5)),
        look("ButtonDown", "ButtonDown", text("Ink", 0.5)),
        look("ButtonDisabled", "Button", text("InkFaint", 0.5)),
    ]
    return colorizers, parts, nonclient, looks


def control_skins():
    button = [pname(n) for n in ("Button", "ButtonHot", "ButtonDown", "Button", "ButtonHot",
                                 "ButtonDown", "ButtonDisabled")] * 2
    field = ["Field", "FieldHot", "Field", "FieldFocused", "FieldFocused", None, "FieldDisabled",
             "Selection", "Selection", "FieldCue", "Selection", "Selection", None, "Selection"]
    return [
        {"class": "Framework.Dialog", "skin": CS, "lookList": [pname("Window")]},
        {"class": "Framework.Panel", "skin": CS, "lookList": [pname("Transparent")]},
        {"class": "Framework.Label", "skin": CS, "lookList": [pname("Text")]},
        {"class": "Framework.Button", "skin": CS, "lookList": button},
        {"class": "Framework.TextBox", "skin": CS,
         "lookList": [pname(n) if n else None for n in field]},
    ]


# ---- Layouts -------------------------------------------------------------------------------
def axis(pos, size, fixed=False):
    def limit(value):
        return {"reference": "self", "relOffset": 0.0, "absOffset": int(value)}
    return {"position": {"anchor": 0.0, "docked": False, "reference": "parent",
                         "relOffset": 0.0, "absOffset": int(pos)},
            "size": {"reference": "self", "relOffset": 0.0, "absOffset": int(size)},
            "minSize": limit(size if fixed else 0), "maxSize": limit(size if fixed else 0)}


def layout(x, y, w, h, order=0, tab=-1, fixed=False):
    return {"clip": True, "zOrder": 0, "tabStop": tab, "visible": True, "lOrder": order,
            "xPlacement": axis(x, w, fixed), "yPlacement": axis(y, h, fixed)}


def strings(**texts):
    return [{"id": key, "strings": [{"lcid": 9, "text": value}]} for key, value in texts.items()]


def control(name, cls, x, y, w, h, order, label=None, tab=-1):
    obj = {"name": name, "class": cls, "skin": CS, "layout": layout(x, y, w, h, order, tab)}
    if label is not None:
        obj["stringTable"] = strings(LABEL=label)
    return obj


def dialog(name, cls, title, w, h, children):
    """A top-level dialog: its own control skin (named after it) holds the children."""
    skin = {"class": cls, "skin": CS + "." + name, "lookList": [pname("Window")],
            "subControls": [control(*c[:2], *c[2:6], i, *c[6:]) for i, c in enumerate(children)]}
    # A tab stop: a dialog that is no tab stop leaves no child of it focusable.
    top = {"name": name, "class": cls, "skin": CS + "." + name,
           "layout": layout(0, 0, w, h, tab=0, fixed=True), "stringTable": strings(LABEL=title)}
    return top, skin


LABEL, BUTTON, TEXTBOX = "Framework.Label", "Framework.Button", "Framework.TextBox"
DIALOG = "Framework.Dialog"

# The editor's dialogs: (name, class, title, width, height, children); a child is (name,
# class, x, y, width, height[, label[, tab stop]]). The classes are the framework's dialog
# until the editor's own dialog classes are built.
DIALOGS = [
    ("dialogAppSkinEditor", DIALOG, "Edit Application", 480, 320, [
        ("labelApplication", LABEL, 12, 12, 456, 20, "Application skins"),
        ("buttonClose", BUTTON, 388, 284, 80, 24, "Close", 0),
    ]),
    ("dialogRenameSkin", "Framework.Skinning.DialogRenameSkin", "Rename/Branch Skin", 360, 200, [
        ("labelCurrentSkinName", LABEL, 12, 12, 120, 22, "Current name"),
        ("textBoxCurrentSkinName", TEXTBOX, 140, 12, 208, 22, None, -1),
        ("labelNewSkinName", LABEL, 12, 42, 120, 22, "New name"),
        ("textBoxNewSkinName", TEXTBOX, 140, 42, 208, 22, None, 0),
        ("buttonRenameAllInstances", BUTTON, 12, 78, 336, 22, "Rename all instances", 1),
        ("buttonBranchToNewSkin", BUTTON, 12, 104, 336, 22, "Branch to new skin", 2),
        ("buttonBranchAndRevertAllOthers", BUTTON, 12, 130, 336, 22,
         "Branch and revert all others", 3),
        ("buttonOK", BUTTON, 180, 166, 80, 24, "OK", 4),
        ("buttonCancel", BUTTON, 268, 166, 80, 24, "Cancel", 5),
    ]),
]


# ---- The control editor ("dialogControlEditor") ------------------------------------------------
# One window per edited control: an information label, a tab control with the class, layout and
# look-list pages, and on the look-list page a second tab control with the shared-look and
# override pages. The font, the eight size and position rules and the create parameters are the
# property panels with their own control skins, and so are the strings and the children. The
# two look pages are look panels ("Skinning.LookEditor"), taller than the page: they scroll,
# their height following their sections. The tab buttons are radio toggles, so the selected
# tab's button is lit. The menu bar is added with the other menus (add_menus).
CONTROL_EDITOR = "Framework.Skinning.ControlEditorDialog"
PANEL, SCROLLVIEW, COMBO = "Framework.Panel", "Framework.ScrollView", "Framework.ComboBox"
EDITOR_TABS = "Framework.ControlEditorDialog.TabControl"
LOOK_TABS = "Framework.ControlEditorDialog.LookListEditorPanel.TabControl"
CREATE_PARAMS_PANEL = "Framework.ControlEditorDialog.CreateParamsEditPanel"


def editor_control(name, cls, x, y, w, h, order, label=None, tab=-1, skin=None, strings_=None):
    obj = control(name, cls, x, y, w, h, order, label, tab)
    if skin is not None:
        obj["skin"] = CS + ".ControlEditor." + skin
    if strings_:
        obj["stringTable"] = strings(**strings_)
    return obj


def editor_holder(cls, skin, children):
    """The control skin `skin` of class `cls` whose sub-controls are `children`."""
    return {"class": cls, "skin": CS + ".ControlEditor." + skin,
            "lookList": [pname("Transparent")], "subControls": children}


def editor_combo(name, x, y, w, h, order):
    """A combo box: its drop-down list is a plain list box of the skin."""
    return editor_control(name, COMBO, x, y, w, h, order, tab=order, skin="Combo")


def editor_tabs(name, cls, skin, x, y, w, h, order, pages):
    """A tab control: the tab buttons (named after their pages) and the pages."""
    buttons = [editor_control(p, BUTTON, 4 + i * 120, 0, 116, 22, i, label, i, skin="Toggle")
               for i, (p, label, _, _) in enumerate(pages)]
    for button in buttons:
        button["createParams"] = RADIO
    # A page with content of its own is a tab stop, so that its fields take the focus.
    holders = [editor_control(p, pcls, 0, 0, w, h - 26, i, tab=i if pskin else -1, skin=pskin)
               for i, (p, _, pcls, pskin) in enumerate(pages)]
    tab = editor_control(name, cls, x, y, w, h, order, tab=order, skin=skin)
    skins = [editor_holder(cls, skin, [
                 editor_control("buttonHolder", PANEL, 0, 0, w, 24, 0, tab=0,
                                skin=skin + ".Buttons"),
                 editor_control("pageHolder", PANEL, 0, 26, w, h - 26, 1, tab=1,
                                skin=skin + ".Pages")]),
             editor_holder(PANEL, skin + ".Buttons", buttons),
             editor_holder(PANEL, skin + ".Pages", holders)]
    return tab, skins


def control_editor():
    """The top-level "dialogControlEditor" and the control skins of its parts."""
    # As wide as the look panel and its scroll bar on the look pages.
    W, H = 688, 680
    skins = []

    def property_panel(name, cls, skin, x, y, w, h, order):
        obj = control(name, cls, x, y, w, h, order, tab=order)
        obj["skin"] = skin
        return obj

    class_page = [
        editor_control("labelClassName", LABEL, 8, 8, 100, 22, 0, "Class"),
        editor_control("textBoxClassName", TEXTBOX, 112, 8, 344, 22, 1, tab=0),
        editor_control("renameClassButton", BUTTON, 464, 8, 144, 22, 2, "Rename Class...", 1),
        editor_control("labelCreateParams", LABEL, 8, 38, 300, 20, 3, "Create parameters"),
        property_panel("createParamsEditPanel", CREATE_PARAMS_PANEL, CS + ".CreateParams",
                       8, 58, 300, 192, 4),
        editor_control("labelStrings", LABEL, 316, 38, 300, 20, 5, "Strings"),
        property_panel("strings", STRING_PANEL, CS + ".StringTable", 316, 58, 300, 192, 6),
        editor_control("labelChildren", LABEL, 8, 258, 608, 20, 7, "Children"),
        property_panel("panelViewChildren", CHILD_PANEL, CS + ".ChildView", 8, 278, 608, 200, 8),
    ]
    # The four flags are toggle buttons: a click switches the flag (and so applies it), and a
    # flag that is on is lit.
    appearance = [
        editor_control("buttonClipToParent", BUTTON, 0, 0, 140, 22, 0, "Clip To Parent", 0,
                       skin="Toggle"),
        editor_control("buttonIsVisible", BUTTON, 148, 0, 140, 22, 1, "Visible", 1,
                       skin="Toggle"),
        editor_control("buttonIsEnabled", BUTTON, 296, 0, 140, 22, 2, "Enabled", 2,
                       skin="Toggle"),
        editor_control("buttonIsScaled", BUTTON, 444, 0, 140, 22, 3, "Scaled", 3,
                       skin="Toggle"),
    ]
    for button in appearance:
        button["createParams"] = [{"id": "AUTO_VALUE_SET", "type": "bool", "value": "true"}]
    position = (LAYOUT_PANEL + "PositionPanel", CS + ".Position", 78)
    size = (LAYOUT_PANEL + "SizeToControlPanel", CS + ".SizeToControl", 78)
    limit = (LAYOUT_PANEL + "MinMaxSizeToControlPanel", CS + ".MinMaxSize", 50)
    size_to_controls = [
        property_panel("xSizeToControl", size[0], size[1], 0, 0, 296, size[2], 0),
        property_panel("ySizeToControl", size[0], size[1], 304, 0, 296, size[2], 1),
    ]
    # Each rule under a caption of its own; the rows run down the page, x on the left, y on the
    # right.
    layout_page = [
        editor_control("appearance", PANEL, 8, 8, 608, 24, 0, tab=0, skin="Appearance"),
        editor_control("labelFont", LABEL, 8, 38, 608, 20, 1, "Font"),
        property_panel("font", FONT_PANEL, FONT_SKIN, 8, 58, 608, 78, 2),
    ]
    y, order = 142, 3
    for names, captions, form, holder in (
            (("xPosition", "yPosition"), ("X Position", "Y Position"), position, False),
            (("xSizeToControl", "ySizeToControl"), ("X Size To Control", "Y Size To Control"),
             size, True),
            (("xMinSizeToControl", "yMinSizeToControl"),
             ("X Min Size To Control", "Y Min Size To Control"), limit, False),
            (("xMaxSizeToControl", "yMaxSizeToControl"),
             ("X Max Size To Control", "Y Max Size To Control"), limit, False)):
        for i in (0, 1):
            layout_page.append(editor_control("label" + names[i][0].upper() + names[i][1:],
                                              LABEL, 8 + 304 * i, y, 296, 20, order, captions[i]))
            order += 1
        if holder:
            layout_page.append(editor_control("sizeToControls", PANEL, 8, y + 20, 608, form[2],
                                              order, tab=order, skin="SizeToControls"))
            order += 1
        else:
            for i in (0, 1):
                layout_page.append(property_panel(names[i], form[0], form[1], 8 + 304 * i,
                                                  y + 20, 296, form[2], order))
                order += 1
        y += 20 + form[2] + 8
    select_look = [
        editor_control("labelNumLooks", LABEL, 0, 0, 140, 22, 0, "Looks: %u"),
        editor_combo("comboBoxSelectedLook", 148, 0, 160, 22, 1),
        editor_combo("comboBoxLookName", 316, 0, 180, 22, 2),
        editor_control("buttonEditLookList", BUTTON, 504, 0, 100, 22, 3, "Edit List...", 2),
        editor_control("labelEditLookListHeader", LABEL, 0, 28, 600, 22, 4,
                       strings_={"LABEL": "Shared look of the look index",
                                 "LABEL_OVERRIDES": "Overrides of the look index"}),
    ]
    look_tabs, look_tab_skins = editor_tabs(
        "tabControl", LOOK_TABS, "LookTabs", 8, 128, W - 32, H - 206, 5,
        [("originalLook", "Shared Look", LOOK_PANEL, None),
         ("overrideLook", "Overrides", LOOK_PANEL, None)])
    for holder in look_tab_skins:
        for page in holder["subControls"]:
            if page["class"] == LOOK_PANEL:
                page["skin"] = LOOK_SKIN
                page["createParams"] = [{"id": "AUTO_CLIENT_EXTENT_Y", "type": "bool",
                                         "value": "true"}]
    looklist_page = [
        editor_combo("comboTextBoxSkin", 8, 8, 300, 22, 0),
        editor_control("buttonRenameSkin", BUTTON, 316, 8, 140, 22, 1, "Rename Skin...", 0),
        editor_control("buttonIsExternalFile", BUTTON, 464, 8, 140, 22, 2, "External File", 1),
        editor_combo("comboBoxShowActiveSuffixes", 8, 38, 300, 22, 3),
        editor_control("panelAddRemoveSelectLook", PANEL, 8, 68, 608, 52, 4, tab=4,
                       skin="SelectLook"),
        look_tabs,
    ]
    tabs, tab_skins = editor_tabs(
        "tabControl", EDITOR_TABS, "Tabs", 8, 36, W - 16, H - 44, 1,
        [("class", "Class", SCROLLVIEW, "ClassPage"),
         ("layout", "Layout", SCROLLVIEW, "LayoutPage"),
         ("looklist", "Looks", SCROLLVIEW, "LookListPage")])
    children = [
        editor_control("controlInfoLabel", LABEL, 8, 8, W - 16, 22, 0, "%s  %s"),
        tabs,
    ]
    skins += tab_skins + look_tab_skins
    skins += [
        editor_holder(SCROLLVIEW, "ClassPage", class_page),
        editor_holder(SCROLLVIEW, "LayoutPage", layout_page),
        editor_holder(SCROLLVIEW, "LookListPage", looklist_page),
        editor_holder(PANEL, "Appearance", appearance),
        editor_holder(PANEL, "SizeToControls", size_to_controls),
        editor_holder(PANEL, "SelectLook", select_look),
        # Painted: a transparent combo box lets clicks (its context menu's too) through.
        dict(editor_holder(COMBO, "Combo", [
            editor_control("listBox", "Framework.ListBox", 0, 22, 200, 120, 0, skin="List")]),
             lookList=[pname("Field")] * 7),
        editor_holder("Framework.ListBox", "List", []),
        # Off: the plain button; on: lit (hovered, pressed or focused alike), faint when disabled.
        {"class": BUTTON, "skin": CS + ".ControlEditor.Toggle",
         "lookList": [pname(n) for n in ("Button", "ButtonHot", "ButtonDown", "Button",
                                         "ButtonHot", "ButtonDown", "ButtonDisabled")]
         + [pname(n) for n in ("ButtonDown",) * 6 + ("ButtonDisabled",)]},
        {"class": CONTROL_EDITOR, "skin": CS + ".dialogControlEditor",
         "lookList": [pname("Window")], "subControls": children},
    ]
    top = {"name": "dialogControlEditor", "class": CONTROL_EDITOR,
           "skin": CS + ".dialogControlEditor", "layout": layout(0, 0, W, H, tab=0, fixed=True),
           "stringTable": strings(LABEL="Control Editor")}
    return top, skins
# ---- The entry, look-list and rename dialogs -----------------------------------------------
# Their own control skins ("Skinning.Entry") for the combo boxes, lists, number fields and the
# look table, so that they stand apart from the other dialogs' skins.
ES = CS + ".Entry"
ROW = 20


def _edge(anchor=0.0, rel=0.0, offset=0, ref="parent"):
    return {"anchor": anchor, "docked": False, "reference": ref, "relOffset": rel,
            "absOffset": int(offset)}


def _extent(ref="self", rel=0.0, offset=0):
    return {"reference": ref, "relOffset": rel, "absOffset": int(offset)}


def _rule(x_pos, x_size, y_pos, y_size, order=0, visible=True, clip=True, docked=False, tab=-1):
    none = {"reference": "self", "relOffset": 0.0, "absOffset": 0}
    x_pos, y_pos = dict(x_pos), dict(y_pos)
    if docked:
        x_pos["docked"] = y_pos["docked"] = True
    return {"clip": clip, "zOrder": 0, "tabStop": tab, "visible": visible, "lOrder": order,
            "xPlacement": {"position": x_pos, "size": x_size, "minSize": none, "maxSize": none},
            "yPlacement": {"position": y_pos, "size": y_size, "minSize": none, "maxSize": none}}


def _fill(order=0, right=0, tab=-1):
    return _rule(_edge(ref="client"), _extent("client", 1.0, -right),
                 _edge(ref="client"), _extent("client", 1.0, 0), order, tab=tab)


def _sub(name, cls, skin, layout, **extra):
    entry = {"name": name, "class": cls, "skin": skin, "layout": layout}
    entry.update(extra)
    return entry


def entry_dialog_components():
    """Non-client lists and looks of these dialogs, beside the shared ones: a combo box face
    with a drop-down arrow at its right end, text boxes whose text starts at the top, a faint
    hint text, rows, scroll tracks and column headers."""
    def part(name, **where):
        entry = {"name": pname(name)}
        entry.update(where)
        return entry
    # The arrow: a separator, then a small triangle of bars narrowing downwards, in the 22
    # pixels at the right end of a face 22 high (right and bottom offsets are added to the
    # far edges, so they are negative inside).
    def arrow_parts(ink):
        parts = [part("InkFaint", offsetRight=-22, offsetTop=4, offsetBottom=-4, width=1)]
        for i, w in enumerate((9, 7, 5, 3, 1)):
            parts.append(part(ink, offsetRight=-(7 + i), offsetTop=9 + i, width=w, height=1))
        return parts
    arrow = arrow_parts("Ink")
    frame = [
        part("Accent", offsetLeft=0, offsetTop=0, offsetRight=0, height=1),
        part("Accent", offsetLeft=0, offsetBottom=0, offsetRight=0, height=1),
        part("Accent", offsetLeft=0, offsetTop=0, offsetBottom=0, width=1),
        part("Accent", offsetRight=0, offsetTop=0, offsetBottom=0, width=1)]
    nonclient = [{"name": pname("Entry.ComboArrow"), "parts": arrow},
                 {"name": pname("Entry.ComboArrowFocused"), "parts": frame + arrow},
                 {"name": pname("Entry.ComboArrowOff"), "parts": arrow_parts("InkFaint")}]

    def face_text(ink):
        t = text(ink)
        t["xAbsOffset"] = [4, -26]
        return t

    def check_text(ink):
        t = text(ink)
        t["xAbsOffset"] = [24, -4]
        return t

    def top_text(ink):
        t = text(ink)
        t["yAlignment"] = 0.0
        t["yAbsOffset"] = [4, -4]
        return t

    looks = [
        look("Entry.Combo", "Field", face_text("Ink"), nonclient="Entry.ComboArrow"),
        look("Entry.ComboHot", "FieldHot", face_text("Ink"), nonclient="Entry.ComboArrow"),
        look("Entry.ComboFocused", "Field", face_text("Ink"), nonclient="Entry.ComboArrowFocused"),
        look("Entry.ComboOff", "Field", face_text("InkFaint"), nonclient="Entry.ComboArrowOff"),
        look("Entry.FieldTop", "Field", top_text("Ink")),
        look("Entry.FieldTopHot", "FieldHot", top_text("Ink")),
        look("Entry.FieldTopFocused", "Field", top_text("Ink"), nonclient="FocusFrame"),
        look("Entry.FieldTopOff", "Field", top_text("InkFaint")),
        look("Entry.Hint", "Clear", text("InkFaint", inset=0)),
        look("Entry.Row", "Field", text("Ink")),
        look("Entry.RowHot", "FieldHot", text("Ink")),
        look("Entry.RowOff", "Field", text("InkFaint")),
        look("Entry.Track", "Field"),
        look("Entry.Header", "Button", text("Ink")),
        # Rows with a check box at their left end.
        look("Entry.CheckRow", "Field", check_text("Ink")),
        look("Entry.CheckRowHot", "FieldHot", check_text("Ink")),
        look("Entry.CheckRowOff", "Field", check_text("InkFaint")),
        look("Entry.CheckSelection", "Selection", check_text("Ink")),
    ]
    return nonclient, looks


def entry_dialog_control_skins():
    button = [pname(n) for n in ("Button", "ButtonHot", "ButtonDown", "Button", "ButtonHot",
                                 "ButtonDown", "ButtonDisabled")] * 2
    rows = [pname(n) for n in ("Entry.Row", "Entry.RowHot", "Entry.RowHot", "Entry.Row",
                               "Entry.RowHot", "Entry.RowHot", "Entry.RowOff",
                               "Selection", "Selection", "Selection", "Selection",
                               "Selection", "Selection", "Entry.RowOff")]
    face = [pname(n) for n in ("Entry.Combo", "Entry.ComboFocused", "Entry.ComboHot",
                               "Entry.ComboFocused", "Entry.ComboFocused", "Entry.ComboFocused",
                               "Entry.ComboOff")]
    top = ["Entry.FieldTop", "Entry.FieldTopHot", "Entry.FieldTop", "Entry.FieldTopFocused",
           "Entry.FieldTopFocused", None, "Entry.FieldTopOff", "Selection", "Selection",
           "Entry.FieldTopOff", "Selection", "Selection", None, "Selection"]
    row_layout = _rule(_edge(ref="client"), _extent("client", 1.0, 0),
                       _edge(ref="client"), _extent("self", 0, ROW), order=1)
    bar = 10
    vbar = _sub("vBar", "Framework.ScrollBar", ES,
                _rule(_edge(1.0, 1.0, ref="client"), _extent("self", 0, bar),
                      _edge(ref="client"), _extent("client", 1.0, 0), docked=True))
    template = _sub("templateItem", "Framework.ListBoxItem", ES, row_layout)
    # The drop-down list hangs below its face, as wide as it, over the neighbours.
    drop = _rule(_edge(), _extent("parent", 1.0, 0), _edge(0.0, 1.0), _extent("self", 0, 6 * ROW),
                 visible=False, clip=False)
    drop_list = _sub("listBox", "Framework.ListBox", ES, drop)
    arrow = 18
    return [
        {"class": "Framework.ListBoxItem", "skin": ES, "lookList": rows},
        {"class": "Framework.Button", "skin": ES + ".Thumb", "lookList": button},
        {"class": "Framework.Label", "skin": ES + ".Track", "lookList": [pname("Entry.Track")] * 2,
         "subControls": [_sub("thumb", "Framework.Button", ES + ".Thumb",
                              _rule(_edge(ref="client"), _extent("self", 0, bar),
                                    _edge(ref="client"), _extent("self", 0, bar)))]},
        {"class": "Framework.ScrollBar", "skin": ES, "lookList": [pname("Transparent")],
         "subControls": [_sub("channel", "Framework.Label", ES + ".Track", _fill())]},
        {"class": "Framework.ListBox", "skin": ES, "lookList": [pname("Field")] * 3,
         "subControls": [vbar, template]},
        {"class": "Framework.ComboBox", "skin": ES, "lookList": face, "subControls": [drop_list]},
        # The editable form: the text box leaves the face's right end to open the list.
        {"class": "Framework.ComboTextBox", "skin": ES, "lookList": face,
         "subControls": [drop_list, _sub("textBox", "Framework.TextBox", CS, _fill(1, 22, 0))]},
        {"class": "Framework.NumericUpDown", "skin": ES, "lookList": [pname("Transparent")],
         "subControls": [
             _sub("textBox", "Framework.TextBox", CS, _fill(0, arrow + 2, 0)),
             _sub("buttonUp", "Framework.Button", CS,
                  _rule(_edge(1.0, 1.0, ref="client"), _extent("self", 0, arrow),
                        _edge(ref="client"), _extent("client", 0.5, 0), order=1),
                  stringTable=strings(LABEL="\u25b4")),
             _sub("buttonDown", "Framework.Button", CS,
                  _rule(_edge(1.0, 1.0, ref="client"), _extent("self", 0, arrow),
                        _edge(0.0, 0.5, ref="client"), _extent("client", 1.0, 0), order=2),
                  stringTable=strings(LABEL="\u25be"))]},
        # Text boxes of several lines, their text from the top; faint hints.
        {"class": "Framework.TextBox", "skin": ES + ".Lines",
         "lookList": [pname(n) if n else None for n in top]},
        {"class": "Framework.Label", "skin": ES + ".Hint", "lookList": [pname("Entry.Hint")]},
        # The rename dialog's choices: one of three, the chosen one lit.
        {"class": "Framework.Button", "skin": ES + ".Radio",
         "lookList": [pname(n) for n in ("Button", "ButtonHot", "ButtonDown", "Button",
                                         "ButtonHot", "ButtonDown", "ButtonDisabled")]
         + [pname(n) for n in ("ButtonDown",) * 6 + ("ButtonDisabled",)]},
        # The look table: the index labels, and the look names chosen in the row itself.
        {"class": "Framework.ListBoxItem", "skin": ES + ".Choice", "lookList": rows,
         "subControls": [_sub("editable", "Framework.ComboBox", ES,
                              _rule(_edge(ref="client"), _extent("client", 1.0, 0),
                                    _edge(ref="client"), _extent("client", 1.0, 0),
                                    visible=False, clip=False, tab=0))]},
        {"class": "Framework.Button", "skin": ES + ".Header",
         "lookList": [pname("Entry.Header")] * 14},
        {"class": "Framework.listboxNoScroll", "skin": ES, "lookList": [pname("Field")],
         "subControls": [template]},
        {"class": "Framework.listboxNoScroll", "skin": ES + ".Choice", "lookList": [pname("Field")],
         "subControls": [_sub("templateItem", "Framework.ListBoxItem", ES + ".Choice",
                              dict(row_layout, tabStop=0))]},
        {"class": "Framework.listbox2ColumnSortable", "skin": ES, "lookList": [pname("Field")],
         "subControls": [
             _sub("buttonColumnHeader1", "Framework.Button", ES + ".Header",
                  _rule(_edge(), _extent("parent", 0.56, 0), _edge(), _extent("self", 0, 22),
                        order=1), stringTable=strings(LABEL="Look index")),
             _sub("listboxNoScroll1", "Framework.listboxNoScroll", ES,
                  _rule(_edge(), _extent("parent", 0.56, 0), _edge(0, 0, 22),
                        _extent("parent", 1.0, 0), order=3)),
             _sub("buttonColumnHeader2", "Framework.Button", ES + ".Header",
                  _rule(_edge(0, 0.56), _extent("parent", 1.0, 0), _edge(), _extent("self", 0, 22),
                        order=2), stringTable=strings(LABEL="Look")),
             _sub("listboxNoScroll2", "Framework.listboxNoScroll", ES + ".Choice",
                  _rule(_edge(0, 0.56), _extent("parent", 1.0, 0), _edge(0, 0, 22),
                        _extent("parent", 1.0, 0), order=4))]},
    ]


def _entry_child(name, cls, x, y, w, h, order, tab=-1, skin=None, **texts):
    obj = {"name": name, "class": cls, "skin": skin or CS, "layout": layout(x, y, w, h, order, tab)}
    if texts:
        obj["stringTable"] = strings(**texts)
    return obj


def entry_dialogs():
    """(top-level descriptor, its control skin) of the string-entry, create-parameter and
    look-list dialogs."""
    C = _entry_child
    specs = [
        ("dialogAddEditStringTableEntry", "Framework.Skinning.DialogAddEditStringTableEntry",
         {"LABEL": "Add String Table Entry",
          "LABEL_EDIT_STRING_TABLE_ENTRY": "Edit String Table Entry"}, 420, 252, [
             C("labelStringTableEntryID", LABEL, 12, 14, 90, 22, 0, LABEL="String ID"),
             C("comboTextBoxStringTableEntryID", "Framework.ComboTextBox", 108, 14, 300, 22, 1,
               0, ES),
             C("labelStringTableEntryValue", LABEL, 12, 46, 90, 22, 2, LABEL="Text"),
             C("textBoxStringTableEntryValue", TEXTBOX, 108, 46, 300, 22, 3, 1),
             C("labelStringTableEntryEscapes", LABEL, 108, 70, 300, 18, 4, -1, ES + ".Hint",
               LABEL="\\n: line break   \\t: tab"),
             C("labelStringTableEntryHelp", LABEL, 12, 94, 90, 22, 5, LABEL="Help text"),
             C("textBoxStringTableEntryHelp", TEXTBOX, 108, 94, 300, 104, 6, 2, ES + ".Lines"),
             C("buttonOK", BUTTON, 240, 214, 80, 26, 7, 3, LABEL="OK"),
             C("buttonCancel", BUTTON, 328, 214, 80, 26, 8, 4, LABEL="Cancel"),
         ]),
        ("dialogAddEditCreateParam", "Framework.Skinning.DialogAddEditCreateParam",
         {"LABEL": "Add Create Parameter", "LABEL_EDIT_CREATE_PARAM": "Edit Create Parameter"},
         420, 162, [
             C("labelParamID", LABEL, 12, 14, 100, 22, 0, LABEL="Parameter ID"),
             C("comboTextBoxParamID", "Framework.ComboTextBox", 120, 14, 288, 22, 1, 0, ES),
             C("labelCreateParamType", LABEL, 12, 46, 100, 22, 2, LABEL="Type"),
             C("comboBoxCreateParamType", "Framework.ComboBox", 120, 46, 140, 22, 3, 1, ES),
             C("labelParamValue", LABEL, 12, 78, 100, 22, 4, LABEL="Value"),
             C("comboBoxParamValue", "Framework.ComboBox", 120, 78, 140, 22, 5, 2, ES,
               **{"ITEM.0": "False", "ITEM.1": "True"}),
             C("numericUpDownParamValueInt", "Framework.NumericUpDown", 120, 78, 140, 22, 6, 3,
               ES),
             C("numericUpDownParamValueReal", "Framework.NumericUpDown", 120, 78, 140, 22, 7, 4,
               ES),
             C("textBoxParamValue", TEXTBOX, 120, 78, 288, 22, 8, 5),
             C("buttonOK", BUTTON, 240, 124, 80, 26, 9, 6, LABEL="OK"),
             C("buttonCancel", BUTTON, 328, 124, 80, 26, 10, 7, LABEL="Cancel"),
         ]),
        ("dialogEditLookList", "Framework.Skinning.DialogEditLookList",
         {"LABEL": "Edit Look List"}, 500, 360, [
             C("multiColumnListBoxLooksLookNames", "Framework.listbox2ColumnSortable",
               12, 12, 476, 264, 0, 0, ES),
             C("buttonAddLook", BUTTON, 12, 286, 110, 26, 1, 1, LABEL="Insert After"),
             C("buttonRemoveLook", BUTTON, 130, 286, 110, 26, 2, 2, LABEL="Remove"),
             C("buttonOK", BUTTON, 320, 322, 80, 26, 3, 3, LABEL="OK"),
             C("buttonCancel", BUTTON, 408, 322, 80, 26, 4, 4, LABEL="Cancel"),
         ]),
    ]
    out = []
    for name, cls, texts, w, h, children in specs:
        skin = {"class": cls, "skin": CS + "." + name, "lookList": [pname("Window")],
                "subControls": children}
        top = {"name": name, "class": cls, "skin": CS + "." + name,
               "layout": layout(0, 0, w, h, tab=0, fixed=True),
               "stringTable": strings(**texts)}
        out.append((top, skin))
    return out


def rename_dialog_choices(controls):
    """The rename dialog's three choices exclude one another (radio buttons)."""
    choices = ("buttonRenameAllInstances", "buttonBranchToNewSkin",
               "buttonBranchAndRevertAllOthers")
    for skin in controls:
        if skin.get("skin") != CS + ".dialogRenameSkin":
            continue
        for child in skin.get("subControls", []):
            if child["name"] in choices:
                child["skin"] = ES + ".Radio"
                child["createParams"] = [{"id": "IS_RADIO", "type": "bool", "value": "true"},
                                         {"id": "AUTO_VALUE_SET", "type": "bool", "value": "true"}]


# ---- The colour selector panel ("panelColorSelector") ----------------------------------------
# The colour picker of the colorizer and look panels: the named colours, the hexadecimal digits
# and the four channel fields. Its control skin ("Skinning.ColorSelector") is what those panels
# name for their colour selectors; the top-level descriptor shows it alone.
COLOUR_SELECTOR = "Framework.ControlEditorDialog.ColorSelectorPanel"
COLOUR_SKIN = CS + ".ColorSelector"


def colour_selector_panel():
    """(top-level descriptor, control skins) of the colour selector panel."""
    C = _entry_child
    hex_children = [
        C("labelHex", LABEL, 0, 0, 40, 22, 0, LABEL="Hex"),
        C("textBox", TEXTBOX, 44, 0, 96, 22, 1, 1),
    ]
    rgb_children = []
    for i, channel in enumerate("RGBA"):
        rgb_children.append(C("label" + channel, LABEL, i * 80, 0, 14, 22, 2 * i, LABEL=channel))
        rgb_children.append(C("numericUpDown" + channel, "Framework.NumericUpDown",
                              i * 80 + 16, 0, 60, 22, 2 * i + 1, 2 + i, ES))
    children = [
        C("comboBoxColor", "Framework.ComboBox", 0, 0, 316, 22, 0, 0, ES),
        C("hexPanel", "Framework.ControlEditorDialog.ColorSelectorPanel.HexPanel", 0, 28, 316,
          22, 1, -1, COLOUR_SKIN + ".Hex"),
        C("rgbPanel", "Framework.ControlEditorDialog.ColorSelectorPanel.RGBEditPanel", 0, 56,
          316, 22, 2, -1, COLOUR_SKIN + ".RGB"),
    ]
    skins = [
        {"class": COLOUR_SELECTOR, "skin": COLOUR_SKIN, "lookList": [pname("Window")],
         "subControls": children},
        {"class": "Framework.ControlEditorDialog.ColorSelectorPanel.HexPanel",
         "skin": COLOUR_SKIN + ".Hex", "lookList": [pname("Transparent")],
         "subControls": hex_children},
        {"class": "Framework.ControlEditorDialog.ColorSelectorPanel.RGBEditPanel",
         "skin": COLOUR_SKIN + ".RGB", "lookList": [pname("Transparent")],
         "subControls": rgb_children},
    ]
    top = {"name": "panelColorSelector", "class": COLOUR_SELECTOR, "skin": COLOUR_SKIN,
           "layout": layout(0, 0, 316, 78, tab=0, fixed=True)}
    return top, skins


# ---- The font selection panel ("panelFontSelection") -----------------------------------------
# Family, style, size and the text overflows, each set on the font or inherited; the source of
# inherited values is the parent's font or the application's. Its control skin
# ("Skinning.FontSelection") is what the control editor, the look panel and the application
# editor name for their font panels; the top-level descriptor shows it alone.
FONT_PANEL = "Framework.ControlEditorDialog.LayoutEditPanel.FontEditPanel"
FONT_SKIN = CS + ".FontSelection"
TOGGLE = [{"id": "AUTO_VALUE_SET", "type": "bool", "value": "true"}]
RADIO = TOGGLE + [{"id": "IS_RADIO", "type": "bool", "value": "true"}]


def font_selection_panel():
    """(top-level descriptor, control skins) of the font selection panel."""
    C = _entry_child

    def toggle(name, x, y, w, order, label, params=TOGGLE):
        obj = C(name, BUTTON, x, y, w, 22, order, order, ES + ".Radio", LABEL=label)
        obj["createParams"] = params
        return obj
    children = [
        toggle("buttonOverrideFontName", 0, 0, 90, 0, "Font"),
        C("comboBoxFont", "Framework.ComboBox", 96, 0, 220, 22, 1, 1, ES),
        toggle("buttonOverrideFontStyle", 324, 0, 90, 2, "Style"),
        C("comboBoxStyle", "Framework.ComboBox", 420, 0, 188, 22, 3, 3, ES),
        toggle("buttonOverrideFontSize", 0, 28, 90, 4, "Size"),
        C("numericUpDownFontSize", "Framework.NumericUpDown", 96, 28, 90, 22, 5, 5, ES),
        toggle("buttonIsRelative", 192, 28, 90, 6, "Relative"),
        C("inheritsFromPanel", FONT_PANEL + ".InheritsFromPanel", 324, 28, 284, 22, 7, 7,
          FONT_SKIN + ".Inherits"),
        toggle("buttonOverrideXTextOverflow", 0, 56, 90, 8, "X Overflow"),
        C("comboBoxXTextOverflow", "Framework.ComboBox", 96, 56, 120, 22, 9, 9, ES),
        toggle("buttonOverrideYTextOverflow", 324, 56, 90, 10, "Y Overflow"),
        C("comboBoxYTextOverflow", "Framework.ComboBox", 420, 56, 120, 22, 11, 11, ES),
    ]
    inherits = [
        toggle("buttonFromParent", 0, 0, 138, 0, "From Parent", RADIO),
        toggle("buttonFromApp", 146, 0, 138, 1, "From Application", RADIO),
    ]
    skins = [
        {"class": FONT_PANEL, "skin": FONT_SKIN, "lookList": [pname("Window")],
         "subControls": children},
        {"class": FONT_PANEL + ".InheritsFromPanel", "skin": FONT_SKIN + ".Inherits",
         "lookList": [pname("Transparent")], "subControls": inherits},
    ]
    top = {"name": "panelFontSelection", "class": FONT_PANEL, "skin": FONT_SKIN,
           "layout": layout(0, 0, 608, 160, tab=0, fixed=True)}
    return top, skins


# ---- The size or position panels ("panelPosition", "panelSizeToControl", "panelMinMaxSize") ----
# One rule of one axis of a layout: the reference, the absolute and relative amounts, and per
# form the anchor and docking (position) or the sibling measure (size). Control skins
# "Skinning.Position", "Skinning.SizeToControl" and "Skinning.MinMaxSize".
LAYOUT_PANEL = "Framework.ControlEditorDialog.LayoutEditPanel."


def size_or_position_panels():
    """[(top-level descriptor, control skins)] of the three forms."""
    C = _entry_child

    def toggle(name, x, y, w, order, label, params=TOGGLE):
        obj = C(name, BUTTON, x, y, w, 22, order, order, ES + ".Radio", LABEL=label)
        obj["createParams"] = params
        return obj
    numbers_skin = CS + ".RelativeAbsolute"
    numbers = C("relativeAbsolutePanel", "Framework.ControlEditorDialog.RelativeAbsolutePanel",
                0, 28, 296, 22, 5, 5, numbers_skin)
    forms = {
        "Position": ("PositionPanel", [
            C("comboBoxPositionToControl", "Framework.ComboBox", 0, 0, 216, 22, 0, 0, ES),
            toggle("buttonIsDocked", 222, 0, 74, 1, "Docked"),
            C("labelAnchor", LABEL, 0, 56, 56, 22, 2, LABEL="Anchor"),
            C("numericUpDownAnchor", "Framework.NumericUpDown", 60, 56, 86, 22, 3, 3, ES),
            # Tab runs down the rows: the reference, docking, the amounts, the anchor.
            dict(numbers, layout=layout(0, 28, 216, 22, 5, 2)),
        ]),
        "SizeToControl": ("SizeToControlPanel", [
            C("comboBoxSizeToControl", "Framework.ComboBox", 0, 0, 296, 22, 0, 0, ES),
            numbers,
            C("sizeToSibTypePanel", LAYOUT_PANEL + "SizeToSibTypePanel", 0, 56, 296, 22, 6, 6,
              CS + ".SiblingMeasure"),
        ]),
        "MinMaxSize": ("MinMaxSizeToControlPanel", [
            C("comboBoxSizeToControl", "Framework.ComboBox", 0, 0, 296, 22, 0, 0, ES),
            numbers,
        ]),
    }
    measures = [toggle(n, i * 100, 0, 96, i, label, RADIO)
                for i, (n, label) in enumerate((("toSibLayout", "Same Axis"),
                                                ("toSibWidth", "Its Width"),
                                                ("toSibHeight", "Its Height")))]
    shared = [
        {"class": "Framework.ControlEditorDialog.RelativeAbsolutePanel", "skin": numbers_skin,
         "lookList": [pname("Transparent")], "subControls": [
             C("labelAbsSize", LABEL, 0, 0, 30, 22, 0, LABEL="Abs"),
             C("numericUpDownAbsSize", "Framework.NumericUpDown", 32, 0, 66, 22, 1, 1, ES),
             C("labelRelativeSize", LABEL, 104, 0, 28, 22, 2, LABEL="Rel"),
             C("numericUpDownRelativeSize", "Framework.NumericUpDown", 130, 0, 86, 22, 3, 2,
               ES)]},
        {"class": LAYOUT_PANEL + "SizeToSibTypePanel", "skin": CS + ".SiblingMeasure",
         "lookList": [pname("Transparent")], "subControls": measures},
    ]
    out = []
    for i, (skin, (cls, children)) in enumerate(forms.items()):
        skins = [{"class": LAYOUT_PANEL + cls, "skin": CS + "." + skin,
                  "lookList": [pname("Window")], "subControls": children}]
        if i == 0:
            skins += shared
        top = {"name": "panel" + skin, "class": LAYOUT_PANEL + cls, "skin": CS + "." + skin,
               "layout": layout(0, 0, 296, 190, tab=0, fixed=True)}
        out.append((top, skins))
    return out


# ---- The create-parameter list panel ("panelCreateParams") -------------------------------------
# A control's create parameters as a two-column list (id, value) with Add, Edit and Remove.
# Control skin "Skinning.CreateParams".
def create_params_panel():
    """(top-level descriptor, control skins) of the create-parameter panel."""
    C = _entry_child
    cls = "Framework.ControlEditorDialog.CreateParamsEditPanel"
    children = [
        C("listBox2ColumnSortableCreateParams", "Framework.listbox2ColumnSortable", 0, 0, 300,
          160, 0, 0, ES),
        C("buttonAddCreateParam", BUTTON, 0, 168, 96, 24, 1, 1, LABEL="Add..."),
        C("buttonEditCreateParam", BUTTON, 102, 168, 96, 24, 2, 2, LABEL="Edit..."),
        C("buttonRemoveCreateParam", BUTTON, 204, 168, 96, 24, 3, 3, LABEL="Remove"),
    ]
    skins = [{"class": cls, "skin": CS + ".CreateParams", "lookList": [pname("Window")],
              "subControls": children}]
    top = {"name": "panelCreateParams", "class": cls, "skin": CS + ".CreateParams",
           "layout": layout(0, 0, 300, 192, tab=0, fixed=True)}
    return top, skins


# ---- The string-table and child-view panels ("panelStrings", "panelChildView") -----------------
# The same list panel class in its two other roles. The strings: a language box (a checked combo
# box whose rows carry check boxes: the languages in use), a two-column list (id, text) and Add,
# Edit and Remove. The children: a five-column list (class, name, layout order, tab stop,
# z order) and the three buttons. Control skins "Skinning.StringTable" and "Skinning.ChildView".
STRING_PANEL = "Framework.ControlEditorDialog.StringEditPanel"
CHILD_PANEL = "Framework.ControlEditorDialog.ChildViewPanel"


def _buttons(prefix, y, order):
    C = _entry_child
    return [C("buttonAdd" + prefix, BUTTON, 0, y, 96, 24, order, order, LABEL="Add..."),
            C("buttonEdit" + prefix, BUTTON, 102, y, 96, 24, order + 1, order + 1,
              LABEL="Edit..."),
            C("buttonRemove" + prefix, BUTTON, 204, y, 96, 24, order + 2, order + 2,
              LABEL="Remove")]


def string_and_child_panels():
    """[(top-level descriptor, control skins)] of the strings panel and the children panel."""
    C = _entry_child
    check = 12
    rows = [pname(n) for n in ("Entry.CheckRow", "Entry.CheckRowHot", "Entry.CheckRowHot",
                               "Entry.CheckRow", "Entry.CheckRowHot", "Entry.CheckRowHot",
                               "Entry.CheckRowOff", "Entry.CheckSelection",
                               "Entry.CheckSelection", "Entry.CheckSelection",
                               "Entry.CheckSelection", "Entry.CheckSelection",
                               "Entry.CheckSelection", "Entry.CheckRowOff")]
    row_layout = _rule(_edge(ref="client"), _extent("client", 1.0, 0),
                       _edge(ref="client"), _extent("self", 0, ROW), order=1)
    box = _sub("checkBox", BUTTON, CS + ".ControlEditor.Toggle",
               _rule(_edge(0, 0, 5), _extent("self", 0, check),
                     _edge(0, 0, (ROW - check) // 2), _extent("self", 0, check)))
    vbar = _sub("vBar", "Framework.ScrollBar", ES,
                _rule(_edge(1.0, 1.0, ref="client"), _extent("self", 0, 10),
                      _edge(ref="client"), _extent("client", 1.0, 0), docked=True))
    drop = _rule(_edge(), _extent("parent", 1.0, 0), _edge(0.0, 1.0), _extent("self", 0, 8 * ROW),
                 visible=False, clip=False)
    face = [pname(n) for n in ("Entry.Combo", "Entry.ComboFocused", "Entry.ComboHot",
                               "Entry.ComboFocused", "Entry.ComboFocused", "Entry.ComboFocused",
                               "Entry.ComboOff")] * 2
    language_skins = [
        {"class": "Framework.CheckedListBoxItem", "skin": ES + ".Check", "lookList": rows,
         "subControls": [box]},
        {"class": "Framework.CheckedListBox", "skin": ES + ".Check",
         "lookList": [pname("Field")] * 3,
         "subControls": [vbar, _sub("templateItem", "Framework.CheckedListBoxItem", ES + ".Check",
                                    row_layout)]},
        {"class": "Framework.CheckedComboBox", "skin": ES + ".Check", "lookList": face,
         "subControls": [_sub("listBox", "Framework.CheckedListBox", ES + ".Check", drop)]},
    ]
    # The language box comes last, so that its open list is drawn over the table.
    strings_children = [
        C("labelLanguage", LABEL, 0, 0, 92, 22, 0, LABEL="Language"),
        C("listBox2ColumnSortableStringTable", TABLE, 0, 28, 300, 132, 1, 1, ES),
    ] + _buttons("StringTableEntry", 168, 2) + [
        C("checkedComboBoxLanguage", "Framework.CheckedComboBox", 96, 0, 204, 22, 5, 0,
          ES + ".Check")]
    # The children's table: class and name wide, the three orders narrow.
    widths = [(u"Class", 208), (u"Name", 208), (u"Layout", 64), (u"Tab", 64), (u"Z", 64)]
    columns, x = [], 0
    for i, (label, w) in enumerate(widths, 1):
        columns.append(_sub(f"buttonColumnHeader{i}", BUTTON, ES + ".Header",
                            _rule(_edge(0, 0, x), _extent("self", 0, w), _edge(),
                                  _extent("self", 0, 22), order=i),
                            stringTable=strings(LABEL=label)))
        columns.append(_sub(f"listboxNoScroll{i}", "Framework.listboxNoScroll", ES,
                            _rule(_edge(0, 0, x), _extent("self", 0, w), _edge(0, 0, 22),
                                  _extent("parent", 1.0, -22), order=len(widths) + i)))
        x += w
    child_children = [C("childViewMultiColumnListBox", TABLE, 0, 0, x, 168, 0, 0,
                        ES + ".Children")] + _buttons("Child", 176, 1)
    out = []
    for name, cls, skin, w, h, children, extra in (
            ("panelStrings", STRING_PANEL, CS + ".StringTable", 300, 192, strings_children,
             language_skins),
            ("panelChildView", CHILD_PANEL, CS + ".ChildView", x, 200, child_children,
             [{"class": TABLE, "skin": ES + ".Children", "lookList": [pname("Field")],
               "subControls": columns}])):
        skins = extra + [{"class": cls, "skin": skin, "lookList": [pname("Window")],
                          "subControls": children}]
        top = {"name": name, "class": cls, "skin": skin,
               "layout": layout(0, 0, w, h, tab=0, fixed=True)}
        out.append((top, skins))
    return out


# ---- The colorizer panel ("panelColorizer") ------------------------------------------------
# A visual part's optional colorizer: the switch, the fill type, the colour, the gradient's end
# colour and points, and the alpha modifier. Control skin "Skinning.Colorizer"; its colour
# selectors use the colour selector's skin.
def colorizer_panel():
    """(top-level descriptor, control skins) of the colorizer panel."""
    C = _entry_child
    cls = "Framework.ColorizorPanel"
    editor_cls = "Framework.ControlEditorDialog.ColorizorEditorPanel"
    sk = CS + ".Colorizer"

    def holder(cls_, skin, children):
        return {"class": cls_, "skin": skin, "lookList": [pname("Transparent")],
                "subControls": children}
    enabled = C("buttonEnabled", BUTTON, 0, 0, 120, 22, 0, 0, ES + ".Radio", LABEL="Colorizer")
    enabled["createParams"] = TOGGLE
    xy = [C("labelX", LABEL, 0, 0, 14, 22, 0, LABEL="X"),
          C("numericUpDownX", "Framework.NumericUpDown", 16, 0, 100, 22, 1, 1, ES),
          C("labelY", LABEL, 124, 0, 14, 22, 2, LABEL="Y"),
          C("numericUpDownY", "Framework.NumericUpDown", 140, 0, 100, 22, 3, 2, ES)]
    gradient = [
        C("colorSelectorPanelGradientEndColor", COLOUR_SELECTOR, 0, 0, 316, 78, 0, 0,
          COLOUR_SKIN),
        C("labelGradientStart", LABEL, 0, 84, 40, 22, 1, LABEL="Start"),
        C("xyValuesPanelGradientStart", editor_cls + ".XYValuesPanel", 44, 84, 250, 22, 2, -1,
          sk + ".XY"),
        C("labelGradientEnd", LABEL, 0, 112, 40, 22, 3, LABEL="End"),
        C("xyValuesPanelGradientEnd", editor_cls + ".XYValuesPanel", 44, 112, 250, 22, 4, -1,
          sk + ".XY"),
    ]
    fill = [C("comboBoxFillType", "Framework.ComboBox", 0, 0, 200, 22, 0, 0, ES,
              **{"ITEM.0": "Solid", "ITEM.1": "Linear Gradient", "ITEM.2": "Radial Gradient"})]
    alpha = [C("labelAlphaMod", LABEL, 0, 0, 110, 22, 0, LABEL="Alpha modifier"),
             C("numericUpDownAlphaMod", "Framework.NumericUpDown", 116, 0, 90, 22, 1, 1, ES)]
    editor = [
        C("panelFillType", editor_cls + ".FillTypePanel", 0, 0, 316, 22, 0, -1, sk + ".Fill"),
        C("colorSelector", COLOUR_SELECTOR, 0, 28, 316, 78, 1, -1, COLOUR_SKIN),
        C("gradientEditPanel", editor_cls + ".GardientEditPanel", 0, 112, 316, 134, 2, -1,
          sk + ".Gradient"),
        C("panelAlphaMod", cls + ".AlphaModPanel", 0, 252, 316, 22, 3, -1, sk + ".Alpha"),
    ]
    children = [
        C("panelHeader", cls + ".HeaderPanel", 0, 0, 316, 22, 0, -1, sk + ".Header"),
        C("panelEditColorizer", editor_cls, 0, 28, 316, 274, 1, -1, sk + ".Editor"),
    ]
    skins = [
        {"class": cls, "skin": sk, "lookList": [pname("Window")], "subControls": children},
        holder(cls + ".HeaderPanel", sk + ".Header", [enabled]),
        holder(editor_cls, sk + ".Editor", editor),
        holder(editor_cls + ".FillTypePanel", sk + ".Fill", fill),
        holder(editor_cls + ".GardientEditPanel", sk + ".Gradient", gradient),
        holder(editor_cls + ".XYValuesPanel", sk + ".XY", xy),
        holder(cls + ".AlphaModPanel", sk + ".Alpha", alpha),
    ]
    top = {"name": "panelColorizer", "class": cls, "skin": sk,
           "layout": layout(0, 0, 316, 302, tab=0, fixed=True)}
    return top, skins


def slides(obj, axis="y"):
    """A section that slides shut and open on `axis`: its size may grow back to the skin's."""
    placement = obj["layout"][axis + "Placement"]
    placement["maxSize"]["absOffset"] = placement["size"]["absOffset"]
    return obj


# ---- The look panel ("panelLookEditor") ------------------------------------------------------
# One look of a look list: the client area (its four offsets and its part), the non-client
# list, and the text (four edges, two alignments, colour and font). Control skin
# "Skinning.LookEditor", which the control editor's "originalLook" and "overrideLook" name; the
# part and non-client list panels are the skins those panels' own descriptors name.
LOOK_PANEL = "Framework.ControlEditorDialog.LookEditorPanel"
LOOK_SKIN = CS + ".LookEditor"


def _embedded(tops, cls, default_size):
    """(control skin, width, height) of the top-level descriptor of class `cls`; without one,
    an empty control skin of that class named after the look panel's."""
    for top in tops:
        if top["class"] == cls:
            x = top["layout"]["xPlacement"]["size"]["absOffset"]
            y = top["layout"]["yPlacement"]["size"]["absOffset"]
            return top["skin"], x, y
    return None, default_size[0], default_size[1]


def look_edit_panel(tops):
    """(top-level descriptor, control skins) of the look panel; `tops` are the top-level
    descriptors made so far (the part and non-client list panels among them)."""
    C = _entry_child
    sk = LOOK_SKIN
    W = 640
    part_skin, part_w, part_h = _embedded(tops, "Framework.PartPanel", (608, 200))
    list_skin, list_w, list_h = _embedded(tops, "Framework.NonClientListPanel", (608, 200))
    missing = []
    if part_skin is None:
        part_skin = sk + ".Part"
        missing.append({"class": "Framework.PartPanel", "skin": part_skin,
                        "lookList": [pname("Window")], "subControls": []})
    if list_skin is None:
        list_skin = sk + ".NonClientList"
        missing.append({"class": "Framework.NonClientListPanel", "skin": list_skin,
                        "lookList": [pname("Window")], "subControls": []})

    def holder(cls_, skin, children, look_="Transparent"):
        return {"class": cls_, "skin": skin, "lookList": [pname(look_)], "subControls": children}

    def toggle(name, x, w, order, label):
        obj = C(name, BUTTON, x, 0, w, 22, order, order, ES + ".Radio", LABEL=label)
        obj["createParams"] = TOGGLE
        return obj

    def title(name, text_):
        return C(name, LABEL, 0, 0, 200, 22, 0, LABEL=text_)

    def collapsible(obj, key):
        """A section the panel shuts and opens on an axis ("xPlacement" or "yPlacement"): its
        size is also its largest, which the opening animation grows back to."""
        placement = obj["layout"][key]
        placement["maxSize"]["absOffset"] = placement["size"]["absOffset"]
        return obj

    def number(name, x, y, order, label):
        return [C("label" + name, LABEL, x, y, 56, 22, 2 * order, LABEL=label),
                C(name, "Framework.NumericUpDown", x + 60, y, 86, 22, 2 * order + 1, order, ES)]

    # Client area (left column): header, offsets, part. The non-client list beside it.
    CW = part_w
    client_header = [title("labelClientAreaDefinition", "Client Area"),
                     collapsible(toggle("buttonOverrideClientAreaDefinition", CW - 100, 100, 1,
                                        "Override"), "xPlacement")]
    offsets = []
    for i, (name, label) in enumerate((("Left", "Left"), ("Top", "Top"), ("Right", "Right"),
                                       ("Bottom", "Bottom"))):
        offsets += number("numericUpDownClientOffset" + name, (i % 2) * 160, (i // 2) * 28, i,
                          label)
    part_y = 84
    client_h = part_y + part_h
    client = [
        C("panelHeader", LOOK_PANEL + ".ClientAreaDefinitionPanel.HeaderPanel", 0, 0, CW, 22, 0,
          -1, sk + ".ClientHeader"),
        collapsible(C("panelClientPosition", LOOK_PANEL + ".ClientPositionPanel", 0, 28, CW, 50,
                      1, -1, sk + ".ClientPosition"), "yPlacement"),
        C("panelPart", "Framework.PartPanel", 0, part_y, part_w, part_h, 2, -1, part_skin),
    ]
    client_position = [C("panelEditPosition", "Framework.Panel", 0, 0, CW, 50, 0, -1,
                         sk + ".EditPosition")]

    # Text: header, then the settings.
    text_header = [
        title("labelTextDescriptor", "Text"),
        # A command, not a switch: it does not stay down.
        C("buttonCopyToAllOtherLooks", BUTTON, W - 352, 0, 140, 22, 1, 1,
          LABEL="Copy To All Looks"),
        toggle("buttonIsEnabled", W - 206, 100, 2, "Has Text"),
        collapsible(toggle("buttonOverrideTextDescriptor", W - 100, 100, 3, "Override"),
                    "xPlacement"),
    ]
    text_edit = []
    for i, (name, label) in enumerate((("Left", "Left"), ("Top", "Top"), ("Right", "Right"),
                                       ("Bottom", "Bottom"))):
        x, y = (i % 2) * 310, (i // 2) * 28
        text_edit.append(C("labelText" + name, LABEL, x, y, 56, 22, 2 * i, LABEL=label))
        text_edit.append(C("relativeAbsolutePanelText" + name,
                           "Framework.ControlEditorDialog.RelativeAbsolutePanel", x + 60, y,
                           216, 22, 2 * i + 1, -1, CS + ".RelativeAbsolute"))
    text_edit += number("numericUpDownHAlignment", 0, 56, 4, "H align")
    text_edit += number("numericUpDownVAlignment", 310, 56, 5, "V align")
    text_edit += [
        C("labelColour", LABEL, 0, 84, 56, 22, 12, LABEL="Colour"),
        C("colorSelectorPanelFontPartColorizor", COLOUR_SELECTOR, 60, 84, 316, 78, 13, -1,
          COLOUR_SKIN),
        C("font", FONT_PANEL, 0, 168, 608, 84, 14, -1, FONT_SKIN),
    ]
    text_h = 28 + 252
    list_x = CW + 8
    text_y = max(client_h, list_h) + 12
    H = text_y + text_h
    text_ = [
        C("panelHeader", "Framework.TextDescriptorPanel.HeaderPanel", 0, 0, W, 22, 0, -1,
          sk + ".TextHeader"),
        collapsible(C("panelEditTextDescriptor", "Framework.Panel", 0, 28, W, 252, 1, -1,
                      sk + ".TextEdit"), "yPlacement"),
    ]
    children = [
        C("panelClientAreaDefinition", LOOK_PANEL + ".ClientAreaDefinitionPanel", 0, 0, CW,
          client_h, 0, -1, sk + ".ClientArea"),
        C("panelNonClientList", "Framework.NonClientListPanel", list_x, 0, list_w, list_h, 1, -1,
          list_skin),
        C("panelTextDescriptor", LOOK_PANEL + ".TextDescriptorPanel", 0, text_y, W, text_h, 2,
          -1, sk + ".Text"),
        # Shown only where the panel is shorter than its sections (the control editor's look
        # pages).
        _sub("vBar", "Framework.ScrollBar", ES,
             _rule(_edge(1.0, 1.0, ref="client"), _extent("self", 0, 10), _edge(ref="client"),
                   _extent("client", 1.0, 0), order=3, docked=True)),
    ]
    skins = [
        holder(LOOK_PANEL, sk, children, "Window"),
        holder(LOOK_PANEL + ".ClientAreaDefinitionPanel", sk + ".ClientArea", client),
        holder(LOOK_PANEL + ".ClientAreaDefinitionPanel.HeaderPanel", sk + ".ClientHeader",
               client_header),
        holder(LOOK_PANEL + ".ClientPositionPanel", sk + ".ClientPosition", client_position),
        holder("Framework.Panel", sk + ".EditPosition", offsets),
        holder(LOOK_PANEL + ".TextDescriptorPanel", sk + ".Text", text_),
        holder("Framework.TextDescriptorPanel.HeaderPanel", sk + ".TextHeader", text_header),
        holder("Framework.Panel", sk + ".TextEdit", text_edit),
    ] + missing
    top = {"name": "panelLookEditor", "class": LOOK_PANEL, "skin": sk,
           "layout": layout(0, 0, W, H, tab=0, fixed=True)}
    return top, skins


def client_area_label(controls):
    """The part panels' title label gets the text the look panel shows in its place."""
    for skin in controls:
        if skin.get("class") != "Framework.PartPanel.HeaderPanel":
            continue
        for child in skin.get("subControls", []):
            if child["name"] == "labelPart":
                child.setdefault("stringTable", [])
                child["stringTable"] += strings(LABEL_CLIENT_AREA_DEFINITION="Client Area Part")


# ---- The part panel ("panelPart") -----------------------------------------------------------
# One visual part: its name (the box carries the rename menu), and below the expand button the
# image section (file, offset), the size, the resize type, the mask section and the colorizer.
# Control skin "Skinning.Part"; the non-client list and look panels name it for their parts.
PART_PANEL = "Framework.PartPanel"
PART_SKIN = CS + ".Part"
PART_HEIGHT = 538
PE = "Framework.ControlEditorDialog.LookEditorPanel.PartEditorPanel"
NE = "Framework.ControlEditorDialog.LookEditorPanel.NonClientListEditorPanel"


def part_panel():
    """(top-level descriptor, control skins) of the part panel."""
    C = _entry_child
    cls, sk = PART_PANEL, PART_SKIN

    def holder(cls_, skin, children):
        return {"class": cls_, "skin": skin, "lookList": [pname("Transparent")],
                "subControls": children}

    def toggle(name, x, y, w, order, label):
        obj = C(name, BUTTON, x, y, w, 22, order, order, ES + ".Radio", LABEL=label)
        obj["createParams"] = TOGGLE
        return obj
    xy_cls = "Framework.ControlEditorDialog.ColorizorEditorPanel.XYValuesPanel"
    editor = [
        C("paneImageSettingsHeader", PE + ".ImageSettingsEditPanel.HeaderPanel", 0, 0, 316, 22,
          0, -1,
          sk + ".ImageHeader"),
        C("panelImageSettingsEditor", PE + ".ImageSettingsEditPanel.SettingsPanel", 0, 26, 316,
          50, 1, -1,
          sk + ".ImageEditor"),
        C("panelPartSize", PE + ".SizePanelEdit", 0, 80, 316, 22, 2, -1, sk + ".Size"),
        C("panelResizeType", PE + ".ResizeTypePanel", 0, 106, 316, 22, 3, -1, sk + ".Resize"),
        C("panelAlphaMaskSettingsHeader", PE + ".AlphaMaskHeaderPanel", 0, 132, 316, 22, 4, -1,
          sk + ".MaskHeader"),
        C("panelAlphaMaskSetingsEditor", PANEL, 0, 158, 316, 22, 5, -1,
          sk + ".MaskEditor"),
        C("colorizorPanel", "Framework.ColorizorPanel", 0, 184, 316, 302, 6, -1,
          CS + ".Colorizer"),
    ]
    children = [
        C("panelHeader", cls + ".HeaderPanel", 0, 0, 316, 22, 0, -1, sk + ".Header"),
        C("panelNameCollapseButton", cls + ".NameAndCollapseButtonPanel", 0, 26, 316, 22, 1, -1,
          sk + ".Name"),
        C("panelPartEditor", PE, 0, 52, 316, 486, 2, -1, sk + ".Editor"),
    ]
    editor = [slides(c) for c in editor]
    children[:2] = [slides(c) for c in children[:2]]
    skins = [
        {"class": cls, "skin": sk, "lookList": [pname("Window")], "subControls": children},
        holder(cls + ".HeaderPanel", sk + ".Header",
               [C("labelPart", LABEL, 0, 0, 316, 22, 0, LABEL="Visual part")]),
        holder(cls + ".NameAndCollapseButtonPanel", sk + ".Name", [
            C("comboTextBoxPartName", "Framework.ComboTextBox", 0, 0, 284, 22, 0, 0, ES),
            toggle("buttonExpandCollapse", 290, 0, 26, 1, "\u25be")]),
        holder(PE, sk + ".Editor", editor),
        holder(PE + ".ImageSettingsEditPanel.HeaderPanel", sk + ".ImageHeader",
               [toggle("buttonUsesImageFile", 0, 0, 120, 0, "Image file")]),
        holder(PE + ".ImageSettingsEditPanel.SettingsPanel", sk + ".ImageEditor", [
            C("comboBoxImageFile", "Framework.ComboBox", 0, 0, 316, 22, 0, 0, ES),
            C("labelOffset", LABEL, 0, 28, 50, 22, 1, LABEL="Offset"),
            C("xyValuesPanelOffset", xy_cls, 56, 28, 250, 22, 2, -1, CS + ".Colorizer.XY")]),
        holder(PE + ".SizePanelEdit", sk + ".Size", [
            C("labelWidth", LABEL, 0, 0, 50, 22, 0, LABEL="Width"),
            C("numericUpDownWidth", "Framework.NumericUpDown", 56, 0, 90, 22, 1, 0, ES),
            C("labelHeight", LABEL, 160, 0, 50, 22, 2, LABEL="Height"),
            C("numericUpDownHeight", "Framework.NumericUpDown", 214, 0, 90, 22, 3, 1, ES)]),
        holder(PE + ".ResizeTypePanel", sk + ".Resize", [
            C("labelResizeType", LABEL, 0, 0, 50, 22, 0, LABEL="Resize"),
            C("comboBoxResizeType", "Framework.ComboBox", 56, 0, 160, 22, 1, 0, ES,
              **{"ITEM.0": "Stretch", "ITEM.1": "Tile", "ITEM.2": "Center"})]),
        holder(PE + ".AlphaMaskHeaderPanel", sk + ".MaskHeader",
               [toggle("buttonUsesAlphaMask", 0, 0, 120, 0, "Alpha mask")]),
        holder(PANEL, sk + ".MaskEditor",
               [C("labelNoMask", LABEL, 0, 0, 316, 22, 0, -1, ES + ".Hint",
                  LABEL="Parts made here carry no mask")]),
    ]
    top = {"name": "panelPart", "class": cls, "skin": sk,
           "layout": layout(0, 0, 316, PART_HEIGHT, tab=0, fixed=True)}
    return top, skins


# ---- The non-client list panel ("panelNonClientList") ---------------------------------------
# A look's non-client list: the override switch (override context only), the list's name (the
# box carries the rename menu), the docked parts (choice, count, add, remove), the docking
# values of the chosen one and its part (a part panel). Control skin "Skinning.NonClientList".
NONCLIENT_PANEL = "Framework.NonClientListPanel"
NONCLIENT_SKIN = CS + ".NonClientList"


def nonclient_list_panel():
    """(top-level descriptor, control skins) of the non-client list panel."""
    C = _entry_child
    cls, sk = NONCLIENT_PANEL, NONCLIENT_SKIN

    def holder(cls_, skin, children):
        return {"class": cls_, "skin": skin, "lookList": [pname("Transparent")],
                "subControls": children}

    def toggle(name, x, y, w, order, label):
        obj = C(name, BUTTON, x, y, w, 22, order, order, ES + ".Radio", LABEL=label)
        obj["createParams"] = TOGGLE
        return obj
    docking = []
    for row, pair in enumerate((("Left", "Top"), ("Right", "Bottom"))):
        for col, edge in enumerate(pair):
            x, y, order = col * 162, row * 28, len(docking)
            docking += [toggle("buttonEnabled" + edge, x, y, 60, order, edge),
                        C("label" + edge + "Offset", LABEL, x + 64, y, 24, 22, order + 1,
                          LABEL="by"),
                        C("numericUpDownDocking" + edge, "Framework.NumericUpDown", x + 90, y,
                          64, 22, order + 2, order + 2, ES)]
    for col, measure in enumerate(("Width", "Height")):
        x, order = col * 162, len(docking)
        docking += [toggle("buttonEnabled" + measure, x, 56, 60, order, measure),
                    C("numericUpDownDocking" + measure, "Framework.NumericUpDown", x + 90, 56,
                      64, 22, order + 1, order + 1, ES)]
    children = [
        C("panelHeader", cls + ".HeaderPanel", 0, 0, 316, 22, 0, -1, sk + ".Header"),
        C("panelNameCollapseButton", cls + ".NameAndCollapseButtonPanel", 0, 26, 316, 22, 1, -1,
          sk + ".Name"),
        C("panelDockedPartSelection", cls + ".DockedPartSelectionPanel", 0, 52, 316, 22, 2, -1,
          sk + ".DockedParts"),
        C("panelEditNonClientList", NE, 0, 78, 316, 84 + PART_HEIGHT, 3, -1,
          sk + ".Editor"),
    ]
    children[:3] = [slides(c) for c in children[:3]]
    skins = [
        {"class": cls, "skin": sk, "lookList": [pname("Window")], "subControls": children},
        holder(cls + ".HeaderPanel", sk + ".Header", [
            C("labelNonClientList", LABEL, 0, 0, 190, 22, 0, LABEL="Non-client list"),
            slides(toggle("buttonOverrideNonClientList", 196, 0, 120, 1, "Override"), "x")]),
        holder(cls + ".NameAndCollapseButtonPanel", sk + ".Name", [
            C("comboTextBoxName", "Framework.ComboTextBox", 0, 0, 284, 22, 0, 0, ES),
            toggle("buttonExpandCollapse", 290, 0, 26, 1, "\u25be")]),
        holder(cls + ".DockedPartSelectionPanel", sk + ".DockedParts", [
            C("comboBoxShowDockedPart", "Framework.ComboBox", 0, 0, 136, 22, 0, 0, ES),
            C("labelNumberDockedParts", LABEL, 142, 0, 38, 22, 1, LABEL="of %d"),
            C("buttonAddDockedPart", BUTTON, 184, 0, 56, 22, 2, 1, LABEL="Add"),
            C("buttonRemoveDockedPart", BUTTON, 244, 0, 72, 22, 3, 2, LABEL="Remove")]),
        holder(NE, sk + ".Editor", [
            slides(C("panelDocking", NE + ".DockingPanel", 0, 0, 316, 78, 0, -1,
                     sk + ".Docking")),
            C("panelPart", PART_PANEL, 0, 84, 316, PART_HEIGHT, 1, -1, PART_SKIN)]),
        holder(NE + ".DockingPanel", sk + ".Docking", docking),
    ]
    top = {"name": "panelNonClientList", "class": cls, "skin": sk,
           "layout": layout(0, 0, 316, 78 + 84 + PART_HEIGHT, tab=0, fixed=True)}
    return top, skins


def make_descriptor():
    colorizers, parts, nonclient, looks = components()
    controls = control_skins()
    tops = []
    for name, cls, title, w, h, children in DIALOGS:
        top, skin = dialog(name, cls, title, w, h, children)
        tops.append(top)
        controls.append(skin)
    top, skins = control_editor()
    tops.append(top)
    controls += skins
    entry_nonclient, entry_looks = entry_dialog_components()
    nonclient += entry_nonclient
    looks += entry_looks
    controls += entry_dialog_control_skins()
    for top, skin in entry_dialogs():
        tops.append(top)
        controls.append(skin)
    rename_dialog_choices(controls)
    for top, skins in ([colour_selector_panel(), font_selection_panel()]
                        + size_or_position_panels() + [create_params_panel(), colorizer_panel(),
                           part_panel(), nonclient_list_panel()]
                        + string_and_child_panels()):
        tops.append(top)
        controls += skins
    top, skins = look_edit_panel(tops)
    tops.append(top)
    controls += skins
    client_area_label(controls)
    return {"name": SKIN, "locales": [9], "colorizers": colorizers, "parts": parts,
            "nonClientLists": nonclient, "looks": looks, "controls": controls,
            "skins": [{"name": SKIN, "font": {"family": "DejaVu Sans", "size": 9.0, "style": 0},
                       "stringTable": strings(TITLE="Skin Editor"), "subControls": tops}]}


# ---- The application editor: its main dialog and the add/edit skin dialog ------------------
APP_EDITOR = "Framework.Skinning.DialogAppSkinEditor"
ADD_EDIT_SKIN = "Framework.Skinning.DialogAddEditSkin"


def add_application_editor(descriptor):
    """The application editor's classes and children: the main dialog gets its class and the
    application name box ("textBox" in the holder "panelAppName"); "dialogAddEditSkin" is
    added."""
    skin = descriptor["skins"][0]
    for top in skin["subControls"]:
        if top["name"] == "dialogAppSkinEditor":
            top["class"] = APP_EDITOR
    for c in descriptor["controls"]:
        if c["skin"] == CS + ".dialogAppSkinEditor":
            c["class"] = APP_EDITOR
            holder = control("panelAppName", "Framework.Panel", 12, 40, 456, 24, len(c["subControls"]))
            holder["skin"] = CS + ".panelAppName"
            c["subControls"].append(holder)
    descriptor["controls"].append(
        {"class": "Framework.Panel", "skin": CS + ".panelAppName",
         "lookList": [pname("Transparent")],
         "subControls": [control("labelAppName", LABEL, 0, 0, 120, 22, 0, "Application name"),
                         control("textBox", TEXTBOX, 128, 0, 328, 22, 1, tab=0)]})
    add_skins_panel(descriptor)
    add_child_control_dialog(descriptor)
    add_children_panel(descriptor)
    top, own = dialog("dialogAddEditSkin", ADD_EDIT_SKIN, "Add Skin", 360, 130, [
        ("labelSkinName", LABEL, 12, 12, 120, 22, "Skin name"),
        ("textBoxSkinName", TEXTBOX, 140, 12, 208, 22, None, 0),
        ("labelSkinSuffixes", LABEL, 12, 42, 120, 22, "Suffixes (a.b)"),
        ("textBoxSkinSuffixes", TEXTBOX, 140, 42, 208, 22, None, 1),
        ("buttonOK", BUTTON, 180, 96, 80, 24, "OK", 2),
        ("buttonCancel", BUTTON, 268, 96, 80, 24, "Cancel", 3),
    ])
    top["stringTable"] += strings(LABEL_EDIT_SKIN_DIALOG="Edit Skin")
    skin["subControls"].append(top)
    descriptor["controls"].append(own)
    return descriptor


SKINS_PANEL = "Framework.DiaplogAppSkinEditor.SkinsPanel"  # the registered name, spelt so
TABLE, COLUMN, ROW_ITEM = "Framework.listbox2ColumnSortable", "Framework.listboxNoScroll", "Framework.ListBoxItem"


def ruled(name, cls, skin, x, y, order=0):
    """A child placed by rules: x and y are (reference, relative, absolute) pairs of a
    position and a size."""
    def ax(pos, size):
        none = {"reference": "self", "relOffset": 0.0, "absOffset": 0}
        return {"position": {"anchor": 0.0, "docked": False, "reference": pos[0],
                             "relOffset": pos[1], "absOffset": pos[2]},
                "size": {"reference": size[0], "relOffset": size[1], "absOffset": size[2]},
                "minSize": none, "maxSize": none}
    return {"name": name, "class": cls, "skin": skin,
            "layout": {"clip": True, "zOrder": 0, "tabStop": -1, "visible": True, "lOrder": order,
                       "xPlacement": ax(*x), "yPlacement": ax(*y)}}


def add_skins_panel(descriptor):
    """The skins panel ("panelSkins" in the holder "panelSkinAndFont"): a two-column list of the
    skins and its four buttons."""
    for c in descriptor["controls"]:
        if c["skin"] == CS + ".dialogAppSkinEditor":
            holder = control("panelSkinAndFont", "Framework.Panel", 12, 72, 456, 200,
                             len(c["subControls"]))
            holder["skin"] = CS + ".panelSkinAndFont"
            c["subControls"].append(holder)
    panel = control("panelSkins", SKINS_PANEL, 0, 0, 456, 200, 0)
    panel["skin"] = CS + ".panelSkins"
    table = control("multiColumnListBox", TABLE, 0, 0, 340, 200, 0)
    table["skin"] = CS + ".SkinsTable"
    buttons = [control(n, BUTTON, 348, 30 * i, 108, 24, 1 + i, label)
               for i, (n, label) in enumerate([("buttonAddSkin", "Add..."),
                                               ("buttonEditSkin", "Edit..."),
                                               ("buttonRemoveSkin", "Remove"),
                                               ("buttonLoadSelectedSkin", "Show")])]
    header = 20
    columns = []
    for i in (1, 2):
        x = (("parent", 0.0, 170 * (i - 1)), ("self", 0.0, 170))
        columns.append(ruled(f"buttonColumnHeader{i}", BUTTON, CS, x,
                             (("parent", 0.0, 0), ("self", 0.0, header)), i))
        columns.append(ruled(f"listboxNoScroll{i}", COLUMN, CS + ".Column", x,
                             (("parent", 0.0, header), ("parent", 1.0, -header)), 2 + i))
    # Rows are painted (a transparent row lets clicks through to the table below it).
    row_looks = [pname(n) for n in ("Row", "Row", "Selection", "Selection", "Row", "Row",
                                    "Row", "Selection", "Selection", "Row", "Selection",
                                    "Selection", "Row", "Selection")]
    descriptor["controls"] += [
        {"class": "Framework.Panel", "skin": CS + ".panelSkinAndFont",
         "lookList": [pname("Transparent")], "subControls": [panel]},
        {"class": SKINS_PANEL, "skin": CS + ".panelSkins", "lookList": [pname("Transparent")],
         "subControls": [table] + buttons},
        {"class": TABLE, "skin": CS + ".SkinsTable", "lookList": [pname("Field")],
         "subControls": columns},
        {"class": COLUMN, "skin": CS + ".Column", "lookList": [pname("Transparent")],
         "subControls": [ruled("templateItem", ROW_ITEM, CS, (("parent", 0.0, 0), ("client", 1.0, 0)),
                               (("parent", 0.0, 0), ("self", 0.0, 20)), 1)]},
        {"class": ROW_ITEM, "skin": CS, "lookList": row_looks},
    ]


ADD_EDIT_CHILD = "Framework.Skinning.DialogAddEditChildControl"


def add_child_control_dialog(descriptor):
    """"dialogAddEditChildControl": the class (an editable combo box), the name, the skins of
    the class (a list)."""
    combo = control("comboTextBoxControlClassName", "Framework.ComboTextBox", 140, 12, 248, 22, 1,
                    tab=0)
    combo["skin"] = CS + ".Combo"
    skins = control("listBoxSkinName", "Framework.ListBox", 140, 72, 248, 100, 5, tab=2)
    skins["skin"] = CS + ".List"
    top, own = dialog("dialogAddEditChildControl", ADD_EDIT_CHILD, "Add Child Control", 400, 220, [
        ("labelControlClassName", LABEL, 12, 12, 120, 22, "Class"),
        ("labelControlName", LABEL, 12, 42, 120, 22, "Name"),
        ("textBoxControlName", TEXTBOX, 140, 42, 248, 22, None, 1),
        ("labelSkinName", LABEL, 12, 72, 120, 22, "Skin"),
        ("buttonOK", BUTTON, 220, 186, 80, 24, "OK", 3),
        ("buttonCancel", BUTTON, 308, 186, 80, 24, "Cancel", 4),
    ])
    own["subControls"] += [combo, skins]
    top["stringTable"] += strings(LABEL_EDIT_CHILD_DIALOG="Edit Child Control")
    descriptor["skins"][0]["subControls"].append(top)
    row = ruled("templateItem", ROW_ITEM, CS, (("parent", 0.0, 0), ("client", 1.0, 0)),
                (("parent", 0.0, 0), ("self", 0.0, 20)), 1)
    drop = ruled("listBox", "Framework.ListBox", CS + ".List",
                 (("parent", 0.0, 0), ("parent", 1.0, 0)), (("parent", 1.0, 0), ("self", 0.0, 120)))
    drop["layout"]["visible"] = False
    drop["layout"]["clip"] = False
    text_box = ruled("textBox", TEXTBOX, CS, (("parent", 0.0, 0), ("parent", 1.0, 0)),
                     (("parent", 0.0, 0), ("parent", 1.0, 0)), 1)
    descriptor["controls"] += [
        own,
        {"class": "Framework.ListBox", "skin": CS + ".List", "lookList": [pname("Field")],
         "subControls": [row]},
        {"class": "Framework.ComboTextBox", "skin": CS + ".Combo",
         "lookList": [pname("Field")] * 7, "subControls": [drop, text_box]},
    ]


CHILDREN_PANEL = "Framework.AppChildrenPanel"


def add_children_panel(descriptor):
    """The children panel ("panelAppChildren") below the skins, the editor made taller for it."""
    height = 520
    for top in descriptor["skins"][0]["subControls"]:
        if top["name"] == "dialogAppSkinEditor":
            top["layout"] = layout(0, 0, 480, height, fixed=True)
    for c in descriptor["controls"]:
        if c["skin"] == CS + ".dialogAppSkinEditor":
            for sub in c["subControls"]:
                if sub["name"] == "buttonClose":
                    sub["layout"] = layout(388, height - 36, 80, 24, sub["layout"]["lOrder"], 0)
            panel = control("panelAppChildren", CHILDREN_PANEL, 12, 280, 456, 190,
                            len(c["subControls"]))
            panel["skin"] = CS + ".panelAppChildren"
            c["subControls"].append(panel)
    table = control("multiColumnListBox", TABLE, 0, 0, 340, 190, 0)
    table["skin"] = CS + ".SkinsTable"
    buttons = [control(n, BUTTON, 348, 30 * i, 108, 24, 1 + i, label)
               for i, (n, label) in enumerate([("buttonAddChild", "Add..."),
                                               ("buttonEditChild", "Edit..."),
                                               ("buttonRemoveChild", "Remove")])]
    descriptor["controls"].append(
        {"class": CHILDREN_PANEL, "skin": CS + ".panelAppChildren",
         "lookList": [pname("Transparent")], "subControls": [table] + buttons})


# ---- Menus: the context-menu popup and the menu bars ---------------------------------------
# "contextMenu" is the popup every control of the editor's windows shows its context menu in
# (the framework looks it up in the skin the window was made from). Rows are MENU_ROW high: a
# check mark at the left, the label, the key text at the right; items with a sub-menu carry a
# mark at the right, separators a line. A menu bar ("mainMenu") is a row of combo menus made
# from its template child "templateMenu" and its string table (MENU_LABEL.n and CONTEXT_MENUn
# entries), each dropping down a popup of the same skin. Everything that takes clicks is
# painted: a transparent fill lets them through.
POPUP, MENU_ITEM = "Framework.PopupMenu", "Framework.MenuItem"
COMBO_MENU, MAIN_MENU = "Framework.ComboMenu", "Framework.MainMenu"
MS = CS + ".Menu"
MENU_ROW, MENU_BAR, MENU_TITLE = 20, 22, 72


def menu_components():
    line = [{"name": pname("InkFaint"), "offsetLeft": 6, "offsetTop": MENU_ROW // 2,
             "offsetRight": -6, "height": 1}]
    # Right and bottom offsets count outwards from the edge: inside the row is negative.
    arrow = [{"name": pname("Ink"), "offsetRight": -8, "offsetTop": MENU_ROW // 2 - 2,
              "width": 4, "height": 4}]
    border = [
        {"name": pname("InkFaint"), "offsetLeft": 0, "offsetTop": 0, "offsetRight": 0, "height": 1},
        {"name": pname("InkFaint"), "offsetLeft": 0, "offsetBottom": 0, "offsetRight": 0,
         "height": 1},
        {"name": pname("InkFaint"), "offsetLeft": 0, "offsetTop": 0, "offsetBottom": 0, "width": 1},
        {"name": pname("InkFaint"), "offsetRight": 0, "offsetTop": 0, "offsetBottom": 0,
         "width": 1}]
    nonclient = [{"name": pname("Menu.SeparatorLine"), "parts": line},
                 {"name": pname("Menu.SubMenuMark"), "parts": arrow},
                 {"name": pname("Menu.Border"), "parts": border}]
    label = text("Ink", inset=22)
    looks = [
        # The rows fill the client part: inset by the border's width, so the border shows.
        look("Menu.Popup", "Field", nonclient="Menu.Border", frame=1),
        look("Menu.Row", "Field", label),
        look("Menu.RowSub", "Field", label, nonclient="Menu.SubMenuMark"),
        look("Menu.RowDisabled", "Field", text("InkFaint", inset=22)),
        look("Menu.RowCurrent", "Accent", label),
        look("Menu.RowSubCurrent", "Accent", label, nonclient="Menu.SubMenuMark"),
        look("Menu.Separator", "Field", nonclient="Menu.SeparatorLine"),
        look("Menu.Key", "Clear", text("InkFaint", 1.0, inset=0)),
        look("Menu.Check", "Ink"),
        look("Menu.Title", "Button", text("Ink", 0.5)),
        look("Menu.TitleHot", "ButtonHot", text("Ink", 0.5)),
        look("Menu.TitleOpen", "Accent", text("Ink", 0.5)),
        look("Menu.TitleDisabled", "Button", text("InkFaint", 0.5)),
    ]
    return nonclient, looks


def menu_popup(name, order=0):
    """A popup menu child (or top-level descriptor) named `name`, hidden until shown."""
    popup = control(name, POPUP, 0, 0, 200, MENU_ROW * 4, order)
    popup["skin"] = MS
    popup["layout"]["visible"] = False
    popup["layout"]["clip"] = False
    return popup


def menu_control_skins():
    rows = (["Menu.Row"] * 3 + ["Menu.RowSub"] * 3 + ["Menu.RowDisabled"] + ["Menu.RowCurrent"] * 3
            + ["Menu.RowSubCurrent"] * 3 + ["Menu.Separator"])
    row = ruled("templateItem", MENU_ITEM, MS, (("parent", 0.0, 0), ("client", 1.0, 0)),
                (("parent", 0.0, 0), ("self", 0.0, MENU_ROW)), 0)
    check = control("checkBox", BUTTON, 8, MENU_ROW // 2 - 3, 6, 6, 0)
    check["skin"] = MS + ".Check"
    keys = ruled("hotKeyLabel", LABEL, MS, (("parent", 1.0, -68), ("self", 0.0, 60)),
                 (("parent", 0.0, 0), ("self", 0.0, MENU_ROW)), 1)
    title = ruled("templateMenu", COMBO_MENU, MS, (("parent", 0.0, 0), ("self", 0.0, MENU_TITLE)),
                  (("parent", 0.0, 0), ("parent", 1.0, 0)), 0)
    popup = menu_popup("popupMenu")
    popup["layout"]["yPlacement"]["position"]["relOffset"] = 1.0  # below the title
    return [
        {"class": POPUP, "skin": MS, "lookList": [pname("Menu.Popup")], "subControls": [row]},
        {"class": MENU_ITEM, "skin": MS, "lookList": [pname(n) for n in rows],
         "subControls": [check, keys]},
        {"class": BUTTON, "skin": MS + ".Check",
         "lookList": [pname("Transparent")] * 7 + [pname("Menu.Check")] * 7},
        {"class": LABEL, "skin": MS, "lookList": [pname("Menu.Key")]},
        {"class": COMBO_MENU, "skin": MS,
         "lookList": [pname(n) for n in ("Menu.Title", "Menu.TitleHot", "Menu.TitleOpen",
                                         "Menu.TitleDisabled")],
         "subControls": [popup]},
        {"class": MAIN_MENU, "skin": MS, "lookList": [pname("Button")], "subControls": [title]},
    ]


def menu_bar(width, menus, order=0):
    """The menu bar "mainMenu" across the top of a window: `menus` is a list of (label, items),
    an item (command, text), ("-", None) for a separator."""
    bar = control("mainMenu", MAIN_MENU, 0, 0, width, MENU_BAR, order)
    bar["skin"] = MS
    texts = {}
    for n, (label, items) in enumerate(menus):
        texts["MENU_LABEL.%d" % n] = label
        for i, (command, item_text) in enumerate(items):
            texts["CONTEXT_MENU%d.%d.%s" % (n + 1, i, command)] = item_text or command
    bar["stringTable"] = [{"id": k, "strings": [{"lcid": 9, "text": v}]} for k, v in texts.items()]
    return bar


def with_menu_bar(descriptor, name, menus):
    """Puts a menu bar across the top of the top-level window `name`: its children move down
    and the window grows by the bar's height."""
    for top in descriptor["skins"][0]["subControls"]:
        if top["name"] == name:
            y = top["layout"]["yPlacement"]
            for rule in ("size", "minSize", "maxSize"):
                y[rule]["absOffset"] += MENU_BAR
            width = top["layout"]["xPlacement"]["size"]["absOffset"]
            skin = top["skin"]
    for c in descriptor["controls"]:
        if c["skin"] == skin and c["class"] != MAIN_MENU:
            for sub in c["subControls"]:
                sub["layout"]["yPlacement"]["position"]["absOffset"] += MENU_BAR
            c["subControls"].insert(0, menu_bar(width, menus, len(c["subControls"])))


# The application editor's menus: the second item of the second menu holds the go-to-child
# items of the selected skin's children (the editor fills it).
APP_EDITOR_MENUS = [
    ("File", [("NID_MENU_FILE_EXPORT", "Save Skin Files"), ("-", None),
              ("NID_MENU_GOTO_STRING_TABLE_EDITOR", "Export String Tables..."),
              ("NID_MENU_IMPORT_STRING_TABLES", "Import String Tables...")]),
    ("Go To", [("NID_MENU_GOTO_STRING_TABLE_EDITOR", "String Tables Sheet..."),
               ("NID_MENU_GOTO_CHILD", "Child")]),
]
# The control editor's: the second menu is the editor's go-to menu (parent, then the children,
# nested, which the editor fills).
CONTROL_EDITOR_MENUS = [
    ("File", [("NID_MENU_FILE_EXPORT", "Save Skin Files")]),
    ("Go To", [("NID_MENU_GOTO_PARENT", "Parent"), ("NID_MENU_GOTO_CHILD", "Child")]),
]
# The children panel's context menu.
CHILDREN_MENU = {"CONTEXT_MENU.0.NID_MENU_GOTO_CHILD": "Edit Child...",
                 "CONTEXT_MENU.1.NID_MENU_GOTO_CONTROL": "Show And Edit Child..."}


def add_menus(descriptor):
    """The popup's and the bars' components and control skins, "contextMenu", the editors'
    menu bars and the children panel's context menu."""
    nonclient, looks = menu_components()
    descriptor["nonClientLists"] += nonclient
    descriptor["looks"] += looks
    descriptor["controls"] += menu_control_skins()
    descriptor["skins"][0]["subControls"].append(menu_popup("contextMenu"))
    with_menu_bar(descriptor, "dialogAppSkinEditor", APP_EDITOR_MENUS)
    with_menu_bar(descriptor, "dialogControlEditor", CONTROL_EDITOR_MENUS)
    for c in descriptor["controls"]:
        for sub in c.get("subControls", []):
            if sub["name"] == "panelAppChildren":
                sub["stringTable"] = strings(**CHILDREN_MENU)
    return descriptor


def main():
    with open(os.path.join(HERE, "FrameworkSkinning.dsc"), "w", encoding="utf-8") as f:
        json.dump(add_menus(add_application_editor(make_descriptor())), f, indent=1, ensure_ascii=False)
        f.write("\n")


if __name__ == "__main__":
    main()
