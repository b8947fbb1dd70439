// SizeOrPositionPanel.h: ZQ::LSizeOrPositionPanel, the editor's panel for one rule of one axis
// of a control's layout: the position rule, the size rule or a size limit (minimum or
// maximum). The skin decides the form: with "comboBoxPositionToControl" the panel edits
// positions for life; else "comboBoxSizeToControl" serves sizes (SetSizeSpec) and size limits
// (SetSizeLimitSpec), the last load choosing. All forms share "relativeAbsolutePanel" with the
// absolute and relative number fields.
//
// The reference combo box lists the fixed references first ("PARENT", "CLIENT", "SELF", or
// "SCREEN", "ACTIVE_WINDOW", "MOUSE_POSITION" for a top-level control; "SELF", "Children" for a
// limit), then the edited control's siblings. A size that refers to a sibling follows its
// layout size, its width or its height ("sizeToSibTypePanel", shown only then).
//
// The owner loads with the Set operation of the panel's role, subscribes to NID_VALUE_CHANGE
// and reads back with the matching Get operation; the wrong role gives E_FAIL and changes
// nothing. One NID_VALUE_CHANGE per change the developer makes, none while loading.
//
// Threads: the user-interface thread.
#pragma once

#include "zq/base/StringArray.h"
#include "zq/controls/Button.h"
#include "zq/controls/ComboBox.h"
#include "zq/controls/NumericUpDown.h"
#include "zq/editor/PanelHelpers.h"
#include "zq/skin/LayoutDescriptor.h"

namespace ZQ {

class LSizeOrPositionPanel : public LHandlerPanel<LSizeOrPositionPanel> {
 public:
  enum Role : int32_t { kPosition = 0, kSize = 1, kSizeLimit = 2 };

  LSizeOrPositionPanel(const ControlRCPtr& parent, const WideString& name);

  // The panel's failure unchanged; E_FAIL when a child of its form is missing.
  ZQRESULT Initialize() override;

  // The position rule and the axis's docked flag. E_FAIL unless the role is position.
  ZQRESULT SetPositionSpec(const LLayoutDescriptor::PositionRule& rule, bool docked,
                           const WideStringArray& siblings, bool topLevel);
  ZQRESULT GetPositionSpec(LLayoutDescriptor::PositionRule& rule, bool& docked) const;
  // E_FAIL for a position panel; else takes the size role.
  ZQRESULT SetSizeSpec(const LLayoutDescriptor::SizeRule& rule, const WideStringArray& siblings,
                       bool topLevel);
  ZQRESULT GetSizeSpec(LLayoutDescriptor::SizeRule& rule) const;
  // E_FAIL for a position panel; else takes the size-limit role. The list is always "SELF"
  // and "Children".
  ZQRESULT SetSizeLimitSpec(const LLayoutDescriptor::SizeLimitRule& limit);
  ZQRESULT GetSizeLimitSpec(LLayoutDescriptor::SizeLimitRule& limit) const;

  int32_t GetRole() const { return m_role; }

  RCPtr<LComboBox> referenceCombo;
  RCPtr<LNumericUpDown> absoluteEditor, relativeEditor, anchorEditor;
  RCPtr<LButton> dockedButton;
  ControlRCPtr siblingTypePanel;
  RCPtr<LButton> toSibLayout, toSibWidth, toSibHeight;

 private:
  NHRESULT OnChildChanged(const NotificationDistributorRCPtr& distributor,
                          const ConstNotificationRCPtr& notification);
  void LoadNumbers(double absolute, float relative);
  void FillReferences(std::initializer_list<const char16_t*> fixed,
                      const WideStringArray& siblings);
  void SelectByName(const WideString& name);
  double Absolute() const;
  float Relative() const;

  int32_t m_role = kPosition;
  int32_t m_fixedItems = 0;
  bool m_loading = false;
};

}  // namespace ZQ
