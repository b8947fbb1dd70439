// The control editor under the editor harness: one editor per control, the information label
// and the title, the question about unsaved edits at the last close, closing with a dialog
// open, navigation between parents and children, an edit applied to a running control (with
// screenshots before and after), and the skin and class renames.
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/Png.h"
#include "tests/zq/editor/EditorHarness.h"
#include "zq/controls/Button.h"
#include "zq/controls/ComboBox.h"
#include "zq/controls/Label.h"
#include "zq/controls/MainMenu.h"
#include "zq/controls/Panel.h"
#include "zq/controls/PopupMenu.h"
#include "zq/controls/TabControl.h"
#include "zq/controls/TextBox.h"
#include "zq/editor/AddEditControlDlg.h"
#include "zq/editor/ControlEditor.h"
#include "zq/editor/ControlStringPropertyPanel.h"
#include "zq/editor/CreateParamDlg.h"
#include "zq/editor/FontResolution.h"
#include "zq/editor/FontSelectionPanel.h"
#include "zq/editor/LookEditPanel.h"
#include "zq/editor/SafeFormat.h"
#include "zq/editor/SizeOrPositionPanel.h"
#include "zq/editor/StringEntryDlg.h"
#include "zq/notification/NotificationCenterManager.h"
#include "zq/skin/DescriptorQueries.h"
#include "zq/skin/JsonSkin.h"
#include "zq/skin/LookTextDescriptor.h"

namespace ZQ::test {
namespace {

// An application skin "Normal": "main" (grey) holds "swatch" (a red Fx.Swatch of skin "Red")
// and "group" (Fx.Group), whose skin holds "inner" (Fx.Inner), whose skin holds "deep";
// "second" holds "swatch2", another user of the skin "Red". Fx.Swatch also has a skin "Blue".
constexpr char kAppDocument[] =
    R"({"name":"Fx","locales":[9],"colorizers":[{"name":"Fx.Grey","type":"solid","color":"#8080)"
    R"(80FF"},{"name":"Fx.Red","type":"solid","color":"#FF0000FF"},{"name":"Fx.Blue","type":"so)"
    R"(lid","color":"#0000FFFF"}],"parts":[{"name":"Fx.Grey","width":1,"height":1,"resize":"str)"
    R"(etch","colorizer":"Fx.Grey"},{"name":"Fx.Red","width":1,"height":1,"resize":"stretch","c)"
    R"(olorizer":"Fx.Red"},{"name":"Fx.Blue","width":1,"height":1,"resize":"stretch","colorizer)"
    R"(":"Fx.Blue"}],"nonClientLists":[],"looks":[{"name":"Fx.Grey","clientPart":{"name":"Fx.Gr)"
    R"(ey","offsetLeft":0,"offsetTop":0,"offsetRight":0,"offsetBottom":0}},{"name":"Fx.Red","cl)"
    R"(ientPart":{"name":"Fx.Red","offsetLeft":0,"offsetTop":0,"offsetRight":0,"offsetBottom":0)"
    R"(}},{"name":"Fx.Blue","clientPart":{"name":"Fx.Blue","offsetLeft":0,"offsetTop":0,"offset)"
    R"(Right":0,"offsetBottom":0}}],"controls":[{"class":"Framework.Panel","skin":"Main","lookL)"
    R"(ist":["Fx.Grey"],"subControls":[{"name":"swatch","class":"Fx.Swatch","skin":"Red","layou)"
    R"(t":{"clip":true,"zOrder":0,"tabStop":-1,"visible":true,"lOrder":0,"xPlacement":{"positio)"
    R"(n":{"anchor":0.0,"docked":false,"reference":"parent","relOffset":0.0,"absOffset":10},"si)"
    R"(ze":{"reference":"self","relOffset":0.0,"absOffset":40},"minSize":{"reference":"self","r)"
    R"(elOffset":0.0,"absOffset":0},"maxSize":{"reference":"self","relOffset":0.0,"absOffset":0)"
    R"(}},"yPlacement":{"position":{"anchor":0.0,"docked":false,"reference":"parent","relOffset)"
    R"(":0.0,"absOffset":10},"size":{"reference":"self","relOffset":0.0,"absOffset":40},"minSiz)"
    R"(e":{"reference":"self","relOffset":0.0,"absOffset":0},"maxSize":{"reference":"self","rel)"
    R"(Offset":0.0,"absOffset":0}}}},{"name":"group","class":"Fx.Group","skin":"Group","layout")"
    R"(:{"clip":true,"zOrder":0,"tabStop":-1,"visible":true,"lOrder":1,"xPlacement":{"position")"
    R"(:{"anchor":0.0,"docked":false,"reference":"parent","relOffset":0.0,"absOffset":60},"size)"
    R"(":{"reference":"self","relOffset":0.0,"absOffset":30},"minSize":{"reference":"self","rel)"
    R"(Offset":0.0,"absOffset":0},"maxSize":{"reference":"self","relOffset":0.0,"absOffset":0}})"
    R"(,"yPlacement":{"position":{"anchor":0.0,"docked":false,"reference":"parent","relOffset":)"
    R"(0.0,"absOffset":10},"size":{"reference":"self","relOffset":0.0,"absOffset":30},"minSize")"
    R"(:{"reference":"self","relOffset":0.0,"absOffset":0},"maxSize":{"reference":"self","relOf)"
    R"(fset":0.0,"absOffset":0}}}}]},{"class":"Framework.Panel","skin":"Second","lookList":["Fx)"
    R"(.Grey"],"subControls":[{"name":"swatch2","class":"Fx.Swatch","skin":"Red","layout":{"cli)"
    R"(p":true,"zOrder":0,"tabStop":-1,"visible":true,"lOrder":0,"xPlacement":{"position":{"anc)"
    R"(hor":0.0,"docked":false,"reference":"parent","relOffset":0.0,"absOffset":10},"size":{"re)"
    R"(ference":"self","relOffset":0.0,"absOffset":20},"minSize":{"reference":"self","relOffset)"
    R"(":0.0,"absOffset":0},"maxSize":{"reference":"self","relOffset":0.0,"absOffset":0}},"yPla)"
    R"(cement":{"position":{"anchor":0.0,"docked":false,"reference":"parent","relOffset":0.0,"a)"
    R"(bsOffset":10},"size":{"reference":"self","relOffset":0.0,"absOffset":20},"minSize":{"ref)"
    R"(erence":"self","relOffset":0.0,"absOffset":0},"maxSize":{"reference":"self","relOffset":)"
    R"(0.0,"absOffset":0}}}}]},{"class":"Fx.Swatch","skin":"Red","lookList":["Fx.Red","Fx.Grey")"
    R"(]},{"class":"Fx.Swatch","skin":"Blue","lookList":["Fx.Blue"]},{"class":"Fx.Group","skin")"
    R"(:"Group","lookList":["Fx.Grey"],"subControls":[{"name":"inner","class":"Fx.Inner","skin")"
    R"(:"Inner","layout":{"clip":true,"zOrder":0,"tabStop":-1,"visible":true,"lOrder":0,"xPlace)"
    R"(ment":{"position":{"anchor":0.0,"docked":false,"reference":"parent","relOffset":0.0,"abs)"
    R"(Offset":0},"size":{"reference":"self","relOffset":0.0,"absOffset":30},"minSize":{"refere)"
    R"(nce":"self","relOffset":0.0,"absOffset":0},"maxSize":{"reference":"self","relOffset":0.0)"
    R"(,"absOffset":0}},"yPlacement":{"position":{"anchor":0.0,"docked":false,"reference":"pare)"
    R"(nt","relOffset":0.0,"absOffset":0},"size":{"reference":"self","relOffset":0.0,"absOffset)"
    R"(":30},"minSize":{"reference":"self","relOffset":0.0,"absOffset":0},"maxSize":{"reference)"
    R"(":"self","relOffset":0.0,"absOffset":0}}}}]},{"class":"Fx.Inner","skin":"Inner","lookLis)"
    R"(t":["Fx.Blue"],"subControls":[{"name":"deep","class":"Fx.Swatch","skin":"Blue","layout":)"
    R"({"clip":true,"zOrder":0,"tabStop":-1,"visible":true,"lOrder":0,"xPlacement":{"position":)"
    R"({"anchor":0.0,"docked":false,"reference":"parent","relOffset":0.0,"absOffset":0},"size":)"
    R"({"reference":"self","relOffset":0.0,"absOffset":10},"minSize":{"reference":"self","relOf)"
    R"(fset":0.0,"absOffset":0},"maxSize":{"reference":"self","relOffset":0.0,"absOffset":0}},")"
    R"(yPlacement":{"position":{"anchor":0.0,"docked":false,"reference":"parent","relOffset":0.)"
    R"(0,"absOffset":0},"size":{"reference":"self","relOffset":0.0,"absOffset":10},"minSize":{")"
    R"(reference":"self","relOffset":0.0,"absOffset":0},"maxSize":{"reference":"self","relOffse)"
    R"(t":0.0,"absOffset":0}}}}]}],"skins":[{"name":"Normal","font":{"family":"DejaVu Sans","si)"
    R"(ze":10.0,"style":0},"subControls":[{"name":"main","class":"Framework.Panel","skin":"Main)"
    R"(","layout":{"clip":true,"zOrder":0,"tabStop":-1,"visible":true,"lOrder":0,"xPlacement":{)"
    R"("position":{"anchor":0.0,"docked":false,"reference":"parent","relOffset":0.0,"absOffset")"
    R"(:0},"size":{"reference":"self","relOffset":0.0,"absOffset":100},"minSize":{"reference":")"
    R"(self","relOffset":0.0,"absOffset":0},"maxSize":{"reference":"self","relOffset":0.0,"absO)"
    R"(ffset":0}},"yPlacement":{"position":{"anchor":0.0,"docked":false,"reference":"parent","r)"
    R"(elOffset":0.0,"absOffset":0},"size":{"reference":"self","relOffset":0.0,"absOffset":80},)"
    R"("minSize":{"reference":"self","relOffset":0.0,"absOffset":0},"maxSize":{"reference":"sel)"
    R"(f","relOffset":0.0,"absOffset":0}}}},{"name":"second","class":"Framework.Panel","skin":")"
    R"(Second","layout":{"clip":true,"zOrder":0,"tabStop":-1,"visible":true,"lOrder":1,"xPlacem)"
    R"(ent":{"position":{"anchor":0.0,"docked":false,"reference":"parent","relOffset":0.0,"absO)"
    R"(ffset":0},"size":{"reference":"self","relOffset":0.0,"absOffset":40},"minSize":{"referen)"
    R"(ce":"self","relOffset":0.0,"absOffset":0},"maxSize":{"reference":"self","relOffset":0.0,)"
    R"("absOffset":0}},"yPlacement":{"position":{"anchor":0.0,"docked":false,"reference":"paren)"
    R"(t","relOffset":0.0,"absOffset":0},"size":{"reference":"self","relOffset":0.0,"absOffset")"
    R"(:40},"minSize":{"reference":"self","relOffset":0.0,"absOffset":0},"maxSize":{"reference")"
    R"(:"self","relOffset":0.0,"absOffset":0}}}}]}]})";

std::string Text(const WideString& text) {
  return text.ToOther().GetString();
}

// The rename and look-list dialogs answered from queues, the saves counted (a save announces
// itself as the application editor's does).
struct FakeServices final : IControlEditorServices {
  std::optional<Rename> RunRenameDialog(LControlEditDlg& editor, const WideString& kind,
                                        const WideString& current, const WideStringArray&,
                                        bool operations) override {
    asked.push_back(Text(kind) + " " + Text(current) + (operations ? " +ops" : ""));
    if (during) during(editor);
    if (renames.empty()) return std::nullopt;
    const std::optional<Rename> answer = renames.front();
    renames.pop_front();
    return answer;
  }
  RCPtr<LookList> RunLookListDialog(LControlEditDlg&, const WideString&, const RCPtr<LookList>&,
                                    const ControlRCPtr&) override {
    return lookList;
  }
  ZQRESULT SaveEdits() override {
    ++saves;
    GetAppNotificationCenter()->DistributeNotification(
        LNotification::Create(NID_APP_EDITS_EXPORTED));
    return 0;
  }
  void OpenApplicationEditor() override { ++appEditorOpens; }

  std::deque<std::optional<Rename>> renames;
  std::vector<std::string> asked;
  std::function<void(LControlEditDlg&)> during;
  RCPtr<LookList> lookList;
  int saves = 0;
  int appEditorOpens = 0;
};

class ControlEditorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LControlFactory& factory = *h.app.GetControlFactory();
    for (const char16_t* type : {u"Fx.Swatch", u"Fx.Group", u"Fx.Inner"}) {
      factory.Register(WideString(type), &CreateControlOf<LPanel>);
    }
    RCPtr<LApplicationDescriptor> app;
    ControlSkinTable skins;
    const std::string_view doc(kAppDocument);
    ASSERT_EQ(ReadApplicationDescriptorBytes(app, skins, WideString(),
                                             std::vector<uint8_t>(doc.begin(), doc.end())),
              0);
    factory.SetApplicationDescriptor(app);
    ASSERT_EQ(InstallSkinningAppSkin(factory), 0) << GetLastSkinReadError();
    SetControlEditorServices(&services);
  }
  void TearDown() override {
    // What a save does: the editors closed with edits are forgotten; then all close quietly.
    if (!LControlEditDlg::IsAnyOpen()) LControlEditDlg::OpenForDescriptor(Find(u"second"), {});
    GetAppNotificationCenter()->DistributeNotification(
        LNotification::Create(NID_APP_EDITS_EXPORTED));
    EXPECT_TRUE(LControlEditDlg::CloseAll());
    // The announcements still queued hold their editors: delivered, they let them go.
    h.app.OnIdle(true);
    h.loop.RunPending();
    EXPECT_FALSE(LControlEditDlg::IsAnyOpen());
    SetControlEditorServices(nullptr);
  }

  // A descriptor of the application skin by path below "Normal".
  RCPtr<LControlDescriptor> Find(std::initializer_list<const char16_t*> path) {
    WideStringArray names = Names({u"Normal"});
    for (const char16_t* p : path) names.InsertAt(names.GetCount(), WideString(p));
    DescriptorList found;
    EXPECT_EQ(
        ResolveDescriptorPath(*h.app.GetControlFactory()->GetApplicationDescriptor(), names, found),
        0);
    return found.empty() ? RCPtr<LControlDescriptor>() : found.back();
  }
  RCPtr<LControlDescriptor> Find(const char16_t* top) { return Find({top}); }
  static WideStringArray Names(std::initializer_list<const char16_t*> names) {
    WideStringArray out;
    for (const char16_t* n : names) out.InsertAt(out.GetCount(), WideString(n));
    return out;
  }
  static std::vector<std::string> Strings(const WideStringArray& names) {
    std::vector<std::string> out;
    for (uint32_t i = 0; i < names.GetCount(); ++i) out.push_back(Text(names.GetAt(i)));
    return out;
  }
  // The application's window "main", shown: its root control.
  ControlRCPtr OpenMain() {
    const RCPtr<LRootWindow> window = h.CreateRootWindow(Find(u"main"), true, true, true, false);
    EXPECT_FALSE(window.IsNull());
    if (window.IsNull()) return {};
    mainWindow = h.windows.back().get();
    h.ShowRootWindow(window);
    h.loop.RunPending();
    return window->GetRootControl();
  }
  static ControlRCPtr Page(LControlEditDlg& editor, const char16_t* page) {
    const RCPtr<LTabControl> tabs =
        RCPtr<LTabControl>::Downcast(editor.GetChild(WideString(u"tabControl")));
    return tabs.IsNull() ? ControlRCPtr() : tabs->GetPage(WideString(page));
  }
  static RCPtr<LButton> FlagButton(LControlEditDlg& editor, const char16_t* name) {
    const ControlRCPtr layout = Page(editor, u"layout");
    const ControlRCPtr appearance =
        layout.IsNull() ? ControlRCPtr() : layout->GetChild(WideString(u"appearance"));
    return RCPtr<LButton>::Downcast(appearance.IsNull() ? ControlRCPtr()
                                                        : appearance->GetChild(WideString(name)));
  }
  // An edit: the visible flag switched in the layout page.
  static void ToggleVisible(LControlEditDlg& editor) {
    const RCPtr<LButton> visible = FlagButton(editor, u"buttonIsVisible");
    ASSERT_FALSE(visible.IsNull());
    visible->SetChecked(!visible->IsOn());
  }
  static void Goto(LControlEditDlg& editor, const RCPtr<LMenuDescriptor>& menu, int32_t index) {
    const ConstNotificationRCPtr n = LNotification::Create(
        NID_MENU_GOTO_CHILD, ConstRCPtr<LRefCountedObject>(new LMenuActivationParam(menu, index)));
    editor.OnGotoMenuCommand({}, n);
  }

  EditorHarness h;
  FakeServices services;
  OSWindow* mainWindow = nullptr;
};

