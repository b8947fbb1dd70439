// The look panel under the editor harness: base and override loading and read-back, the text
// defaults, the empty text descriptor against no text override, rounding of the offsets, one
// NID_VALUE_CHANGE per change and none on load, the copy request, and the mended apply that
// keeps an entry's own client part.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/ui/Png.h"
#include "tests/zq/editor/PanelFixture.h"
#include "zq/editor/LookEditPanel.h"

namespace ZQ::test {
namespace {

using Panel = LLookEditPanel;
using Edges = LLookTextDescriptor::Edges;

void SetNumber(LNumericUpDown& editor, double value) {
  editor.SetValue(editor.ValueToNormalized(value));
}

// A field's value as it shows it (the field keeps a normalised position).
double Shows(const LNumericUpDown& editor) {
  return std::round(editor.GetCurrentValue() * 1e4) / 1e4;
}

RCPtr<LVisualPartDescriptor> ColourPart(uint32_t argb, int32_t size) {
  return LVisualPartDescriptor::CreateColorizerPart(
      LColorizer::Create(ColorF(argb), LColorizer::kSolid, ColorF(), {}, {}),
      LVisualPartDescriptor::Size{size, size}, 0, 1.0f, {});
}

RCPtr<LDockedPart> ClientPart(uint32_t argb, int32_t left, int32_t top, int32_t right,
                              int32_t bottom) {
  LDockedPart::Placement p;
  p.offsetFlags = LDockedPart::kAllOffsets;
  p.left = left;
  p.top = top;
  p.right = right;
  p.bottom = bottom;
  return LDockedPart::Create(ColourPart(argb, 8), p);
}

RCPtr<LNonClientList> Frame(uint32_t argb) {
  LDockedPart::Placement p;
  p.offsetFlags = LDockedPart::kLeft | LDockedPart::kTop | LDockedPart::kBottom;
  p.hasWidth = true;
  p.width = 2;
  return LNonClientList::Create({LDockedPart::Create(ColourPart(argb, 2), p)});
}

RCPtr<LLookTextDescriptor> TextOf(uint32_t argb, int32_t inset, float alignment) {
  Edges e;
  e.leftAbsolute = inset;
  e.rightRelative = 1.0f;
  e.rightAbsolute = -inset;
  e.horizontalAlignment = alignment;
  e.topRelative = 0.25f;
  e.topAbsolute = 1;
  e.bottomRelative = 0.75f;
  e.bottomAbsolute = -1;
  e.verticalAlignment = 0.5f;
  RCPtr<LFontDescriptor> font = LFontDescriptor::Create();
  font->family = WideString(u"Nunito");
  font->size = 11.0f;
  return RCPtr<LLookTextDescriptor>(new LLookTextDescriptor(e, ColourPart(argb, 4), font.Get()));
}

// A collector of one notification's parameters.
class Recorder : public LNotificationClient {
 public:
  NHRESULT OnNotification(const NotificationDistributorRCPtr&,
                          const ConstNotificationRCPtr& notification) override {
    parameters.push_back(notification->GetParameter().Get());
    return NH_FORWARD_TO_BASE;
  }
  std::vector<const LRefCountedObject*> parameters;
};

class LookEditPanelTest : public ::testing::Test {
 protected:
  LookEditPanelTest() {
    PrepareEditorSkin(h);
    panel = OpenPanelWindow<Panel>(h, u"panelLookEditor");
    if (panel.IsNull()) return;
    counter->RegisterForNotification(NotificationDistributorRCPtr(panel.Get()), NID_VALUE_CHANGE);
    base = LLookDescriptorBase::Create(ClientPart(0xFF203040u, 3, 4, -5, -6), Frame(0xFFFF0000u),
                                       TextOf(0xFFFFD700u, 6, 0.5f));
    entry = LLookDescriptor::Create(base);
  }
  // The ten text fields: top, left, bottom, right (absolute, relative), then the alignments.
  std::vector<double> TextFields() const {
    std::vector<double> out;
    for (int edge : {1, 0, 3, 2}) {
      out.push_back(Shows(*panel->textAbsolute[edge]));
      out.push_back(Shows(*panel->textRelative[edge]));
    }
    out.push_back(Shows(*panel->hAlignment));
    out.push_back(Shows(*panel->vAlignment));
    return out;
  }
  // Override client, override text, has text, copy button; shown (1) or not (0).
  std::string Shown() const {
    std::string out;
    for (const LControl* c : {static_cast<const LControl*>(panel->overrideClientArea.Get()),
                              static_cast<const LControl*>(panel->overrideText.Get()),
                              static_cast<const LControl*>(panel->textEnabled.Get()),
                              static_cast<const LControl*>(panel->copyToAll.Get()),
                              static_cast<const LControl*>(panel->editTextPanel.Get())}) {
      out += c->IsVisible(false) ? '1' : '0';
    }
    return out;
  }
  std::string On() const {
    std::string out;
    for (const LButton* b :
         {panel->overrideClientArea.Get(), panel->overrideText.Get(), panel->textEnabled.Get()}) {
      out += b->IsOn() ? '1' : '0';
    }
    return out;
  }

