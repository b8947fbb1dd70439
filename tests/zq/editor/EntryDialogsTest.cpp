// The string-table entry and create-parameter dialogs of the editor's skin, under the editor
// harness: the known ids offered in order, typed ids upper-cased and added, OK refused without
// an id, the escapes of an entry's text, the edit captions, and the create parameter's type
// table (values in and out as text, locale-independent, one editor shown, the type locked).
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <functional>
#include <string>
#include <vector>

#include "tests/zq/editor/DialogShot.h"
#include "tests/zq/editor/EditorHarness.h"
#include "zq/editor/CreateParamDlg.h"
#include "zq/editor/StringEntryDlg.h"
#include "zq/skin/CreateParamTable.h"
#include "zq/system/KeyParam.h"
#include "zq/system/StringTable.h"

namespace ZQ::test {
namespace {

std::string Text(const WideString& text) { return text.ToOther().GetString(); }

std::vector<std::string> Items(const LComboBox& box) {
  std::vector<std::string> out;
  const RCPtr<LListBox> list = box.GetListBox();
  for (uint32_t i = 0; list && i < list->GetItemCount(); ++i) out.push_back(Text(list->GetItemText(i)));
  return out;
}

std::vector<std::string> Texts(const WideStringArray& array) {
  std::vector<std::string> out;
  for (uint32_t i = 0; i < array.GetCount(); ++i) out.push_back(Text(array.GetAt(i)));
  return out;
}

// Whether `items` is strictly ascending (code units) and each of them is in `all`.
bool IsSortedSubset(const std::vector<std::string>& items, const std::vector<std::string>& all) {
  return std::adjacent_find(items.begin(), items.end(), std::greater_equal<>()) == items.end() &&
         std::includes(all.begin(), all.end(), items.begin(), items.end());
}

// Types the text into the editable combo box's text box as keys, with the focus in it.
void Type(LComboBox& box, const char16_t* text) {
  const RCPtr<LTextBox> edit = box.GetTextBox();
  ASSERT_FALSE(edit.IsNull());
  edit->SetFocus(1);
  for (const char16_t* c = text; *c != 0; ++c) {
    edit->OnKey(RCPtr<LKeyParam>(new LKeyParam(KeyCode(*c, KeyModifiers(0)), 1)));
  }
}

class EntryDialogsTest : public ::testing::Test {
 protected:
  EntryDialogsTest() { EXPECT_EQ(InstallSkinningAppSkin(*h.app.GetControlFactory()), 0); }

  template <class T>
  RCPtr<T> Open(const char16_t* name) {
    const RCPtr<T> dialog = RCPtr<T>::Downcast(CreateEditorDialog(WideString(name)));
    EXPECT_FALSE(dialog.IsNull()) << Text(WideString(name));
    return dialog;
  }
  RCPtr<LAddEditStringTableEntryDlg> OpenEntry() {
    return Open<LAddEditStringTableEntryDlg>(u"dialogAddEditStringTableEntry");
  }
  RCPtr<LAddEditCreateParamEntryDlg> OpenParam() {
    return Open<LAddEditCreateParamEntryDlg>(u"dialogAddEditCreateParam");
  }

