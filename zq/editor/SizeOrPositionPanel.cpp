/*
 * Translates between one layout rule and the controls that a skin supplies under fixed names.
 * Initialize finds those controls, settles whether the panel edits positions or sizes, and
 * subscribes to them; it must succeed before a Set or Get operation is used, because these test
 * only the combo box for null. The Set operations fill the controls with m_loading on, which makes
 * OnChildChanged ignore the changes they cause, and the Get operations rebuild a rule from what
 * the controls then show. For positions and sizes the fixed references are listed by kind number,
 * so there the selected index is the kind.
 */
#include "zq/editor/SizeOrPositionPanel.h"

#include <cmath>
#include <vector>

#include "zq/notification/NotificationNames.h"

namespace ZQ {

using namespace PanelUtils;

namespace {

// Half away from zero, through a 64-bit integer.
double RoundWhole(double value) {
  // So 2.5 becomes 3 and -2.5 becomes -3.
  return double(int64_t(std::llround(value)));
}

}  // namespace

LSizeOrPositionPanel::LSizeOrPositionPanel(const ControlRCPtr& parent, const WideString& name)
    : LHandlerPanel(parent, name) {}

ZQRESULT LSizeOrPositionPanel::Initialize() {
  const ZQRESULT result = LPanel::Initialize();
  if (Failed(result)) return result;
  try {
    m_handler = std::make_unique<LNotificationHandler<LSizeOrPositionPanel>>(this);
    const ControlRCPtr self(this);
    using Self = LSizeOrPositionPanel;
    auto watch = [this](LControl& child, const char16_t* id) {
      m_handler->RegisterForNotification(&Self::OnChildChanged,
                                         NotificationDistributorRCPtr(&child), id);
    };
    // A missing position combo box is no error: it selects the size form.
    referenceCombo = FindChild<LComboBox>(self, u"comboBoxPositionToControl");
    if (!referenceCombo.IsNull()) {
      dockedButton = FindChild<LButton>(self, u"buttonIsDocked");
      anchorEditor = FindChild<LNumericUpDown>(self, u"numericUpDownAnchor");
      if (dockedButton.IsNull() || anchorEditor.IsNull()) return E_FAIL;
      anchorEditor->SetValueRange(0.0, 1.0, 0);
      anchorEditor->SetDecimalPlaces(4);
      anchorEditor->SetIncrement(0.05);
      m_role = kPosition;
      watch(*dockedButton, NID_VALUE_CHANGE);
      watch(*anchorEditor, NID_VALUE_CHANGE);
    } else {
      referenceCombo = FindChild<LComboBox>(self, u"comboBoxSizeToControl");
      m_role = kSize;
    }
    const ControlRCPtr numbers = GetChild(WideString(u"relativeAbsolutePanel"));
    absoluteEditor = FindChild<LNumericUpDown>(numbers, u"numericUpDownAbsSize");
    relativeEditor = FindChild<LNumericUpDown>(numbers, u"numericUpDownRelativeSize");
    if (referenceCombo.IsNull() || absoluteEditor.IsNull() || relativeEditor.IsNull()) {
      return E_FAIL;
    }
    absoluteEditor->SetValueRange(-9999.0, 9999.0, 0);
    absoluteEditor->SetIncrement(1.0);
    relativeEditor->SetValueRange(-999.9999, 999.9999, 0);
    relativeEditor->SetDecimalPlaces(4);
    relativeEditor->SetIncrement(0.05);

    siblingTypePanel = GetChild(WideString(u"sizeToSibTypePanel"));
    // A skin may leave out the sibling section, but with it all three buttons are required.
    if (!siblingTypePanel.IsNull()) {
      toSibLayout = FindChild<LButton>(siblingTypePanel, u"toSibLayout");
      toSibWidth = FindChild<LButton>(siblingTypePanel, u"toSibWidth");
      toSibHeight = FindChild<LButton>(siblingTypePanel, u"toSibHeight");
      if (toSibLayout.IsNull() || toSibWidth.IsNull() || toSibHeight.IsNull()) return E_FAIL;
      toSibLayout->SetChecked(true);
      for (LButton* b : {toSibLayout.Get(), toSibWidth.Get(), toSibHeight.Get()}) {
        watch(*b, NID_VALUE_CHANGE);
      }
    }
    // Subscribing comes after the fields are set up, because m_loading is still false and
    // OnChildChanged would pass their changes on to the owner.
    watch(*absoluteEditor, NID_VALUE_CHANGE);
    watch(*relativeEditor, NID_VALUE_CHANGE);
    watch(*referenceCombo, NID_SELECTION_CHANGE);
  } catch (const std::exception&) {
    return E_FAIL;
  }
  return 0;
}

void LSizeOrPositionPanel::LoadNumbers(double absolute, float relative) {
  SetNumber(*absoluteEditor, absolute);
  SetNumber(*relativeEditor, double(relative));
}

// Sibling k lands at index fixed.size() + k: after "PARENT", "CLIENT" and "SELF" the first sibling
// is item 3. The index tests in the Set and Get operations rest on this order.
void LSizeOrPositionPanel::FillReferences(std::initializer_list<const char16_t*> fixed,
                                          const WideStringArray& siblings) {
  std::vector<WideString> items;
  for (const char16_t* name : fixed) items.emplace_back(name);
  for (uint32_t i = 0; i < siblings.GetCount(); ++i) items.push_back(siblings.GetAt(i));
  m_fixedItems = int32_t(fixed.size());
  referenceCombo->SetItemStrings(items);
}

// Searches from the end so that a sibling whose name equals a fixed reference wins: in "PARENT",
// "CLIENT", "PARENT" the name "PARENT" selects item 2. A name that is not listed selects item 0.
void LSizeOrPositionPanel::SelectByName(const WideString& name) {
  int32_t index = 0;
  for (int32_t i = int32_t(referenceCombo->GetItemCount()) - 1; i >= 0; --i) {
    if (referenceCombo->GetItemAt(i)->ToString() == name) {
      index = i;
      break;
    }
  }
  referenceCombo->SetSelectedIndex(index);
}

ZQRESULT LSizeOrPositionPanel::SetPositionSpec(const LLayoutDescriptor::PositionRule& rule,
                                               bool docked, const WideStringArray& siblings,
                                               bool topLevel) {
  if (m_role != kPosition || referenceCombo.IsNull()) return E_FAIL;
  // Stays on until the controls are filled; a return before it is cleared would silence the panel
  // from then on.
  m_loading = true;
  LoadNumbers(rule.absolute, rule.relative);
  if (topLevel) {
    FillReferences({u"SCREEN", u"ACTIVE_WINDOW", u"MOUSE_POSITION"}, {});
    // Kind 2 depends on the level: here it is the third fixed item, "MOUSE_POSITION", while for a
    // child control it means a sibling known by name.
    referenceCombo->SetSelectedIndex(rule.referenceKind);
    dockedButton->SetChecked(false);
    dockedButton->SetEnabled(false);
  } else {
    FillReferences({u"PARENT", u"CLIENT"}, siblings);
    // Only kinds 0 and 1 are also list positions; a sibling's position depends on the list, so it
    // is looked up by name.
    if (rule.referenceKind < 2) {
      referenceCombo->SetSelectedIndex(rule.referenceKind);
    } else {
      SelectByName(rule.referenceName);
    }
    dockedButton->SetChecked(docked);
    dockedButton->SetEnabled(true);
  }
  SetNumber(*anchorEditor, double(rule.anchor));
  m_loading = false;
  return 0;
}

ZQRESULT LSizeOrPositionPanel::SetSizeSpec(const LLayoutDescriptor::SizeRule& rule,
                                           const WideStringArray& siblings, bool topLevel) {
  if (m_role == kPosition || referenceCombo.IsNull()) return E_FAIL;
  m_loading = true;
  m_role = kSize;
  LoadNumbers(rule.absolute, rule.relative);
  if (topLevel) {
    FillReferences({u"SCREEN", u"ACTIVE_WINDOW", u"SELF"}, {});
    ShowSection(siblingTypePanel, false);
    referenceCombo->SetSelectedIndex(rule.referenceKind);
  } else {
    FillReferences({u"PARENT", u"CLIENT", u"SELF"}, siblings);
    if (rule.referenceKind < 3) {
      referenceCombo->SetSelectedIndex(rule.referenceKind);
      ShowSection(siblingTypePanel, false);
    } else {
      SelectByName(rule.referenceName);
      ShowSection(siblingTypePanel, true);
      // Kinds 3, 4 and 5 all name a sibling and differ in what is measured: 4 its width, 5 its
      // height, otherwise its layout size.
      const RCPtr<LButton>& choice = rule.referenceKind == 4   ? toSibWidth
                                     : rule.referenceKind == 5 ? toSibHeight
                                                               : toSibLayout;
      if (!choice.IsNull()) choice->SetChecked(true);
    }
  }
  m_loading = false;
  return 0;
}

ZQRESULT LSizeOrPositionPanel::SetSizeLimitSpec(const LLayoutDescriptor::SizeLimitRule& limit) {
  if (m_role == kPosition || referenceCombo.IsNull()) return E_FAIL;
  m_loading = true;
  m_role = kSizeLimit;
  LoadNumbers(limit.absolute, limit.relativeFactor);
  FillReferences({u"SELF", u"Children"}, {});
  m_fixedItems = 1;  // "Children" is a named reference
  if (!limit.relative) {
    referenceCombo->SetSelectedIndex(0);
  } else {
    SelectByName(limit.referenceName);
  }
  m_loading = false;
  return 0;
}

double LSizeOrPositionPanel::Absolute() const {
  return RoundWhole(absoluteEditor->GetCurrentValue());
}
float LSizeOrPositionPanel::Relative() const {
  return float(relativeEditor->GetCurrentValue());
}

ZQRESULT LSizeOrPositionPanel::GetPositionSpec(LLayoutDescriptor::PositionRule& rule,
                                               bool& docked) const {
  if (m_role != kPosition || referenceCombo.IsNull()) return E_FAIL;
  const int32_t index = referenceCombo->GetSelectedIndex();
  rule.anchor = float(anchorEditor->GetCurrentValue());
  // Nothing selected keeps the rule's reference as it was.
  if (index >= 0) {
    // Items 2 and up become kind 2 and are told apart by name: index 3 gives kind 2 and that
    // item's text. For kinds 0 and 1 the name is emptied, so no earlier sibling name stays in the
    // rule.
    rule.referenceKind = index < 2 ? index : 2;
    rule.referenceName = rule.referenceKind == 2 ? referenceCombo->GetLabelText() : WideString();
  }
  rule.relative = Relative();
  rule.absolute = Absolute();
  docked = dockedButton->IsOn();
  return 0;
}

ZQRESULT LSizeOrPositionPanel::GetSizeSpec(LLayoutDescriptor::SizeRule& rule) const {
  if (m_role != kSize || referenceCombo.IsNull()) return E_FAIL;
  const int32_t index = referenceCombo->GetSelectedIndex();
  if (index >= 0) {
    // For a sibling the index is not the final kind: with the third sibling selected and the width
    // button on, index 5 is first cut to 3 and then becomes 4 through the button.
    rule.referenceKind = index < 3 ? index : 3;
    rule.referenceName = WideString();
    if (rule.referenceKind == 3) {
      rule.referenceName = referenceCombo->GetLabelText();
      if (!toSibWidth.IsNull() && toSibWidth->IsOn()) {
        rule.referenceKind = 4;
      } else if (!toSibHeight.IsNull() && toSibHeight->IsOn()) {
        rule.referenceKind = 5;
      }
    }
  }
  rule.absolute = Absolute();
  rule.relative = Relative();
  return 0;
}

ZQRESULT LSizeOrPositionPanel::GetSizeLimitSpec(LLayoutDescriptor::SizeLimitRule& limit) const {
  if (m_role != kSizeLimit || referenceCombo.IsNull()) return E_FAIL;
  // With m_fixedItems at 1, item 0 ("SELF") gives false and item 1 ("Children") true; no selection
  // is -1 and gives false too.
  limit.relative = referenceCombo->GetSelectedIndex() >= m_fixedItems;
  limit.referenceName = limit.relative ? referenceCombo->GetLabelText() : WideString();
  limit.absolute = Absolute();
  limit.relativeFactor = Relative();
  return 0;
}

NHRESULT LSizeOrPositionPanel::OnChildChanged(const NotificationDistributorRCPtr& distributor,
                                              const ConstNotificationRCPtr&) {
  if (m_loading) return 1;
  if (m_role == kSize) {
    const void* from = distributor.Get();
    // When one button turns off because another turns on, both may report; dropping the one that
    // is off leaves the owner a single notification. The cast matters because the sender is held
    // as an untyped pointer: both sides must be the address of the same base class part.
    for (const RCPtr<LButton>& b : {toSibLayout, toSibWidth, toSibHeight}) {
      // The button that turned on reports the change.
      if (!b.IsNull() && from == static_cast<const LNotificationDistributor*>(b.Get()) &&
          !b->IsOn()) {
        return 1;
      }
    }
    // Showing or hiding the section may itself notify, so it runs as a load does.
    m_loading = true;
    ShowSection(siblingTypePanel, referenceCombo->GetSelectedIndex() >= 3);
    m_loading = false;
  }
  DistributeOwnNotification(NID_VALUE_CHANGE);
  return 1;
}

}  // namespace ZQ
