// FontSelectionPanel.h: ZQ::LFontSelectionPanel, the editor's panel for one font descriptor.
// Property by property (family, style, size, the text overflow of each axis) the developer
// sets the value on the descriptor (its override button checked) or inherits it, from the
// parent control's font ("buttonFromParent") or from the application's font ("buttonFromApp").
// An inherited property shows the inherited value in a disabled control.
//
// The owner loads the panel with SetFontDescriptor, subscribes to the panel's
// NID_VALUE_CHANGE and reads the result with GetFontDescriptor. The panel sends one
// NID_VALUE_CHANGE (no parameter) for each change the developer makes, after the dependent
// controls are in line, and none while it loads.
//
// The family list is the fixed list of family names, in its order, less the families that are
// not installed (the editor host answers).
//
// Threads: the user-interface thread.
#pragma once

#include <span>
#include <vector>

#include "zq/base/StringArray.h"
#include "zq/controls/Button.h"
#include "zq/controls/ComboBox.h"
#include "zq/controls/NumericUpDown.h"
#include "zq/editor/PanelHelpers.h"
#include "zq/skin/FontDescriptor.h"

namespace ZQ {

class LFontSelectionPanel : public LHandlerPanel<LFontSelectionPanel> {
 public:
  // The fixed family list, in its order.
  static std::span<const char16_t* const> GetFamilyNames();
  // The style names by value (bits 1 bold, 2 italic, 4 underline, 8 strikeout).
  static std::span<const char16_t* const> GetStyleNames();
  // Fills `names` with the listed families that are installed, in list order: 0, or E_FAIL
  // when none is.
  static ZQRESULT FillFontFamilyNames(WideStringArray& names);
  // Appends the overflow names of an axis (0: "Clip", "Expand", "Wrap"; 1: "Clip", "Expand"):
  // 0, or E_FAIL for another axis.
  static ZQRESULT GetTextOverflowModeNames(int32_t axis, WideStringArray& names);

  LFontSelectionPanel(const ControlRCPtr& parent, const WideString& name);

  // The panel's failure unchanged; E_FAIL when a child is missing or of another class.
  ZQRESULT Initialize() override;

  // Shows `font` (not null; E_INVALIDARG when it is), inheriting from `parentFont` or from
  // `appFont` (either may be null). Sends nothing. 0.
  ZQRESULT SetFontDescriptor(const RCPtr<LFontDescriptor>& font,
                             const RCPtr<LFontDescriptor>& appFont,
                             const RCPtr<LFontDescriptor>& parentFont, bool inheritsFromParent);
  // A new descriptor of what the panel shows; unchecked properties are left unset. 0.
  ZQRESULT GetFontDescriptor(RCPtr<LFontDescriptor>& font, bool& inheritsFromParent) const;

  // The children, by their skin names.
  RCPtr<LButton> overrideName, overrideStyle, overrideSize, fromParent, fromApp, isRelative;
  RCPtr<LButton> overrideXOverflow, overrideYOverflow;
  RCPtr<LComboBox> fontCombo, styleCombo, xOverflowCombo, yOverflowCombo;
  RCPtr<LNumericUpDown> sizeEditor;

 private:
  NHRESULT OnChildChanged(const NotificationDistributorRCPtr& distributor,
                          const ConstNotificationRCPtr& notification);
  void SelectFamily(const WideString& family);
  void SetSize(double size);
  WideString InheritedFamily() const;
  int32_t InheritedStyle() const;
  float InheritedSize() const;

  WideStringArray m_families;
  WideString m_appFamily;
  float m_appSize = 0.0f;
  int32_t m_appStyle = -1;
  int32_t m_appXOverflow = -1;
  int32_t m_appYOverflow = -1;
  WideString m_parentFamily;
  float m_parentSize = 0.0f;
  int32_t m_parentStyle = -1;
  RCPtr<LFontDescriptor> m_parentFont;
  // Set while the panel loads or reacts to a change: the children's notifications it causes
  // itself are not passed on.
  bool m_loading = false;
};

}  // namespace ZQ
