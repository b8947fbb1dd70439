// ColourSelectorPanel.h: ZQ::LColorizerColorSelectorPanel, the editor's colour picker. It holds
// one colour and shows it three ways that always agree: a combo box of the 141 named colours
// ("comboBoxColor"), eight hexadecimal digits AARRGGBB ("textBox" in "hexPanel") and four
// number fields 0 to 255 for red, green, blue and alpha ("numericUpDownR", "...G", "...B", "...A"
// in "rgbPanel"). A change the developer makes through any of them brings the others in line
// and then sends NID_VALUE_CHANGE (no parameter) once; SetColor shows a colour and sends
// nothing.
//
// The named colours and their swatches are built once per process (by the first panel that
// finds the shared list empty) and shared by every panel; the combo box may be a plain or a
// checked combo box (a checked one shows each row's swatch too). The combo box's face shows
// the colour's swatch: the named entry's when the colour is a named colour's, else a swatch of
// its own with no text.
//
// Threads: the user-interface thread.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "zq/controls/ComboBox.h"
#include "zq/controls/NumericUpDown.h"
#include "zq/controls/TextBox.h"
#include "zq/editor/PanelHelpers.h"
#include "zq/render/Bitmap.h"
#include "zq/system/ColorF.h"

namespace ZQ {

class LColorizerColorSelectorPanel : public LHandlerPanel<LColorizerColorSelectorPanel> {
 public:
  struct NamedColour {
    const char16_t* name;
    uint32_t argb;
  };
  // The named colours, ascending by code unit.
  static std::span<const NamedColour> GetNamedColours();
  // The shared swatch list (one bitmap per named colour, each holding its named colorizer);
  // empty until the first panel initialises.
  static const std::vector<RCPtr<LBitmap>>& GetNamedSwatches();

  LColorizerColorSelectorPanel(const ControlRCPtr& parent, const WideString& name);
  ~LColorizerColorSelectorPanel() override;

  // The panel's failure unchanged; E_FAIL when a child the panel needs is missing or of
  // another class; else 0, showing opaque black.
  ZQRESULT Initialize() override;

  // The colour the four number fields show. 0.
  ZQRESULT GetColor(ColorF& colour) const;
  // Shows the colour in every child; notifies nobody. 0.
  ZQRESULT SetColor(const ColorF& colour);

  const RCPtr<LComboBox>& GetComboBox() const { return m_combo; }
  const RCPtr<LTextBox>& GetTextBox() const { return m_text; }
  const RCPtr<LNumericUpDown>& GetChannelEditor(int index) const { return m_channels[index]; }

 private:
  NHRESULT OnEditorChange(const NotificationDistributorRCPtr& distributor,
                          const ConstNotificationRCPtr& notification);
  int32_t Channel(int index) const;

  RCPtr<LComboBox> m_combo;
  RCPtr<LTextBox> m_text;
  ControlRCPtr m_hexPanel;
  ControlRCPtr m_rgbPanel;
  // Red, green, blue, alpha.
  RCPtr<LNumericUpDown> m_channels[4];
  bool m_updating = false;
};

}  // namespace ZQ
