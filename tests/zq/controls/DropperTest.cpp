// Droppers: picked up by the left button, moved from the first movement, handed to the drop
// target under the pointer, and removed from their parent at its next idle pass whether a
// target took them or not; never focusable, visible after the skin is applied.
#include "tests/zq/control/InputTestFixture.h"
#include "tests/zq/control/LookBuilder.h"
#include "zq/controls/Dropper.h"

namespace ZQ::test {
namespace {

// Drop target that agrees to every drop and logs the dragged control's name. It keeps names rather
// than references, so the log does not hold a dropped token alive.
class AcceptingControl : public RecordingControl {
 public:
  using RecordingControl::RecordingControl;
  bool CanAcceptDrop(const ControlRCPtr&) override { return true; }
  ZQRESULT AcceptDrop(const ControlRCPtr& dragged) override {
    accepted.push_back(Narrow(dragged->GetName()));
    return 0;
  }
  std::vector<std::string> accepted;
};

class DropperTest : public InputTest {
 protected:
  // The descriptors in Scene name their classes by these strings, so the registrations have to be
  // in place before Build runs.
  DropperTest() {
    app.factory.Register(WideString(u"Framework.Dropper"), &CreateControlOf<LDropper>);
    app.factory.Register(WideString(u"Framework.FileDropper"), &CreateControlOf<LFileDropper>);
    app.factory.Register(WideString(u"Test.Accepting"), &CreateControlOf<AcceptingControl>);
  }
  RCPtr<RecordingControl> Scene(const char16_t* className) {
    const RCPtr<LControlDescriptor> root = Box(u"root", 0, 0, 400, 300);
    const RCPtr<LControlDescriptor> token = SkinBuilder::Control(className, u"token", [](LLayoutDescriptor& l) {
      // The token spans 10 to 30 on both axes, so a press at (20, 20) hits its centre.
      l.positionX = LLayoutDescriptor::PositionRule{0, 1, WideString(), 0, 10};
      l.positionY = LLayoutDescriptor::PositionRule{0, 1, WideString(), 0, 10};
      l.sizeX = LLayoutDescriptor::SizeRule{2, WideString(), 0, 20};
      l.sizeY = LLayoutDescriptor::SizeRule{2, WideString(), 0, 20};
      // Hidden on purpose: the visibility check in the test then shows that the dropper overrides
      // its descriptor.
      l.visible = false;
    });
    SkinBuilder::AddLook(token, FillLook(0xFFC04040));
    Add(root, token);
    const RCPtr<LControlDescriptor> target = SkinBuilder::Control(u"Test.Accepting", u"target", [](LLayoutDescriptor& l) {
      // The target spans x 200 to 300 and y 100 to 200: (250, 150) lies inside it, (120, 250)
      // outside both it and the token.
      l.positionX = LLayoutDescriptor::PositionRule{0, 1, WideString(), 0, 200};
      l.positionY = LLayoutDescriptor::PositionRule{0, 1, WideString(), 0, 100};
      l.sizeX = LLayoutDescriptor::SizeRule{2, WideString(), 0, 100};
      l.sizeY = LLayoutDescriptor::SizeRule{2, WideString(), 0, 100};
    });
    Add(root, target);
    const RCPtr<RecordingControl> made = Build(root);
    window->ProcessLayouts();
    return made;
  }
};

TEST_F(DropperTest, DroppedOnATargetOrNowhereTheTokenLeavesItsParent) {
  for (bool onTarget : {true, false}) {
    for (const char16_t* className : {u"Framework.Dropper", u"Framework.FileDropper"}) {
      const RCPtr<RecordingControl> root = Scene(className);
      // This reference keeps the token object alive after its parent lets go of it, so the removal
      // is checked by looking the name up again.
      const ControlRCPtr token = root->GetChild(WideString(u"token"));
      ASSERT_FALSE(token.IsNull());
      EXPECT_TRUE(token->IsVisible(false));  // shown whatever the skin says
      EXPECT_TRUE(token->IsNotFocusable());
      window->Press(1, 20, 20);
      EXPECT_EQ(token->GetDragMode(), 1);
      const int32_t x = onTarget ? 250 : 120, y = onTarget ? 150 : 250;
      // A single pixel is enough to begin the move; the second step then carries the token to the
      // drop point.
      window->Move(21, 20);
      window->Move(x, y);
      window->ReleaseButton(1, x, y);
      auto* target = dynamic_cast<AcceptingControl*>(root->GetChild(WideString(u"target")).Get());
      // Checked before Idle: the target is told during the button release, while the removal waits
      // for the idle pass.
      EXPECT_EQ(target->accepted, onTarget ? std::vector<std::string>{"token"} : std::vector<std::string>{});
      window->Idle();
      EXPECT_TRUE(root->GetChild(WideString(u"token")).IsNull()) << onTarget;
      // All four rounds share one window, so each scene is detached before the next is built.
      window->Detach();
    }
  }
}

}  // namespace
}  // namespace ZQ::test