TEST(SafeFormatTest, SkinTextsFillOnlyTheirOwnPlaceholders) {
  const WideString a(u"name"), b(u"class");
  const struct {
    const char16_t* format;
    const char* strings;
    const char* number;
  } cases[] = {
      {u"%s  %s", "name  class", "%s  %s"},
      {u"Looks: %u", "Looks: %u", "Looks: 7"},
      {u"%d looks, 100%%", "%d looks, 100%%", "7 looks, 100%"},
      {u"%s %s %s", "%s %s %s", "%s %s %s"},  // more places than values: as it stands
      {u"%s %n", "%s %n", "%s %n"},           // a conversion nobody fills
      {u"%u %u", "%u %u", "%u %u"},
      {u"100%", "100%", "100%"},                                      // a lone percent at the end
      {u"%999999999s|%-4u", "%999999999s|%-4u", "%999999999s|%-4u"},  // widths and flags
      {u"%%s %ls", "%%s %ls", "%%s %ls"},
      {u"plain", "plain", "plain"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Text(FormatStrings(WideString(c.format), {a, b})), c.strings) << c.strings;
    EXPECT_EQ(Text(FormatUnsigned(WideString(c.format), 7)), c.number) << c.number;
  }
}

TEST_F(ControlEditorTest, OneEditorPerKeyAndKeysThatCannotCollide) {
  EXPECT_EQ(Text(LControlEditDlg::GetEditorKey(Find(u"main").Get())), "ROOT|Normal|main");
  EXPECT_EQ(Text(LControlEditDlg::GetEditorKey(Find({u"main", u"swatch"}).Get())),
            "Framework.Panel|Main|swatch");
  EXPECT_EQ(Text(LControlEditDlg::GetEditorKey(nullptr)), "");
  // ("a.b", "c") and ("a.", "bc") ran together as "a.bc|..." and shared one editor.
  const RCPtr<LControlDescriptor> one = LControlDescriptor::Create(
      WideString(u"X"), WideString(u"x"), WideString(u"a.b"), WideString(u"c"));
  const RCPtr<LControlDescriptor> two = LControlDescriptor::Create(
      WideString(u"X"), WideString(u"x"), WideString(u"a."), WideString(u"bc"));
  EXPECT_NE(Text(LControlEditDlg::GetEditorKey(one.Get())),
            Text(LControlEditDlg::GetEditorKey(two.Get())));

  const ControlRCPtr main = OpenMain();
  const ControlRCPtr swatch = main->GetChild(WideString(u"swatch"));
  const size_t windows = h.windows.size();
  const RCPtr<LControlEditDlg> editor = LControlEditDlg::OpenForControl(swatch);
  ASSERT_FALSE(editor.IsNull());
  EXPECT_EQ(h.windows.size(), windows + 1);
  const int shown = h.shown;
  // Again on the control, and on its descriptor: the same editor comes to the front.
  EXPECT_EQ(LControlEditDlg::OpenForControl(swatch).Get(), editor.Get());
  EXPECT_EQ(LControlEditDlg::OpenForDescriptor(Find({u"main", u"swatch"}), {}).Get(), editor.Get());
  EXPECT_EQ(LControlEditDlg::FindForControl(swatch).Get(), editor.Get());
  EXPECT_EQ(h.windows.size(), windows + 1);
  EXPECT_EQ(h.shown, shown + 2);
  EXPECT_EQ(LControlEditDlg::GetOpenEditorCount(), 1u);
  EXPECT_TRUE(LControlEditDlg::OpenForControl({}).IsNull());
  EXPECT_TRUE(LControlEditDlg::OpenForDescriptor({}, {}).IsNull());
}

// The list of open editors and the look box's way back to its editor hold no reference of
// their own: a closed editor is freed (before, the box's reference kept it for ever).
TEST_F(ControlEditorTest, AClosedEditorIsFreed) {
  RCPtr<LControlEditDlg> editor =
      LControlEditDlg::OpenForDescriptor(Find({u"main", u"swatch"}), Names({u"Normal", u"main"}));
  ASSERT_FALSE(editor.IsNull());
  ToggleVisible(*editor);  // an apply, with its announcement queued
  const RCPtr<LControlDescriptor> working = editor->GetWorkingDescriptor();
  editor = RCPtr<LControlEditDlg>();
  h.AnswerMessageBox(kAnswerNo);
  EXPECT_TRUE(LControlEditDlg::CloseAll());
  h.app.OnIdle(true);
  h.loop.RunPending();
  EXPECT_EQ(working->GetRefCount() - working->GetInternalCount(), 1);  // only this test's
}

TEST_F(ControlEditorTest, TheInformationLabelTitleAndChildMenuShowWhatIsEdited) {
  const ControlRCPtr main = OpenMain();
  const auto label = [](LControlEditDlg& e) {
    return Text(e.GetChild(WideString(u"controlInfoLabel"))->GetLabelText());
  };
  const RCPtr<LControlEditDlg> running =
      LControlEditDlg::OpenForControl(main->GetChild(WideString(u"swatch")));
  ASSERT_FALSE(running.IsNull());
  EXPECT_EQ(label(*running), "swatch  Fx.Swatch  {ZQ::LPanel}");
  EXPECT_EQ(Text(running->GetTitle()), "Framework.Panel:Main : Fx.Swatch : swatch");
  const RCPtr<LControlEditDlg> descriptorOnly =
      LControlEditDlg::OpenForDescriptor(Find({u"main", u"group"}), Names({u"Normal", u"main"}));
  ASSERT_FALSE(descriptorOnly.IsNull());
  EXPECT_EQ(label(*descriptorOnly), "group  Fx.Group  {<No Runtime Control Being Edited>}");

  // The go-to-child item follows the sub-controls.
  MenuItemState state;
  running->UpdateMenuItem({}, 1, WideString(NID_MENU_GOTO_CHILD), state);
  EXPECT_FALSE(state.enabled);
  descriptorOnly->UpdateMenuItem({}, 1, WideString(NID_MENU_GOTO_CHILD), state);
  EXPECT_TRUE(state.enabled);
  EXPECT_EQ(Strings(descriptorOnly->GetChildNames()), std::vector<std::string>{"inner"});
  const RCPtr<LMenuItemDescriptor>& gotoChild = descriptorOnly->GetNavigationMenu()->GetItem(1);
  ASSERT_EQ(gotoChild->GetItemCount(), 1u);
  EXPECT_EQ(Text(gotoChild->GetItem(0)->GetLabel()), "inner");
  ASSERT_EQ(gotoChild->GetItem(0)->GetItemCount(), 1u);  // nested: inner's own child
  EXPECT_EQ(Text(gotoChild->GetItem(0)->GetItem(0)->GetLabel()), "deep");

  // A root control: "ROOT", its docked flags cleared in the working copy only.
  Find(u"main")->GetLayoutDescriptor()->dockedX = true;
  const RCPtr<LControlEditDlg> root =
      LControlEditDlg::OpenForDescriptor(Find(u"main"), Names({u"Normal"}));
  ASSERT_FALSE(root.IsNull());
  EXPECT_EQ(Text(root->GetTitle()), "ROOT : Framework.Panel : main");
  EXPECT_FALSE(root->GetWorkingDescriptor()->GetLayoutDescriptor()->dockedX);
  EXPECT_TRUE(Find(u"main")->GetLayoutDescriptor()->dockedX);

  // An edit marks the title; a new baseline clears the mark.
  ToggleVisible(*descriptorOnly);
  EXPECT_EQ(Text(descriptorOnly->GetTitle()).rfind("(*", 0), 0u)
      << Text(descriptorOnly->GetTitle());
  descriptorOnly->TakeSnapshot();
  EXPECT_EQ(Text(descriptorOnly->GetTitle()), "Framework.Panel:Main : Fx.Group : group");
}

// A load that fails (a descriptor the application does not hold) leaves the editor's change
// handlers working: the next edit is applied.
TEST_F(ControlEditorTest, AFailedLoadLeavesTheEditorResponsive) {
  const RCPtr<LControlEditDlg> editor =
      LControlEditDlg::OpenForDescriptor(Find({u"main", u"swatch"}), Names({u"Normal", u"main"}));
  ASSERT_FALSE(editor.IsNull());
  const RCPtr<LControlDescriptor> stranger = LControlDescriptor::Create(
      WideString(u"Fx.Swatch"), WideString(u"nowhere"), WideString(u"Nobody"), WideString(u"None"));
  EXPECT_EQ(editor->SetControlDescriptor(stranger), E_FAIL);
  ToggleVisible(*editor);
  EXPECT_TRUE(editor->HasUnsavedEdits());
  EXPECT_FALSE(Find({u"main", u"swatch"})->GetLayoutDescriptor()->visible);  // applied
}

TEST_F(ControlEditorTest, AnEditAppliedToARunningControlRepaintsIt) {
  const ControlRCPtr main = OpenMain();
  ASSERT_NE(mainWindow, nullptr);
  const std::string dir = std::string(EDITOR_SCREENSHOT_DIR);
  std::filesystem::create_directories(dir);
  std::string error;
  const ui::PixelBuffer before = mainWindow->GetWindow()->Screenshot();
  ui::WritePngFile(before, dir + "/control_editor_before.png", error);
  EXPECT_EQ(before.At(30, 30), 0xFFFF0000u);  // the red swatch
  EXPECT_EQ(before.At(95, 70), 0xFF808080u);  // main's grey face

  h.app.SetSkin(0);  // the application's default font, which the editor's texts take
  const RCPtr<LControlEditDlg> editor =
      LControlEditDlg::OpenForControl(main->GetChild(WideString(u"swatch")));
  ASSERT_FALSE(editor.IsNull());
  // Another editor open on the same control's skin owner reloads once the queues drain.
  const RCPtr<LControlEditDlg> other =
      LControlEditDlg::OpenForDescriptor(Find(u"main"), Names({u"Normal"}));
  ASSERT_FALSE(other.IsNull());
  ToggleVisible(*editor);
  h.app.OnIdle(true);
  h.loop.RunPending();
  const ui::PixelBuffer after = mainWindow->GetWindow()->Screenshot();
  ui::WritePngFile(after, dir + "/control_editor_after.png", error);
  // The editor itself, on its layout page.
  const RCPtr<LTabControl> tabs =
      RCPtr<LTabControl>::Downcast(editor->GetChild(WideString(u"tabControl")));
  tabs->SelectTab(WideString(u"layout"));
  h.loop.RunPending();
  const OSWindow* editorWindow = nullptr;
  for (const auto& w : h.windows) {
    if (w->GetRootWindow().Get() == editor->GetRootWindow().Get()) editorWindow = w.get();
  }
  ASSERT_NE(editorWindow, nullptr);
  ui::WritePngFile(editorWindow->GetWindow()->Screenshot(), dir + "/control_editor_dialog.png",
                   error);
  EXPECT_EQ(after.At(30, 30), 0xFF808080u);  // the swatch is hidden: main's face shows
  EXPECT_FALSE(main->GetChild(WideString(u"swatch"))->IsVisible(false));
  // The application descriptor has the edit, and the title counts the copies brought in line.
  EXPECT_FALSE(Find({u"main", u"swatch"})->GetLayoutDescriptor()->visible);
  EXPECT_EQ(Text(editor->GetTitle()).rfind("(*", 0), 0u) << Text(editor->GetTitle());
  EXPECT_TRUE(editor->HasUnsavedEdits());
  EXPECT_FALSE(other->HasUnsavedEdits());
}

