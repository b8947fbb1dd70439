// ComboFixture.h: descriptors of the combo family in a 400 x 300 window. A combo box is a face
// of 120 x 20 with seven (or fourteen) solid looks whose colours tell the look apart, and a
// "listBox" child hanging below it (or standing above it), unclipped, with 14-pixel rows of
// the list fixture; the editable form adds a "textBox" over the face.
#pragma once

#include <string>
#include <vector>

#include "tests/zq/controls/ListBoxFixture.h"
#include "zq/controls/CheckedComboBox.h"
#include "zq/controls/ComboBox.h"
#include "zq/controls/TextBox.h"

namespace ZQ::test {

inline constexpr char16_t kComboClass[] = u"Framework.ComboBox";
inline constexpr char16_t kCheckedComboClass[] = u"Framework.CheckedComboBox";
inline constexpr char16_t kTextBoxClass[] = u"Framework.TextBox";

// A control of w x h at (x, y) in its parent's client area.
inline RCPtr<LControlDescriptor> ComboPart(const char16_t* className, const char16_t* name,
                                           double x, double y, double w, double h) {
  return SkinBuilder::Placed(className, name, x, y, w, h);
}

inline uint32_t ComboLookColour(uint32_t i) { return 0xFF204000u + i; }

struct ComboOptions {
  const char16_t* className = kComboClass;
  const char16_t* listClass = kListBoxClass;
  const char16_t* rowClass = kListItemClass;
  double x = 20, y = 20;
  double listHeight = 100;
  double rowHeight = 14;
  float anchor = 0.0f;  // 0 below, 1 above
  bool editable = false;
  int looks = 7;
  bool listTakesFocus = true;  // false: the list is no tab stop
};

// A drop-down child hanging below its owner (anchor 0) or standing above it (anchor 1).
inline void HangBelowOrAbove(LLayoutDescriptor& l, float anchor) {
  l.positionY = LLayoutDescriptor::PositionRule{anchor, 0, WideString(), 1.0f - anchor, 0.0};
  l.clipToParent = false;
}

inline RCPtr<LControlDescriptor> ComboDescriptor(const char16_t* name, const ComboOptions& o) {
  RCPtr<LControlDescriptor> combo = ComboPart(o.className, name, o.x, o.y, 120, 20);
  for (int i = 0; i < o.looks; ++i) SkinBuilder::AddLook(combo, FillLook(ComboLookColour(uint32_t(i))));
  RCPtr<LControlDescriptor> list = SkinBuilder::Control(o.listClass, u"listBox", [&](LLayoutDescriptor& l) {
    l.positionX = LLayoutDescriptor::PositionRule{0, 1, WideString(), 0, 0};
    HangBelowOrAbove(l, o.anchor);
    l.sizeX = LLayoutDescriptor::SizeRule{2, WideString(), 0, 120};
    l.sizeY = LLayoutDescriptor::SizeRule{2, WideString(), 0, o.listHeight};
    if (!o.listTakesFocus) l.tabStop = -1;
  });
  SkinBuilder::AddLook(list, FillLook(0xFFFFFFFF));
  SkinBuilder::AddChild(list, ViewBar(true));
  SkinBuilder::AddChild(list, RowTemplate(o.rowClass, o.rowHeight));
  SkinBuilder::AddChild(combo, list);
  if (o.editable) {
    RCPtr<LControlDescriptor> box = ComboPart(kTextBoxClass, u"textBox", 0, 0, 100, 20);
    SkinBuilder::AddLook(box, FillLook(0xFFF0F0F0));
    SkinBuilder::AddChild(combo, box);
  }
  return combo;
}

class ComboTest : public ButtonTest {
 protected:
  ComboTest() {
    RegisterListClasses(app.factory);
    app.factory.Register(WideString(kTextBoxClass), &CreateControlOf<LTextBox>);
    app.factory.Register(WideString(kComboClass), &CreateControlOf<LComboBox>);
    app.factory.Register(WideString(kCheckedComboClass), &CreateControlOf<LCheckedComboBox>);
  }

  // The window's root (400 x 300) with the given children and a button "other" at (300, 250).
  RCPtr<RecordingControl> MakeTree(std::initializer_list<RCPtr<LControlDescriptor>> children) {
    const RCPtr<LControlDescriptor> root = Box(u"root", 0, 0, 400, 300);
    for (const RCPtr<LControlDescriptor>& child : children) Add(root, child);
    Add(root, ButtonAt(u"other", 300, 250));
    made = Build(root);
    window->ProcessLayouts();
    return made;
  }
  template <class Combo = LComboBox>
  RCPtr<Combo> MakeCombo(const ComboOptions& o = {}, int rows = 5,
                         const std::function<void(const RCPtr<LControlDescriptor>&)>& edit = {}) {
    const RCPtr<LControlDescriptor> d = ComboDescriptor(u"combo", o);
    if (edit) edit(d);
    MakeTree({d});
    RCPtr<Combo> combo = Get<Combo>(made, u"combo");
    if (rows > 0) {
      std::vector<WideString> texts;
      for (int i = 0; i < rows; ++i) texts.push_back(WideString::Format(u"row %d", i));
      combo->SetItemStrings(texts);
    }
    events = RCPtr<ItemLog>(new ItemLog());
    events->Watch(ControlRCPtr(combo.Get()),
                  {NID_SELECTION_CHANGE, NID_DROPDOWN_OPENING, NID_TEXTBOX_VALIDATED,
                   NID_ITEM_CHECK_CHANGE, NID_VALUE_CHANGE});
    return combo;
  }
  // Window point of the middle of the face, and of row position r of an open list below it.
  static PointT<int32_t> FacePoint(const ControlRCPtr& combo) {
    const PointD at = combo->GetRootPosition();
    return {int32_t(at.x) + 60, int32_t(at.y) + 10};
  }
  static PointT<int32_t> ListRowPoint(const RCPtr<LComboBox>& combo, uint32_t r) {
    const RCPtr<LListBox> list = combo->GetListBox();
    const PointD at = list->GetRootPosition();
    return {int32_t(at.x) + 40, int32_t(at.y) + list->GetItemHeight() * int32_t(r) + 7};
  }
  void Key(uint8_t vk, bool down) {
    window->DispatchKey(RCPtr<LKeyParam>(new LKeyParam(KeyCode(vk, down, 0, 0), 1)));
  }
  void Press(PointT<int32_t> p) {
    window->Move(p.x, p.y);
    window->Press(1, p.x, p.y);
  }
  void ClickAt(PointT<int32_t> p) {
    Press(p);
    window->ReleaseButton(1, p.x, p.y);
    window->ProcessLayouts();
  }

  RCPtr<RecordingControl> made;
  RCPtr<ItemLog> events;
};

}  // namespace ZQ::test
