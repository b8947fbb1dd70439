// LookEditPanel.h: ZQ::LLookEditPanel, the editor's panel for one look of a control's look
// list: the client part (a visual part placed by four edge offsets), the non-client list and
// the text descriptor (four edges, two alignments, the text colour and font).
//
// The panel works in one of two modes, chosen at each load:
//   - base mode edits the shared look an entry refers to (the control editor's
//     "originalLook"); the owner reads the result with GetLookDescriptor;
//   - override mode edits the overrides an entry lays over its shared look ("overrideLook");
//     the owner writes them into the entry with ApplyOverrides.
// The panel never writes into the entry it was loaded with. It sends NID_VALUE_CHANGE (no
// parameter) once after every change the developer makes, and nothing while it loads; a click
// on "buttonCopyToAllOtherLooks" sends NID_COPY_TEXT_DESCRIPTOR_REQ with the panel as
// parameter.
//
// The text override has three states: none (the shared look's text applies), the empty text
// descriptor (GetEmptyTextDescriptor: the look draws no text) and a text of its own.
//
// Threads: the user-interface thread.
#pragma once

#include "zq/controls/Button.h"
#include "zq/controls/NumericUpDown.h"
#include "zq/editor/ColourSelectorPanel.h"
#include "zq/editor/FontSelectionPanel.h"
#include "zq/editor/NonClientListEditPanel.h"
#include "zq/editor/PanelHelpers.h"
#include "zq/editor/PartEditPanel.h"
#include "zq/skin/LookDescriptor.h"

namespace ZQ {

class LLookEditPanel : public LHandlerPanel<LLookEditPanel> {
 public:
  // The process-wide text descriptor that, as an entry's text override, means "no text":
  // every edge and alignment 0, no foreground part. Recognised by identity.
  static const RCPtr<LLookTextDescriptor>& GetEmptyTextDescriptor();

  LLookEditPanel(const ControlRCPtr& parent, const WideString& name);

  // The panel's failure unchanged; E_FAIL when a child is missing or of another class.
  ZQRESULT Initialize() override;

  // Loads `entry` (null: an empty look) in base or override mode; `appFont` is the font the
  // font panel shows as inherited. Sends nothing. 0 (nothing done when Initialize failed).
  ZQRESULT SetLookDescriptor(const RCPtr<LLookDescriptor>& entry, bool overrideMode,
                             const RCPtr<LFontDescriptor>& appFont);
  // Base mode: a new entry, without overrides, on the shared look of what the panel shows
  // (null when the panel shows no client part). E_INVALIDARG in override mode, `entry`
  // unchanged.
  ZQRESULT GetLookDescriptor(RCPtr<LLookDescriptor>& entry) const;
  // Override mode: writes the panel's three overrides into `entry`. E_INVALIDARG for a null
  // entry or in base mode, the entry unchanged.
  ZQRESULT ApplyOverrides(const RCPtr<LLookDescriptor>& entry) const;

  bool IsOverrideMode() const { return m_overrideMode; }
  // The state the panel rebuilt last (or loaded).
  const RCPtr<LDockedPart>& GetClientPart() const { return m_clientPart; }
  const RCPtr<LNonClientList>& GetNonClientList() const { return m_nonClientList; }
  const RCPtr<LLookTextDescriptor>& GetTextDescriptor() const { return m_text; }

  // The children, by their skin names.
  ControlRCPtr clientAreaPanel, clientPositionPanel, textPanel, textHeader, editTextPanel;
  RCPtr<LButton> overrideClientArea, overrideText, textEnabled, copyToAll;
  RCPtr<LNumericUpDown> clientLeft, clientTop, clientRight, clientBottom;
  RCPtr<LPartEditPanel> partPanel;
  RCPtr<LNonClientListEditPanel> nonClientPanel;
  RCPtr<LColorizerColorSelectorPanel> textColour;
  RCPtr<LFontSelectionPanel> font;
  // Left, top, right, bottom; each edge's absolute offset and relative factor.
  RCPtr<LNumericUpDown> textAbsolute[4], textRelative[4];
  RCPtr<LNumericUpDown> hAlignment, vAlignment;

 private:
  NHRESULT OnOverrideButtonChanged(const NotificationDistributorRCPtr& distributor,
                                   const ConstNotificationRCPtr& notification);
  NHRESULT OnLookValueChanged(const NotificationDistributorRCPtr& distributor,
                              const ConstNotificationRCPtr& notification);
  NHRESULT OnCopyToAllOtherLooksClicked(const NotificationDistributorRCPtr& distributor,
                                        const ConstNotificationRCPtr& notification);
  void LayOutSections(const LControl* sender);
  void Rebuild();

  RCPtr<LDockedPart> m_clientPart;
  RCPtr<LNonClientList> m_nonClientList;
  RCPtr<LLookTextDescriptor> m_text;
  bool m_overrideMode = false;
  bool m_loading = false;
  // Every child found and the notifications registered: only then does the panel load.
  bool m_wired = false;
};

}  // namespace ZQ