// An apply announces itself: at the next idle pass every other editor reloads its pages from
// the application descriptor; the applying editor ignores its own announcement.
TEST_F(ControlEditorTest, OtherEditorsReloadAtTheNextIdlePass) {
  const RCPtr<LControlEditDlg> editing =
      LControlEditDlg::OpenForDescriptor(Find({u"main", u"swatch"}), Names({u"Normal", u"main"}));
  const RCPtr<LControlEditDlg> other =
      LControlEditDlg::OpenForDescriptor(Find(u"second"), Names({u"Normal"}));
  ASSERT_FALSE(editing.IsNull());
  ASSERT_FALSE(other.IsNull());
  const LControlDescriptor* const otherBefore = other->GetWorkingDescriptor().Get();
  ToggleVisible(*editing);
  const LControlDescriptor* const editingAfterApply = editing->GetWorkingDescriptor().Get();
  EXPECT_EQ(other->GetWorkingDescriptor().Get(), otherBefore);  // not before the idle pass
  h.app.OnIdle(true);
  h.loop.RunPending();
  EXPECT_NE(other->GetWorkingDescriptor().Get(), otherBefore);
  EXPECT_EQ(editing->GetWorkingDescriptor().Get(), editingAfterApply);
  EXPECT_FALSE(other->HasUnsavedEdits());
}

// A running control whose window has closed is dropped at the next apply: the editor goes on
// with the descriptor alone, and says so.
TEST_F(ControlEditorTest, AControlWhoseWindowClosedIsDroppedAtTheNextApply) {
  const ControlRCPtr main = OpenMain();
  const RCPtr<LControlEditDlg> editor =
      LControlEditDlg::OpenForControl(main->GetChild(WideString(u"swatch")));
  ASSERT_FALSE(editor.IsNull());
  mainWindow->Destroy();
  h.loop.RunPending();
  ToggleVisible(*editor);
  EXPECT_TRUE(editor->GetRuntimeControl().IsNull());
  EXPECT_EQ(Text(editor->GetChild(WideString(u"controlInfoLabel"))->GetLabelText()),
            "swatch  Fx.Swatch  {<No Runtime Control Being Edited>}");
  EXPECT_FALSE(Find({u"main", u"swatch"})->GetLayoutDescriptor()->visible);  // still applied

  // The window opened again: its control is the editor's running control from now on (the
  // editor kept the dropped one, and the edits reached no window).
  const ControlRCPtr again = OpenMain()->GetChild(WideString(u"swatch"));
  EXPECT_EQ(LControlEditDlg::OpenForControl(again).Get(), editor.Get());
  EXPECT_EQ(editor->GetRuntimeControl().Get(), again.Get());
  ToggleVisible(*editor);
  EXPECT_TRUE(again->IsVisible(false));
}

// A window that goes without a close (destroyed from outside) takes its editor out of the
// list: left there, it kept the last editor from asking about unsaved edits.
TEST_F(ControlEditorTest, AnEditorWhoseWindowWentIsNoLongerOpen) {
  const RCPtr<LControlEditDlg> first =
      LControlEditDlg::OpenForDescriptor(Find({u"main", u"swatch"}), Names({u"Normal", u"main"}));
  const RCPtr<LControlEditDlg> gone =
      LControlEditDlg::OpenForDescriptor(Find({u"main", u"group"}), Names({u"Normal", u"main"}));
  ASSERT_FALSE(first.IsNull());
  ASSERT_FALSE(gone.IsNull());
  ToggleVisible(*gone);
  for (const auto& w : h.windows) {
    if (w->GetRootWindow().Get() == gone->GetRootWindow().Get()) w->Destroy();
  }
  EXPECT_EQ(LControlEditDlg::GetOpenEditorCount(), 1u);
  h.AnswerMessageBox(kAnswerCancel);
  EXPECT_FALSE(first->Close(2));
  ASSERT_EQ(h.boxes.size(), 1u);
  EXPECT_EQ(h.boxes[0].text,
            "There are have been edits to this controls: \nFramework.Panel|Main|group"
            "Would you like to save the Skin file ? ");
}

// The flag buttons are toggles: a click switches the flag and applies it, and a flag that is
// on has a look of its own.
TEST_F(ControlEditorTest, AClickOnAFlagButtonSwitchesAndAppliesIt) {
  const RCPtr<LControlEditDlg> editor =
      LControlEditDlg::OpenForDescriptor(Find({u"main", u"swatch"}), Names({u"Normal", u"main"}));
  ASSERT_FALSE(editor.IsNull());
  const RCPtr<LButton> visible = FlagButton(*editor, u"buttonIsVisible");
  ASSERT_FALSE(visible.IsNull());
  const RCPtr<LMouseButtonParam> click(new LMouseButtonParam(0, 0, 0, 0, 1, false, 1));
  visible->OnLeftClick(click);
  EXPECT_FALSE(visible->IsOn());
  EXPECT_FALSE(Find({u"main", u"swatch"})->GetLayoutDescriptor()->visible);
  visible->OnLeftClick(click);
  EXPECT_TRUE(Find({u"main", u"swatch"})->GetLayoutDescriptor()->visible);
  const LookList& looks = *visible->GetControlDescriptor()->GetSkinDescriptor()->GetLookList();
  ASSERT_EQ(looks.GetCount(), 14u);
  for (const uint32_t state :
       {LButton::kLookOff, LButton::kLookOffHover, LButton::kLookOffFocused}) {
    EXPECT_NE(looks.GetAt(state)->GetBase().Get(),
              looks.GetAt(state + LButton::kLooksPerState)->GetBase().Get())
        << state;
  }
}

// Two editors with edits: closing the first asks nothing, the last close asks once and names
// both; cancel keeps the editor and records nothing; yes saves.
TEST_F(ControlEditorTest, TheSaveQuestionComesOnceAtTheLastClose) {
  const RCPtr<LControlEditDlg> first =
      LControlEditDlg::OpenForDescriptor(Find({u"main", u"swatch"}), Names({u"Normal", u"main"}));
  const RCPtr<LControlEditDlg> second =
      LControlEditDlg::OpenForDescriptor(Find({u"main", u"group"}), Names({u"Normal", u"main"}));
  ASSERT_FALSE(first.IsNull());
  ASSERT_FALSE(second.IsNull());
  ToggleVisible(*first);
  EXPECT_TRUE(first->Close(2));
  EXPECT_TRUE(h.boxes.empty());
  EXPECT_EQ(Strings(LControlEditDlg::GetEditedControls()),
            std::vector<std::string>{"Framework.Panel|Main|swatch"});
  // The remaining editor has no edits of its own and still asks, naming the first.
  h.AnswerMessageBox(kAnswerCancel);
  EXPECT_FALSE(second->Close(2));
  ASSERT_EQ(h.boxes.size(), 1u);
  EXPECT_EQ(h.boxes[0].caption, "Save Changes ");
  EXPECT_EQ(h.boxes[0].flags, kMessageBoxYesNoCancel);
  EXPECT_EQ(h.boxes[0].text,
            "There are have been edits to this controls: \nFramework.Panel|Main|swatch"
            "Would you like to save the Skin file ? ");
  EXPECT_EQ(LControlEditDlg::GetOpenEditorCount(), 1u);
  EXPECT_EQ(LControlEditDlg::GetEditedControls().GetCount(), 1u);

  // CloseAll over two editors with edits asks once, listing the other's key first.
  const RCPtr<LControlEditDlg> third =
      LControlEditDlg::OpenForDescriptor(Find(u"second"), Names({u"Normal"}));
  ASSERT_FALSE(third.IsNull());
  ToggleVisible(*second);
  ToggleVisible(*third);
  h.AnswerMessageBox(kAnswerYes);
  EXPECT_TRUE(LControlEditDlg::CloseAll());
  ASSERT_EQ(h.boxes.size(), 2u);
  EXPECT_EQ(h.boxes[1].text,
            "There are have been edits to this controls: \nFramework.Panel|Main|group"
            "\nFramework.Panel|Main|swatch\nROOT|Normal|second"
            "Would you like to save the Skin file ? ");
  EXPECT_EQ(services.saves, 1);
  EXPECT_FALSE(LControlEditDlg::IsAnyOpen());
  EXPECT_EQ(LControlEditDlg::GetEditedControls().GetCount(), 0u);  // the save forgot them
}

// CloseAll while a dialog runs modally over an editor: false, the dialog comes to the front,
// the editors opened after that one are closed already.
TEST_F(ControlEditorTest, CloseAllStopsAtAnEditorWithAModalDialogOpen) {
  const RCPtr<LControlEditDlg> busy =
      LControlEditDlg::OpenForDescriptor(Find({u"main", u"swatch"}), Names({u"Normal", u"main"}));
  const RCPtr<LControlEditDlg> later =
      LControlEditDlg::OpenForDescriptor(Find({u"main", u"group"}), Names({u"Normal", u"main"}));
  ASSERT_FALSE(busy.IsNull());
  ASSERT_FALSE(later.IsNull());
  const RCPtr<LDialog> dialog = CreateEditorDialog(WideString(u"dialogRenameSkin"));
  ASSERT_FALSE(dialog.IsNull());
  auto* busyWindow = dynamic_cast<IModalRootWindow*>(busy->GetRootWindow().Get());
  ASSERT_NE(busyWindow, nullptr);
  bool closed = true;
  int shownBefore = 0, shownAfter = 0;
  h.RunModal(dialog, [&](LDialog& d) {
    busyWindow->SetModalChild(d.GetRootWindow());
    shownBefore = h.shown;
    closed = LControlEditDlg::CloseAll();
    shownAfter = h.shown;
    busyWindow->SetModalChild({});
    EditorHarness::Click(d, u"buttonCancel");
  });
  EXPECT_FALSE(closed);
  EXPECT_EQ(shownAfter, shownBefore + 1);  // the dialog brought to the front
  EXPECT_EQ(LControlEditDlg::GetOpenEditorCount(), 1u);
  EXPECT_EQ(LControlEditDlg::FindForControl({}).Get(), nullptr);
  EXPECT_TRUE(LControlEditDlg::CloseAll());
}

TEST_F(ControlEditorTest, GoingToParentsAndNestedChildren) {
  const auto up = [](LControlEditDlg& editor) {
    editor.OnGotoMenuCommand(
        {}, LNotification::Create(NID_MENU_GOTO_PARENT,
                                  ConstRCPtr<LRefCountedObject>(
                                      new LMenuActivationParam(editor.GetNavigationMenu(), 0))));
  };
  // Descriptors only. A nested go-to-child item (inner, then deep) opens the grandchild, whose
  // ancestor names end with the edited control's name and the intermediate child's.
  const RCPtr<LControlEditDlg> group =
      LControlEditDlg::OpenForDescriptor(Find({u"main", u"group"}), Names({u"Normal", u"main"}));
  ASSERT_FALSE(group.IsNull());
  const RCPtr<LMenuDescriptor> inner(group->GetNavigationMenu()->GetItem(1)->GetItem(0).Get());
  Goto(*group, inner, 0);
  const RCPtr<LControlEditDlg> deep =
      LControlEditDlg::OpenForDescriptor(Find({u"main", u"group", u"inner", u"deep"}), {});
  EXPECT_EQ(LControlEditDlg::GetOpenEditorCount(), 2u);  // the one the menu opened
  EXPECT_EQ(Strings(deep->GetAncestorNames()),
            (std::vector<std::string>{"Normal", "main", "group", "inner"}));
  // Its parent is the descriptor that owns its skin, with one ancestor name less; the
  // children panel's command reaches the same editor from the group.
  up(*deep);
  const RCPtr<LControlEditDlg> innerEditor =
      LControlEditDlg::OpenForDescriptor(Find({u"main", u"group", u"inner"}), {});
  EXPECT_EQ(LControlEditDlg::GetOpenEditorCount(), 3u);
  EXPECT_EQ(Strings(innerEditor->GetAncestorNames()),
            (std::vector<std::string>{"Normal", "main", "group"}));
  EXPECT_EQ(group->OpenChildEditor(WideString(u"inner")).Get(), innerEditor.Get());
  EXPECT_TRUE(LControlEditDlg::CloseAll());

  // Running controls: the parent control's editor; from a root control the application
  // editor; a nested item reaches the running grandchild.
  const ControlRCPtr main = OpenMain();
  const RCPtr<LControlEditDlg> swatch =
      LControlEditDlg::OpenForControl(main->GetChild(WideString(u"swatch")));
  ASSERT_FALSE(swatch.IsNull());
  up(*swatch);
  const RCPtr<LControlEditDlg> mainEditor = LControlEditDlg::FindForControl(main);
  ASSERT_FALSE(mainEditor.IsNull());
  EXPECT_EQ(mainEditor->GetRuntimeControl().Get(), main.Get());
  up(*mainEditor);
  EXPECT_EQ(services.appEditorOpens, 1);
  const RCPtr<LMenuDescriptor> groupItem(
      mainEditor->GetNavigationMenu()->GetItem(1)->GetItem(1).Get());
  Goto(*mainEditor, groupItem, 0);
  const ControlRCPtr innerControl =
      main->GetChild(WideString(u"group"))->GetChild(WideString(u"inner"));
  const RCPtr<LControlEditDlg> runningInner = LControlEditDlg::FindForControl(innerControl);
  ASSERT_FALSE(runningInner.IsNull());
  EXPECT_EQ(runningInner->GetRuntimeControl().Get(), innerControl.Get());
}

