// ListBoxFixture.h: descriptors of a list box (a scroll view with a vertical bar) whose row
// template is 14 pixels high with fourteen solid looks (look i has colour 0xFF0000i0 + i, so
// a row's look can be read back), and a log of the list's item notifications.
#pragma once

#include <string>
#include <vector>

#include "tests/zq/controls/ButtonTestFixture.h"
#include "tests/zq/controls/ScrollViewFixture.h"
#include "zq/controls/CheckedListBox.h"
#include "zq/controls/ListBox.h"
#include "zq/controls/ListBoxItem.h"
#include "zq/controls/TreeView.h"

namespace ZQ::test {

inline constexpr char16_t kListBoxClass[] = u"Framework.ListBox";
inline constexpr char16_t kListItemClass[] = u"Framework.ListBoxItem";
inline constexpr char16_t kCheckedListClass[] = u"Framework.CheckedListBox";
inline constexpr char16_t kCheckedItemClass[] = u"Framework.CheckedListBoxItem";
inline constexpr char16_t kTreeClass[] = u"Framework.TreeView";
inline constexpr char16_t kTreeItemClass[] = u"Framework.TreeViewItem";

inline void RegisterListClasses(LControlFactory& factory) {
  RegisterScrollViewClasses(factory);
  factory.Register(WideString(kListBoxClass), &CreateControlOf<LListBox>);
  factory.Register(WideString(kListItemClass), &CreateControlOf<LListBoxItem>);
  factory.Register(WideString(kCheckedListClass), &CreateControlOf<LCheckedListBox>);
  factory.Register(WideString(kCheckedItemClass), &CreateControlOf<LCheckedListBoxItem>);
  factory.Register(WideString(kTreeClass), &CreateControlOf<LTreeView>);
  factory.Register(WideString(kTreeItemClass), &CreateControlOf<LTreeViewItem>);
}

inline uint32_t RowLookColour(int i) { return 0xFF000000u + 0x10u * uint32_t(i) + uint32_t(i); }

// The row template: full client width, 14 pixels high, 14 solid looks, and the given children.
inline RCPtr<LControlDescriptor> RowTemplate(const char16_t* className = kListItemClass,
                                             double height = 14) {
  using L = ViewLayout;
  RCPtr<LControlDescriptor> row =
      ViewPart(className, u"templateItem", L::At(0), L::At(0), L::Client(0), L::Fixed(height));
  for (int i = 0; i < 14; ++i) SkinBuilder::AddLook(row, FillLook(RowLookColour(i)));
  return row;
}

// A list at (10, 10) of w x h with a vertical bar and the row template given.
inline RCPtr<LControlDescriptor> ListDescriptor(const RCPtr<LControlDescriptor>& row,
                                                const char16_t* className = kListBoxClass,
                                                double w = 200, double h = 100) {
  using L = ViewLayout;
  RCPtr<LControlDescriptor> list =
      ViewPart(className, u"list", L::At(10), L::At(10), L::Fixed(w), L::Fixed(h));
  SkinBuilder::AddLook(list, FillLook(0xFFFFFFFF));
  SkinBuilder::AddChild(list, ViewBar(true));
  SkinBuilder::AddChild(list, row);
  return list;
}

// Records "NAME" or "NAME index" (LHolder<int> and LItemConditionsParam carry an index).
class ItemLog : public LNotificationClient {
 public:
  NHRESULT OnNotification(const NotificationDistributorRCPtr& /*distributor*/,
                          const ConstNotificationRCPtr& notification) override {
    std::string line = Narrow(notification->GetNotificationName());
    const LRefCountedObject* p = notification->GetParameter().Get();
    if (const auto* h = dynamic_cast<const LHolder<int>*>(p)) {
      line += " " + std::to_string(h->GetValue());
    } else if (const auto* c = dynamic_cast<const LItemConditionsParam*>(p)) {
      line += " " + std::to_string(c->mItemIndex);
    } else if (const auto* v = dynamic_cast<const LIndexedDataWithValueParam*>(p)) {
      line += " " + std::to_string(v->mIndex) + " " + std::to_string(int(v->mValue));
    }
    lines.push_back(line);
    return NH_FORWARD_TO_BASE;
  }
  void Watch(const RCPtr<LControl>& control, std::initializer_list<const char16_t*> names) {
    for (const char16_t* name : names) {
      RegisterForNotification(NotificationDistributorRCPtr(control.Get()), name);
    }
  }
  std::vector<std::string> Take() {
    std::vector<std::string> out;
    out.swap(lines);
    return out;
  }
  std::vector<std::string> lines;
};

}  // namespace ZQ::test
