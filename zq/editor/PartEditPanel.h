// PartEditPanel.h: ZQ::LPartEditPanel ("Framework.PartPanel"), the editor's panel for one
// visual part: an image part (a rectangle of an image file of the skin) or a colour part (a
// rectangle filled by a colorizer), its size, resize type, colorizer and alpha modifier.
//
// Parts are shared: the panel holds none of its own and never edits one in place (renaming
// apart). The owner loads with SetVisualPart (null shows the default part, a 16 by 16 tiled
// opaque black fill), subscribes to NID_VALUE_CHANGE (no parameter, one per user edit, none
// while loading) and reads back with GetVisualPart, which returns the registered part equal to
// the controls, created anonymously ("*" name) when none exists. Anonymous names are left out
// of the name box; the name box's context menu ("Rename Part...") gives a part a proper name.
//
// The sections below the name row open with the expand button; a newly shown part starts
// shut. Sections slide on the Y axis, at once while the editor host's animations are instant.
//
// Threads: the user-interface thread.
#pragma once

#include "zq/controls/Button.h"
#include "zq/controls/ComboBox.h"
#include "zq/controls/NumericUpDown.h"
#include "zq/editor/ColorizerEditPanel.h"
#include "zq/editor/PanelHelpers.h"
#include "zq/skin/VisualPartDescriptor.h"

namespace ZQ {

class LPartEditPanel : public LHandlerPanel<LPartEditPanel> {
 public:
  LPartEditPanel(const ControlRCPtr& parent, const WideString& name);

  // The panel's failure unchanged; E_FAIL when a child is missing or of another class.
  ZQRESULT Initialize() override;
  // Gives back the reference the name box's context menu holds on the panel.
  ZQRESULT ReleaseInternalReferences() override;

  // Shows a part (null: the default part), shut; sends nothing. 0.
  ZQRESULT SetVisualPart(const RCPtr<LVisualPartDescriptor>& part);
  // The registered part the controls describe; shows its name. 0.
  ZQRESULT GetVisualPart(RCPtr<LVisualPartDescriptor>& part);
  // Hides (true) or shows (false) the whole content. 0.
  ZQRESULT SetCollapsed(bool collapsed);
  // The sections below the name row opened or shut (the expand button's state stays).
  void SetExpanded(bool expanded);
  // The "Rename Part..." command of the name box's context menu, as the menu delivers it.
  NHRESULT OnRenameComponent(const NotificationDistributorRCPtr& distributor,
                             const ConstNotificationRCPtr& notification);

  ControlRCPtr headerPanel, nameRow, partEditor, maskHeader, maskEditor, imageHeader, imageEditor,
      sizePanel, resizePanel;
  RCPtr<LButton> expandButton, usesMaskButton, usesImageButton;
  RCPtr<LComboBox> nameBox, resizeBox, imageBox;
  RCPtr<LColorizerEditPanel> colorizerPanel;
  RCPtr<LNumericUpDown> offsetX, offsetY, width, height;

 private:
  NHRESULT OnExpandCollapse(const NotificationDistributorRCPtr& distributor,
                            const ConstNotificationRCPtr& notification);
  NHRESULT OnPartValueChange(const NotificationDistributorRCPtr& distributor,
                             const ConstNotificationRCPtr& notification);
  void UpdateValueRanges();
  void ChooseImage();
  void FillNames();
  void FillImageNames();
  void ShowName(const WideString& name);
  // The chosen image's path; empty for a colour part.
  WideString ImagePath() const;
  // An image file name of the box as a path: the loaded part's own path for its file, else
  // the store's.
  WideString ResolveImage(const WideString& file) const;
  static RCPtr<LVisualPartDescriptor> DefaultPart();

  // Set while the panel writes its own controls: nothing is sent.
  bool m_updating = false;
  // Set while the panel moves the offset and size numbers itself.
  bool m_numbersBusy = false;
  // Set while one edit is handled: the changes it makes in the colorizer panel are part of
  // it, not edits of their own.
  bool m_inEdit = false;
  bool m_menuTargetHeld = false;
  // The image path of the part last loaded (empty for a colour part): its file keeps that
  // path, which the store may not resolve (a missing file, another folder).
  WideString m_loadedImage;
};

}  // namespace ZQ
