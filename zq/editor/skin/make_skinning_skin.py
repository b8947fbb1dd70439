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


# ---- The control editor ("dialogControlEditor") ------------------------------------------------
# One window per edited control: an information label, a tab control with the class, layout and
# look-list pages, and on the look-list page a second tab control with the shared-look and
# override pages. The property panels (font, sizes and positions, strings, create parameters,
# children, looks) are plain panels here until their own classes exist; the editor finds them
# by name and leaves them alone while they are panels. The editor's menu bar is not in this
# skin yet (its go-to menus are the editor's own menu descriptors).
CONTROL_EDITOR = "Framework.Skinning.ControlEditorDialog"
PANEL, SCROLLVIEW, COMBO = "Framework.Panel", "Framework.ScrollView", "Framework.ComboBox"
EDITOR_TABS = "Framework.ControlEditorDialog.TabControl"
LOOK_TABS = "Framework.ControlEditorDialog.LookListEditorPanel.TabControl"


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
    return editor_control(name, COMBO, x, y, w, h, order, skin="Combo")


def editor_tabs(name, cls, skin, x, y, w, h, order, pages):
    """A tab control: the tab buttons (named after their pages) and the pages."""
    buttons = [editor_control(p, BUTTON, 4 + i * 120, 0, 116, 22, i, label, i)
               for i, (p, label, _, _) in enumerate(pages)]
    holders = [editor_control(p, pcls, 0, 0, w, h - 26, i, skin=pskin)
               for i, (p, _, pcls, pskin) in enumerate(pages)]
    tab = editor_control(name, cls, x, y, w, h, order, skin=skin)
    skins = [editor_holder(cls, skin, [
                 editor_control("buttonHolder", PANEL, 0, 0, w, 24, 0, skin=skin + ".Buttons"),
                 editor_control("pageHolder", PANEL, 0, 26, w, h - 26, 1, skin=skin + ".Pages")]),
             editor_holder(PANEL, skin + ".Buttons", buttons),
             editor_holder(PANEL, skin + ".Pages", holders)]
    return tab, skins


def control_editor():
    """The top-level "dialogControlEditor" and the control skins of its parts."""
    W, H = 640, 560
    skins = []
    class_page = [
        editor_control("labelClassName", LABEL, 8, 8, 100, 22, 0, "Class"),
        editor_control("textBoxClassName", TEXTBOX, 112, 8, 360, 22, 1, tab=0),
        editor_control("renameClassButton", BUTTON, 480, 8, 120, 22, 2, "Rename Class...", 1),
        editor_control("createParamsEditPanel", PANEL, 8, 40, 300, 200, 3),
        editor_control("strings", PANEL, 316, 40, 300, 200, 4),
        editor_control("panelViewChildren", PANEL, 8, 248, 608, 200, 5),
    ]
    appearance = [
        editor_control("buttonClipToParent", BUTTON, 0, 0, 140, 22, 0, "Clip To Parent", 0),
        editor_control("buttonIsVisible", BUTTON, 148, 0, 140, 22, 1, "Visible", 1),
        editor_control("buttonIsEnabled", BUTTON, 296, 0, 140, 22, 2, "Enabled", 2),
        editor_control("buttonIsScaled", BUTTON, 444, 0, 140, 22, 3, "Scaled", 3),
    ]
    size_to_controls = [
        editor_control("xSizeToControl", PANEL, 0, 0, 296, 60, 0),
        editor_control("ySizeToControl", PANEL, 304, 0, 296, 60, 1),
    ]
    layout_page = [
        editor_control("appearance", PANEL, 8, 8, 608, 24, 0, skin="Appearance"),
        editor_control("font", PANEL, 8, 40, 608, 60, 1),
        editor_control("xPosition", PANEL, 8, 108, 296, 60, 2),
        editor_control("yPosition", PANEL, 312, 108, 296, 60, 3),
        editor_control("sizeToControls", PANEL, 8, 176, 608, 60, 4, skin="SizeToControls"),
        editor_control("xMinSizeToControl", PANEL, 8, 244, 296, 60, 5),
        editor_control("yMinSizeToControl", PANEL, 312, 244, 296, 60, 6),
        editor_control("xMaxSizeToControl", PANEL, 8, 312, 296, 60, 7),
        editor_control("yMaxSizeToControl", PANEL, 312, 312, 296, 60, 8),
    ]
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
        "tabControl", LOOK_TABS, "LookTabs", 8, 128, 608, 320, 5,
        [("originalLook", "Shared Look", PANEL, None),
         ("overrideLook", "Overrides", PANEL, None)])
    looklist_page = [
        editor_combo("comboTextBoxSkin", 8, 8, 300, 22, 0),
        editor_control("buttonRenameSkin", BUTTON, 316, 8, 140, 22, 1, "Rename Skin...", 0),
        editor_control("buttonIsExternalFile", BUTTON, 464, 8, 140, 22, 2, "External File", 1),
        editor_combo("comboBoxShowActiveSuffixes", 8, 38, 300, 22, 3),
        editor_control("panelAddRemoveSelectLook", PANEL, 8, 68, 608, 52, 4, skin="SelectLook"),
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
        editor_holder(COMBO, "Combo", [
            editor_control("listBox", "Framework.ListBox", 0, 22, 200, 120, 0, skin="List")]),
        editor_holder("Framework.ListBox", "List", []),
        {"class": CONTROL_EDITOR, "skin": CS + ".dialogControlEditor",
         "lookList": [pname("Window")], "subControls": children},
    ]
    top = {"name": "dialogControlEditor", "class": CONTROL_EDITOR,
           "skin": CS + ".dialogControlEditor", "layout": layout(0, 0, W, H, fixed=True),
           "stringTable": strings(LABEL="Control Editor")}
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
    return {"name": SKIN, "locales": [9], "colorizers": colorizers, "parts": parts,
            "nonClientLists": nonclient, "looks": looks, "controls": controls,
            "skins": [{"name": SKIN, "font": {"family": "DejaVu Sans", "size": 9.0, "style": 0},
                       "stringTable": strings(TITLE="Skin Editor"), "subControls": tops}]}


def main():
    with open(os.path.join(HERE, "FrameworkSkinning.dsc"), "w", encoding="utf-8") as f:
        json.dump(make_descriptor(), f, indent=1, ensure_ascii=False)
        f.write("\n")


if __name__ == "__main__":
    main()
