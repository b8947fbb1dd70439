// ColorizerEditPanel.h: ZQ::LColorizerEditPanel, the editor's panel for a visual part's
// optional colorizer and its alpha modifier: a switch (is there a colorizer), the fill type
// (solid, linear or radial gradient), the colour, and for gradients the end colour and the
// start and end points. The owner loads with SetColorizer and reads back with GetColorizer on
// each NID_VALUE_CHANGE (no parameter); loading sends nothing. Colorizers are shared: the
// panel asks the registry for the colorizer of the edited values and never changes one.
//
// The colour editors, the fill type and the gradient editors show only while the switch is on
// (the gradient editors only for a gradient); they slide open and shut on the Y axis, at once
// while the editor host's animations are instant.
//
// Threads: the user-interface thread.
#pragma once

#include "zq/controls/Button.h"
#include "zq/controls/ComboBox.h"
#include "zq/controls/NumericUpDown.h"
#include "zq/editor/ColourSelectorPanel.h"
#include "zq/editor/PanelHelpers.h"
#include "zq/render/Colorizer.h"

namespace ZQ {

class LColorizerEditPanel : public LHandlerPanel<LColorizerEditPanel> {
 public:
  LColorizerEditPanel(const ControlRCPtr& parent, const WideString& name);

  // The panel's failure unchanged; E_FAIL when a child is missing or of another class.
  ZQRESULT Initialize() override;

  // Null with the switch off (the alpha modifier is then not written); else the registered
  // colorizer of the shown values (no fill type chosen counts as solid). 0.
  ZQRESULT GetColorizer(RCPtr<LColorizer>& colorizer, float& alphaModifier) const;
  // Shows a colorizer (null: the switch off) and an alpha modifier; sends nothing. 0.
  ZQRESULT SetColorizer(const RCPtr<LColorizer>& colorizer, float alphaModifier);
  // Not optional: the switch is turned on and disabled. 0.
  ZQRESULT SetOptional(bool optional);
  ZQRESULT SetCollapsed(bool collapsed);

  RCPtr<LButton> enabledButton;
  RCPtr<LComboBox> fillType;
  RCPtr<LColorizerColorSelectorPanel> colour, endColour;
  RCPtr<LNumericUpDown> alphaModifier, startX, startY, endX, endY;
  ControlRCPtr editorPanel, headerPanel, fillTypePanel, gradientPanel, alphaPanel;

 private:
  NHRESULT OnEnabledOrFillTypeChange(const NotificationDistributorRCPtr& distributor,
                                     const ConstNotificationRCPtr& notification);
  NHRESULT OnValueChange(const NotificationDistributorRCPtr& distributor,
                         const ConstNotificationRCPtr& notification);
  void UpdateEditorVisibility(bool on);

  bool m_loading = false;
};

}  // namespace ZQ
