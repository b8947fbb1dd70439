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


def look(name, client, txt=None, nonclient=None):
    entry = {"name": pname(name),
             "clientPart": {"name": pname(client), "offsetLeft": 0, "offsetTop": 0,
                            "offsetRight": 0, "offsetBottom": 0}}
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
    top = {"name": name, "class": cls, "skin": CS + "." + name,
           "layout": layout(0, 0, w, h, fixed=True), "stringTable": strings(LABEL=title)}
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
    ("dialogRenameSkin", DIALOG, "Rename/Branch Skin", 360, 200, [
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


def make_descriptor():
    colorizers, parts, nonclient, looks = components()
    controls = control_skins()
    tops = []
    for name, cls, title, w, h, children in DIALOGS:
        top, skin = dialog(name, cls, title, w, h, children)
        tops.append(top)
        controls.append(skin)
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
TABLE, COLUMN, ROW = "Framework.listbox2ColumnSortable", "Framework.listboxNoScroll", "Framework.ListBoxItem"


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
    row_looks = [pname(n) for n in ("Text", "Text", "Selection", "Selection", "Text", "Text",
                                    "Text", "Selection", "Selection", "Text", "Selection",
                                    "Selection", "Text", "Selection")]
    descriptor["controls"] += [
        {"class": "Framework.Panel", "skin": CS + ".panelSkinAndFont",
         "lookList": [pname("Transparent")], "subControls": [panel]},
        {"class": SKINS_PANEL, "skin": CS + ".panelSkins", "lookList": [pname("Transparent")],
         "subControls": [table] + buttons},
        {"class": TABLE, "skin": CS + ".SkinsTable", "lookList": [pname("Field")],
         "subControls": columns},
        {"class": COLUMN, "skin": CS + ".Column", "lookList": [pname("Transparent")],
         "subControls": [ruled("templateItem", ROW, CS, (("parent", 0.0, 0), ("client", 1.0, 0)),
                               (("parent", 0.0, 0), ("self", 0.0, 20)), 1)]},
        {"class": ROW, "skin": CS, "lookList": row_looks},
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
    row = ruled("templateItem", ROW, CS, (("parent", 0.0, 0), ("client", 1.0, 0)),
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


def main():
    with open(os.path.join(HERE, "FrameworkSkinning.dsc"), "w", encoding="utf-8") as f:
        json.dump(add_application_editor(make_descriptor()), f, indent=1, ensure_ascii=False)
        f.write("\n")


if __name__ == "__main__":
    main()