// The menu bar of the skin: its second menu is the go-to menu (parent, then the children,
// nested), whose commands come through the window; the look box's context menu, opened by a
// right click, renames the look.
TEST_F(ControlEditorTest, TheMenuBarAndTheLookBoxsContextMenuWorkWithThePointer) {
  h.app.SetSkin(0);  // the application's default font, which the editor's texts take
  const RCPtr<LControlEditDlg> group =
      LControlEditDlg::OpenForDescriptor(Find({u"main", u"group"}), Names({u"Normal", u"main"}));
  ASSERT_FALSE(group.IsNull());
  h.loop.RunPending();
  const RCPtr<LMainMenu> bar = RCPtr<LMainMenu>::Downcast(group->GetChild(WideString(u"mainMenu")));
  ASSERT_FALSE(bar.IsNull());
  ASSERT_EQ(bar->GetTopLevelMenuCount(), 2u);
  const auto labels = [](const LMenuDescriptor& menu) {
    std::vector<std::string> out;
    for (uint32_t i = 0; i < menu.GetItemCount(); ++i) out.push_back(Text(menu.GetItem(i)->GetLabel()));
    return out;
  };
  EXPECT_EQ(Text(bar->GetTopLevelMenu(0)->GetLabelText()), "File");
  EXPECT_EQ(Text(bar->GetTopLevelMenu(1)->GetLabelText()), "Go To");
  const RCPtr<LMenuDescriptor> go = bar->GetMenuDescriptor(1);
  EXPECT_EQ(labels(*go), (std::vector<std::string>{"Parent", "Child"}));
  EXPECT_EQ(labels(*go->GetItem(1)), std::vector<std::string>{"inner"});
  EXPECT_EQ(labels(*go->GetItem(1)->GetItem(0)), std::vector<std::string>{"deep"});
  EXPECT_EQ(labels(*group->GetNavigationMenu()->GetItem(1)), std::vector<std::string>{"inner"});

  // Go To > Parent with the pointer: the editor of "main".
  h.ClickOn(*bar->GetTopLevelMenu(1));
  const RCPtr<LPopupMenu> popup = bar->GetTopLevelMenu(1)->GetPopup();
  ASSERT_TRUE(popup->IsVisible(false));
  h.PointAt(*popup->GetItemControl(0));
  h.Shot(*group, "control_editor_goto_menu.png");
  h.ClickOn(*popup->GetItemControl(0));
  h.loop.RunPending();
  EXPECT_EQ(LControlEditDlg::GetOpenEditorCount(), 2u);
  EXPECT_EQ(Text(LControlEditDlg::OpenForDescriptor(Find(u"main"), {})->GetKey()),
            "ROOT|Normal|main");
  EXPECT_EQ(LControlEditDlg::GetOpenEditorCount(), 2u);  // the one the menu opened
  EXPECT_TRUE(LControlEditDlg::OpenForDescriptor(Find(u"main"), {})->Close(0));
  h.loop.RunPending();

  // A right click on the look box shows "Rename Look...", which asks for the new name.
  const RCPtr<LTabControl> tabs =
      RCPtr<LTabControl>::Downcast(group->GetChild(WideString(u"tabControl")));
  tabs->SelectTab(WideString(u"looklist"));
  h.loop.RunPending();
  const ControlRCPtr lookName = Page(*group, u"looklist")
                                    ->GetChild(WideString(u"panelAddRemoveSelectLook"))
                                    ->GetChild(WideString(u"comboBoxLookName"));
  ASSERT_FALSE(lookName.IsNull());
  h.ClickOn(*lookName, ui::MouseButton::Right);
  const RCPtr<LPopupMenu> menu =
      RCPtr<LPopupMenu>::Downcast(lookName->GetChild(WideString(u"contextMenu")));
  ASSERT_FALSE(menu.IsNull());
  ASSERT_TRUE(menu->IsVisible(false));
  EXPECT_EQ(labels(*menu->GetMenu()), std::vector<std::string>{"Rename Look..."});
  h.PointAt(*menu->GetItemControl(0));
  h.Shot(*group, "control_editor_look_context_menu.png");
  h.ClickOn(*menu->GetItemControl(0));
  h.loop.RunPending();
  ASSERT_EQ(services.asked.size(), 1u);
  EXPECT_EQ(services.asked[0].rfind("Look ", 0), 0u) << services.asked[0];
}

// The three skin operations on "swatch" (skin "Red", shared with "swatch2"); every other skin
// stays as it was.
TEST_F(ControlEditorTest, SkinRenamesAndBranchesLeaveOtherSkinsAlone) {
  const auto skinOf = [&](std::initializer_list<const char16_t*> path) {
    return Text(Find(path)->GetSkinDescriptor()->GetSkinName());
  };
  const auto blueLooks = [&] {
    return Find({u"main", u"group", u"inner", u"deep"})
        ->GetSkinDescriptor()
        ->GetLookList()
        ->GetCount();
  };
  const RCPtr<LControlEditDlg> editor =
      LControlEditDlg::OpenForDescriptor(Find({u"main", u"swatch"}), Names({u"Normal", u"main"}));
  ASSERT_FALSE(editor.IsNull());
  const uint32_t blue = blueLooks();

  // Branch: only the edited control moves to the new skin.
  services.renames.push_back(IControlEditorServices::Rename{WideString(u"Crimson"), 1});
  editor->RenameOrBranchSkin();
  EXPECT_EQ(services.asked.back(), "Skin Red +ops");
  EXPECT_EQ(skinOf({u"main", u"swatch"}), "Crimson");
  EXPECT_EQ(skinOf({u"second", u"swatch2"}), "Red");
  EXPECT_EQ(skinOf({u"main", u"group", u"inner", u"deep"}), "Blue");
  EXPECT_EQ(blueLooks(), blue);
  EXPECT_EQ(Text(editor->GetWorkingDescriptor()->GetSkinDescriptor()->GetSkinName()), "Crimson");

  // Rename all instances: every user of "Crimson" follows, the baseline keeps the old name.
  editor->TakeSnapshot();
  services.renames.push_back(IControlEditorServices::Rename{WideString(u"Scarlet"), 0});
  editor->RenameOrBranchSkin();
  EXPECT_EQ(skinOf({u"main", u"swatch"}), "Scarlet");
  EXPECT_EQ(skinOf({u"second", u"swatch2"}), "Red");
  EXPECT_EQ(Text(editor->GetBaselineDescriptor()->GetSkinDescriptor()->GetSkinName()), "Crimson");
  EXPECT_TRUE(editor->HasUnsavedEdits());

  // Branch and revert: the edited control takes the branch, which is the skin as it was at
  // the baseline ("Crimson"); nothing else changes.
  services.renames.push_back(IControlEditorServices::Rename{WideString(u"Rose"), 2});
  editor->RenameOrBranchSkin();
  EXPECT_EQ(skinOf({u"main", u"swatch"}), "Rose");
  EXPECT_EQ(skinOf({u"second", u"swatch2"}), "Red");
  EXPECT_EQ(skinOf({u"main", u"group", u"inner", u"deep"}), "Blue");

  // A cancelled dialog changes nothing; nor does a taken name that reaches the editor (the
  // users of "Rose" would have joined "Blue", and the others of "Blue" taken Rose's looks).
  editor->RenameOrBranchSkin();
  EXPECT_EQ(skinOf({u"main", u"swatch"}), "Rose");
  for (int32_t operation : {0, 1, 2}) {
    services.renames.push_back(IControlEditorServices::Rename{WideString(u"Blue"), operation});
    editor->RenameOrBranchSkin();
    EXPECT_EQ(skinOf({u"main", u"swatch"}), "Rose") << operation;
    EXPECT_EQ(skinOf({u"main", u"group", u"inner", u"deep"}), "Blue") << operation;
    EXPECT_EQ(blueLooks(), blue) << operation;
  }
}

// Renaming a skin or a class renames the controls defined inside it: the editors open on them
// keep being their only editors.
TEST_F(ControlEditorTest, EditorsOfControlsInsideARenamedSkinOrClassStayTheirOnlyEditors) {
  const RCPtr<LControlEditDlg> group =
      LControlEditDlg::OpenForDescriptor(Find({u"main", u"group"}), Names({u"Normal", u"main"}));
  const RCPtr<LControlEditDlg> inner = LControlEditDlg::OpenForDescriptor(
      Find({u"main", u"group", u"inner"}), Names({u"Normal", u"main", u"group"}));
  ASSERT_FALSE(group.IsNull());
  ASSERT_FALSE(inner.IsNull());
  services.renames.push_back(IControlEditorServices::Rename{WideString(u"Cluster"), 0});
  group->RenameOrBranchSkin();
  EXPECT_EQ(LControlEditDlg::OpenForDescriptor(Find({u"main", u"group", u"inner"}), {}).Get(),
            inner.Get());
  services.renames.push_back(IControlEditorServices::Rename{WideString(u"Fx.Cluster"), 0});
  group->RenameControlClass();
  EXPECT_EQ(LControlEditDlg::OpenForDescriptor(Find({u"main", u"group", u"inner"}), {}).Get(),
            inner.Get());
  EXPECT_EQ(Text(inner->GetKey()), "Fx.Cluster|Cluster|inner");
  EXPECT_EQ(LControlEditDlg::GetOpenEditorCount(), 2u);
}

// A skin's overrides stay with the skin: branching with revert keeps the edited overrides in
// the branch (the revert's overrides were laid over it), and a switch to another skin takes
// that skin as it stands (the old skin's overrides were laid over it, and went with the apply
// to every other user of it).
TEST_F(ControlEditorTest, SkinOverridesStayWithTheirSkin) {
  const RCPtr<LControlEditDlg> editor =
      LControlEditDlg::OpenForDescriptor(Find({u"main", u"swatch"}), Names({u"Normal", u"main"}));
  ASSERT_FALSE(editor.IsNull());
  const auto override0 = [&](std::initializer_list<const char16_t*> path) {
    return Find(path)->GetSkinDescriptor()->GetLookList()->GetAt(0)->GetOwnTextDescriptor().Get();
  };
  // An override of look index 0 in the overrides page: a text of its own, "no text".
  const RCPtr<LLookEditPanel> overrides = RCPtr<LLookEditPanel>::Downcast(
      RCPtr<LTabControl>::Downcast(Page(*editor, u"looklist")->GetChild(WideString(u"tabControl")))
          ->GetPage(WideString(u"overrideLook")));
  ASSERT_FALSE(overrides.IsNull());
  overrides->overrideText->SetChecked(true);
  const LLookTextDescriptor* edited = LLookEditPanel::GetEmptyTextDescriptor().Get();
  ASSERT_EQ(override0({u"second", u"swatch2"}), edited);  // every user of "Red"

  services.renames.push_back(IControlEditorServices::Rename{WideString(u"Rose"), 2});
  editor->RenameOrBranchSkin();
  EXPECT_EQ(override0({u"main", u"swatch"}), edited);      // the branch has the edit
  EXPECT_EQ(override0({u"second", u"swatch2"}), nullptr);  // "Red" is as at the baseline

  const RCPtr<LLookTextDescriptor> blues(new LLookTextDescriptor({}, {}, nullptr));
  Find({u"main", u"group", u"inner", u"deep"})
      ->GetSkinDescriptor()
      ->GetLookList()
      ->GetAt(0)
      ->SetOwnTextDescriptor(blues);
  editor->SwitchSkin(WideString(u"Blue"));
  EXPECT_EQ(override0({u"main", u"swatch"}), blues.Get());
  EXPECT_EQ(override0({u"main", u"group", u"inner", u"deep"}), blues.Get());
}

// The title's count of the last apply stays while the pages reload: after an apply with
// reload, and in another editor that reloads after this one's apply.
TEST_F(ControlEditorTest, TheTitleKeepsItsCountAcrossReloads) {
  const RCPtr<LControlEditDlg> editor =
      LControlEditDlg::OpenForDescriptor(Find({u"main", u"swatch"}), Names({u"Normal", u"main"}));
  const RCPtr<LControlEditDlg> other =
      LControlEditDlg::OpenForDescriptor(Find({u"main", u"group"}), Names({u"Normal", u"main"}));
  ASSERT_FALSE(editor.IsNull());
  ASSERT_FALSE(other.IsNull());
  ToggleVisible(*other);
  const std::string otherTitle = Text(other->GetTitle());
  EXPECT_EQ(otherTitle, "(*1) Framework.Panel:Main : Fx.Group : group");
  editor->SwitchSkin(WideString(u"Blue"));  // an apply with reload
  EXPECT_EQ(Text(editor->GetTitle()), "(*1) Framework.Panel:Main : Fx.Swatch : swatch");
  h.app.OnIdle(true);
  h.loop.RunPending();
  EXPECT_EQ(Text(other->GetTitle()), otherTitle);
}

// Every child the editor works with is in its skin, of the class it needs.
TEST_F(ControlEditorTest, TheEditorsSkinHasItsChildren) {
  const RCPtr<LControlEditDlg> editor =
      LControlEditDlg::OpenForDescriptor(Find({u"main", u"swatch"}), Names({u"Normal", u"main"}));
  ASSERT_FALSE(editor.IsNull());
  const auto find = [&](const char16_t* page, std::initializer_list<const char16_t*> path) {
    ControlRCPtr c = page == nullptr ? ControlRCPtr(editor.Get()) : Page(*editor, page);
    for (const char16_t* name : path) c = c.IsNull() ? c : c->GetChild(WideString(name));
    return c;
  };
  const auto is = [](const ControlRCPtr& c, auto* type) {
    return dynamic_cast<std::remove_pointer_t<decltype(type)>*>(c.Get()) != nullptr;
  };
  EXPECT_TRUE(is(find(nullptr, {u"controlInfoLabel"}), (LLabel*)nullptr));
  for (const char16_t* page : {u"class", u"layout", u"looklist"}) {
    EXPECT_FALSE(Page(*editor, page).IsNull()) << Text(WideString(page));
  }
  for (const char16_t* b :
       {u"buttonClipToParent", u"buttonIsVisible", u"buttonIsEnabled", u"buttonIsScaled"}) {
    EXPECT_TRUE(is(find(u"layout", {u"appearance", b}), (LButton*)nullptr)) << Text(WideString(b));
  }
  for (const char16_t* p : {u"font", u"xPosition", u"yPosition", u"xMinSizeToControl",
                            u"yMinSizeToControl", u"xMaxSizeToControl", u"yMaxSizeToControl"}) {
    EXPECT_FALSE(find(u"layout", {p}).IsNull()) << Text(WideString(p));
  }
  EXPECT_FALSE(find(u"layout", {u"sizeToControls", u"xSizeToControl"}).IsNull());
  EXPECT_FALSE(find(u"layout", {u"sizeToControls", u"ySizeToControl"}).IsNull());
  EXPECT_TRUE(is(find(u"class", {u"textBoxClassName"}), (LTextBox*)nullptr));
  EXPECT_TRUE(is(find(u"class", {u"renameClassButton"}), (LButton*)nullptr));
  for (const char16_t* p : {u"createParamsEditPanel", u"strings", u"panelViewChildren"}) {
    EXPECT_FALSE(find(u"class", {p}).IsNull()) << Text(WideString(p));
  }
  for (const char16_t* c : {u"comboTextBoxSkin", u"comboBoxShowActiveSuffixes"}) {
    EXPECT_TRUE(is(find(u"looklist", {c}), (LComboBox*)nullptr)) << Text(WideString(c));
  }
  for (const char16_t* b : {u"buttonIsExternalFile", u"buttonRenameSkin"}) {
    EXPECT_TRUE(is(find(u"looklist", {b}), (LButton*)nullptr)) << Text(WideString(b));
  }
  for (const char16_t* c : {u"comboBoxSelectedLook", u"comboBoxLookName"}) {
    EXPECT_TRUE(is(find(u"looklist", {u"panelAddRemoveSelectLook", c}), (LComboBox*)nullptr));
  }
  EXPECT_TRUE(
      is(find(u"looklist", {u"panelAddRemoveSelectLook", u"labelNumLooks"}), (LLabel*)nullptr));
  EXPECT_TRUE(is(find(u"looklist", {u"panelAddRemoveSelectLook", u"buttonEditLookList"}),
                 (LButton*)nullptr));
  const RCPtr<LTabControl> looks = RCPtr<LTabControl>::Downcast(find(u"looklist", {u"tabControl"}));
  ASSERT_FALSE(looks.IsNull());
  EXPECT_FALSE(looks->GetPage(WideString(u"originalLook")).IsNull());
  EXPECT_FALSE(looks->GetPage(WideString(u"overrideLook")).IsNull());
}