  EditorHarness h;
};

// ---- The string-table entry dialog ----

TEST_F(EntryDialogsTest, AnAddOffersTheKnownIdsAndTakesATypedIdInUpperCase) {
  LStringTable::RegisterKnownStringId(WideString(u"ZZ_LAST"));
  LStringTable::RegisterKnownStringId(WideString(u"AA_FIRST"));
  const RCPtr<LAddEditStringTableEntryDlg> dialog = OpenEntry();
  ASSERT_FALSE(dialog.IsNull());
  EXPECT_EQ(h.titles.back(), "Add String Table Entry");
  // The ids known when the dialog opened (the list only grows: opening it may add some).
  const std::vector<std::string> items = Items(*dialog->GetIdBox());
  EXPECT_TRUE(IsSortedSubset(items, Texts(LStringTable::KnownStringIds())));
  for (const char* id : {"AA_FIRST", "ZZ_LAST", "LABEL_EDIT_STRING_TABLE_ENTRY"}) {
    EXPECT_NE(std::find(items.begin(), items.end(), id), items.end()) << id;
  }
  EXPECT_TRUE(dialog->GetHelpBox()->IsMultiLine());

  const int32_t code = h.RunModal(RCPtr<LDialog>(dialog.Get()), [&](LDialog& d) {
    Type(*dialog->GetIdBox(), u"new_id.2");
    dialog->GetValueBox()->SetText(WideString(u"Hello\\tworld"));
    EditorHarness::Click(d, u"buttonOK");  // the id box validates as the focus leaves it
  });
  EXPECT_EQ(code, 1);
  WideString id, text, help(u"untouched");
  ASSERT_EQ(dialog->GetEntry(id, text, help), S_OK);
  EXPECT_EQ(Text(id), "NEW_ID.2");
  EXPECT_EQ(Text(text), "Hello\tworld");
  EXPECT_EQ(Text(help), "");
  const LComboBox& box = *dialog->GetIdBox();
  ASSERT_EQ(box.GetItemCount(), items.size() + 1);  // a new item, selected
  EXPECT_EQ(Text(box.GetListBox()->GetItemText(uint32_t(box.GetSelectedIndex()))), "NEW_ID.2");
}

TEST_F(EntryDialogsTest, OkIsRefusedWhileTheIdIsEmptyAndCancelAlwaysCloses) {
  const RCPtr<LAddEditStringTableEntryDlg> dialog = OpenEntry();
  ASSERT_FALSE(dialog.IsNull());
  bool stayedOpen = false;
  const int32_t code = h.RunModal(RCPtr<LDialog>(dialog.Get()), [&](LDialog& d) {
    EXPECT_FALSE(d.Close(1));
    stayedOpen = true;
    Type(*dialog->GetIdBox(), u"x");
    EditorHarness::Click(d, u"buttonOK");
  });
  EXPECT_TRUE(stayedOpen);
  EXPECT_EQ(code, 1);

  const RCPtr<LAddEditStringTableEntryDlg> other = OpenEntry();
  ASSERT_FALSE(other.IsNull());
  EXPECT_EQ(h.RunModal(RCPtr<LDialog>(other.Get()),
                       [](LDialog& d) { EditorHarness::Click(d, u"buttonCancel"); }),
            2);
  WideString id(u"kept"), text, help;
  EXPECT_EQ(other->GetEntry(id, text, help), E_FAIL);
  EXPECT_EQ(Text(id), "kept");
}

TEST_F(EntryDialogsTest, AnEditShowsTheEntryAndGivesItsTextBackWithTheEscapesResolved) {
  const RCPtr<LAddEditStringTableEntryDlg> dialog = OpenEntry();
  ASSERT_FALSE(dialog.IsNull());
  const uint32_t known = dialog->GetIdBox()->GetItemCount();
  ASSERT_EQ(dialog->SetEntry(WideString(u"NeverRegistered"), WideString(u"One\nTwo"),
                             WideString(u"Line 1\nLine 2\\n")),
            S_OK);
  EXPECT_EQ(Text(dialog->GetLabelText()), "Edit String Table Entry");
  EXPECT_EQ(h.windows.back()->GetWindow()->Title(), "Edit String Table Entry");
  const LComboBox& box = *dialog->GetIdBox();
  ASSERT_EQ(box.GetItemCount(), known + 1);  // appended after the last item, as given
  EXPECT_EQ(box.GetSelectedIndex(), int32_t(known));
  // The text box holds one line: the line break shows as its escape.
  EXPECT_EQ(Text(dialog->GetValueBox()->GetLabelText()), "One\\nTwo");

  WideString id, text, help;
  ASSERT_EQ(dialog->GetEntry(id, text, help), S_OK);
  EXPECT_EQ(Text(id), "NeverRegistered");
  EXPECT_EQ(Text(text), "One\nTwo");
  EXPECT_EQ(Text(help), "Line 1\nLine 2\\n");  // the help text comes back as it stands

  // An empty id: the caption changes all the same, nothing else does.
  const RCPtr<LAddEditStringTableEntryDlg> empty = OpenEntry();
  ASSERT_FALSE(empty.IsNull());
  EXPECT_EQ(empty->SetEntry(WideString(), WideString(u"t"), WideString()), E_FAIL);
  EXPECT_EQ(Text(empty->GetLabelText()), "Edit String Table Entry");
  EXPECT_EQ(Text(empty->GetValueBox()->GetLabelText()), "");
}

TEST(EntryTextEscapesTest, BackslashNAndBackslashTBecomeControlCharacters) {
  const struct {
    const char16_t* typed;
    const char16_t* text;
  } cases[] = {
      {u"a\\nb", u"a\nb"},
      {u"a\\tb", u"a\tb"},
      {u"\\n\\t\\n", u"\n\t\n"},
      {u"\\\\n", u"\\n"},  // two backslashes and an n: a backslash and an n
      {u"\\\\\\n", u"\\\n"},
      {u"\\x \\N \\T", u"\\x \\N \\T"},
      {u"ends with \\", u"ends with \\"},
      {u"real\nbreak", u"real\nbreak"},
      {u"", u""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Text(LAddEditStringTableEntryDlg::UnescapeText(WideString(c.typed))),
              Text(WideString(c.text)))
        << Text(WideString(c.typed));
  }
}

// An edit shows the text in the one-line box with its line breaks and tabs escaped, and doubles
// a backslash only where it would otherwise start an escape; an OK without changes gives back
// exactly the text that came in.
TEST_F(EntryDialogsTest, AnUnchangedEditGivesTheTextBack) {
  const struct {
    const char16_t* text;
    const char16_t* shown;
  } cases[] = {
      {u"One\nTwo\tThree", u"One\\nTwo\\tThree"},
      {u"C:\\new\\table", u"C:\\\\new\\\\table"},
      {u"C:\\path", u"C:\\path"},
      {u"ends with \\", u"ends with \\"},
      {u"\\\\", u"\\\\\\"},
      {u"\\\n", u"\\\\\\n"},  // a backslash before a line break
      {u"\\x \\N", u"\\x \\N"},
      {u"", u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Text(WideString(c.text)));
    const RCPtr<LAddEditStringTableEntryDlg> dialog = OpenEntry();
    ASSERT_FALSE(dialog.IsNull());
    ASSERT_EQ(dialog->SetEntry(WideString(u"ID"), WideString(c.text), WideString(u"h\\n")), S_OK);
    EXPECT_EQ(Text(dialog->GetValueBox()->GetLabelText()), Text(WideString(c.shown)));
    WideString id, text, help;
    ASSERT_EQ(dialog->GetEntry(id, text, help), S_OK);
    EXPECT_EQ(Text(text), Text(WideString(c.text)));
    EXPECT_EQ(Text(help), "h\\n");
    h.windows.back()->Destroy();
  }
}

// ---- The create-parameter dialog ----

// The visible value editors, in the order Boolean, Integer, Real, String.
std::string Shown(const LAddEditCreateParamEntryDlg& d) {
  std::string out;
  const LControl* editors[] = {d.GetBoolValueBox().Get(), d.GetIntValueBox().Get(),
                               d.GetRealValueBox().Get(), d.GetTextValueBox().Get()};
  for (const LControl* e : editors) out += e->IsVisible(false) ? "1" : "0";
  return out;
}

TEST_F(EntryDialogsTest, AnAddStartsOnBooleanAndShowsTheEditorOfTheChosenType) {
  LCreateParamTable::Create({{WideString(u"Z_PARAM"), {WideString(u"1"), WideString(u"Integer")}}});
  const RCPtr<LAddEditCreateParamEntryDlg> dialog = OpenParam();
  ASSERT_FALSE(dialog.IsNull());
  EXPECT_EQ(h.titles.back(), "Add Create Parameter");
  const std::vector<std::string> items = Items(*dialog->GetIdBox());
  EXPECT_TRUE(IsSortedSubset(items, Texts(LCreateParamTable::GetAllParamNames())));
  EXPECT_NE(std::find(items.begin(), items.end(), "Z_PARAM"), items.end());
  EXPECT_EQ(Items(*dialog->GetTypeBox()),
            (std::vector<std::string>{"Boolean", "Integer", "Real", "String"}));
  LComboBox& type = *dialog->GetTypeBox();
  EXPECT_EQ(type.GetSelectedIndex(), 0);
  EXPECT_EQ(Text(type.GetLabelText()), "Boolean");
  EXPECT_EQ(Shown(*dialog), "1000");
  EXPECT_EQ(Text(dialog->GetIdBox()->GetTextBox()->GetLabelText()), "");
  const char* shown[] = {"1000", "0100", "0010", "0001"};
  for (int32_t t : {3, 1, 2, 0, 2}) {
    type.SetSelectedIndex(t);
    EXPECT_EQ(Shown(*dialog), shown[t]) << t;
  }
  EXPECT_EQ(dialog->GetRealValueBox()->GetDecimalPlaces(), 6);
  EXPECT_EQ(dialog->GetRealValueBox()->GetCurrentValue(), 0.0);
  EXPECT_EQ(dialog->GetIntValueBox()->GetCurrentValue(), 0.0);

  // A typed id comes back in upper case; OK without one stays open.
  const int32_t code = h.RunModal(RCPtr<LDialog>(dialog.Get()), [&](LDialog& d) {
    EXPECT_FALSE(d.Close(1));
    Type(*dialog->GetIdBox(), u"my_param");
    EditorHarness::Click(d, u"buttonOK");
  });
  EXPECT_EQ(code, 1);
  WideString id, value;
  int32_t code2 = -1;
  ASSERT_EQ(dialog->GetCreateParam(id, value, code2), S_OK);
  EXPECT_EQ(Text(id), "MY_PARAM");
  EXPECT_EQ(code2, 2);
  EXPECT_EQ(Text(value), "0.000000");
}

// Each value text put in for an edit: what the editor shows, and what comes back.
TEST_F(EntryDialogsTest, ValuesGoInAndComeBackAsTextByType) {
  const struct {
    int32_t type;
    const char16_t* in;
    const char* shown;  // the editor's selected index or its text
    const char* out;
  } cases[] = {
      {0, u"True", "1", "True"},       {0, u"true", "1", "True"},
      {0, u"TRUE", "1", "True"},       {0, u"FALSE", "0", "False"},
      {0, u"1", "0", "False"},         {0, u"yes", "0", "False"},
      {0, u"", "0", "False"},          {0, u" True", "0", "False"},
      {1, u"42abc", "42", "42"},       {1, u"  -17", "-17", "-17"},
      {1, u"+8", "8", "8"},            {1, u"abc", "0", "0"},
      {1, u"2.9", "2", "2"},           {1, u"99999999999", "2147483647", "2147483647"},
      {1, u"-99999999999", "-2147483648", "-2147483648"},
      {2, u"2.5", "2.500000", "2.500000"}, {2, u"-0.125x", "-0.125000", "-0.125000"},
      {2, u"1e3", "1000.000000", "1000.000000"}, {2, u"x1", "0.000000", "0.000000"},
      {2, u"1e300", "2147483647.000000", "2147483647.000000"},
      {2, u"2.123456", "2.123456", "2.123456"},  // all six decimals kept
      {2, u"-0", "0.000000", "0.000000"},
      {3, u"any \"text\"", "any \"text\"", "any \"text\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + " " + Text(WideString(c.in)));
    const RCPtr<LAddEditCreateParamEntryDlg> d = OpenParam();
    ASSERT_FALSE(d.IsNull());
    ASSERT_EQ(d->SetCreateParam(WideString(u"P"), WideString(c.in), c.type), S_OK);
    EXPECT_EQ(Text(d->GetLabelText()), "Edit Create Parameter");
    EXPECT_EQ(d->GetTypeBox()->GetSelectedIndex(), c.type);
    EXPECT_FALSE(d->GetTypeBox()->IsEnabled(false));  // an existing parameter keeps its type
    EXPECT_EQ(Shown(*d), std::string("0000").replace(size_t(c.type), 1, "1"));
    std::string shown;
    switch (c.type) {
      case 0: shown = std::to_string(d->GetBoolValueBox()->GetSelectedIndex()); break;
      case 1: shown = Text(d->GetIntValueBox()->GetTextBox()->GetLabelText()); break;
      case 2: shown = Text(d->GetRealValueBox()->GetTextBox()->GetLabelText()); break;
      default: shown = Text(d->GetTextValueBox()->GetLabelText()); break;
    }
    EXPECT_EQ(shown, c.shown);
    WideString id, value;
    int32_t type = -1;
    ASSERT_EQ(d->GetCreateParam(id, value, type), S_OK);
    EXPECT_EQ(Text(id), "P");
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(Text(value), c.out);
    h.windows.back()->Destroy();
  }
}

// An integer editor whose skin allows decimals gives its value back truncated toward zero; a
// Boolean editor with no item selected means true.
TEST_F(EntryDialogsTest, IntegersAreTruncatedTowardZeroAndNoBooleanChoiceMeansTrue) {
  const RCPtr<LAddEditCreateParamEntryDlg> d = OpenParam();
  ASSERT_FALSE(d.IsNull());
  ASSERT_EQ(d->SetCreateParam(WideString(u"P"), WideString(u"0"), 1), S_OK);
  LNumericUpDown& number = *d->GetIntValueBox();
  number.SetDecimalPlaces(1);
  WideString id, value;
  int32_t type = -1;
  for (const auto& [in, out] : {std::pair{2.9, "2"}, {-2.9, "-2"}, {0.9, "0"}, {-0.5, "0"}}) {
    number.SetValue(number.ValueToNormalized(in));
    ASSERT_EQ(d->GetCreateParam(id, value, type), S_OK);
    EXPECT_EQ(Text(value), out) << in;
  }

  const RCPtr<LAddEditCreateParamEntryDlg> b = OpenParam();
  ASSERT_FALSE(b.IsNull());
  ASSERT_EQ(b->SetCreateParam(WideString(u"B"), WideString(u"false"), 0), S_OK);
  b->GetBoolValueBox()->SetSelectedIndex(-1);
  ASSERT_EQ(b->GetCreateParam(id, value, type), S_OK);
  EXPECT_EQ(Text(value), "True");
}

TEST_F(EntryDialogsTest, RefusedInputsChangeNothing) {
  const RCPtr<LAddEditCreateParamEntryDlg> d = OpenParam();
  ASSERT_FALSE(d.IsNull());
  WideString id(u"id"), value(u"value");
  int32_t type = 9;
  EXPECT_EQ(d->GetCreateParam(id, value, type), E_FAIL);  // no id
  EXPECT_EQ(d->SetCreateParam(WideString(), WideString(u"1"), 1), E_FAIL);
  EXPECT_EQ(d->SetCreateParam(WideString(u"P"), WideString(u"1"), 4), E_FAIL);
  EXPECT_EQ(d->SetCreateParam(WideString(u"P"), WideString(u"1"), -1), E_FAIL);
  EXPECT_EQ(Text(d->GetLabelText()), "Edit Create Parameter");  // the caption changed first
  EXPECT_TRUE(d->GetTypeBox()->IsEnabled(false));  // the editors keep their state
  EXPECT_EQ(d->GetTypeBox()->GetSelectedIndex(), 0);
  EXPECT_EQ(d->GetIntValueBox()->GetCurrentValue(), 0.0);

  d->GetIdBox()->SetText(WideString(u"P"));
  d->GetTypeBox()->SetSelectedIndex(-1);  // no type
  EXPECT_EQ(d->GetCreateParam(id, value, type), E_FAIL);
  EXPECT_EQ(Text(id) + Text(value) + std::to_string(type), "idvalue9");
}

// Numbers are read and written in the C form whatever the process's locale.
TEST_F(EntryDialogsTest, NumbersIgnoreTheProcessLocale) {
  const std::string previous = std::setlocale(LC_ALL, nullptr);
  if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) {
    GTEST_SKIP() << "no de_DE.UTF-8 locale (scripts/setup generates it)";
  }
  const RCPtr<LAddEditCreateParamEntryDlg> d = OpenParam();
  WideString id, value;
  int32_t type = -1;
  if (!d.IsNull()) {
    EXPECT_EQ(d->SetCreateParam(WideString(u"R"), WideString(u"1234.5"), 2), S_OK);
    EXPECT_EQ(d->GetCreateParam(id, value, type), S_OK);
  }
  std::setlocale(LC_ALL, previous.c_str());
  EXPECT_EQ(Text(value), "1234.500000");
}

// Both dialogs in an edit, as a developer sees them (build/.../screenshots).
TEST_F(EntryDialogsTest, Screenshots) {
  h.app.SetSkin(0);  // the application's default font, which the dialogs take
  const RCPtr<LAddEditStringTableEntryDlg> entry = OpenEntry();
  ASSERT_FALSE(entry.IsNull());
  entry->SetEntry(WideString(u"STARTUP_ERROR"), WideString(u"The device could not be opened."),
                  WideString(u"Shown when the driver refuses the device.\nKeep it short."));
  const ui::PixelBuffer a = ShootDialog(h, RCPtr<LDialog>(entry.Get()), "editor_string_entry.png");
  EXPECT_EQ(a.Width(), 420);

  const RCPtr<LAddEditCreateParamEntryDlg> param = OpenParam();
  ASSERT_FALSE(param.IsNull());
  param->SetCreateParam(WideString(u"INITIAL_VALUE"), WideString(u"0.75"), 2);
  const ui::PixelBuffer b = ShootDialog(h, RCPtr<LDialog>(param.Get()), "editor_create_param.png");
  EXPECT_EQ(b.Width(), 420);
}

}  // namespace
}  // namespace ZQ::test
