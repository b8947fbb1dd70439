// Menus: insertion and parent links, item states, removal, release of whole trees, cycles
// refused, clones, and menus built from string-table entries.
#include "zq/skin/MenuDescriptor.h"

#include <gtest/gtest.h>

#include <string>

namespace ZQ {
namespace {

std::string Text(const WideString& text) {
  return text.ToOther().GetString();
}

RCPtr<LMenuItemDescriptor> Item(const char16_t* label, const char16_t* notification = u"") {
  return RCPtr<LMenuItemDescriptor>(
      new LMenuItemDescriptor(label, notification, true, false, false));
}

// A compact text of a tree: label or notification per item, "-" for separators, sub-menus
// in brackets.
std::string Shape(const LMenuDescriptor& menu) {
  std::string text;
  for (uint32_t i = 0; i < menu.GetItemCount(); ++i) {
    const LMenuItemDescriptor& item = *menu.GetItem(i);
    if (i > 0) text += ",";
    if (item.IsSeparator()) {
      text += "-";
    } else {
      text += Text(item.GetLabel());
      if (!item.GetNotificationName().IsEmpty()) text += "=" + Text(item.GetNotificationName());
      if (!item.GetSecondaryText().IsEmpty()) text += "|" + Text(item.GetSecondaryText());
    }
    if (item.GetItemCount() > 0) text += "[" + Shape(item) + "]";
    EXPECT_EQ(item.GetParent().Get(), &menu);
  }
  return text;
}

TEST(MenuDescriptorTest, InsertionLinksAndStates) {
  RCPtr<LMenuDescriptor> menu(new LMenuDescriptor);
  EXPECT_EQ(menu->InsertNewItem(0, u"Open", u"NID_OPEN", true, true), 0);
  EXPECT_EQ(menu->InsertSeparator(1), 1);
  RCPtr<LMenuItemDescriptor> held = Item(u"Held");
  EXPECT_EQ(menu->InsertItem(2, held), 2);
  EXPECT_EQ(menu->GetInternalCount(), 3);

  RCPtr<LMenuDescriptor> other(new LMenuDescriptor);
  EXPECT_EQ(other->InsertItem(1, held), E_INVALIDARG);  // past the count: nothing changes
  EXPECT_EQ(held->GetParent().Get(), menu.Get());

  MenuItemState state;
  EXPECT_EQ(menu->GetItemState(0, state), S_OK);
  EXPECT_TRUE(state.enabled && state.checked);
  EXPECT_EQ(Text(state.label), "Open");
  EXPECT_EQ(menu->GetItemState(1, state), S_OK);
  EXPECT_TRUE(state.enabled);
  EXPECT_FALSE(state.checked);
  EXPECT_TRUE(state.label.IsEmpty());
  state.label = u"stale";
  EXPECT_EQ(menu->GetItemState(3, state), E_INVALIDARG);
  EXPECT_TRUE(state.label.IsEmpty());

  EXPECT_EQ(menu->RemoveAllItems(), S_OK);
  EXPECT_EQ(menu->GetItemCount(), 0u);
  EXPECT_EQ(menu->GetInternalCount(), 0);
  EXPECT_TRUE(held->GetParent().IsNull());
  EXPECT_EQ(held->GetRefCount(), 1);
}

// Releasing a root frees the tree; an item held elsewhere survives as a root. (Leaks show
// under AddressSanitizer.)
TEST(MenuDescriptorTest, ReleasingARootFreesTheTree) {
  RCPtr<LMenuItemDescriptor> kept = Item(u"Kept");
  {
    RCPtr<LMenuDescriptor> root(new LMenuDescriptor);
    RCPtr<LMenuItemDescriptor> file = Item(u"File");
    RCPtr<LMenuItemDescriptor> recent = Item(u"Recent");
    root->InsertItem(0, file);
    file->InsertNewItem(0, u"Open", u"NID_OPEN", true, false);
    file->InsertItem(1, recent);
    recent->InsertItem(0, kept);
    recent->InsertSeparator(1);
    EXPECT_EQ(Shape(*root), "File[Open=NID_OPEN,Recent[Kept,-]]");
  }
  EXPECT_TRUE(kept->GetParent().IsNull());
  EXPECT_EQ(kept->GetRefCount(), 1);
}

TEST(MenuDescriptorTest, CyclesAreRefused) {
  RCPtr<LMenuItemDescriptor> a = Item(u"A");
  RCPtr<LMenuItemDescriptor> b = Item(u"B");
  RCPtr<LMenuItemDescriptor> c = Item(u"C");
  EXPECT_EQ(a->InsertItem(0, b), 0);
  EXPECT_EQ(b->InsertItem(0, c), 0);
  EXPECT_EQ(a->InsertItem(1, a), E_INVALIDARG);
  EXPECT_EQ(c->InsertItem(0, a), E_INVALIDARG);
  EXPECT_EQ(c->InsertItem(0, b), E_INVALIDARG);
  // An item in a second menu's list is linked to the second; the first still holds it.
  RCPtr<LMenuItemDescriptor> d = Item(u"D");
  EXPECT_EQ(d->InsertItem(0, c), 0);
  EXPECT_EQ(c->InsertItem(0, d), E_INVALIDARG);
  EXPECT_EQ(c->GetParent().Get(), d.Get());
}

TEST(MenuDescriptorTest, ClonesAreDeepAndShareTheTag) {
  RCPtr<LMenuDescriptor> menu(new LMenuDescriptor);
  RCPtr<LMenuItemDescriptor> file = Item(u"File");
  menu->InsertItem(0, file);
  file->InsertNewItem(0, u"Open", u"NID_OPEN", false, true);
  file->SetSecondaryText(u"Ctrl+O");
  file->SetShortcutText(u"Alt+F");
  RCPtr<LRefCountedObject> tag(new LTaggableObject);
  menu->SetTag(ConstRCPtr<LRefCountedObject>(tag.Get()));
  file->SetTag(ConstRCPtr<LRefCountedObject>(tag.Get()));

  RCPtr<LMenuDescriptor> copy = menu->Clone();
  EXPECT_TRUE(copy->GetParent().IsNull());
  EXPECT_EQ(Shape(*copy), Shape(*menu));
  EXPECT_EQ(copy->GetTag().Get(), tag.Get());
  const LMenuItemDescriptor& copiedFile = *copy->GetItem(0);
  EXPECT_NE(&copiedFile, file.Get());
  EXPECT_EQ(copiedFile.GetTag().Get(), tag.Get());
  EXPECT_EQ(Text(copiedFile.GetShortcutText()), "Alt+F");
  EXPECT_FALSE(copiedFile.GetItem(0)->IsEnabled());
  EXPECT_TRUE(copiedFile.GetItem(0)->IsChecked());
  RCPtr<LMenuItemDescriptor> item = file->Clone();
  EXPECT_TRUE(item->GetParent().IsNull());
  EXPECT_EQ(Text(item->ToString()), "File");
}

TEST(MenuDescriptorTest, MenusFromStringTables) {
  using Pairs = LMenuDescriptor::StringPairs;
  struct Case {
    Pairs entries;
    const char* shape;
  } cases[] = {
      {{{u"0.File.", u"File"},
        {u"File.0.Open", u"Open"},
        {u"File.1.-", u"ignored"},
        {u"File.2.Recent.", u"Recent"},
        {u"Recent.0.Clear", u"Clear"}},
       "File[Open=Open,-,Recent[Clear=Clear]]"},
      // An entry ahead of its place is dropped, and so is every later one of its menu.
      {{{u"1.B", u"b"}, {u"0.A", u"a"}}, "a=A"},
      {{{u"0.A", u"a"}, {u"2.C", u"c"}, {u"1.B", u"b"}}, "a=A,b=B"},
      {{{u"0.A", u"a"}, {u"0.B", u"b"}}, "a=A"},
      // A non-numeric index reads 0; two parts under a named menu give an empty key.
      {{{u"0.File.", u"File"}, {u"File.x.Open", u"Open"}}, "File[Open=Open]"},
      {{{u"0.File.", u"File"}, {u"File.0", u"Bare"}}, "File[Bare]"},
      // A sub-menu that nothing fills gives no item; one whose entries were dropped is empty.
      {{{u"0.Edit.", u"Edit"}}, ""},
      {{{u"0.Edit.", u"Edit"}, {u"Edit.1.Cut", u"Cut"}}, "Edit"},
      // The first vertical bar splits label and secondary text.
      {{{u"0.Save", u"Save|Ctrl+S|x"}}, "Save=Save|Ctrl+S|x"},
      // Too few parts or an empty first part: dropped.
      {{{u"Open", u"Open"}, {u".0.Open", u"Open"}, {u"0.Ok", u"Ok"}}, "Ok=Ok"},
      // A menu that names itself below itself stops there.
      {{{u"0.Loop.", u"Loop"}, {u"Loop.0.Loop.", u"Again"}, {u"Loop.1.X", u"X"}}, "Loop[X=X]"},
  };
  for (const Case& c : cases) {
    RCPtr<LMenuDescriptor> menu = LMenuDescriptor::CreateFromStringTable(c.entries);
    ASSERT_FALSE(menu.IsNull());
    EXPECT_EQ(Shape(*menu), c.shape);
    EXPECT_TRUE(menu->GetParent().IsNull());
  }
}

// A string table comes from a skin: a chain of sub-menus as long as the table allows must not
// nest the menus (and the recursion that fills, copies and frees them) without bound.
TEST(MenuDescriptorTest, SubMenusNestNoDeeperThanTheBound) {
  LMenuDescriptor::StringPairs entries{{u"0.M0.", u"M0"}};
  constexpr int kChain = 100000;
  const auto menuName = [](int i) {
    const std::string digits = std::to_string(i);
    return u"M" + std::u16string(digits.begin(), digits.end());
  };
  for (int i = 0; i < kChain; ++i) {
    const std::u16string name = menuName(i);
    const std::u16string next = menuName(i + 1);
    entries.emplace_back(WideString((name + u".0." + next + u".").c_str()),
                         WideString(next.c_str()));
  }
  RCPtr<LMenuDescriptor> menu = LMenuDescriptor::CreateFromStringTable(entries);
  uint32_t depth = 0;
  for (const LMenuDescriptor* level = menu.Get(); level->GetItemCount() > 0;
       level = level->GetItem(0).Get()) {
    ++depth;
  }
  EXPECT_EQ(depth, LMenuDescriptor::kMaxDepth);
  RCPtr<LMenuDescriptor> copy = menu->Clone();
  EXPECT_EQ(Shape(*copy), Shape(*menu));
}

TEST(MenuDescriptorTest, FillMenuReusesTheMenuAndKeepsItsParent) {
  RCPtr<LMenuDescriptor> root(new LMenuDescriptor);
  RCPtr<LMenuItemDescriptor> sub = Item(u"Sub");
  root->InsertItem(0, sub);
  sub->InsertNewItem(0, u"Old", u"OLD", true, false);
  RCPtr<LMenuDescriptor> target(sub.Get());
  LMenuDescriptor::MenuTable table;
  EXPECT_EQ(LMenuDescriptor::FillMenu({{u"NEW", u"New"}}, table, target), S_OK);
  EXPECT_EQ(target.Get(), sub.Get());
  EXPECT_EQ(Shape(*sub), "New=NEW");
  EXPECT_EQ(sub->GetParent().Get(), root.Get());
}

}  // namespace
}  // namespace ZQ