  EditorHarness h;
  RCPtr<Panel> panel;
  RCPtr<ValueChangeCounter> counter{new ValueChangeCounter()};
  RCPtr<LLookDescriptorBase> base;
  RCPtr<LLookDescriptor> entry;
  RCPtr<LFontDescriptor> appFont = LFontDescriptor::Create();
};

TEST_F(LookEditPanelTest, BaseModeShowsTheSharedLookAndGivesItBack) {
  ASSERT_FALSE(panel.IsNull());
  ASSERT_FALSE(base.IsNull());
  // Overrides are not shown in base mode.
  entry->SetOwnClientPart(ClientPart(0xFF000000u, 1, 1, -1, -1));
  entry->SetOwnTextDescriptor(Panel::GetEmptyTextDescriptor());
  const std::string sharedText = Text(base->GetTextDescriptor()->ToString());
  ASSERT_EQ(panel->SetLookDescriptor(entry, false, appFont), 0);
  EXPECT_FALSE(panel->IsOverrideMode());
  EXPECT_EQ(On(), "111");
  EXPECT_EQ(Shown(), "00111") << "both overrides on and out of sight";
  EXPECT_EQ(Shows(*panel->clientLeft), 3);
  EXPECT_EQ(Shows(*panel->clientTop), 4);
  EXPECT_EQ(Shows(*panel->clientRight), -5);
  EXPECT_EQ(Shows(*panel->clientBottom), -6);
  EXPECT_EQ(TextFields(), (std::vector<double>{1, 0.25, 6, 0, -1, 0.75, -6, 1, 0.5, 0.5}));
  ColorF colour;
  panel->textColour->GetColor(colour);
  EXPECT_EQ(colour.ToARGB(), 0xFFFFD700u);
  EXPECT_EQ(Text(panel->font->fontCombo->GetLabelText()), "Nunito");
  EXPECT_EQ(counter->count, 0) << "loading notifies nobody";

  // Unchanged, the panel gives the same shared look back, and the loaded text is untouched.
  RCPtr<LLookDescriptor> back;
  ASSERT_EQ(panel->GetLookDescriptor(back), 0);
  ASSERT_FALSE(back.IsNull());
  EXPECT_EQ(back->GetBase().Get(), base.Get());
  EXPECT_TRUE(back->GetOwnClientPart().IsNull());
  EXPECT_TRUE(back->GetOwnTextDescriptor().IsNull());
  EXPECT_EQ(Text(base->GetTextDescriptor()->ToString()), sharedText);
  EXPECT_EQ(panel->ApplyOverrides(entry), E_INVALIDARG) << "base mode";

  // An offset edit: one notification, a new client part of the same visual part.
  SetNumber(*panel->clientLeft, 7);
  EXPECT_EQ(counter->count, 1);
  ASSERT_EQ(panel->GetLookDescriptor(back), 0);
  const LDockedPart::Placement& p = back->GetBase()->GetClientPart()->GetPlacement();
  EXPECT_EQ(p.offsetFlags, 15);
  EXPECT_EQ(p.left, 7);
  EXPECT_EQ(p.bottom, -6);
  EXPECT_FALSE(p.hasWidth || p.hasHeight);
  EXPECT_EQ(back->GetBase()->GetClientPart()->GetPart().Get(),
            base->GetClientPart()->GetPart().Get());
  EXPECT_EQ(back->GetBase()->GetNonClientList().Get(), base->GetNonClientList().Get());

  // "Has text" off: at once one notification, and a shared look without text (not the
  // empty text descriptor, which only an override uses).
  panel->textEnabled->SetChecked(false);
  EXPECT_EQ(counter->count, 2);
  EXPECT_EQ(Shown(), "00100");
  ASSERT_EQ(panel->GetLookDescriptor(back), 0);
  EXPECT_TRUE(back->GetBase()->GetTextDescriptor().IsNull());
}

TEST_F(LookEditPanelTest, AnEmptyLookShowsTheTextDefaults) {
  ASSERT_FALSE(panel.IsNull());
  SetNumber(*panel->clientLeft, 9);
  counter->count = 0;
  ASSERT_EQ(panel->SetLookDescriptor(nullptr, false, appFont), 0);
  EXPECT_EQ(On(), "110");
  EXPECT_EQ(Shows(*panel->clientLeft), 9) << "no client part: offsets stay";
  EXPECT_EQ(TextFields(), (std::vector<double>{2, 0, 2, 0, -2, 1, -2, 1, 0, 0}));
  EXPECT_TRUE(panel->GetClientPart().IsNull());
  EXPECT_TRUE(panel->GetTextDescriptor().IsNull());
  EXPECT_EQ(counter->count, 0);
}

// Override mode, for each kind of entry: the buttons, and an apply to a copy of the entry
// without edits gives every override back as it was.
TEST_F(LookEditPanelTest, OverrideModeShowsAndAppliesTheEntrysOwnParts) {
  ASSERT_FALSE(panel.IsNull());
  ASSERT_FALSE(base.IsNull());
  const RCPtr<LDockedPart> ownClient = ClientPart(0xFF00FF00u, 10, 11, -12, -13);
  const RCPtr<LLookTextDescriptor> ownText = TextOf(0xFF4169E1u, 3, 1.0f);
  struct Case {
    RCPtr<LDockedPart> client;
    RCPtr<LNonClientList> list;
    RCPtr<LLookTextDescriptor> text;
    const char* on;
    const char* shown;
  };
  const Case cases[] = {
      // The shared text is shown, so "has text" is on (and hidden with the override off).
      {nullptr, nullptr, nullptr, "001", "11000"},
      {ownClient, LNonClientList::GetEmptyList(), ownText, "111", "11111"},
      {ownClient, Frame(0xFF00FFFFu), Panel::GetEmptyTextDescriptor(), "110", "11100"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.on);
    entry->SetOwnClientPart(c.client);
    entry->SetOwnNonClientList(c.list);
    entry->SetOwnTextDescriptor(c.text);
    ASSERT_EQ(panel->SetLookDescriptor(entry, true, appFont), 0);
    EXPECT_EQ(On(), c.on);
    EXPECT_EQ(Shown(), c.shown);
    const RCPtr<LDockedPart> shownClient = c.client.IsNull() ? base->GetClientPart() : c.client;
    EXPECT_EQ(Shows(*panel->clientTop), shownClient->GetPlacement().top);
    const RCPtr<LLookDescriptor> copy = LLookDescriptor::Create(base);
    copy->SetOwnClientPart(ClientPart(0xFF101010u, 0, 0, 0, 0));
    ASSERT_EQ(panel->ApplyOverrides(copy), 0);
    EXPECT_EQ(copy->GetOwnClientPart().Get(), c.client.Get());
    EXPECT_EQ(copy->GetOwnNonClientList().Get(), c.list.Get());
    EXPECT_EQ(copy->GetOwnTextDescriptor().Get(), c.text.Get());
  }
  EXPECT_EQ(counter->count, 0);

  // Reading a shared look from the override panel is refused; the out reference is kept.
  RCPtr<LLookDescriptor> out = entry;
  EXPECT_EQ(panel->GetLookDescriptor(out), E_INVALIDARG);
  EXPECT_EQ(out.Get(), entry.Get());
  EXPECT_EQ(panel->ApplyOverrides(nullptr), E_INVALIDARG);
}

TEST_F(LookEditPanelTest, AnEditKeepsTheEmptyTextOverrideAndTheOwnClientPart) {
  ASSERT_FALSE(panel.IsNull());
  ASSERT_FALSE(base.IsNull());
  entry->SetOwnClientPart(ClientPart(0xFF00FF00u, 10, 11, -12, -13));
  entry->SetOwnTextDescriptor(Panel::GetEmptyTextDescriptor());
  ASSERT_EQ(panel->SetLookDescriptor(entry, true, appFont), 0);
  EXPECT_EQ(TextFields(), (std::vector<double>{2, 0, 2, 0, -2, 1, -2, 1, 0, 0}));

  // Half away from zero: 2.5 gives 3 and -2.5 gives -3 (in a skin whose offset fields show a
  // decimal; the editor's own skin shows whole numbers, which the field itself keeps).
  panel->clientTop->SetDecimalPlaces(1);
  panel->clientRight->SetDecimalPlaces(1);
  SetNumber(*panel->clientTop, 2.5);
  SetNumber(*panel->clientRight, -2.5);
  EXPECT_EQ(counter->count, 2);
  ASSERT_EQ(panel->ApplyOverrides(entry), 0);
  ASSERT_FALSE(entry->GetOwnClientPart().IsNull()) << "the entry's own client part is kept";
  EXPECT_EQ(entry->GetOwnClientPart()->GetPlacement().top, 3);
  EXPECT_EQ(entry->GetOwnClientPart()->GetPlacement().right, -3);
  EXPECT_EQ(entry->GetOwnClientPart()->GetPlacement().left, 10);
  EXPECT_EQ(entry->GetOwnTextDescriptor().Get(), Panel::GetEmptyTextDescriptor().Get())
      << "still no text, not the shared look's text";
  EXPECT_TRUE(entry->GetOwnNonClientList().IsNull());

  // The client override off: one notification at once, and the entry inherits the client part.
  panel->overrideClientArea->SetChecked(false);
  EXPECT_EQ(counter->count, 3);
  EXPECT_FALSE(panel->clientPositionPanel->IsVisible(false));
  ASSERT_EQ(panel->ApplyOverrides(entry), 0);
  EXPECT_TRUE(entry->GetOwnClientPart().IsNull());

  // The text override off: the shared text applies.
  panel->overrideText->SetChecked(false);
  EXPECT_EQ(counter->count, 4);
  EXPECT_EQ(Shown(), "11000");
  ASSERT_EQ(panel->ApplyOverrides(entry), 0);
  EXPECT_TRUE(entry->GetOwnTextDescriptor().IsNull());
}

TEST_F(LookEditPanelTest, TextEditsBuildAColourPartAndTheFont) {
  ASSERT_FALSE(panel.IsNull());
  ASSERT_FALSE(base.IsNull());
  entry->SetOwnTextDescriptor(Panel::GetEmptyTextDescriptor());
  ASSERT_EQ(panel->SetLookDescriptor(entry, true, appFont), 0);
  panel->textEnabled->SetChecked(true);
  EXPECT_EQ(counter->count, 1);
  EXPECT_EQ(Shown(), "11111");

  // A channel typed into the colour selector: one notification, the text coloured by a 4 by 4
  // solid part of that colour.
  ColorF before;
  panel->textColour->GetColor(before);
  SetNumber(*panel->textColour->GetChannelEditor(0), 255);
  SetNumber(*panel->hAlignment, 0.25);
  SetNumber(*panel->textRelative[2], 0.5);
  EXPECT_EQ(counter->count, 4);
  ASSERT_EQ(panel->ApplyOverrides(entry), 0);
  const RCPtr<LLookTextDescriptor> text = entry->GetOwnTextDescriptor();
  ASSERT_FALSE(text.IsNull());
  ASSERT_NE(text.Get(), Panel::GetEmptyTextDescriptor().Get());
  const RCPtr<LVisualPartDescriptor>& part = text->GetForegroundPart();
  ASSERT_FALSE(part.IsNull());
  EXPECT_EQ(part->GetSize().width, 4);
  EXPECT_EQ(part->GetSize().height, 4);
  EXPECT_EQ(part->GetResizeType(), 0);
  ASSERT_FALSE(part->GetColorizer().IsNull());
  EXPECT_EQ(part->GetColorizer()->GetType(), LColorizer::kSolid);
  EXPECT_EQ(part->GetColorizer()->GetColor().ToARGB(), (before.ToARGB() | 0x00FF0000u));
  EXPECT_EQ(text->GetEdges().horizontalAlignment, 0.25f);
  EXPECT_EQ(text->GetEdges().rightRelative, 0.5f);
  EXPECT_EQ(text->GetEdges().bottomAbsolute, -2);

  // The copy request carries the panel and changes nothing.
  const RCPtr<Recorder> copies(new Recorder());
  copies->RegisterForNotification(NotificationDistributorRCPtr(panel.Get()),
                                  NID_COPY_TEXT_DESCRIPTOR_REQ);
  EditorHarness::Click(*panel->textHeader, u"buttonCopyToAllOtherLooks");
  ASSERT_EQ(copies->parameters.size(), 1u);
  EXPECT_EQ(copies->parameters[0], static_cast<const LRefCountedObject*>(panel.Get()));
  EXPECT_EQ(counter->count, 4);
}

// Edits inside the embedded panels reach the owner once each and rebuild the look from them.
TEST_F(LookEditPanelTest, EditsInTheEmbeddedPanelsReachTheOwnerOnce) {
  ASSERT_FALSE(panel.IsNull());
  ASSERT_FALSE(base.IsNull());
  ASSERT_EQ(panel->SetLookDescriptor(entry, false, appFont), 0);
  panel->partPanel->resizeBox->SetSelectedIndex(1);
  EXPECT_EQ(counter->count, 1);
  RCPtr<LLookDescriptor> back;
  ASSERT_EQ(panel->GetLookDescriptor(back), 0);
  ASSERT_FALSE(back.IsNull());
  EXPECT_EQ(back->GetBase()->GetClientPart()->GetPart()->GetResizeType(), 1);
  EXPECT_EQ(back->GetBase()->GetClientPart()->GetPlacement().top, 4);

  SetNumber(*panel->font->sizeEditor, 14.0);
  EXPECT_EQ(counter->count, 2);
  ASSERT_EQ(panel->GetLookDescriptor(back), 0);
  ASSERT_FALSE(back->GetBase()->GetTextDescriptor().IsNull());
  EXPECT_EQ(back->GetBase()->GetTextDescriptor()->GetFontDescriptor()->size, 14.0f);
  EXPECT_EQ(back->GetBase()->GetTextDescriptor()->GetFontDescriptor()->family,
            WideString(u"Nunito"));
}

TEST_F(LookEditPanelTest, ScreenshotWithALookLoaded) {
  ASSERT_FALSE(panel.IsNull());
  ASSERT_FALSE(base.IsNull());
  entry->SetOwnClientPart(ClientPart(0xFF00FF00u, 10, 11, -12, -13));
  entry->SetOwnNonClientList(Frame(0xFFFF8C00u));
  entry->SetOwnTextDescriptor(TextOf(0xFF4169E1u, 3, 1.0f));
  ASSERT_EQ(panel->SetLookDescriptor(entry, true, appFont), 0);
  panel->partPanel->SetExpanded(true);
  h.windows.back()->GetRootWindow()->InvalidateAll();
  h.loop.RunPending();
  std::string error;
  std::filesystem::create_directories(EDITOR_SCREENSHOT_DIR);
  EXPECT_TRUE(ui::WritePngFile(h.windows.back()->GetWindow()->Screenshot(),
                               std::string(EDITOR_SCREENSHOT_DIR) + "/LookEditPanel.png", error))
      << error;
}

}  // namespace
}  // namespace ZQ::test
