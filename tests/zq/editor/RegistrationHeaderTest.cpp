// The generated registration header (the golden file the generator's test compares with)
// compiled here, in the setting it is written for: the application's own classes, a factory
// pointer, _T and LControl::Create<class>. Running it registers every listed type with its
// class's creation.
#include <gtest/gtest.h>

#include "zq/control/ControlFactory.h"
#include "zq/controls/Dialog.h"
#include "zq/controls/Panel.h"
#include "zq/controls/ScrollView.h"

namespace ZQ::test::generated {

using ControlFactoryRCPtr = LControlFactory*;
#define _T(text) u##text

// What LControl::Create<class> names where the header is included: the creation sequence of
// that class.
struct LControl {
  template <class T>
  static ControlRCPtr Create(const RCPtr<LControlDescriptor>& descriptor, const ControlRCPtr& parent,
                             const RCPtr<LControlRootWindow>& window) {
    return CreateControlOf<T>(descriptor, parent, window);
  }
};

class LBufferSizePanel : public LPanel {
 public:
  using LPanel::LPanel;
};
class LDeviceView : public LScrollView {
 public:
  using LScrollView::LScrollView;
};
class LControlPanel_Knob : public LPanel {
 public:
  using LPanel::LPanel;
};
class LControlPanel_DialogPanel : public LDialog {
 public:
  using LDialog::LDialog;
};
class LControlPanel_MainControl : public LPanel {
 public:
  using LPanel::LPanel;
};

#include "tests/zq/editor/golden/ControlClassRegistrations.h"

#undef _T

TEST(RegistrationHeaderTest, TheGeneratedHeaderRegistersEveryListedType) {
  LControlFactory factory;
  RegisterControlClasses(&factory);
  EXPECT_EQ(factory.GetCount(), 5u);
  LControlFactory::CreateFunction create = nullptr;
  ASSERT_EQ(factory.GetControlCreateFunction(WideString(u"ControlPanel.View.Device"), create), 0);
  EXPECT_EQ(create, &LControl::Create<LDeviceView>);
  ASSERT_EQ(factory.GetControlCreateFunction(WideString(u"ControlPanel.MainControl"), create), 0);
  EXPECT_EQ(create, &LControl::Create<LControlPanel_MainControl>);
}

}  // namespace ZQ::test::generated