TEST_F(ControlEditorTest, TheLookListPageShowsAndSwitchesTheSkin) {
  const RCPtr<LControlEditDlg> editor =
      LControlEditDlg::OpenForDescriptor(Find({u"main", u"swatch"}), Names({u"Normal", u"main"}));
  ASSERT_FALSE(editor.IsNull());
  const ControlRCPtr page = Page(*editor, u"looklist");
  const ControlRCPtr select = page->GetChild(WideString(u"panelAddRemoveSelectLook"));
  const auto combo = [&](const ControlRCPtr& parent, const char16_t* name) {
    return RCPtr<LComboBox>::Downcast(parent->GetChild(WideString(name)));
  };
  const auto items = [](const RCPtr<LComboBox>& box) {
    std::vector<std::string> out;
    for (uint32_t i = 0; i < box->GetItemCount(); ++i)
      out.push_back(Text(box->GetItemAt(int32_t(i))->ToString()));
    return out;
  };
  const auto numLooks = [&] {
    return Text(select->GetChild(WideString(u"labelNumLooks"))->GetLabelText());
  };
  EXPECT_EQ(numLooks(), "Looks: 2");
  EXPECT_EQ(items(combo(select, u"comboBoxSelectedLook")),
            (std::vector<std::string>{"Look Index 00:", "Look Index 01:"}));
  EXPECT_EQ(editor->GetSelectedLookIndex(), 0);
  EXPECT_EQ(Text(combo(select, u"comboBoxLookName")->GetLabelText()), "Fx.Red");
  EXPECT_EQ(items(combo(page, u"comboTextBoxSkin")), (std::vector<std::string>{"Blue", "Red"}));
  const RCPtr<LComboBox> suffixes = combo(page, u"comboBoxShowActiveSuffixes");
  EXPECT_EQ(Text(suffixes->GetLabelText()), "No Active Suffixes");
  EXPECT_FALSE(suffixes->IsEnabled(false));

  // The skin it has already: nothing happens.
  editor->SwitchSkin(WideString(u"Red"));
  EXPECT_FALSE(editor->HasUnsavedEdits());
  // Another skin of the class: the working descriptor takes a copy, applied at once.
  editor->SwitchSkin(WideString(u"Blue"));
  EXPECT_EQ(Text(Find({u"main", u"swatch"})->GetSkinDescriptor()->GetSkinName()), "Blue");
  EXPECT_EQ(numLooks(), "Looks: 1");
  EXPECT_EQ(Text(combo(select, u"comboBoxLookName")->GetLabelText()), "Fx.Blue");
  EXPECT_TRUE(editor->HasUnsavedEdits());
  // A skin that does not exist leaves the skin as it is.
  editor->SwitchSkin(WideString(u"Missing"));
  EXPECT_EQ(Text(editor->GetWorkingDescriptor()->GetSkinDescriptor()->GetSkinName()), "Blue");

  // The look-list dialog's list replaces the skin's; the selection stays inside it.
  editor->SwitchSkin(WideString(u"Red"));
  combo(select, u"comboBoxSelectedLook")->SetSelectedIndex(1);
  EXPECT_EQ(editor->GetSelectedLookIndex(), 1);
  EXPECT_EQ(Text(combo(select, u"comboBoxLookName")->GetLabelText()), "Fx.Grey");
  services.lookList = LSkinDescriptor::CopyLookList(
      *Find({u"main", u"group", u"inner", u"deep"})->GetSkinDescriptor()->GetLookList(), false);
  editor->EditLookList();
  EXPECT_EQ(numLooks(), "Looks: 1");
  EXPECT_EQ(editor->GetSelectedLookIndex(), 0);
  EXPECT_EQ(Find({u"main", u"swatch"})->GetSkinDescriptor()->GetLookList()->GetCount(), 1u);
}

// Choosing a shared look for the selected index replaces that entry and applies it; the
// override page disables the look choice; a text is copied to every look index.
TEST_F(ControlEditorTest, SharedLooksAndTextsOfTheLookIndexes) {
  const RCPtr<LControlEditDlg> editor =
      LControlEditDlg::OpenForDescriptor(Find({u"main", u"swatch"}), Names({u"Normal", u"main"}));
  ASSERT_FALSE(editor.IsNull());
  const ControlRCPtr page = Page(*editor, u"looklist");
  const ControlRCPtr select = page->GetChild(WideString(u"panelAddRemoveSelectLook"));
  const RCPtr<LComboBox> lookName =
      RCPtr<LComboBox>::Downcast(select->GetChild(WideString(u"comboBoxLookName")));
  ASSERT_FALSE(lookName.IsNull());
  int32_t blue = -1;
  for (uint32_t i = 0; i < lookName->GetItemCount(); ++i) {
    if (Text(lookName->GetItemAt(int32_t(i))->ToString()) == "Fx.Blue") blue = int32_t(i);
  }
  ASSERT_GE(blue, 0);
  lookName->SetSelectedIndex(blue);
  const RCPtr<LookList> applied = Find({u"main", u"swatch"})->GetSkinDescriptor()->GetLookList();
  EXPECT_EQ(Text(applied->GetAt(0)->GetBase()->GetName()), "Fx.Blue");
  EXPECT_EQ(Text(applied->GetAt(1)->GetBase()->GetName()), "Fx.Grey");  // the other index stays

  // Renaming the shared look (the box's context menu): every entry that names it follows.
  services.renames.push_back(IControlEditorServices::Rename{WideString(u"*Reserved"), 0});
  services.renames.push_back(IControlEditorServices::Rename{WideString(u"Fx.Azure"), 0});
  const auto rename = [&] {
    const RCPtr<LMenuDescriptor> menu = lookName->GetContextMenu();
    ASSERT_FALSE(menu.IsNull());
    editor->OnRenameComponent(
        {}, LNotification::Create(NID_RENAME_COMPONENT, ConstRCPtr<LRefCountedObject>(
                                                            new LMenuActivationParam(menu, 0))));
  };
  rename();
  EXPECT_EQ(Text(applied->GetAt(0)->GetBase()->GetName()), "Fx.Blue");  // "*" names refused
  rename();
  EXPECT_EQ(services.asked.back(), "Look Fx.Blue");
  EXPECT_EQ(Text(applied->GetAt(0)->GetBase()->GetName()), "Fx.Azure");
  EXPECT_EQ(Text(lookName->GetLabelText()), "Fx.Azure");
  LLookDescriptorBase::Rename(WideString(u"Fx.Azure"), WideString(u"Fx.Blue"));

  const RCPtr<LTabControl> tabs =
      RCPtr<LTabControl>::Downcast(page->GetChild(WideString(u"tabControl")));
  ASSERT_EQ(tabs->SelectTab(WideString(u"overrideLook")), 0);
  EXPECT_EQ(Text(select->GetChild(WideString(u"labelEditLookListHeader"))->GetLabelText()),
            "Overrides of the look index");
  EXPECT_FALSE(lookName->IsEnabled(false));
  tabs->SelectTab(WideString(u"originalLook"));
  EXPECT_TRUE(lookName->IsEnabled(false));

  // The text of index 1 to every index: as an override, then as each entry's shared text.
  LookList& looks = *editor->GetWorkingDescriptor()->GetSkinDescriptor()->GetLookList();
  const RCPtr<LLookTextDescriptor> text(new LLookTextDescriptor({}, {}, nullptr));
  looks.GetAt(1)->SetOwnTextDescriptor(text);
  EXPECT_EQ(editor->CopyTextToAllLooks(1, true), 0);
  EXPECT_EQ(looks.GetAt(0)->GetOwnTextDescriptor().Get(), text.Get());
  looks.GetAt(0)->SetOwnTextDescriptor({});
  const RCPtr<LDockedPart> bluePart = looks.GetAt(0)->GetClientPart();
  EXPECT_EQ(editor->CopyTextToAllLooks(1, false), 0);
  EXPECT_EQ(looks.GetAt(0)->GetBase()->GetTextDescriptor().Get(), text.Get());
  EXPECT_EQ(looks.GetAt(0)->GetClientPart().Get(), bluePart.Get());     // its own picture kept
  EXPECT_EQ(looks.GetAt(1)->GetOwnTextDescriptor().Get(), text.Get());  // overrides kept
  EXPECT_EQ(editor->CopyTextToAllLooks(5, false), E_INVALIDARG);
}

TEST_F(ControlEditorTest, RenamingTheClassRenamesEveryUseAndSavesAtOnce) {
  const RCPtr<LControlEditDlg> editor =
      LControlEditDlg::OpenForDescriptor(Find({u"main", u"swatch"}), Names({u"Normal", u"main"}));
  ASSERT_FALSE(editor.IsNull());
  services.renames.push_back(IControlEditorServices::Rename{WideString(u"*Reserved"), 0});
  editor->RenameControlClass();
  EXPECT_EQ(Text(Find({u"main", u"swatch"})->GetClassName()), "Fx.Swatch");
  EXPECT_EQ(services.saves, 0);
  services.renames.push_back(IControlEditorServices::Rename{WideString(u"Fx.Group"), 0});
  editor->RenameControlClass();  // a taken name: the two classes and their skins would merge
  EXPECT_EQ(Text(Find({u"main", u"swatch"})->GetClassName()), "Fx.Swatch");
  EXPECT_EQ(services.saves, 0);
  services.renames.push_back(IControlEditorServices::Rename{WideString(u"Fx.Tile"), 0});
  editor->RenameControlClass();
  EXPECT_EQ(services.asked.back(), "Control Class Fx.Swatch");
  EXPECT_EQ(Text(Find({u"main", u"swatch"})->GetClassName()), "Fx.Tile");
  EXPECT_EQ(Text(Find({u"second", u"swatch2"})->GetClassName()), "Fx.Tile");
  EXPECT_EQ(Text(editor->GetBaselineDescriptor()->GetClassName()), "Fx.Tile");
  EXPECT_EQ(services.saves, 1);
  EXPECT_FALSE(editor->HasUnsavedEdits());
}

TEST_F(ControlEditorTest, TheEffectiveFontOfADescriptorFollowsItsAncestors) {
  const RCPtr<LControlEditDlg> editor =
      LControlEditDlg::OpenForDescriptor(Find({u"main", u"swatch"}), Names({u"Normal", u"main"}));
  ASSERT_FALSE(editor.IsNull());
  editor->GetWorkingDescriptor()->GetFontDescriptor()->size = 2.0f;
  editor->GetWorkingDescriptor()->GetFontDescriptor()->sizeIsRelative = true;
  const RCPtr<LFontDescriptor> font = editor->GetEffectiveFont();
  EXPECT_EQ(Text(font->family), "DejaVu Sans");
  EXPECT_FLOAT_EQ(font->size, 20.0f);  // the skin's 10 points, doubled
}

// ---- The property panels ------------------------------------------------------------------

// One axis of a layout: the position (reference, relative, absolute) and the size (reference,
// relative, absolute), the minimum and maximum as absolute sizes.
std::string Axis(const char* posRef, double posRel, int pos, const char* sizeRef, double sizeRel,
                 int size, int min, int max) {
  const auto rule = [](const char* ref, double rel, int abs) {
    return std::string(R"("reference":")") + ref + R"(","relOffset":)" + std::to_string(rel) +
           R"(,"absOffset":)" + std::to_string(abs);
  };
  return std::string(R"({"position":{"anchor":0.0,"docked":false,)") + rule(posRef, posRel, pos) +
         R"(},"size":{)" + rule(sizeRef, sizeRel, size) + R"(},"minSize":{)" +
         rule("self", 0.0, min) + R"(},"maxSize":{)" + rule("self", 0.0, max) + "}}";
}
std::string Layout(int order, const std::string& x, const std::string& y) {
  return R"({"clip":true,"zOrder":0,"tabStop":-1,"visible":true,"lOrder":)" +
         std::to_string(order) + R"(,"xPlacement":)" + x + R"(,"yPlacement":)" + y + "}";
}

// An application skin "Plain": the window "main" (grey, 200 by 120) holds a red swatch at
// (10, 10), 40 by 40 (a second look, grey, unused), below it a caption label in black on grey,
// whose rules all differ, and below that a second caption of the same skin.
std::string PanelsDocument() {
  const std::string caption = Layout(1, Axis("client", 0.0, 10, "parent", 1.0, -20, 30, 300),
                                     Axis("parent", 0.0, 60, "self", 0.0, 40, 12, 200));
  const std::string swatch = Layout(0, Axis("parent", 0.0, 10, "self", 0.0, 40, 0, 0),
                                    Axis("parent", 0.0, 10, "self", 0.0, 40, 0, 0));
  const std::string caption2 = Layout(2, Axis("parent", 0.0, 10, "parent", 1.0, -20, 0, 0),
                                      Axis("parent", 0.0, 100, "self", 0.0, 18, 0, 0));
  const std::string main = Layout(0, Axis("parent", 0.0, 0, "self", 0.0, 200, 0, 0),
                                  Axis("parent", 0.0, 0, "self", 0.0, 120, 0, 0));
  const auto part = [](const char* name, const char* colour) {
    return std::string(R"({"name":"Px.)") + name + R"(","type":"solid","color":")" + colour +
           R"("})";
  };
  const auto visual = [](const char* name) {
    return std::string(R"({"name":"Px.)") + name +
           R"(","width":1,"height":1,"resize":"stretch","colorizer":"Px.)" + name + R"("})";
  };
  const auto client = [](const char* name) {
    return std::string(R"("clientPart":{"name":"Px.)") + name +
           R"(","offsetLeft":0,"offsetTop":0,"offsetRight":0,"offsetBottom":0})";
  };
  return std::string(R"({"name":"Px","locales":[9],"colorizers":[)") + part("Grey", "#808080FF") +
         "," + part("Red", "#FF0000FF") + "," + part("Ink", "#000000FF") + R"(],"parts":[)" +
         visual("Grey") + "," + visual("Red") + "," + visual("Ink") +
         R"(],"nonClientLists":[],"looks":[{"name":"Px.Grey",)" + client("Grey") +
         R"(},{"name":"Px.Red",)" + client("Red") + R"(},{"name":"Px.Caption",)" + client("Grey") +
         R"(,"text":{"xAlignment":0.0,"xRelOffset":[0.0,1.0],"xAbsOffset":[0,0],"yAlignment":0.5,)"
         R"("yRelOffset":[0.0,1.0],"yAbsOffset":[0,0],"part":"Px.Ink"}}],"controls":[)"
         R"({"class":"Framework.Panel","skin":"Main","lookList":["Px.Grey"],"subControls":[)"
         R"({"name":"swatch","class":"Px.Swatch","skin":"Red","layout":)" +
         swatch + R"(},{"name":"caption","class":"Framework.Label","skin":"Caption","layout":)" +
         caption +
         R"(,"stringTable":[{"id":"LABEL","strings":[{"lcid":9,"text":"Caption"}]}],)"
         R"("createParams":[{"id":"MARGIN","type":"integer","value":"2"}]},)"
         R"({"name":"caption2","class":"Framework.Label","skin":"Caption","layout":)" +
         caption2 +
         R"(,"stringTable":[{"id":"LABEL","strings":[{"lcid":9,"text":"Caption"}]}]}]},)"
         R"({"class":"Px.Swatch","skin":"Red","lookList":["Px.Red","Px.Grey"]},)"
         R"({"class":"Framework.Label","skin":"Caption","lookList":["Px.Caption"]}],)"
         R"("skins":[{"name":"Plain","font":{"family":"DejaVu Sans","size":10.0,"style":0},)"
         R"("subControls":[{"name":"main","class":"Framework.Panel","skin":"Main","layout":)" +
         main + "}]}]}";
}

