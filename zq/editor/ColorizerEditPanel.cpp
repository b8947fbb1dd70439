#include "zq/editor/ColorizerEditPanel.h"

#include "zq/editor/Editor.h"
#include "zq/notification/NotificationNames.h"

namespace ZQ {
namespace {

template <class T>
RCPtr<T> Find(const ControlRCPtr& parent, const char16_t* name) {
  return parent.IsNull() ? RCPtr<T>() : RCPtr<T>::Downcast(parent->GetChild(WideString(name)));
}

void SetNumber(LNumericUpDown& editor, double value) {
  editor.SetValue(editor.ValueToNormalized(value));
}

// Opens or shuts a sub-panel on the Y axis: at once while animations are instant.
void Show(const ControlRCPtr& control, bool show) {
  if (control.IsNull()) return;
  const IEditorHost* host = GetEditorHost();
  if (host != nullptr && host->AnimationsAreInstant()) {
    control->SetVisible(show);
  } else if (show) {
    control->SetVisible(true);
    control->StartExpandAnimation(1);
  } else {
    control->StartCollapseAnimation(1);
  }
}

}  // namespace

LColorizerEditPanel::LColorizerEditPanel(const ControlRCPtr& parent, const WideString& name)
    : LPanel(parent, name) {}

LColorizerEditPanel::~LColorizerEditPanel() {
  if (m_handler) m_handler->ClearOwner();
}

NHRESULT LColorizerEditPanel::OnNotification(const NotificationDistributorRCPtr& distributor,
                                             const ConstNotificationRCPtr& notification) {
  NHRESULT result;
  if (DispatchToHandlers(m_handler, IsCreated(), distributor, notification, result)) return result;
  return LPanel::OnNotification(distributor, notification);
}

ZQRESULT LColorizerEditPanel::OnDistributorDetached(const NotificationDistributorRCPtr& distributor,
                                                    NotificationID id) {
  if (m_handler) m_handler->Erase(distributor.Get(), id);
  return LPanel::OnDistributorDetached(distributor, id);
}

ZQRESULT LColorizerEditPanel::Initialize() {
  const ZQRESULT result = LPanel::Initialize();
  if (Failed(result)) return result;
  try {
    m_handler = std::make_unique<LNotificationHandler<LColorizerEditPanel>>(this);
    const ControlRCPtr self(this);
    editorPanel = GetChild(WideString(u"panelEditColorizer"));
    headerPanel = GetChild(WideString(u"panelHeader"));
    enabledButton = Find<LButton>(headerPanel, u"buttonEnabled");
    fillTypePanel = Find<LControl>(editorPanel, u"panelFillType");
    fillType = Find<LComboBox>(fillTypePanel, u"comboBoxFillType");
    colour = Find<LColorizerColorSelectorPanel>(editorPanel, u"colorSelector");
    gradientPanel = Find<LControl>(editorPanel, u"gradientEditPanel");
    endColour =
        Find<LColorizerColorSelectorPanel>(gradientPanel, u"colorSelectorPanelGradientEndColor");
    alphaPanel = Find<LControl>(editorPanel, u"panelAlphaMod");
    alphaModifier = Find<LNumericUpDown>(alphaPanel, u"numericUpDownAlphaMod");
    const ControlRCPtr start = Find<LControl>(gradientPanel, u"xyValuesPanelGradientStart");
    const ControlRCPtr end = Find<LControl>(gradientPanel, u"xyValuesPanelGradientEnd");
    startX = Find<LNumericUpDown>(start, u"numericUpDownX");
    startY = Find<LNumericUpDown>(start, u"numericUpDownY");
    endX = Find<LNumericUpDown>(end, u"numericUpDownX");
    endY = Find<LNumericUpDown>(end, u"numericUpDownY");
    if (enabledButton.IsNull() || fillType.IsNull() || colour.IsNull() || endColour.IsNull() ||
        alphaModifier.IsNull() || startX.IsNull() || startY.IsNull() || endX.IsNull() ||
        endY.IsNull() || headerPanel.IsNull()) {
      return E_FAIL;
    }
    alphaModifier->SetValueRange(0.0, 1.0, 0);
    alphaModifier->SetDecimalPlaces(3);
    alphaModifier->SetIncrement(0.005);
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

void LColorizerEditPanel::UpdateEditorVisibility(bool on) {
  if (on) {
    Show(colour, true);
    Show(fillTypePanel, true);
    Show(gradientPanel, fillType->GetSelectedIndex() > 0);
  } else {
    Show(colour, false);
    Show(gradientPanel, false);
    Show(fillTypePanel, false);
  }
}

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

ZQRESULT LColorizerEditPanel::GetColorizer(RCPtr<LColorizer>& colorizer, float& modifier) const {
  colorizer = RCPtr<LColorizer>();
  if (enabledButton.IsNull() || !enabledButton->IsOn()) return 0;
  ColorF fill;
  colour->GetColor(fill);
  modifier = float(alphaModifier->GetCurrentValue());
  // No fill type chosen counts as solid: a type outside the three never reaches the registry.
  const int32_t type = fillType->GetSelectedIndex() > 0 ? fillType->GetSelectedIndex() : 0;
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
  UpdateEditorVisibility(enabledButton->IsOn());
  m_loading = false;
  return 0;
}

ZQRESULT LColorizerEditPanel::SetOptional(bool optional) {
  if (enabledButton.IsNull()) return 0;
  if (!optional) enabledButton->SetChecked(true);
  enabledButton->SetEnabled(optional);
  return 0;
}

ZQRESULT LColorizerEditPanel::SetCollapsed(bool collapsed) {
  if (enabledButton.IsNull()) return 0;
  UpdateEditorVisibility(!collapsed && enabledButton->IsOn());
  Show(headerPanel, !collapsed);
  return 0;
}

}  // namespace ZQ
