/*
 * Loads one look of a control into the panel's fields, and turns the fields back into new
 * descriptors whenever the developer changes something. Initialize has to succeed first: it finds
 * the children, sets their ranges and registers the handlers. SetLookDescriptor then fills the
 * children from an entry and remembers the mode. From there a change in a child reaches Rebuild,
 * directly or by way of LayOutSections, which replaces the members for client part, non-client
 * list and text and sends one notification. The owner collects those members with
 * GetLookDescriptor in base mode or ApplyOverrides in override mode.
 */
#include "zq/editor/LookEditPanel.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "zq/notification/NotificationNames.h"

namespace ZQ {

using namespace PanelUtils;

namespace {

// The direction handed to ShowSection.
constexpr int32_t kHorizontal = 0, kVertical = 1;
// Indexes textAbsolute and textRelative, so the order must match the table of child names in
// Initialize.
enum Edge { kLeftEdge, kTopEdge, kRightEdge, kBottomEdge };

// Half away from zero, limited to the signed 32-bit range. By std::round, not ReadWhole's
// adding of a half, which takes a value just below a half (0.49999999999999994) to 1.
int32_t RoundToInt32(double value) {
  // NaN would pass through std::clamp unchanged, and converting it to an integer is undefined, so
  // it reads as 0.
  if (std::isnan(value)) return 0;
  const double rounded = std::round(value);
  // The limit comes before the conversion, because converting a double outside the integer's range
  // is undefined: 3e9 gives 2147483647. Both limits are exact as doubles.
  return int32_t(std::clamp(rounded, double(INT32_MIN), double(INT32_MAX)));
}

int32_t ReadInt(const LNumericUpDown& editor) {
  return RoundToInt32(editor.GetCurrentValue());
}

// The number the field shows: its value to its decimal places, without the noise of the
// normalised position it is kept as.
float ReadFloat(const LNumericUpDown& editor) {
  // With 4 decimal places the scale is 10000, so a kept 0.33329999 becomes 3332.9999, rounds to
  // 3333 and reads as 0.3333. The places are limited to 0 to 9 to keep the scale between 1 and
  // 1e9.
  const double scale = std::pow(10.0, std::clamp(editor.GetDecimalPlaces(), 0, 9));
  return float(std::round(editor.GetCurrentValue() * scale) / scale);
}

}  // namespace

// Created at the first call and kept for the life of the process. SetLookDescriptor compares
// pointers, so a second descriptor with the same zero values would count as a text of its own.
const RCPtr<LLookTextDescriptor>& LLookEditPanel::GetEmptyTextDescriptor() {
  static const RCPtr<LLookTextDescriptor> empty(
      new LLookTextDescriptor(LLookTextDescriptor::Edges{}, nullptr, nullptr));
  return empty;
}

LLookEditPanel::LLookEditPanel(const ControlRCPtr& parent, const WideString& name)
    : LHandlerPanel(parent, name) {}

ZQRESULT LLookEditPanel::Initialize() {
  const ZQRESULT result = LPanel::Initialize();
  if (Failed(result)) return result;
  // Reset first and set again only at the very end, so every failing way out leaves a panel that
  // refuses to load.
  m_wired = false;
  try {
    m_handler = std::make_unique<LNotificationHandler<LLookEditPanel>>(this);
    clientAreaPanel = GetChild(WideString(u"panelClientAreaDefinition"));
    const ControlRCPtr clientHeader = FindChild<LControl>(clientAreaPanel, u"panelHeader");
    overrideClientArea = FindChild<LButton>(clientHeader, u"buttonOverrideClientAreaDefinition");
    clientPositionPanel = FindChild<LControl>(clientAreaPanel, u"panelClientPosition");
    const ControlRCPtr edit = FindChild<LControl>(clientPositionPanel, u"panelEditPosition");
    clientBottom = FindChild<LNumericUpDown>(edit, u"numericUpDownClientOffsetBottom");
    clientLeft = FindChild<LNumericUpDown>(edit, u"numericUpDownClientOffsetLeft");
    clientRight = FindChild<LNumericUpDown>(edit, u"numericUpDownClientOffsetRight");
    clientTop = FindChild<LNumericUpDown>(edit, u"numericUpDownClientOffsetTop");
    partPanel = FindChild<LPartEditPanel>(clientAreaPanel, u"panelPart");
    nonClientPanel = FindChild<LNonClientListEditPanel>(ControlRCPtr(this), u"panelNonClientList");
    textPanel = GetChild(WideString(u"panelTextDescriptor"));
    textHeader = FindChild<LControl>(textPanel, u"panelHeader");
    overrideText = FindChild<LButton>(textHeader, u"buttonOverrideTextDescriptor");
    textEnabled = FindChild<LButton>(textHeader, u"buttonIsEnabled");
    copyToAll = FindChild<LButton>(textHeader, u"buttonCopyToAllOtherLooks");
    editTextPanel = FindChild<LControl>(textPanel, u"panelEditTextDescriptor");
    textColour = FindChild<LColorizerColorSelectorPanel>(editTextPanel,
                                                         u"colorSelectorPanelFontPartColorizor");
    font = FindChild<LFontSelectionPanel>(editTextPanel, u"font");
    // In the order of the Edge enum, since the loop below stores child i under index i.
    const char16_t* edges[4] = {u"relativeAbsolutePanelTextLeft", u"relativeAbsolutePanelTextTop",
                                u"relativeAbsolutePanelTextRight",
                                u"relativeAbsolutePanelTextBottom"};
    // Gathers the result for the eight edge fields, so that the one check below covers them
    // together with the other required children.
    bool missing = false;
    for (int i = 0; i < 4; ++i) {
      const ControlRCPtr edge = FindChild<LControl>(editTextPanel, edges[i]);
      textAbsolute[i] = FindChild<LNumericUpDown>(edge, u"numericUpDownAbsSize");
      textRelative[i] = FindChild<LNumericUpDown>(edge, u"numericUpDownRelativeSize");
      missing = missing || textAbsolute[i].IsNull() || textRelative[i].IsNull();
    }
    hAlignment = FindChild<LNumericUpDown>(editTextPanel, u"numericUpDownHAlignment");
    vAlignment = FindChild<LNumericUpDown>(editTextPanel, u"numericUpDownVAlignment");
    if (missing || overrideClientArea.IsNull() || clientPositionPanel.IsNull() ||
        clientBottom.IsNull() || clientLeft.IsNull() || clientRight.IsNull() ||
        clientTop.IsNull() || partPanel.IsNull() || nonClientPanel.IsNull() ||
        overrideText.IsNull() || textEnabled.IsNull() || copyToAll.IsNull() ||
        textColour.IsNull() || font.IsNull() || hAlignment.IsNull() || vAlignment.IsNull()) {
      return E_FAIL;
    }

    // The embedded part panel reads as the client area's editor.
    const ControlRCPtr partLabel =
        FindChild<LControl>(FindChild<LControl>(partPanel, u"panelHeader"), u"labelPart");
    // The label is only a caption: a skin without it still gives a working panel, so it is not
    // among the required children.
    if (!partLabel.IsNull()) {
      WideString label;
      const RCPtr<LStringTable> table = partLabel->GetStringTable();
      if (!table.IsNull()) table->GetString(u"LABEL_CLIENT_AREA_DEFINITION", label);
      partLabel->SetText(label);
    }

    // The ranges fix the signs of the client offsets: left and top take 0 to 9999, right and
    // bottom -9999 to 0.
    clientTop->SetValueRange(0.0, 9999.0, 0);
    clientLeft->SetValueRange(0.0, 9999.0, 0);
    clientBottom->SetValueRange(-9999.0, 0.0, 0);
    clientRight->SetValueRange(-9999.0, 0.0, 0);
    // Text edges may go either way, unlike the client offsets. The decimal places set here also
    // decide what Rebuild stores, because ReadFloat rounds to them: four for the factors, three
    // for the alignments below.
    for (int i : {kTopEdge, kLeftEdge, kBottomEdge, kRightEdge}) {
      textAbsolute[i]->SetValueRange(-9999.0, 9999.0, 0);
      textRelative[i]->SetValueRange(-1.0, 1.0, 0);
      textRelative[i]->SetDecimalPlaces(4);
    }
    for (LNumericUpDown* alignment : {hAlignment.Get(), vAlignment.Get()}) {
      alignment->SetValueRange(0.0, 1.0, 0);
      alignment->SetDecimalPlaces(3);
      alignment->SetIncrement(0.005);
    }

    using Self = LLookEditPanel;
    // Registers for one child's notification rather than for the id from any sender. The ranges
    // are already set at this point, so setting them up cannot reach the handlers.
    auto watch = [this](LControl& child, const char16_t* id, auto handler) {
      m_handler->RegisterForNotification(handler, NotificationDistributorRCPtr(&child), id);
    };
    // These three buttons also decide which sections are visible, so they go through
    // LayOutSections; the value fields below go straight to Rebuild.
    for (LButton* button : {overrideClientArea.Get(), overrideText.Get(), textEnabled.Get()}) {
      watch(*button, NID_VALUE_CHANGE, &Self::OnOverrideButtonChanged);
    }
    watch(*partPanel, NID_VALUE_CHANGE, &Self::OnLookValueChanged);
    watch(*nonClientPanel, NID_VALUE_CHANGE, &Self::OnLookValueChanged);
    watch(*textColour, NID_VALUE_CHANGE, &Self::OnLookValueChanged);
    watch(*font, NID_VALUE_CHANGE, &Self::OnLookValueChanged);
    for (int i = 0; i < 4; ++i) {
      watch(*textAbsolute[i], NID_VALUE_CHANGE, &Self::OnLookValueChanged);
      watch(*textRelative[i], NID_VALUE_CHANGE, &Self::OnLookValueChanged);
    }
    for (LNumericUpDown* offset : {clientBottom.Get(), clientLeft.Get(), clientRight.Get(),
                                   clientTop.Get(), hAlignment.Get(), vAlignment.Get()}) {
      watch(*offset, NID_VALUE_CHANGE, &Self::OnLookValueChanged);
    }
    watch(*copyToAll, NID_LEFT_CLICK, &Self::OnCopyToAllOtherLooksClicked);
  } catch (const std::exception&) {
    // A throw anywhere above counts as a failed set-up; m_wired is still false then.
    return E_FAIL;
  }
  m_wired = true;
  return 0;
}

// Takes the shared look's parts first and then, in override mode, lays the entry's own parts over
// them, so that a part without an override shows what the entry inherits. The entry is only read.
ZQRESULT LLookEditPanel::SetLookDescriptor(const RCPtr<LLookDescriptor>& entry, bool overrideMode,
                                           const RCPtr<LFontDescriptor>& appFont) {
  // A panel whose skin lacks a child stays as it is: the factory keeps it after a failed
  // Initialize, with only some of its children found.
  if (!m_wired) return 0;
  // Cleared on every way out, so that a throw cannot leave the panel deaf to edits.
  struct Loading {
    bool& flag;
    explicit Loading(bool& f) : flag(f) { flag = true; }
    ~Loading() { flag = false; }
  } loading(m_loading);
  // Emptied before anything is read, so a null entry, or one without a shared look, loads as an
  // empty look instead of keeping the previous one.
  m_clientPart = nullptr;
  m_nonClientList = nullptr;
  m_text = nullptr;
  m_overrideMode = overrideMode;

  const RCPtr<LLookDescriptorBase> base = entry.IsNull() ? nullptr : entry->GetBase();
  if (!base.IsNull()) {
    m_clientPart = base->GetClientPart();
    m_nonClientList = base->GetNonClientList();
    m_text = base->GetTextDescriptor();
  }
  // In base mode these stay false and the entry's overrides are ignored: the shared look is shown
  // as it is.
  bool ownClient = false, ownList = false, ownText = false;
  if (overrideMode && !entry.IsNull()) {
    ownClient = !entry->GetOwnClientPart().IsNull();
    ownList = !entry->GetOwnNonClientList().IsNull();
    ownText = !entry->GetOwnTextDescriptor().IsNull();
    if (ownClient) m_clientPart = entry->GetOwnClientPart();
    if (ownList) m_nonClientList = entry->GetOwnNonClientList();
    if (ownText) m_text = entry->GetOwnTextDescriptor();
  }
  partPanel->SetVisualPart(m_clientPart.IsNull() ? nullptr : m_clientPart->GetPart());
  if (overrideMode) {
    overrideClientArea->SetChecked(ownClient);
    overrideText->SetChecked(ownText);
    overrideClientArea->SetVisible(true);
    overrideText->SetVisible(true);
    // The list panel must receive the shared list before the member is cleared below. The clearing
    // matters because ApplyOverrides writes the list member without asking a button: a shared list
    // left in it would become the entry's own override. Client part and text need no such step, as
    // their buttons are asked there.
    nonClientPanel->SetNonClientList(m_nonClientList, true, ownList);
    // Without a list of its own the entry inherits; the list panel still shows the shared one.
    if (!ownList) m_nonClientList = nullptr;
  } else {
    // The shared look always has all three parts: both overrides on and out of sight.
    overrideClientArea->SetChecked(true);
    ShowSection(overrideClientArea, false, kHorizontal);
    overrideText->SetChecked(true);
    ShowSection(overrideText, false, kHorizontal);
    nonClientPanel->SetNonClientList(m_nonClientList, false, true);
  }

  if (!m_clientPart.IsNull()) {
    const LDockedPart::Placement& p = m_clientPart->GetPlacement();
    SetNumber(*clientBottom, p.bottom);
    SetNumber(*clientLeft, p.left);
    SetNumber(*clientRight, p.right);
    SetNumber(*clientTop, p.top);
  }

  // A null text and the empty descriptor both show as switched off. In override mode the override
  // button tells them apart: an entry whose own text is the empty descriptor loads with the
  // override on and the text off.
  const bool hasText = !m_text.IsNull() && m_text.Get() != GetEmptyTextDescriptor().Get();
  textEnabled->SetChecked(hasText);
  if (hasText) {
    const LLookTextDescriptor::Edges& e = m_text->GetEdges();
    SetNumber(*textAbsolute[kTopEdge], e.topAbsolute);
    SetNumber(*textRelative[kTopEdge], e.topRelative);
    SetNumber(*textAbsolute[kLeftEdge], e.leftAbsolute);
    SetNumber(*textRelative[kLeftEdge], e.leftRelative);
    SetNumber(*textAbsolute[kBottomEdge], e.bottomAbsolute);
    SetNumber(*textRelative[kBottomEdge], e.bottomRelative);
    SetNumber(*textAbsolute[kRightEdge], e.rightAbsolute);
    SetNumber(*textRelative[kRightEdge], e.rightRelative);
    SetNumber(*hAlignment, e.horizontalAlignment);
    SetNumber(*vAlignment, e.verticalAlignment);
    const RCPtr<LVisualPartDescriptor>& foreground = m_text->GetForegroundPart();
    if (!foreground.IsNull() && !foreground->GetColorizer().IsNull()) {
      textColour->SetColor(foreground->GetColorizer()->GetColor());
    }
    // A text without a font shows a default one; the shared text itself is never changed.
    const RCPtr<LFontDescriptor> shown = m_text->GetFontDescriptor().IsNull()
                                             ? LFontDescriptor::Create()
                                             : m_text->GetFontDescriptor();
    font->SetFontDescriptor(shown, appFont, nullptr, false);
  } else {
    // Starting values for when the developer switches the text on: each edge lies 2 inside the
    // look. With the factor taken as a share of the size, a width of 100 gives left 0 * 100 + 2 =
    // 2 and right 1 * 100 - 2 = 98.
    struct Default {
      Edge edge;
      double absolute, relative;
    };
    for (const Default& d : {Default{kTopEdge, 2, 0}, Default{kLeftEdge, 2, 0},
                             Default{kBottomEdge, -2, 1}, Default{kRightEdge, -2, 1}}) {
      SetNumber(*textAbsolute[d.edge], d.absolute);
      SetNumber(*textRelative[d.edge], d.relative);
    }
    SetNumber(*hAlignment, 0.0);
    SetNumber(*vAlignment, 0.0);
    font->SetFontDescriptor(LFontDescriptor::Create(), appFont, nullptr, false);
  }
  // Null as sender means only the layout follows the buttons; nothing is rebuilt or sent.
  LayOutSections(nullptr);
  return 0;
}

NHRESULT LLookEditPanel::OnOverrideButtonChanged(const NotificationDistributorRCPtr& distributor,
                                                 const ConstNotificationRCPtr&) {
  // The sender is passed on because LayOutSections rebuilds only for one of the three buttons.
  // Compared as a control pointer, it needs no knowledge of which button it is.
  LayOutSections(dynamic_cast<const LControl*>(distributor.Get()));
  return 1;
}

// Derives what is visible from the buttons alone, so it can be called at any time. The text fields
// need both the override and the text switched on; with the override off, the button that enables
// the text is hidden too.
void LLookEditPanel::LayOutSections(const LControl* sender) {
  const bool clientOn = overrideClientArea->IsOn();
  ShowSection(clientPositionPanel, clientOn, kVertical);
  partPanel->SetCollapsed(!clientOn);
  const bool textOn = overrideText->IsOn();
  const bool editText = textOn && textEnabled->IsOn();
  copyToAll->SetVisible(editText);
  ShowSection(editTextPanel, editText, kVertical);
  textEnabled->SetVisible(textOn);
  // Every override button changes what the look is made of, so each one rebuilds and
  // notifies at once (the client area's too: its override is written by ApplyOverrides).
  if (sender != nullptr && (sender == overrideText.Get() || sender == textEnabled.Get() ||
                            sender == overrideClientArea.Get())) {
    Rebuild();
  }
}

NHRESULT LLookEditPanel::OnLookValueChanged(const NotificationDistributorRCPtr&,
                                            const ConstNotificationRCPtr&) {
  Rebuild();
  return 1;
}

// Makes new descriptors from the fields instead of changing the held ones, which after a load are
// the very objects the entry or its shared look refers to. Changing those in place would alter the
// entry before the owner asked for it.
void LLookEditPanel::Rebuild() {
  // Filling the children during a load can set off their change notifications. Without this return
  // a half-filled panel would be read back over the parts being loaded, and the owner would be
  // told of a change nobody made.
  if (m_loading) return;
  // Base mode checks this button and hides it at load, so there the client part is built from the
  // fields each time.
  if (overrideClientArea->IsOn()) {
    LDockedPart::Placement placement;
    placement.offsetFlags = LDockedPart::kAllOffsets;
    placement.left = ReadInt(*clientLeft);
    placement.top = ReadInt(*clientTop);
    placement.right = ReadInt(*clientRight);
    placement.bottom = ReadInt(*clientBottom);
    RCPtr<LVisualPartDescriptor> part;
    partPanel->GetVisualPart(part);
    m_clientPart = LDockedPart::Create(part, placement);
  } else {
    m_clientPart = nullptr;
  }

  // Cleared first, so that the member stays null, meaning inherited, if the list panel hands
  // nothing back.
  m_nonClientList = nullptr;
  nonClientPanel->GetNonClientList(m_nonClientList);

  if (!overrideText->IsOn()) {
    m_text = nullptr;
  } else if (textEnabled->IsOn()) {
    ColorF colour;
    textColour->GetColor(colour);
    // The text colour is kept as a solid colorizer inside a foreground part without an image.
    // SetLookDescriptor reads it back by the same path, from foreground part to colorizer to
    // colour.
    const RCPtr<LColorizer> colorizer =
        LColorizer::Create(colour, LColorizer::kSolid, ColorF(), {}, {});
    const RCPtr<LVisualPartDescriptor> foreground = LVisualPartDescriptor::CreateColorizerPart(
        colorizer, LVisualPartDescriptor::Size{4, 4}, 0, 1.0f, LVisualPartDescriptor::ImageRef{});
    RCPtr<LFontDescriptor> textFont;
    bool inherits = false;
    font->GetFontDescriptor(textFont, inherits);
    LLookTextDescriptor::Edges e;
    e.leftRelative = ReadFloat(*textRelative[kLeftEdge]);
    e.leftAbsolute = ReadInt(*textAbsolute[kLeftEdge]);
    e.rightRelative = ReadFloat(*textRelative[kRightEdge]);
    e.rightAbsolute = ReadInt(*textAbsolute[kRightEdge]);
    e.horizontalAlignment = ReadFloat(*hAlignment);
    e.topRelative = ReadFloat(*textRelative[kTopEdge]);
    e.topAbsolute = ReadInt(*textAbsolute[kTopEdge]);
    e.bottomRelative = ReadFloat(*textRelative[kBottomEdge]);
    e.bottomAbsolute = ReadInt(*textAbsolute[kBottomEdge]);
    e.verticalAlignment = ReadFloat(*vAlignment);
    m_text = RCPtr<LLookTextDescriptor>(new LLookTextDescriptor(e, foreground, textFont.Get()));
  } else {
    // No text: in an override that is the empty text descriptor (the shared text does not
    // show); a shared look simply has none.
    m_text = m_overrideMode ? GetEmptyTextDescriptor() : nullptr;
  }
  // Sent last: a listener may call GetLookDescriptor or ApplyOverrides at once and must find all
  // three members up to date.
  DistributeOwnNotification(NID_VALUE_CHANGE);
}

NHRESULT LLookEditPanel::OnCopyToAllOtherLooksClicked(const NotificationDistributorRCPtr&,
                                                      const ConstNotificationRCPtr&) {
  // The panel as parameter: the owner holds two look panels and copies from the one asking.
  DistributeOwnNotification(NID_COPY_TEXT_DESCRIPTOR_REQ, ConstRCPtr<LRefCountedObject>(this));
  return 0;
}

// Built from the members, not the fields, so it gives the state of the last load or rebuild.
ZQRESULT LLookEditPanel::GetLookDescriptor(RCPtr<LLookDescriptor>& entry) const {
  if (m_overrideMode) return E_INVALIDARG;
  entry =
      LLookDescriptor::Create(LLookDescriptorBase::Create(m_clientPart, m_nonClientList, m_text));
  return 0;
}

ZQRESULT LLookEditPanel::ApplyOverrides(const RCPtr<LLookDescriptor>& entry) const {
  // The buttons are read below, and they are only certain to exist once the panel is wired.
  if (entry.IsNull() || !m_overrideMode || !m_wired) return E_INVALIDARG;
  // Null here removes the entry's own list, so it inherits the shared one again.
  entry->SetOwnNonClientList(m_nonClientList);
  // The three states of the text: override off writes null and the shared text applies; override
  // on with the text off writes the empty descriptor; otherwise the panel's own text is written.
  entry->SetOwnTextDescriptor(overrideText->IsOn() ? m_text : nullptr);
  // The entry's own client part is kept while its override is on (an empty override would
  // delete it at every apply).
  entry->SetOwnClientPart(overrideClientArea->IsOn() ? m_clientPart : nullptr);
  return 0;
}

}  // namespace ZQ