// Counts the editors' applies: each posts NID_CONTROL_EDIT_DLG_DESCRIPTOR_UPDATED.
class ApplyCounter : public LNotificationClient {
 public:
  NHRESULT OnNotification(const NotificationDistributorRCPtr&,
                          const ConstNotificationRCPtr&) override {
    ++count;
    return NH_FORWARD_TO_BASE;
  }
  int count = 0;
};

class ControlEditorPanelsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LControlFactory& factory = *h.app.GetControlFactory();
    factory.Register(WideString(u"Px.Swatch"), &CreateControlOf<LPanel>);
    RCPtr<LApplicationDescriptor> app;
    ControlSkinTable skins;
    const std::string doc = PanelsDocument();
    ASSERT_EQ(ReadApplicationDescriptorBytes(app, skins, WideString(),
                                             std::vector<uint8_t>(doc.begin(), doc.end())),
              0)
        << GetLastSkinReadError();
    factory.SetApplicationDescriptor(app);
    ASSERT_EQ(InstallSkinningAppSkin(factory), 0) << GetLastSkinReadError();
    h.app.SetSkin(0);  // the skin's font, which the window's controls take
    const RCPtr<LRootWindow> window = h.CreateRootWindow(Find({u"main"}), true, true, true, false);
    ASSERT_FALSE(window.IsNull());
    mainWindow = h.windows.back().get();
    h.ShowRootWindow(window);
    h.loop.RunPending();
    main = window->GetRootControl();
    counter->RegisterForNotification(NotificationDistributorRCPtr(GetAppNotificationCenter().Get()),
                                     NID_CONTROL_EDIT_DLG_DESCRIPTOR_UPDATED);
  }
  void TearDown() override {
    GetAppNotificationCenter()->DistributeNotification(
        LNotification::Create(NID_APP_EDITS_EXPORTED));
    EXPECT_TRUE(LControlEditDlg::CloseAll());
    h.app.OnIdle(true);
    h.loop.RunPending();
    EXPECT_FALSE(LControlEditDlg::IsAnyOpen());
  }

  RCPtr<LControlDescriptor> Find(std::initializer_list<const char16_t*> path) {
    WideStringArray names;
    names.InsertAt(0, WideString(u"Plain"));
    for (const char16_t* p : path) names.InsertAt(names.GetCount(), WideString(p));
    DescriptorList found;
    EXPECT_EQ(
        ResolveDescriptorPath(*h.app.GetControlFactory()->GetApplicationDescriptor(), names, found),
        0);
    return found.empty() ? RCPtr<LControlDescriptor>() : found.back();
  }
  RCPtr<LControlEditDlg> Edit(const char16_t* child) {
    return LControlEditDlg::OpenForControl(main->GetChild(WideString(child)));
  }
  template <class P>
  static RCPtr<P> Panel(LControlEditDlg& editor, const char16_t* page,
                        std::initializer_list<const char16_t*> path) {
    const RCPtr<LTabControl> tabs =
        RCPtr<LTabControl>::Downcast(editor.GetChild(WideString(u"tabControl")));
    ControlRCPtr c = tabs.IsNull() ? ControlRCPtr() : tabs->GetPage(WideString(page));
    for (const char16_t* name : path) c = c.IsNull() ? c : c->GetChild(WideString(name));
    return RCPtr<P>::Downcast(c);
  }
  static RCPtr<LSizeOrPositionPanel> Rule(LControlEditDlg& editor, const char16_t* name) {
    if (std::u16string_view(name).ends_with(u"SizeToControl") &&
        !std::u16string_view(name).ends_with(u"MinSizeToControl") &&
        !std::u16string_view(name).ends_with(u"MaxSizeToControl")) {
      return Panel<LSizeOrPositionPanel>(editor, u"layout", {u"sizeToControls", name});
    }
    return Panel<LSizeOrPositionPanel>(editor, u"layout", {name});
  }
  static void SetNumber(LNumericUpDown& field, double value) {
    field.SetValue(field.ValueToNormalized(value));
  }
  static RCPtr<LLookEditPanel> LookPage(LControlEditDlg& editor, const char16_t* name) {
    const RCPtr<LTabControl> tabs = Panel<LTabControl>(editor, u"looklist", {u"tabControl"});
    return tabs.IsNull() ? RCPtr<LLookEditPanel>()
                         : RCPtr<LLookEditPanel>::Downcast(tabs->GetPage(WideString(name)));
  }
  // The look list entry `index` of a control of the application descriptor.
  RCPtr<LLookDescriptor> Entry(const char16_t* control, uint32_t index) {
    return Find({u"main", control})->GetSkinDescriptor()->GetLookList()->GetAt(index);
  }
  void Settle() {
    h.app.OnIdle(true);
    h.loop.RunPending();
  }
  ui::PixelBuffer Shot(const OSWindow* window, const std::string& name) {
    window->GetRootWindow()->InvalidateAll();
    h.loop.RunPending();
    const ui::PixelBuffer shot = window->GetWindow()->Screenshot();
    std::filesystem::create_directories(EDITOR_SCREENSHOT_DIR);
    std::string error;
    EXPECT_TRUE(ui::WritePngFile(shot, std::string(EDITOR_SCREENSHOT_DIR) + "/" + name, error))
        << error;
    return shot;
  }
  const OSWindow* WindowOf(const LControl& control) const {
    for (const auto& w : h.windows) {
      if (w->GetRootWindow().Get() == control.GetRootWindow().Get()) return w.get();
    }
    return nullptr;
  }

  EditorHarness h;
  OSWindow* mainWindow = nullptr;
  ControlRCPtr main;
  RCPtr<ApplyCounter> counter{new ApplyCounter()};
};

// Loading fills every panel with its own rule (each rule of the fixture differs) and applies
// nothing; an apply of one page gives every other value back as it was loaded.
TEST_F(ControlEditorPanelsTest, ThePanelsShowTheDescriptorAndAnApplyKeepsWhatWasNotEdited) {
  const RCPtr<LControlEditDlg> editor = Edit(u"caption");
  ASSERT_FALSE(editor.IsNull());
  Settle();
  EXPECT_EQ(counter->count, 0);
  EXPECT_FALSE(editor->HasUnsavedEdits());
  const struct {
    const char16_t* panel;
    double absolute;
  } shown[] = {{u"xPosition", 10},         {u"yPosition", 60},         {u"xSizeToControl", -20},
               {u"ySizeToControl", 40},    {u"xMinSizeToControl", 30}, {u"xMaxSizeToControl", 300},
               {u"yMinSizeToControl", 12}, {u"yMaxSizeToControl", 200}};
  for (const auto& row : shown) {
    const RCPtr<LSizeOrPositionPanel> panel = Rule(*editor, row.panel);
    ASSERT_FALSE(panel.IsNull()) << Text(WideString(row.panel));
    EXPECT_NEAR(panel->absoluteEditor->GetCurrentValue(), row.absolute, 1e-9)
        << Text(WideString(row.panel));
  }
  // A sub-control may refer to the siblings before it.
  const RCPtr<LComboBox> references = Rule(*editor, u"xPosition")->referenceCombo;
  ASSERT_EQ(references->GetItemCount(), 3u);
  EXPECT_EQ(Text(references->GetItemAt(2)->ToString()), "swatch");
  EXPECT_EQ(Text(Rule(*editor, u"xSizeToControl")->referenceCombo->GetLabelText()), "PARENT");
  const RCPtr<LFontSelectionPanel> font = Panel<LFontSelectionPanel>(*editor, u"layout", {u"font"});
  ASSERT_FALSE(font.IsNull());
  EXPECT_FALSE(font->overrideSize->IsOn());
  // The size the caption inherits: its parent's running font.
  EXPECT_FLOAT_EQ(float(font->sizeEditor->GetCurrentValue()),
                  GetControlFontDescriptor(*main)->size);
  EXPECT_TRUE(font->fromParent->IsOn());
  const RCPtr<LControlEditStringPropertyPanel> params =
      Panel<LControlEditStringPropertyPanel>(*editor, u"class", {u"createParamsEditPanel"});
  ASSERT_FALSE(params.IsNull());
  ASSERT_EQ(params->list->GetItemCount(), 1u);
  EXPECT_EQ(Text(params->list->GetItemText(0, 0)), "MARGIN");

  const RCPtr<LControlDescriptor> before = editor->GetBaselineDescriptor();
  const RCPtr<LButton> visible =
      Panel<LButton>(*editor, u"layout", {u"appearance", u"buttonIsVisible"});
  visible->SetChecked(false);
  visible->SetChecked(true);
  Settle();
  EXPECT_EQ(counter->count, 2);
  const RCPtr<LControlDescriptor>& working = editor->GetWorkingDescriptor();
  EXPECT_TRUE(*working->GetLayoutDescriptor() == *before->GetLayoutDescriptor());
  EXPECT_TRUE(*working->GetFontDescriptor() == *before->GetFontDescriptor());
  EXPECT_EQ(working->GetFontInheritsFromParent(), before->GetFontInheritsFromParent());
  EXPECT_TRUE(*working == *before);
  EXPECT_FALSE(editor->HasUnsavedEdits());
}

