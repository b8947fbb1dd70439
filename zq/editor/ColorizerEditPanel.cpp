/*
 * Joins the child controls of the colorizer editor to one shared LColorizer and an alpha modifier.
 * Initialize looks up the children and subscribes to them; from then on an edit passes through one
 * of two handlers and leaves the panel as a single NID_VALUE_CHANGE, upon which the owner calls
 * GetColorizer. SetColorizer goes the other way and holds m_loading while it writes, so its own
 * writes are not reported as edits. The public methods return 0 without effect until Initialize
 * has found the switch.
 */
#include "zq/editor/ColorizerEditPanel.h"

#include "zq/notification/NotificationNames.h"

namespace ZQ {

using namespace PanelUtils;

// Children are looked up in Initialize, not here. Until then the control members are null, which
// is what the null tests on enabledButton detect.
LColorizerEditPanel::LColorizerEditPanel(const ControlRCPtr& parent, const WideString& name)
    : LHandlerPanel(parent, name) {}

ZQRESULT LColorizerEditPanel::Initialize() {
  const ZQRESULT result = LPanel::Initialize();
  if (Failed(result)) return result;
  try {
    // Has to exist before the watch calls below, since they register through it.
    m_handler = std::make_unique<LNotificationHandler<LColorizerEditPanel>>(this);
    const ControlRCPtr self(this);
    editorPanel = GetChild(WideString(u"panelEditColorizer"));
    headerPanel = GetChild(WideString(u"panelHeader"));
    enabledButton = FindChild<LButton>(headerPanel, u"buttonEnabled");
    fillTypePanel = FindChild<LControl>(editorPanel, u"panelFillType");
    fillType = FindChild<LComboBox>(fillTypePanel, u"comboBoxFillType");
    colour = FindChild<LColorizerColorSelectorPanel>(editorPanel, u"colorSelector");
    gradientPanel = FindChild<LControl>(editorPanel, u"gradientEditPanel");
    endColour = FindChild<LColorizerColorSelectorPanel>(gradientPanel,
                                                        u"colorSelectorPanelGradientEndColor");
    alphaPanel = FindChild<LControl>(editorPanel, u"panelAlphaMod");
    alphaModifier = FindChild<LNumericUpDown>(alphaPanel, u"numericUpDownAlphaMod");
    // Both point groups name their editors numericUpDownX and numericUpDownY, so each pair is
    // looked up inside its own group.
    const ControlRCPtr start = FindChild<LControl>(gradientPanel, u"xyValuesPanelGradientStart");
    const ControlRCPtr end = FindChild<LControl>(gradientPanel, u"xyValuesPanelGradientEnd");
    startX = FindChild<LNumericUpDown>(start, u"numericUpDownX");
    startY = FindChild<LNumericUpDown>(start, u"numericUpDownY");
    endX = FindChild<LNumericUpDown>(end, u"numericUpDownX");
    endY = FindChild<LNumericUpDown>(end, u"numericUpDownY");
    // The rest of the class dereferences these controls without testing them, so a layout that
    // lacks one is refused here.
    if (enabledButton.IsNull() || fillType.IsNull() || colour.IsNull() || endColour.IsNull() ||
        alphaModifier.IsNull() || startX.IsNull() || startY.IsNull() || endX.IsNull() ||
        endY.IsNull() || headerPanel.IsNull()) {
      return E_FAIL;
    }
    // The step of 0.005 needs three decimals to be visible, and takes 200 steps from 0 to 1.
    alphaModifier->SetValueRange(0.0, 1.0, 0);
    alphaModifier->SetDecimalPlaces(3);
    alphaModifier->SetIncrement(0.005);
    // The points start as (0, 0) and (0, 1), a gradient along Y. They are written before the
    // handlers are registered, so these defaults reach no handler.
    for (LNumericUpDown* point : {startX.Get(), startY.Get(), endX.Get(), endY.Get()}) {
      point->SetValueRange(-9999.0, 9999.0, 0);
      point->SetDecimalPlaces(3);
      SetNumber(*point, 0.0);
    }
    SetNumber(*endY, 1.0);

    using Self = LColorizerEditPanel;
    auto watch = [this](LControl& child, const char16_t* id, auto handler) {
      m_handler->RegisterForNotification(handler, NotificationDistributorRCPtr(&child), id);
    };
    // The switch and the fill type decide which sections show, so they get the handler that
    // refreshes visibility; the remaining editors only forward their change.
    watch(*enabledButton, NID_VALUE_CHANGE, &Self::OnEnabledOrFillTypeChange);
    watch(*fillType, NID_SELECTION_CHANGE, &Self::OnEnabledOrFillTypeChange);
    for (LControl* c :
         {static_cast<LControl*>(startX.Get()), static_cast<LControl*>(startY.Get()),
          static_cast<LControl*>(endX.Get()), static_cast<LControl*>(endY.Get()),
          static_cast<LControl*>(colour.Get()), static_cast<LControl*>(endColour.Get()),
          // The alpha modifier is part of the edit too: a change of it alone
          // reaches the owner.
          static_cast<LControl*>(alphaModifier.Get())}) {
      watch(*c, NID_VALUE_CHANGE, &Self::OnValueChange);
    }
    UpdateEditorVisibility(false);
    m_loading = false;
  } catch (const std::exception&) {
    return E_FAIL;
  }
  return 0;
}

// Gradient editors open for index 1 or 2; index 0 (solid) and -1 (nothing chosen) keep them shut.
// alphaPanel is not touched here.
void LColorizerEditPanel::UpdateEditorVisibility(bool on) {
  if (on) {
    ShowSection(colour, true);
    ShowSection(fillTypePanel, true);
    ShowSection(gradientPanel, fillType->GetSelectedIndex() > 0);
  } else {
    ShowSection(colour, false);
    ShowSection(gradientPanel, false);
    ShowSection(fillTypePanel, false);
  }
}

// Visibility is refreshed even while loading; only the notification is held back. The sections are
// updated first, so the owner is told after the panel has settled.
NHRESULT LColorizerEditPanel::OnEnabledOrFillTypeChange(const NotificationDistributorRCPtr&,
                                                        const ConstNotificationRCPtr&) {
  UpdateEditorVisibility(enabledButton->IsOn());
  if (!m_loading) DistributeOwnNotification(NID_VALUE_CHANGE);
  return 1;
}

NHRESULT LColorizerEditPanel::OnValueChange(const NotificationDistributorRCPtr&,
                                            const ConstNotificationRCPtr&) {
  if (!m_loading) DistributeOwnNotification(NID_VALUE_CHANGE);
  return 1;
}

// The combo box index is used directly as the colorizer type, so the rows must stay in the order
// solid, linear, radial. An index of -1 becomes 0.
ZQRESULT LColorizerEditPanel::GetColorizer(RCPtr<LColorizer>& colorizer, float& modifier) const {
  colorizer = RCPtr<LColorizer>();
  if (enabledButton.IsNull() || !enabledButton->IsOn()) return 0;
  ColorF fill;
  colour->GetColor(fill);
  modifier = float(alphaModifier->GetCurrentValue());
  // No fill type chosen counts as solid: a type outside the three never reaches the registry.
  const int32_t type = fillType->GetSelectedIndex() > 0 ? fillType->GetSelectedIndex() : 0;
  // A solid colorizer is requested with default end colour and points, so values left in the
  // hidden gradient editors do not influence which one the registry returns.
  if (type == LColorizer::kSolid) {
    colorizer = LColorizer::Create(fill, type, ColorF(), {}, {});
    return 0;
  }
  ColorF end;
  endColour->GetColor(end);
  colorizer = LColorizer::Create(
      fill, type, end,
      LColorizer::Point{float(startX->GetCurrentValue()), float(startY->GetCurrentValue())},
      LColorizer::Point{float(endX->GetCurrentValue()), float(endY->GetCurrentValue())});
  return 0;
}

// Editors that the colorizer has no value for keep their contents: a solid one leaves the end
// colour and points alone, and null changes only the switch and the alpha modifier. Switching on
// again therefore offers the previous colours.
ZQRESULT LColorizerEditPanel::SetColorizer(const RCPtr<LColorizer>& colorizer, float modifier) {
  if (enabledButton.IsNull()) return 0;
  m_loading = true;
  SetNumber(*alphaModifier, double(modifier));
  if (!colorizer.IsNull()) {
    enabledButton->SetChecked(true);
    const int32_t type = colorizer->GetType();
    if (type >= 0 && type <= 2) {
      fillType->SetSelectedIndex(type);
      colour->SetColor(colorizer->GetColor());
    }
    if (type == 1 || type == 2) {
      endColour->SetColor(colorizer->GetEndColor());
      SetNumber(*startX, double(colorizer->GetStartPoint().x));
      SetNumber(*startY, double(colorizer->GetStartPoint().y));
      SetNumber(*endX, double(colorizer->GetEndPoint().x));
      SetNumber(*endY, double(colorizer->GetEndPoint().y));
    }
  } else {
    enabledButton->SetChecked(false);
  }
  // Called directly so that the sections match the final values, whether or not the controls sent
  // a notification for each write above.
  UpdateEditorVisibility(enabledButton->IsOn());
  m_loading = false;
  return 0;
}

// Runs without m_loading, so a value change sent by SetChecked is passed on to the owner. Making
// the colorizer optional again only enables the switch and leaves it on.
ZQRESULT LColorizerEditPanel::SetOptional(bool optional) {
  if (enabledButton.IsNull()) return 0;
  if (!optional) enabledButton->SetChecked(true);
  enabledButton->SetEnabled(optional);
  return 0;
}

// Expanding opens the editors only if the switch is on, while the header follows the argument
// alone. The argument is not stored.
ZQRESULT LColorizerEditPanel::SetCollapsed(bool collapsed) {
  if (enabledButton.IsNull()) return 0;
  UpdateEditorVisibility(!collapsed && enabledButton->IsOn());
  ShowSection(headerPanel, !collapsed);
  return 0;
}

}  // namespace ZQ
