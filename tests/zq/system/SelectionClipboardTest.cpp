/*
 * Tests SelectionClipboard, and the LClipboard service above it, against an in-memory selection
 * shared by two views, one for this program and one standing for another. Text set on the service
 * passes through the installed platform clipboard to this program's view and lands as bytes under
 * named targets; reading goes the opposite way. Taking the selection clears it and tells the
 * previous owner, and a view must take it before it can put data.
 */
#include "zq/system/SelectionClipboard.h"

#include <gtest/gtest.h>

#include <map>

#include "tests/zq/system/SystemTestSupport.h"
#include "zq/notification/NotificationCenterManager.h"
#include "zq/system/Clipboard.h"

namespace ZQ {
namespace {

// A selection shared by the programs that hold a view of it, as an X server holds one.
struct Selection {
  const void* owner = nullptr;
  std::map<std::string, std::vector<uint8_t>> targets;
  std::function<void()> ownerLost;
};

class FakeSelectionView final : public ui::Clipboard {
 public:
  explicit FakeSelectionView(Selection& selection) : m_selection(selection) {}
  // A new number for each call, so contents do not look unchanged to a caller that compares
  // sequences.
  uint32_t Sequence() override { return m_sequence++; }
  bool IsOwner() const override { return m_selection.owner == this; }
  bool Take() override {
    // The old owner's handler runs before ownership changes, even when the same view takes the
    // selection again; that is what brings m_lost to 1 on a second copy.
    if (m_selection.owner && m_selection.ownerLost) m_selection.ownerLost();
    m_selection.owner = this;
    m_selection.ownerLost = m_lost;
    m_selection.targets.clear();
    return true;
  }
  bool Put(const std::string& target, std::vector<uint8_t> data) override {
    if (!IsOwner()) return false;
    m_selection.targets[target] = std::move(data);
    return true;
  }
  std::vector<std::string> Targets() override {
    std::vector<std::string> names;
    for (const auto& entry : m_selection.targets) names.push_back(entry.first);
    return names;
  }
  std::optional<std::vector<uint8_t>> Get(const std::string& target) override {
    const auto found = m_selection.targets.find(target);
    // An entry without bytes gives nullopt although Targets still lists its name, so a marker can
    // be on offer and yet have no data.
    if (found == m_selection.targets.end() || found->second.empty()) return std::nullopt;
    return found->second;
  }
  void SetLostHandler(std::function<void()> lost) override { m_lost = std::move(lost); }

 private:
  Selection& m_selection;
  std::function<void()> m_lost;
  uint32_t m_sequence = 1;
};

class SelectionClipboardTest : public ::testing::Test {
 protected:
  SelectionClipboardTest()
      : m_view(m_selection),
        m_ours(m_view, [this] { ++m_lost; }),
        m_otherView(m_selection),
        m_service(LClipboard::Create()) {
    SetPlatformClipboard(&m_ours);
  }
  ~SelectionClipboardTest() override {
    // m_ours is a member, so the platform's pointer to it is cleared before the members are
    // destroyed.
    SetPlatformClipboard(nullptr);
    m_service = nullptr;
    LNotificationCenterManager::ReleaseInstance();
  }
  static WideString TextOf(const ConstRCPtr<LRefCountedObject>& object) {
    const auto* text = dynamic_cast<const LStringObject*>(object.Get());
    return text != nullptr ? WideString(*text) : WideString(u"(not text)");
  }

  // Declaration order is construction order: the views keep a reference to m_selection and m_ours
  // is built on m_view, so the object referred to comes first.
  Selection m_selection;
  FakeSelectionView m_view;
  SelectionClipboard m_ours;
  FakeSelectionView m_otherView;
  int m_lost = 0;
  RCPtr<LClipboard> m_service;
};

TEST_F(SelectionClipboardTest, TextIsOfferedAsUtf8AndUtf16WithoutTerminators) {
  ASSERT_EQ(m_service->SetContents(MakeStringObject(u"h\u00e9\U0001F3B5")), S_OK);
  // U+00E9 takes two bytes in UTF-8 and U+1F3B5 four; in UTF-16 the latter is the pair D83C DFB5,
  // stored low byte first.
  EXPECT_EQ(m_selection.targets[ui::kUtf8Target],
            (std::vector<uint8_t>{'h', 0xC3, 0xA9, 0xF0, 0x9F, 0x8E, 0xB5}));
  EXPECT_EQ(m_selection.targets[ui::kUtf16Target],
            (std::vector<uint8_t>{'h', 0, 0xE9, 0, 0x3C, 0xD8, 0xB5, 0xDF}));
  EXPECT_EQ(m_lost, 0);
  // Copying again empties the program's own clipboard: it hears the loss as the platform says.
  ASSERT_EQ(m_service->SetContents(MakeStringObject(u"x")), S_OK);
  EXPECT_EQ(m_lost, 1);
}

TEST_F(SelectionClipboardTest, TextAnotherProgramOffersInOneFormIsReadInEither) {
  struct Case {
    const char* target;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      {ui::kUtf8Target, {'o', 0xC3, 0xBC, 0xF0, 0x9F, 0x8E, 0xB5}},
      {ui::kUtf16Target, {'o', 0, 0xFC, 0, 0x3C, 0xD8, 0xB5, 0xDF}},
  };
  for (const Case& c : cases) {
    // Take clears the targets, so in each round one form is on offer and the other has to be
    // converted from it.
    ASSERT_TRUE(m_otherView.Take());
    ASSERT_TRUE(m_otherView.Put(c.target, c.bytes));
    EXPECT_EQ(TextOf(m_service->GetContents()), WideString(u"o\u00fc\U0001F3B5")) << c.target;
    std::vector<uint8_t> utf8;
    ASSERT_TRUE(m_ours.Open());
    ASSERT_TRUE(m_ours.GetData(CF_TEXT, &utf8));
    m_ours.Close();
    // Read as CF_TEXT, the text ends in a zero byte that the offered bytes lack, whichever form
    // they came in.
    EXPECT_EQ(utf8, (std::vector<uint8_t>{'o', 0xC3, 0xBC, 0xF0, 0x9F, 0x8E, 0xB5, 0}));
  }
}

TEST_F(SelectionClipboardTest, AnObjectLeavesOnlyItsPrivateMarker) {
  ASSERT_TRUE(m_ours.Open());
  ASSERT_TRUE(m_ours.Empty());
  ASSERT_TRUE(m_ours.SetData(CF_PRIVATEFIRST, nullptr, 0));
  m_ours.Close();
  EXPECT_TRUE(m_ours.IsFormatAvailable(CF_PRIVATEFIRST));
  EXPECT_FALSE(m_ours.IsFormatAvailable(CF_TEXT));
  EXPECT_EQ(m_otherView.Targets(), std::vector<std::string>{"application/x-zq-format-512"});
  std::vector<uint8_t> data;
  ASSERT_TRUE(m_ours.Open());
  EXPECT_FALSE(m_ours.GetData(CF_PRIVATEFIRST, &data));  // a marker has no data
  m_ours.Close();
  EXPECT_FALSE(m_ours.SetData(CF_TEXT, "x", 2));  // closed
}

}  // namespace
}  // namespace ZQ
