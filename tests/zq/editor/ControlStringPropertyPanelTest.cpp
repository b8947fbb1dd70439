// The create-parameter list panel under the editor harness: the rows of a table, Remove after
// the Yes/No question, Add and Edit through the create-parameter dialog, each edit written to
// the table in place with one NID_VALUE_CHANGE, and none while loading.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/ui/Png.h"
#include "tests/zq/editor/PanelFixture.h"
#include "zq/editor/ControlStringPropertyPanel.h"
#include "zq/editor/CreateParamDlg.h"

namespace ZQ::test {
namespace {

using Panel = LControlEditStringPropertyPanel;

using Counter = ValueChangeCounter;

class CreateParamsPanelTest : public ::testing::Test {
 protected:
  CreateParamsPanelTest() {
    PrepareEditorSkin(h);
    panel = OpenPanelWindow<Panel>(h, u"panelCreateParams");
    if (panel.IsNull()) return;
    counter->RegisterForNotification(NotificationDistributorRCPtr(panel.Get()), NID_VALUE_CHANGE);
    EXPECT_EQ(panel->SetCreateParamTable(table), 0);
  }
  std::vector<std::string> Rows() const {
    std::vector<std::string> out;
    for (uint32_t row = 0; row < panel->list->GetItemCount(); ++row) {
      out.push_back(Text(panel->list->GetItemText(0, row)) + "=" +
                    Text(panel->list->GetItemText(1, row)));
    }
    return out;
  }
  // Clicks `button`; the create-parameter dialog it opens gets (id, value, type) and OK.
  void ClickWithDialog(const RCPtr<LButton>& button, const char16_t* id, const char16_t* value,
                       int32_t type) {
    h.loop.Post([this, id, value, type] {
      const auto dialog = RCPtr<LAddEditCreateParamEntryDlg>::Downcast(
          h.windows.back()->GetRootWindow()->GetRootControl());
      ASSERT_FALSE(dialog.IsNull());
      dialog->SetCreateParam(WideString(id), WideString(value), type);
      EditorHarness::Click(*dialog, u"buttonOK");
    });
    button->DistributeOwnNotification(NID_LEFT_CLICK);
  }

  EditorHarness h;
  RCPtr<LCreateParamTable> table = LCreateParamTable::Create(
      {{WideString(u"RANGE_MAX"), {WideString(u"10"), WideString(u"Integer")}},
       {WideString(u"IS_RADIO"), {WideString(u"true"), WideString(u"Boolean")}}});
  RCPtr<Panel> panel;
  RCPtr<Counter> counter{new Counter()};
};

TEST_F(CreateParamsPanelTest, ShowsTheTableWithoutNotifying) {
  ASSERT_FALSE(panel.IsNull());
  EXPECT_EQ(panel->GetRole(), Panel::kCreateParams);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"IS_RADIO=true", "RANGE_MAX=10"}));
  EXPECT_FALSE(panel->editButton->IsEnabled(false));
  EXPECT_FALSE(panel->removeButton->IsEnabled(false));
  EXPECT_EQ(counter->count, 0);
  EXPECT_EQ(panel->SetCreateParamTable(nullptr), E_INVALIDARG);
}

TEST_F(CreateParamsPanelTest, RemoveAsksAndEditsTheTableInPlace) {
  ASSERT_FALSE(panel.IsNull());
  panel->list->SetSelection(1, -1, true);
  EXPECT_TRUE(panel->removeButton->IsEnabled(false));
  h.AnswerMessageBox(kAnswerNo);
  panel->removeButton->DistributeOwnNotification(NID_LEFT_CLICK);
  ASSERT_EQ(h.boxes.size(), 1u);
  EXPECT_EQ(h.boxes[0].text, "Are you sure you want to remove Create Param ID: RANGE_MAX");
  EXPECT_EQ(h.boxes[0].caption, "Remove Create Param Entry");
  EXPECT_EQ(counter->count, 0) << "No changes nothing";

  h.AnswerMessageBox(kAnswerYes);
  panel->removeButton->DistributeOwnNotification(NID_LEFT_CLICK);
  EXPECT_EQ(counter->count, 1);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"IS_RADIO=true"}));
  WideString value;
  EXPECT_FALSE(table->GetParamValue(WideString(u"RANGE_MAX"), value));
  EXPECT_EQ(panel->list->GetSelectedIndex(), 0) << "the new last row";
}

TEST_F(CreateParamsPanelTest, AddAndEditGoThroughTheDialog) {
  ASSERT_FALSE(panel.IsNull());
  ClickWithDialog(panel->addButton, u"INCREMENT", u"2", 1);
  EXPECT_EQ(counter->count, 1);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"INCREMENT=2", "IS_RADIO=true", "RANGE_MAX=10"}));
  EXPECT_EQ(panel->list->GetSelectedIndex(), 0) << "the added row";

  panel->list->SetSelection(2, -1, true);
  ClickWithDialog(panel->editButton, u"RANGE_MAX", u"99", 1);
  EXPECT_EQ(counter->count, 2);
  WideString value;
  ASSERT_TRUE(table->GetParamValue(WideString(u"RANGE_MAX"), value));
  EXPECT_EQ(Text(value), "99");

  // A picture of the panel, for people to look at.
  h.windows.front()->GetRootWindow()->InvalidateAll();
  h.loop.RunPending();
  std::string error;
  std::filesystem::create_directories(EDITOR_SCREENSHOT_DIR);
  EXPECT_TRUE(ui::WritePngFile(h.windows.front()->GetWindow()->Screenshot(),
                               std::string(EDITOR_SCREENSHOT_DIR) + "/CreateParams.png", error))
      << error;
}

}  // namespace
}  // namespace ZQ::test