// One change in each kind of panel is one apply, which reaches the running control, the
// application descriptor and the window (pictures before and after each).
TEST_F(ControlEditorPanelsTest, AnEditInEachPanelReachesTheRunningControl) {
  const RCPtr<LControlEditDlg> swatch = Edit(u"swatch");
  const RCPtr<LControlEditDlg> caption = Edit(u"caption");
  ASSERT_FALSE(swatch.IsNull());
  ASSERT_FALSE(caption.IsNull());
  Settle();
  const auto ink = [](const ui::PixelBuffer& shot) {
    int dark = 0;
    for (int y = 60; y < 100; ++y) {
      for (int x = 10; x < 190; ++x) dark += (shot.At(x, y) & 0xFFu) < 0x40u ? 1 : 0;
    }
    return dark;
  };
  struct Row {
    const char* kind;
    RCPtr<LControlEditDlg> editor;
    int applies;  // the changes the edit makes
    std::function<void(LControlEditDlg&)> edit;
    std::function<void(const ui::PixelBuffer& before, const ui::PixelBuffer& after)> seen;
  };
  const Row rows[] = {
      {"position", swatch, 1,
       [](LControlEditDlg& e) { SetNumber(*Rule(e, u"xPosition")->absoluteEditor, 60); },
       [](const ui::PixelBuffer&, const ui::PixelBuffer& after) {
         EXPECT_EQ(after.At(30, 30), 0xFF808080u);
         EXPECT_EQ(after.At(80, 30), 0xFFFF0000u);
       }},
      {"size", swatch, 1,
       [](LControlEditDlg& e) { SetNumber(*Rule(e, u"ySizeToControl")->absoluteEditor, 20); },
       [](const ui::PixelBuffer&, const ui::PixelBuffer& after) {
         EXPECT_EQ(after.At(80, 20), 0xFFFF0000u);
         EXPECT_EQ(after.At(80, 40), 0xFF808080u);
       }},
      {"limit", swatch, 1,
       [](LControlEditDlg& e) { SetNumber(*Rule(e, u"xMaxSizeToControl")->absoluteEditor, 20); },
       [](const ui::PixelBuffer&, const ui::PixelBuffer& after) {
         EXPECT_EQ(after.At(70, 20), 0xFFFF0000u);
         EXPECT_EQ(after.At(90, 20), 0xFF808080u);
       }},
      {"flag", swatch, 1,
       [](LControlEditDlg& e) {
         Panel<LButton>(e, u"layout", {u"appearance", u"buttonIsVisible"})->SetChecked(false);
       },
       [](const ui::PixelBuffer&, const ui::PixelBuffer& after) {
         EXPECT_EQ(after.At(70, 20), 0xFF808080u);
       }},
      {"font", caption, 2,  // the override switched on, then the size
       [](LControlEditDlg& e) {
         const RCPtr<LFontSelectionPanel> font =
             Panel<LFontSelectionPanel>(e, u"layout", {u"font"});
         font->overrideSize->SetChecked(true);
         SetNumber(*font->sizeEditor, 24);
       },
       [&](const ui::PixelBuffer& before, const ui::PixelBuffer& after) {
         EXPECT_GT(ink(after), 2 * ink(before));
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.kind);
    const ui::PixelBuffer before =
        Shot(mainWindow, std::string("control_editor_") + row.kind + "_before.png");
    const int applies = counter->count;
    row.edit(*row.editor);
    Settle();
    const ui::PixelBuffer after =
        Shot(mainWindow, std::string("control_editor_") + row.kind + "_after.png");
    row.seen(before, after);
    EXPECT_EQ(counter->count, applies + row.applies);
    EXPECT_TRUE(row.editor->HasUnsavedEdits());
  }
  EXPECT_FALSE(Find({u"main", u"swatch"})->GetLayoutDescriptor()->visible);
  EXPECT_EQ(Find({u"main", u"swatch"})->GetLayoutDescriptor()->positionX.absolute, 60.0);
  EXPECT_EQ(Find({u"main", u"swatch"})->GetLayoutDescriptor()->sizeY.absolute, 20.0);
  EXPECT_EQ(Find({u"main", u"swatch"})->GetLayoutDescriptor()->maximumX.absolute, 20.0);
  EXPECT_EQ(Find({u"main", u"caption"})->GetFontDescriptor()->size, 24.0f);
  EXPECT_EQ(GetControlFontDescriptor(*main->GetChild(WideString(u"caption")))->size, 24.0f);

  // A create parameter added through the panel's dialog.
  const RCPtr<LControlEditStringPropertyPanel> params =
      Panel<LControlEditStringPropertyPanel>(*caption, u"class", {u"createParamsEditPanel"});
  const int applies = counter->count;
  h.loop.Post([this] {
    const auto dialog = RCPtr<LAddEditCreateParamEntryDlg>::Downcast(
        h.windows.back()->GetRootWindow()->GetRootControl());
    ASSERT_FALSE(dialog.IsNull());
    dialog->SetCreateParam(WideString(u"PADDING"), WideString(u"4"), 1);
    EditorHarness::Click(*dialog, u"buttonOK");
  });
  params->addButton->DistributeOwnNotification(NID_LEFT_CLICK);
  Settle();
  EXPECT_EQ(counter->count, applies + 1);
  for (const RCPtr<LControlDescriptor>& d :
       {Find({u"main", u"caption"}),
        main->GetChild(WideString(u"caption"))->GetControlDescriptor()}) {
    ASSERT_FALSE(d->GetCreateParams().IsNull());
    EXPECT_EQ(d->GetCreateParams()->GetParams().size(), 2u);
  }
  // The editor of the caption on its two pages, for people to look at.
  const OSWindow* window = WindowOf(*caption);
  ASSERT_NE(window, nullptr);
  Shot(window, "control_editor_class_page.png");
  RCPtr<LTabControl>::Downcast(caption->GetChild(WideString(u"tabControl")))
      ->SelectTab(WideString(u"layout"));
  Shot(window, "control_editor_layout_page.png");
}

// The tab buttons show the selected page: a click or a selection in code lights the page's
// button and no other.
TEST_F(ControlEditorPanelsTest, TheTabButtonsShowTheSelectedPage) {
  const RCPtr<LControlEditDlg> editor = Edit(u"swatch");
  ASSERT_FALSE(editor.IsNull());
  const RCPtr<LTabControl> tabs =
      RCPtr<LTabControl>::Downcast(editor->GetChild(WideString(u"tabControl")));
  const auto lit = [&] {
    std::string out;
    for (int32_t i = 0; i < tabs->GetTabCount(); ++i) {
      out += RCPtr<LButton>::Downcast(tabs->GetButtonAt(i))->IsOn() ? '1' : '0';
    }
    return out;
  };
  EXPECT_EQ(lit(), "100");
  tabs->SelectTab(WideString(u"looklist"));
  EXPECT_EQ(lit(), "001");
  // A click on the "Layout" button, the second.
  h.loop.RunPending();
  h.ClickOn(*tabs->GetButtonAt(1));
  EXPECT_EQ(Text(tabs->GetSelectedTabName()), "layout");
  EXPECT_EQ(lit(), "010");
  const RCPtr<LTabControl> looks = Panel<LTabControl>(*editor, u"looklist", {u"tabControl"});
  ASSERT_FALSE(looks.IsNull());
  looks->SelectTab(WideString(u"overrideLook"));
  EXPECT_TRUE(RCPtr<LButton>::Downcast(looks->GetButtonAt(1))->IsOn());
  EXPECT_FALSE(RCPtr<LButton>::Downcast(looks->GetButtonAt(0))->IsOn());
}

// A top-level control has no parent to inherit from, so its font panel shows the application's
// font; an apply of another page keeps the descriptor's own inheritance flag (it was written
// as the panel's "off").
TEST_F(ControlEditorPanelsTest, ATopLevelControlKeepsItsFontInheritanceFlag) {
  ASSERT_TRUE(Find({u"main"})->GetFontInheritsFromParent());
  const RCPtr<LControlEditDlg> editor = LControlEditDlg::OpenForControl(main);
  ASSERT_FALSE(editor.IsNull());
  const RCPtr<LFontSelectionPanel> font = Panel<LFontSelectionPanel>(*editor, u"layout", {u"font"});
  ASSERT_FALSE(font.IsNull());
  EXPECT_TRUE(font->fromApp->IsOn());
  Panel<LButton>(*editor, u"layout", {u"appearance", u"buttonIsScaled"})->SetChecked(false);
  EXPECT_TRUE(editor->GetWorkingDescriptor()->GetFontInheritsFromParent());
  EXPECT_TRUE(Find({u"main"})->GetFontInheritsFromParent());
}

// A control's own family that the family list does not offer (the product skin's "DejaVu
// Sans" is not listed) is shown, and an apply of another page keeps it: the read-back took the
// combo box's text, empty or left from an earlier load, and wrote that as the family.
TEST_F(ControlEditorPanelsTest, AFamilyTheListDoesNotOfferSurvivesAnApply) {
  const RCPtr<LControlDescriptor> caption = Find({u"main", u"caption"});
  RCPtr<LFontDescriptor> own = LFontDescriptor::Create();
  own->family = WideString(u"DejaVu Sans");
  own->size = 9.5f;
  caption->SetFontDescriptor(own);
  caption->SetFontInheritsFromParent(false);
  const RCPtr<LControlEditDlg> editor = Edit(u"caption");
  ASSERT_FALSE(editor.IsNull());
  const RCPtr<LFontSelectionPanel> font = Panel<LFontSelectionPanel>(*editor, u"layout", {u"font"});
  ASSERT_FALSE(font.IsNull());
  EXPECT_TRUE(font->overrideName->IsOn());
  EXPECT_EQ(Text(font->fontCombo->GetLabelText()), "DejaVu Sans");
  const RCPtr<LButton> visible =
      Panel<LButton>(*editor, u"layout", {u"appearance", u"buttonIsVisible"});
  visible->SetChecked(false);
  visible->SetChecked(true);
  EXPECT_EQ(Text(editor->GetWorkingDescriptor()->GetFontDescriptor()->family), "DejaVu Sans");
  EXPECT_EQ(Text(Find({u"main", u"caption"})->GetFontDescriptor()->family), "DejaVu Sans");
  EXPECT_FALSE(editor->HasUnsavedEdits());
}
// The keyboard reaches the editor's fields and tab buttons: a number typed into a rule's field
// after a click on it is one apply, and Enter on a focused tab button opens its page and lights
// it. Every holder on the way was no tab stop, so nothing in the editor took the focus.
TEST_F(ControlEditorPanelsTest, TheKeyboardReachesTheFieldsAndTheTabButtons) {
  const RCPtr<LControlEditDlg> editor = Edit(u"swatch");
  ASSERT_FALSE(editor.IsNull());
  const OSWindow* window = WindowOf(*editor);
  ASSERT_NE(window, nullptr);
  const RCPtr<LTabControl> tabs =
      RCPtr<LTabControl>::Downcast(editor->GetChild(WideString(u"tabControl")));
  tabs->SelectTab(WideString(u"layout"));
  Settle();
  const auto press = [&](uint16_t key) {
    h.system.InjectKey(key, true);
    h.system.InjectKey(key, false);
    h.loop.RunPending();
  };
  // A click on the "Abs" field of "X Position".
  const RCPtr<LNumericUpDown> field = Rule(*editor, u"xPosition")->absoluteEditor;
  h.ClickOn(*field);
  EXPECT_TRUE(field->HasOrContainsFocus());
  const int applies = counter->count;
  h.system.InjectKey(0x24, true);  // Home, then the text selected to its end
  h.system.InjectKey(0x24, false);
  h.system.InjectKey(0x10, true);
  press(0x23);
  h.system.InjectKey(0x10, false);
  h.system.InjectText(u"7");
  press(0x0D);
  Settle();
  EXPECT_EQ(field->GetCurrentValue(), 7.0);
  EXPECT_EQ(editor->GetWorkingDescriptor()->GetLayoutDescriptor()->positionX.absolute, 7.0);
  EXPECT_EQ(counter->count, applies + 1);

  const ControlRCPtr looks = tabs->GetButtonAt(2);
  looks->SetFocus(1);
  EXPECT_TRUE(looks->HasFocus());
  press(0x0D);
  // The button shows the press for 0.15 s of the application's time, then clicks.
  for (int i = 0; i < 5; ++i) {
    h.app.ms += 50;
    Settle();
  }
  EXPECT_EQ(Text(tabs->GetSelectedTabName()), "looklist");
  for (int32_t i = 0; i < tabs->GetTabCount(); ++i) {
    EXPECT_EQ(RCPtr<LButton>::Downcast(tabs->GetButtonAt(i))->IsOn(), i == 2) << i;
  }
}

// The class page's strings and children panels show the edited control's table and children
// without applying anything; an entry or a child added through them is one apply each, reaches
// the application's descriptor and the running control, and the next apply keeps both.
TEST_F(ControlEditorPanelsTest, StringsAndChildrenEditedOnTheClassPageAreApplied) {
  const RCPtr<LControlEditDlg> editor = LControlEditDlg::OpenForControl(main);
  ASSERT_FALSE(editor.IsNull());
  Settle();
  const RCPtr<LControlEditStringPropertyPanel> strings =
      Panel<LControlEditStringPropertyPanel>(*editor, u"class", {u"strings"});
  const RCPtr<LControlEditStringPropertyPanel> children =
      Panel<LControlEditStringPropertyPanel>(*editor, u"class", {u"panelViewChildren"});
  ASSERT_FALSE(strings.IsNull());
  ASSERT_FALSE(children.IsNull());
  EXPECT_EQ(strings->list->GetItemCount(), 0u);
  ASSERT_EQ(children->list->GetItemCount(), 3u);
  EXPECT_EQ(Text(children->list->GetItemText(1, 0)), "swatch");
  EXPECT_EQ(Text(children->list->GetItemText(1, 1)), "caption");
  EXPECT_EQ(Text(children->list->GetItemText(1, 2)), "caption2");
  EXPECT_EQ(counter->count, 0);

  h.loop.Post([this] {
    const auto dialog = RCPtr<LAddEditStringTableEntryDlg>::Downcast(
        h.windows.back()->GetRootWindow()->GetRootControl());
    ASSERT_FALSE(dialog.IsNull());
    dialog->SetEntry(WideString(u"TITLE"), WideString(u"Deck A"), WideString());
    EditorHarness::Click(*dialog, u"buttonOK");
  });
  strings->addButton->DistributeOwnNotification(NID_LEFT_CLICK);
  Settle();
  EXPECT_EQ(counter->count, 1);
  h.loop.Post([this] {
    const auto dialog =
        RCPtr<LAddEditControlDlg>::Downcast(h.windows.back()->GetRootWindow()->GetRootControl());
    ASSERT_FALSE(dialog.IsNull());
    dialog->SetForEdit(WideString(u"Framework.Label"), WideString(u"x"));
    RCPtr<LTextBox>::Downcast(dialog->GetChild(WideString(u"textBoxControlName")))
        ->SetText(WideString(u"note"));
    EditorHarness::Click(*dialog, u"buttonOK");
  });
  children->addButton->DistributeOwnNotification(NID_LEFT_CLICK);
  Settle();
  EXPECT_EQ(counter->count, 2);

  // Both edits are in the application's descriptor and the running control, and the panels
  // show them after the reload the child's apply made.
  WideString title;
  for (const RCPtr<LControlDescriptor>& d : {Find({u"main"}), main->GetControlDescriptor()}) {
    ASSERT_FALSE(d->GetStringTable().IsNull());
    EXPECT_TRUE(d->GetStringTable()->GetString(u"TITLE", title));
    EXPECT_GE(d->GetSkinDescriptor()->FindSubControl(WideString(u"note")), 0);
  }
  EXPECT_EQ(Text(title), "Deck A");
  EXPECT_FALSE(main->GetChild(WideString(u"note")).IsNull());
  EXPECT_EQ(strings->list->GetItemCount(), 1u);
  EXPECT_EQ(children->list->GetItemCount(), 4u);

  // Another page's apply keeps them.
  Panel<LButton>(*editor, u"layout", {u"appearance", u"buttonIsScaled"})->SetChecked(false);
  Settle();
  EXPECT_EQ(counter->count, 3);
  EXPECT_TRUE(Find({u"main"})->GetStringTable()->GetString(u"TITLE", title));
  EXPECT_GE(Find({u"main"})->GetSkinDescriptor()->FindSubControl(WideString(u"note")), 0);

  // The class page with both lists filled, for people to look at.
  const OSWindow* window = WindowOf(*editor);
  ASSERT_NE(window, nullptr);
  RCPtr<LTabControl>::Downcast(editor->GetChild(WideString(u"tabControl")))
      ->SelectTab(WideString(u"class"));
  Shot(window, "control_editor_strings_and_children.png");
  // A click on the language box's face opens its list: the application's one language,
  // checked.
  h.loop.RunPending();
  h.ClickOn(*strings->languageBox);
  EXPECT_TRUE(strings->languageBox->GetCheckedListBox()->IsVisible(false));
  Shot(window, "control_editor_language_list.png");
}

// The look pages show the selected entry (loading applies nothing). An edit in the shared-look
// page gives the entry a shared look of the new content, the named look it had left as it
// was; an edit in the overrides page changes the entry's overrides only. Each change is one
// apply, seen on the edited caption in pictures, and reaches the descriptor of every control of
// the skin (both captions).
TEST_F(ControlEditorPanelsTest, TheLookPagesEditTheSelectedEntry) {
  const RCPtr<LControlEditDlg> editor = Edit(u"caption");
  ASSERT_FALSE(editor.IsNull());
  Settle();
  EXPECT_EQ(counter->count, 0);
  const RCPtr<LLookEditPanel> shared = LookPage(*editor, u"originalLook");
  const RCPtr<LLookEditPanel> overrides = LookPage(*editor, u"overrideLook");
  ASSERT_FALSE(shared.IsNull());
  ASSERT_FALSE(overrides.IsNull());
  EXPECT_FALSE(shared->IsOverrideMode());
  EXPECT_TRUE(overrides->IsOverrideMode());
  const RCPtr<LLookDescriptorBase> named = Entry(u"caption", 0)->GetBase();
  ASSERT_EQ(Text(named->GetName()), "Px.Caption");
  const RCPtr<LLookTextDescriptor> black = named->GetTextDescriptor();
  EXPECT_EQ(shared->GetTextDescriptor().Get(), black.Get());
  // Red ink in a band of the window: the caption's text (y 60 to 100) or the second
  // caption's (y 100 to 118), from x0 to x1.
  const auto red = [](const ui::PixelBuffer& shot, int x0, int x1, int y0, int y1) {
    int n = 0;
    for (int y = y0; y < y1; ++y) {
      for (int x = x0; x < x1; ++x) {
        const uint32_t p = shot.At(x, y);
        n += ((p >> 16) & 0xFFu) > 0xC0u && ((p >> 8) & 0xFFu) < 0x60u && (p & 0xFFu) < 0x60u;
      }
    }
    return n;
  };

  // The text colour of the shared look: black to red.
  const ui::PixelBuffer before = Shot(mainWindow, "control_editor_shared_look_before.png");
  SetNumber(*shared->textColour->GetChannelEditor(0), 255);
  Settle();
  const ui::PixelBuffer after = Shot(mainWindow, "control_editor_shared_look_after.png");
  EXPECT_EQ(counter->count, 1);
  EXPECT_EQ(red(before, 10, 190, 60, 118), 0);
  EXPECT_GT(red(after, 10, 190, 60, 100), 20);
  const RCPtr<LLookDescriptorBase> edited = Entry(u"caption", 0)->GetBase();
  EXPECT_NE(edited.Get(), named.Get());
  EXPECT_EQ(Entry(u"caption2", 0)->GetBase().Get(), edited.Get());
  EXPECT_EQ(named->GetTextDescriptor().Get(), black.Get());  // the named look is as it was
  EXPECT_TRUE(Entry(u"caption", 0)->GetOwnTextDescriptor().IsNull());
  EXPECT_EQ(Text(editor->GetWorkingDescriptor()
                     ->GetSkinDescriptor()
                     ->GetLookList()
                     ->GetAt(0)
                     ->GetBase()
                     ->GetName()),
            Text(edited->GetName()));
  // The overrides page shows the new shared text where the entry has none of its own.
  EXPECT_EQ(overrides->GetTextDescriptor().Get(), edited->GetTextDescriptor().Get());

  // A text of the entry's own, aligned right: two changes, two applies.
  overrides->overrideText->SetChecked(true);
  SetNumber(*overrides->hAlignment, 1.0);
  Settle();
  const ui::PixelBuffer right = Shot(mainWindow, "control_editor_override_after.png");
  EXPECT_EQ(counter->count, 3);
  EXPECT_GT(red(after, 10, 80, 60, 100), 20);
  EXPECT_EQ(red(right, 10, 80, 60, 100), 0);
  EXPECT_GT(red(right, 120, 190, 60, 100), 20);
  for (const char16_t* user : {u"caption", u"caption2"}) {
    const RCPtr<LLookDescriptor> entry = Entry(user, 0);
    EXPECT_EQ(entry->GetBase().Get(), edited.Get());  // the shared look untouched
    ASSERT_FALSE(entry->GetOwnTextDescriptor().IsNull());
    EXPECT_FLOAT_EQ(entry->GetOwnTextDescriptor()->GetEdges().horizontalAlignment, 1.0f);
  }
  EXPECT_FLOAT_EQ(edited->GetTextDescriptor()->GetEdges().horizontalAlignment, 0.0f);
  // An apply of another page writes the unchanged pages back as they are.
  const RCPtr<LButton> scaled =
      Panel<LButton>(*editor, u"layout", {u"appearance", u"buttonIsScaled"});
  scaled->SetChecked(!scaled->IsOn());
  Settle();
  EXPECT_EQ(counter->count, 4);
  EXPECT_EQ(Entry(u"caption", 0)->GetBase().Get(), edited.Get());
  EXPECT_FLOAT_EQ(Entry(u"caption", 0)->GetOwnTextDescriptor()->GetEdges().horizontalAlignment,
                  1.0f);

  // The editor on its look pages: the panel scrolls inside the page.
  const OSWindow* window = WindowOf(*editor);
  ASSERT_NE(window, nullptr);
  RCPtr<LTabControl>::Downcast(editor->GetChild(WideString(u"tabControl")))
      ->SelectTab(WideString(u"looklist"));
  Shot(window, "control_editor_look_page.png");
  EXPECT_TRUE(LScrollView::IsBarShown(shared->GetVerticalBar().Get()));
  shared->GetVerticalBar()->SetValue(1.0);
  Shot(window, "control_editor_look_page_scrolled.png");
  EXPECT_GT(shared->GetScrollOffset().y, 400.0);  // down to the text section
  Panel<LTabControl>(*editor, u"looklist", {u"tabControl"})->SelectTab(WideString(u"overrideLook"));
  Shot(window, "control_editor_overrides_page.png");
}

// The panels inside the shared-look page, on the red swatch: the client part's colour in its
// colorizer, the part's resize type, then a named non-client list with a blue bar docked at the
// top. Each change is one apply, reaches the application's and the running control's look
// entry, and is seen on the swatch (x and y 10 to 50) in pictures.
TEST_F(ControlEditorPanelsTest, ThePartColorizerAndNonClientPanelsEditTheRunningLook) {
  LDockedPart::Placement top;
  top.offsetFlags = LDockedPart::kLeft | LDockedPart::kTop | LDockedPart::kRight;
  top.hasHeight = true;
  top.height = 8;
  const RCPtr<LNonClientList> bar = LNonClientList::Create(
      WideString(u"Px.Bar"),
      {LDockedPart::Create(
          LVisualPartDescriptor::CreateNamedColorizerPart(
              WideString(u"Px.Blue"),
              LColorizer::Create(ColorF(0xFF0000FFu), LColorizer::kSolid, ColorF(), {}, {}), {1, 1},
              LVisualPartDescriptor::kStretch, 1.0f, {}),
          top)});
  ASSERT_FALSE(bar.IsNull());
  const RCPtr<LControlEditDlg> editor = Edit(u"swatch");
  ASSERT_FALSE(editor.IsNull());
  Settle();
  const RCPtr<LLookEditPanel> shared = LookPage(*editor, u"originalLook");
  ASSERT_FALSE(shared.IsNull());
  LPartEditPanel& part = *shared->partPanel;
  part.expandButton->SetChecked(true);
  EXPECT_EQ(counter->count, 0);
  // Look index 0 of the swatch as the application and the running control have it.
  const auto entries = [this] {
    return std::vector<RCPtr<LLookDescriptor>>{Entry(u"swatch", 0),
                                               main->GetChild(WideString(u"swatch"))
                                                   ->GetControlDescriptor()
                                                   ->GetSkinDescriptor()
                                                   ->GetLookList()
                                                   ->GetAt(0)};
  };
  // The pixels of one colour in rows y0 to y1 of the swatch.
  const auto count = [](const ui::PixelBuffer& shot, uint32_t colour, int y0, int y1) {
    int n = 0;
    for (int y = y0; y < y1; ++y) {
      for (int x = 10; x < 50; ++x) n += shot.At(x, y) == colour ? 1 : 0;
    }
    return n;
  };
  constexpr uint32_t kMagenta = 0xFFFF00FFu;

  // The colorizer's colour: red to magenta (blue full on).
  const ui::PixelBuffer before = Shot(mainWindow, "control_editor_colorizer_before.png");
  SetNumber(*part.colorizerPanel->colour->GetChannelEditor(2), 255);
  Settle();
  const ui::PixelBuffer magenta = Shot(mainWindow, "control_editor_colorizer_after.png");
  EXPECT_EQ(counter->count, 1);
  EXPECT_EQ(count(before, 0xFFFF0000u, 10, 50), 40 * 40);
  EXPECT_EQ(count(magenta, kMagenta, 10, 50), 40 * 40);
  for (const RCPtr<LLookDescriptor>& entry : entries()) {
    EXPECT_EQ(entry->GetClientPart()->GetPart()->GetColorizer()->GetColor().ToARGB(), kMagenta);
  }

  // The resize type: the 1 by 1 part, stretched over the swatch, now one pixel at its centre.
  part.resizeBox->SetSelectedIndex(LVisualPartDescriptor::kCentre);
  Settle();
  const ui::PixelBuffer centred = Shot(mainWindow, "control_editor_part_after.png");
  EXPECT_EQ(counter->count, 2);
  EXPECT_EQ(count(centred, kMagenta, 10, 50), 1);
  EXPECT_EQ(centred.At(29, 29), kMagenta);  // 10 + (40 - 1) / 2, rounded down
  for (const RCPtr<LLookDescriptor>& entry : entries()) {
    const RCPtr<LVisualPartDescriptor>& visual = entry->GetClientPart()->GetPart();
    EXPECT_EQ(visual->GetResizeType(), LVisualPartDescriptor::kCentre);
    EXPECT_EQ(visual->GetColorizer()->GetColor().ToARGB(), kMagenta);
  }

  // The non-client list: none to the named bar.
  shared->nonClientPanel->nameBox->SetText(WideString(u"Px.Bar"));
  Settle();
  const ui::PixelBuffer docked = Shot(mainWindow, "control_editor_nonclient_after.png");
  EXPECT_EQ(counter->count, 3);
  EXPECT_EQ(count(centred, 0xFF0000FFu, 10, 50), 0);
  EXPECT_EQ(count(docked, 0xFF0000FFu, 10, 18), 40 * 8);
  EXPECT_EQ(count(docked, 0xFF0000FFu, 18, 50), 0);
  for (const RCPtr<LLookDescriptor>& entry : entries()) {
    EXPECT_EQ(entry->GetNonClientList().Get(), bar.Get());
    EXPECT_EQ(entry->GetClientPart()->GetPart()->GetResizeType(), LVisualPartDescriptor::kCentre);
  }
}

// "Copy To All Looks" of either page: the shared-look page gives every entry a shared look with
// that text (its own parts and overrides kept), the overrides page gives every entry that text
// as its override. Each copy is applied at once, once.
TEST_F(ControlEditorPanelsTest, EitherLookPageCopiesItsTextToEveryLookIndex) {
  const RCPtr<LControlEditDlg> editor = Edit(u"swatch");
  ASSERT_FALSE(editor.IsNull());
  Settle();
  const RCPtr<LLookEditPanel> shared = LookPage(*editor, u"originalLook");
  const RCPtr<LLookEditPanel> overrides = LookPage(*editor, u"overrideLook");
  ASSERT_FALSE(shared.IsNull());
  ASSERT_FALSE(overrides.IsNull());
  const RCPtr<LDockedPart> grey = Entry(u"swatch", 1)->GetClientPart();
  shared->textEnabled->SetChecked(true);  // look index 0's shared look gets a text
  Settle();
  EXPECT_EQ(counter->count, 1);
  const RCPtr<LLookTextDescriptor> text = Entry(u"swatch", 0)->GetBase()->GetTextDescriptor();
  ASSERT_FALSE(text.IsNull());
  EXPECT_TRUE(Entry(u"swatch", 1)->GetBase()->GetTextDescriptor().IsNull());
  shared->copyToAll->DistributeOwnNotification(NID_LEFT_CLICK);
  Settle();
  EXPECT_EQ(counter->count, 2);
  EXPECT_EQ(Entry(u"swatch", 1)->GetBase()->GetTextDescriptor().Get(), text.Get());
  EXPECT_EQ(Entry(u"swatch", 1)->GetClientPart().Get(), grey.Get());
  EXPECT_TRUE(Entry(u"swatch", 1)->GetOwnTextDescriptor().IsNull());
  // Index 0 keeps what the page shows.
  EXPECT_EQ(Entry(u"swatch", 0)->GetBase()->GetTextDescriptor().Get(), text.Get());

  overrides->overrideText->SetChecked(true);
  SetNumber(*overrides->hAlignment, 0.5);
  Settle();
  EXPECT_EQ(counter->count, 4);
  const RCPtr<LLookTextDescriptor> own = Entry(u"swatch", 0)->GetOwnTextDescriptor();
  ASSERT_FALSE(own.IsNull());
  EXPECT_TRUE(Entry(u"swatch", 1)->GetOwnTextDescriptor().IsNull());
  overrides->copyToAll->DistributeOwnNotification(NID_LEFT_CLICK);
  Settle();
  EXPECT_EQ(counter->count, 5);
  EXPECT_EQ(Entry(u"swatch", 1)->GetOwnTextDescriptor().Get(), own.Get());
  EXPECT_EQ(Entry(u"swatch", 1)->GetBase()->GetTextDescriptor().Get(), text.Get());
  EXPECT_EQ(Entry(u"swatch", 0)->GetOwnTextDescriptor().Get(), own.Get());
  // A request that names no look page of this editor does nothing.
  editor->OnCopyTextDescriptorRequest(
      {}, LNotification::Create(NID_COPY_TEXT_DESCRIPTOR_REQ, ConstRCPtr<LRefCountedObject>()));
  EXPECT_EQ(counter->count, 5);
}

// An apply writes the look pages back into the selected entry; a shared look the page did not
// change stays the entry's, also when another look of another name has the same content (the
// registry answers the page's content with the first such look).
TEST_F(ControlEditorPanelsTest, AnApplyKeepsTheEntrysSharedLookBesideATwinOfAnotherName) {
  const RCPtr<LLookDescriptorBase> named = Entry(u"caption", 0)->GetBase();
  const RCPtr<LLookDescriptorBase> twin =
      LLookDescriptorBase::Create(WideString(u"Px.Abc"), named->GetClientPart(),
                                  named->GetNonClientList(), named->GetTextDescriptor());
  ASSERT_FALSE(twin.IsNull());
  ASSERT_NE(twin.Get(), named.Get());
  const RCPtr<LControlEditDlg> editor = Edit(u"caption");
  ASSERT_FALSE(editor.IsNull());
  const RCPtr<LButton> scaled =
      Panel<LButton>(*editor, u"layout", {u"appearance", u"buttonIsScaled"});
  scaled->SetChecked(!scaled->IsOn());
  Settle();
  EXPECT_EQ(counter->count, 1);
  EXPECT_EQ(Text(Entry(u"caption", 0)->GetBase()->GetName()), "Px.Caption");
}
}  // namespace
}  // namespace ZQ::test
