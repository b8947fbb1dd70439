// The main control in the running program: a device-attached value without a value makes it
// ask the engine for the device list; when the device-control library cannot give one, the
// program shows the fatal error and ends; otherwise the device reads as not connected.
#include "devicecontrol/LRootModuleEngine.h"
#include "panel/Text.h"
#include "tests/panel/PanelFixture.h"

namespace ZQ::test {
namespace {

// An engine without a library whose device list answers as a test says.
class ListEngine : public LRootModuleEngine {
 public:
  explicit ListEngine(ZQRESULT listResult) : m_listResult(listResult) {}
  ~ListEngine() override { Shutdown(); }
  ZQRESULT GetDeviceList(Array<VariantBase>& out) override {
    out.SetCount(0);
    return m_listResult;
  }

 private:
  ZQRESULT m_listResult;
};

std::string AttachedText(LApplication& app) {
  std::vector<ControlRCPtr> found;
  app.GetMainControl()->FindDescendants(WideString(u"labelAttachedState"), found);
  return found.size() == 1 ? ToUtf8(found.front()->GetLabelText()) : std::string();
}

class MainControlTest : public PanelFixture {
 protected:
  // Runs the panel and hands it an empty device-attached value; what it shows after it.
  std::string RunWithEmptyAttachedValue(ZQRESULT listResult) {
    std::string shown;
    EXPECT_EQ(RunPanel({},
                       [&](LApplication& app, ui::HeadlessWindowSystem&) {
                         EXPECT_EQ(AttachedText(app), "Hardware Not Connected");
                         GetAppNotificationCenter()->PostNotification(LNotification::Create(
                             NID_PARAM_MODULE_STATE_CHANGE,
                             RCPtr<ParamChange>(new ParamChange({-2, VariantFast()}, VariantFast()))));
                         VariantFast attached;
                         attached.SetBool(true);
                         GetAppNotificationCenter()->PostNotification(LNotification::Create(
                             NID_PARAM_MODULE_STATE_CHANGE,
                             RCPtr<ParamChange>(new ParamChange({-2, VariantFast()}, attached))));
                         while (LNotificationCenterManager::GetInstance()->ProcessNotifications(false)) {
                         }
                         shown = AttachedText(app);
                       },
                       {}, [listResult] { return RCPtr<LRootModuleEngine>(new ListEngine(listResult)); }),
              0);
    return shown;
  }
};

TEST_F(MainControlTest, EmptyAttachedValueWithAFailingLibraryIsFatal) {
  RunWithEmptyAttachedValue(E_FAIL);
  ASSERT_EQ(dialogs.messageBoxes.size(), 1u);
  EXPECT_EQ(dialogs.messageBoxes[0].caption, "Error");
  EXPECT_EQ(dialogs.messageBoxes[0].text.rfind("This control panel must exit because", 0), 0u);
  EXPECT_EQ(dialogs.messageBoxes[0].icon, ui::MessageIcon::Error);
}

TEST_F(MainControlTest, EmptyAttachedValueWithADeviceListReadsNotConnected) {
  // No box: the views go on, and the value after it shows the device connected.
  EXPECT_EQ(RunWithEmptyAttachedValue(0), "Hardware Connected");
  EXPECT_TRUE(dialogs.messageBoxes.empty());
}

}  // namespace
}  // namespace ZQ::test
