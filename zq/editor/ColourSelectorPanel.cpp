/*
 * Shows one colour in three ways, as a list of named swatches, a hexadecimal text and four channel
 * editors, and keeps them in step. The channel editors hold the actual value: GetColor reads
 * nothing else. An edit in one of the controls arrives in OnEditorChange, which works out the new
 * colour, has SetColor rewrite every control and then sends a single NID_VALUE_CHANGE. m_updating
 * is set during those writes so that they do not come back as edits. The swatch bitmaps are
 * shared: the first panel to initialize builds them and the destructor of the last one drops them.
 */
#include "zq/editor/ColourSelectorPanel.h"

#include <cmath>
#include <string>

#include "zq/base/Wrapper.h"
#include "zq/controls/CheckedComboBox.h"
#include "zq/notification/NotificationNames.h"
#include "zq/render/Colorizer.h"

namespace ZQ {
namespace {

// The CSS colour values of these names (grey spellings and the newest names left out), with
// "DarkSeaGreen" as 8FBC8B and "Transparent" as white of alpha 0.
constexpr LColorizerColorSelectorPanel::NamedColour kNamedColours[] = {
    {u"AliceBlue", 0xFFF0F8FF},
    {u"AntiqueWhite", 0xFFFAEBD7},
    {u"Aqua", 0xFF00FFFF},
    {u"Aquamarine", 0xFF7FFFD4},
    {u"Azure", 0xFFF0FFFF},
    {u"Beige", 0xFFF5F5DC},
    {u"Bisque", 0xFFFFE4C4},
    {u"Black", 0xFF000000},
    {u"BlanchedAlmond", 0xFFFFEBCD},
    {u"Blue", 0xFF0000FF},
    {u"BlueViolet", 0xFF8A2BE2},
    {u"Brown", 0xFFA52A2A},
    {u"BurlyWood", 0xFFDEB887},
    {u"CadetBlue", 0xFF5F9EA0},
    {u"Chartreuse", 0xFF7FFF00},
    {u"Chocolate", 0xFFD2691E},
    {u"Coral", 0xFFFF7F50},
    {u"CornflowerBlue", 0xFF6495ED},
    {u"Cornsilk", 0xFFFFF8DC},
    {u"Crimson", 0xFFDC143C},
    {u"Cyan", 0xFF00FFFF},
    {u"DarkBlue", 0xFF00008B},
    {u"DarkCyan", 0xFF008B8B},
    {u"DarkGoldenrod", 0xFFB8860B},
    {u"DarkGray", 0xFFA9A9A9},
    {u"DarkGreen", 0xFF006400},
    {u"DarkKhaki", 0xFFBDB76B},
    {u"DarkMagenta", 0xFF8B008B},
    {u"DarkOliveGreen", 0xFF556B2F},
    {u"DarkOrange", 0xFFFF8C00},
    {u"DarkOrchid", 0xFF9932CC},
    {u"DarkRed", 0xFF8B0000},
    {u"DarkSalmon", 0xFFE9967A},
    {u"DarkSeaGreen", 0xFF8FBC8B},
    {u"DarkSlateBlue", 0xFF483D8B},
    {u"DarkSlateGray", 0xFF2F4F4F},
    {u"DarkTurquoise", 0xFF00CED1},
    {u"DarkViolet", 0xFF9400D3},
    {u"DeepPink", 0xFFFF1493},
    {u"DeepSkyBlue", 0xFF00BFFF},
    {u"DimGray", 0xFF696969},
    {u"DodgerBlue", 0xFF1E90FF},
    {u"Firebrick", 0xFFB22222},
    {u"FloralWhite", 0xFFFFFAF0},
    {u"ForestGreen", 0xFF228B22},
    {u"Fuchsia", 0xFFFF00FF},
    {u"Gainsboro", 0xFFDCDCDC},
    {u"GhostWhite", 0xFFF8F8FF},
    {u"Gold", 0xFFFFD700},
    {u"Goldenrod", 0xFFDAA520},
    {u"Gray", 0xFF808080},
    {u"Green", 0xFF008000},
    {u"GreenYellow", 0xFFADFF2F},
    {u"Honeydew", 0xFFF0FFF0},
    {u"HotPink", 0xFFFF69B4},
    {u"IndianRed", 0xFFCD5C5C},
    {u"Indigo", 0xFF4B0082},
    {u"Ivory", 0xFFFFFFF0},
    {u"Khaki", 0xFFF0E68C},
    {u"Lavender", 0xFFE6E6FA},
    {u"LavenderBlush", 0xFFFFF0F5},
    {u"LawnGreen", 0xFF7CFC00},
    {u"LemonChiffon", 0xFFFFFACD},
    {u"LightBlue", 0xFFADD8E6},
    {u"LightCoral", 0xFFF08080},
    {u"LightCyan", 0xFFE0FFFF},
    {u"LightGoldenrodYellow", 0xFFFAFAD2},
    {u"LightGray", 0xFFD3D3D3},
    {u"LightGreen", 0xFF90EE90},
    {u"LightPink", 0xFFFFB6C1},
    {u"LightSalmon", 0xFFFFA07A},
    {u"LightSeaGreen", 0xFF20B2AA},
    {u"LightSkyBlue", 0xFF87CEFA},
    {u"LightSlateGray", 0xFF778899},
    {u"LightSteelBlue", 0xFFB0C4DE},
    {u"LightYellow", 0xFFFFFFE0},
    {u"Lime", 0xFF00FF00},
    {u"LimeGreen", 0xFF32CD32},
    {u"Linen", 0xFFFAF0E6},
    {u"Magenta", 0xFFFF00FF},
    {u"Maroon", 0xFF800000},
    {u"MediumAquamarine", 0xFF66CDAA},
    {u"MediumBlue", 0xFF0000CD},
    {u"MediumOrchid", 0xFFBA55D3},
    {u"MediumPurple", 0xFF9370DB},
    {u"MediumSeaGreen", 0xFF3CB371},
    {u"MediumSlateBlue", 0xFF7B68EE},
    {u"MediumSpringGreen", 0xFF00FA9A},
    {u"MediumTurquoise", 0xFF48D1CC},
    {u"MediumVioletRed", 0xFFC71585},
    {u"MidnightBlue", 0xFF191970},
    {u"MintCream", 0xFFF5FFFA},
    {u"MistyRose", 0xFFFFE4E1},
    {u"Moccasin", 0xFFFFE4B5},
    {u"NavajoWhite", 0xFFFFDEAD},
    {u"Navy", 0xFF000080},
    {u"OldLace", 0xFFFDF5E6},
    {u"Olive", 0xFF808000},
    {u"OliveDrab", 0xFF6B8E23},
    {u"Orange", 0xFFFFA500},
    {u"OrangeRed", 0xFFFF4500},
    {u"Orchid", 0xFFDA70D6},
    {u"PaleGoldenrod", 0xFFEEE8AA},
    {u"PaleGreen", 0xFF98FB98},
    {u"PaleTurquoise", 0xFFAFEEEE},
    {u"PaleVioletRed", 0xFFDB7093},
    {u"PapayaWhip", 0xFFFFEFD5},
    {u"PeachPuff", 0xFFFFDAB9},
    {u"Peru", 0xFFCD853F},
    {u"Pink", 0xFFFFC0CB},
    {u"Plum", 0xFFDDA0DD},
    {u"PowderBlue", 0xFFB0E0E6},
    {u"Purple", 0xFF800080},
    {u"Red", 0xFFFF0000},
    {u"RosyBrown", 0xFFBC8F8F},
    {u"RoyalBlue", 0xFF4169E1},
    {u"SaddleBrown", 0xFF8B4513},
    {u"Salmon", 0xFFFA8072},
    {u"SandyBrown", 0xFFF4A460},
    {u"SeaGreen", 0xFF2E8B57},
    {u"SeaShell", 0xFFFFF5EE},
    {u"Sienna", 0xFFA0522D},
    {u"Silver", 0xFFC0C0C0},
    {u"SkyBlue", 0xFF87CEEB},
    {u"SlateBlue", 0xFF6A5ACD},
    {u"SlateGray", 0xFF708090},
    {u"Snow", 0xFFFFFAFA},
    {u"SpringGreen", 0xFF00FF7F},
    {u"SteelBlue", 0xFF4682B4},
    {u"Tan", 0xFFD2B48C},
    {u"Teal", 0xFF008080},
    {u"Thistle", 0xFFD8BFD8},
    {u"Tomato", 0xFFFF6347},
    {u"Transparent", 0x00FFFFFF},
    {u"Turquoise", 0xFF40E0D0},
    {u"Violet", 0xFFEE82EE},
    {u"Wheat", 0xFFF5DEB3},
    {u"White", 0xFFFFFFFF},
    {u"WhiteSmoke", 0xFFF5F5F5},
    {u"Yellow", 0xFFFFFF00},
    {u"YellowGreen", 0xFF9ACD32},
};
// Stops the build when a row is added or lost unnoticed. A row's position in the table is also its
// index among the swatches and in the combo box.
static_assert(std::size(kNamedColours) == 141);

// The swatches of the named colours, shared by every panel; emptied when the last panel goes.
std::vector<RCPtr<LBitmap>>& Swatches() {
  // Constructed on the first call. Callers share this one vector by reference, so clearing it
  // empties it for every panel.
  static std::vector<RCPtr<LBitmap>> swatches;
  return swatches;
}
// Counts constructed panels, whether or not Initialize succeeded. It is a plain int, so panels
// must be created and destroyed on one thread.
int g_livePanels = 0;

// Stands in for both gradient points of solid colorizers. The swatches and the search key in
// SetColor use the same value, so the points never make them differ.
const LColorizer::Point kOrigin{};

// The pointer is borrowed and takes no reference, so use it only while the bitmap is held. A null
// bitmap gives null.
const LColorizer* ColorizerOf(const RCPtr<LBitmap>& bitmap) {
  return bitmap.IsNull() ? nullptr : bitmap->GetColorizer().Get();
}

}  // namespace

// The span refers to a constant table and stays valid for the whole run.
std::span<const LColorizerColorSelectorPanel::NamedColour>
LColorizerColorSelectorPanel::GetNamedColours() {
  return kNamedColours;
}

// Empty until a panel has initialized, and again once the last panel is destroyed. Callers that
// need a bitmap for longer should keep their own reference to it.
const std::vector<RCPtr<LBitmap>>& LColorizerColorSelectorPanel::GetNamedSwatches() {
  return Swatches();
}

LColorizerColorSelectorPanel::LColorizerColorSelectorPanel(const ControlRCPtr& parent,
                                                           const WideString& name)
    : LHandlerPanel(parent, name) {
  // Counted here rather than in Initialize, so that the decrement in the destructor matches even
  // for a panel whose Initialize failed.
  ++g_livePanels;
}

LColorizerColorSelectorPanel::~LColorizerColorSelectorPanel() {
  // A panel created after this finds the vector empty and builds the swatches again, measuring its
  // own check box.
  if (--g_livePanels == 0) Swatches().clear();
}

ZQRESULT LColorizerColorSelectorPanel::Initialize() {
  const ZQRESULT result = LPanel::Initialize();
  if (Failed(result)) return result;
  try {
    m_handler = std::make_unique<LNotificationHandler<LColorizerColorSelectorPanel>>(this);
    m_combo = RCPtr<LComboBox>::Downcast(GetChild(WideString(u"comboBoxColor")));
    m_hexPanel = GetChild(WideString(u"hexPanel"));
    m_rgbPanel = GetChild(WideString(u"rgbPanel"));
    if (m_combo.IsNull() || m_hexPanel.IsNull() || m_rgbPanel.IsNull()) return E_FAIL;
    m_text = RCPtr<LTextBox>::Downcast(m_hexPanel->GetChild(WideString(u"textBox")));
    // This order fixes the meaning of the index in m_channels: 0 red, 1 green, 2 blue, 3 alpha.
    // Channel, GetColor and SetColor depend on it.
    static const char16_t* const kChannelNames[] = {u"numericUpDownR", u"numericUpDownG",
                                                    u"numericUpDownB", u"numericUpDownA"};
    for (int i = 0; i < 4; ++i) {
      m_channels[i] =
          RCPtr<LNumericUpDown>::Downcast(m_rgbPanel->GetChild(WideString(kChannelNames[i])));
      if (m_channels[i].IsNull()) return E_FAIL;
    }
    if (m_text.IsNull()) return E_FAIL;

    // Null for a plain combo box, which is accepted too: the swatches are then 16 by 16 and the
    // rows get no bitmaps.
    auto* checked = dynamic_cast<LCheckedComboBox*>(m_combo.Get());
    std::vector<RCPtr<LBitmap>>& swatches = Swatches();
    // Only the panel that finds the vector empty measures and builds. Later panels reuse those
    // bitmaps at the size they already have.
    if (swatches.empty()) {
      int32_t width = 16;
      int32_t height = 16;
      if (checked != nullptr) {
        // The row's check box gives the swatch size; a list without rows has none.
        m_combo->InsertItem(int32_t(m_combo->GetItemCount()), CreateStringItem(WideString()));
        int32_t w = 0;
        int32_t h = 0;
        if (checked->GetCheckBoxSize(w, h) == 0 && w > 0 && h > 0) {
          width = w;
          height = h;
        }
        // Takes the measuring row out again, so that the list starts empty with nothing selected.
        m_combo->SetSelectedIndex(-1);
        m_combo->SetItems({});
      }
      // One swatch is added per table row without testing the result, so the indexes stay aligned
      // even if a bitmap were null; ColorizerOf copes with that case.
      for (const NamedColour& named : kNamedColours) {
        const RCPtr<LColorizer> colorizer =
            LColorizer::CreateNamed(WideString(named.name), ColorF(named.argb), LColorizer::kSolid,
                                    ColorF(), kOrigin, kOrigin);
        swatches.push_back(LBitmap::ApplyColorizer(colorizer, 1.0f, width, height, {}, {}));
      }
    }
    std::vector<RCPtr<LTaggableObject>> items;
    items.reserve(swatches.size());
    // The combo box takes LTaggableObject items, so each shared bitmap goes in through a wrapper,
    // in swatch order. The selected index can then be used on Swatches() directly.
    for (const RCPtr<LBitmap>& swatch : swatches) {
      items.push_back(RCPtr<LTaggableObject>(
          LTaggableConstWrapper::Create(ConstRCPtr<LRefCountedObject>(swatch.Get())).Get()));
    }
    m_combo->SetItems(items);
    if (checked != nullptr && !checked->GetCheckedListBox().IsNull()) {
      for (uint32_t i = 0; i < swatches.size(); ++i) {
        checked->GetCheckedListBox()->SetItemBitmap(i, swatches[i]);
      }
    }

    m_text->SetCharacterFilter(WideString(u"0123456789ABCDEF"), true);
    // Eight digits are two each for alpha, red, green and blue, the form that SetColor writes.
    m_text->SetMaxLength(8);
    for (const RCPtr<LNumericUpDown>& editor : m_channels) editor->SetValueRange(0.0, 255.0, 0);
    // SetValue expects a normalized value, hence the conversion. Alpha starts at 255 so that a new
    // panel shows an opaque colour.
    m_channels[3]->SetValue(m_channels[3]->ValueToNormalized(255.0));

    using Self = LColorizerColorSelectorPanel;
    m_handler->RegisterForNotification(
        &Self::OnEditorChange, NotificationDistributorRCPtr(m_combo.Get()), NID_SELECTION_CHANGE);
    for (const RCPtr<LNumericUpDown>& editor : m_channels) {
      m_handler->RegisterForNotification(
          &Self::OnEditorChange, NotificationDistributorRCPtr(editor.Get()), NID_VALUE_CHANGE);
    }
    // The text is taken over only once it is validated; no handler is registered for its
    // individual changes, so a half-typed number does not alter the colour.
    m_handler->RegisterForNotification(
        &Self::OnEditorChange, NotificationDistributorRCPtr(m_text.Get()), NID_TEXTBOX_VALIDATED);
    // Reads the channel editors and writes the result back through SetColor, which brings the text
    // and the combo box in line with them. The handlers are already registered, but m_updating
    // keeps these writes from being sent on.
    ColorF start;
    GetColor(start);
    SetColor(start);
    m_updating = false;
  } catch (const std::exception&) {
    return E_FAIL;
  }
  return 0;
}

// Fractions are cut off, not rounded: 254.9 gives 254. The mask keeps the result within one byte,
// so it cannot spill into a neighbouring channel when GetColor packs it. A missing editor counts
// as 0.
int32_t LColorizerColorSelectorPanel::Channel(int index) const {
  const RCPtr<LNumericUpDown>& editor = m_channels[index];
  if (editor.IsNull()) return 0;
  return int32_t(std::trunc(editor->GetCurrentValue())) & 0xFF;
}

ZQRESULT LColorizerColorSelectorPanel::GetColor(ColorF& colour) const {
  // Packs alpha, red, green and blue from the top byte down: 255, 18, 52 and 86 give 0xFF123456.
  // The casts to unsigned matter, because shifting 255 left by 24 does not fit a signed 32-bit
  // int.
  const uint32_t argb = uint32_t(Channel(3)) << 24 | uint32_t(Channel(0)) << 16 |
                        uint32_t(Channel(1)) << 8 | uint32_t(Channel(2));
  colour = ColorF(argb);
  return 0;
}

// Shows a colour in all three forms and sends nothing; OnEditorChange does the sending. Before
// Initialize has found the controls it does nothing.
ZQRESULT LColorizerColorSelectorPanel::SetColor(const ColorF& colour) {
  if (m_combo.IsNull() || m_text.IsNull()) return 0;
  // The writes below can raise the very notifications that OnEditorChange listens for. Without the
  // flag it would call SetColor again from inside SetColor and report each step as an edit.
  m_updating = true;
  const float channels[4] = {colour.red, colour.green, colour.blue, colour.alpha};
  for (int i = 0; i < 4; ++i) {
    // Colour components run from 0 to 1 and the editors from 0 to 255, so 1.0 becomes 255 before
    // it is normalized for SetValue.
    m_channels[i]->SetValue(m_channels[i]->ValueToNormalized(double(channels[i]) * 255.0));
  }
  // The padding to eight digits keeps leading zeros, so white with alpha 0 reads 00FFFFFF and the
  // alpha digits are not lost.
  m_text->SetText(WideString::Format(u"%08X", colour.ToARGB()));

  double width = m_combo->GetBounds().width;
  double height = m_combo->GetBounds().height;
  // The look's client area is preferred as the size of the face; the control's whole bounds serve
  // only when there is no look.
  if (const RCPtr<LLook>& look = m_combo->GetLook(-1); !look.IsNull()) {
    width = look->GetClientRect().width;
    height = look->GetClientRect().height;
  }
  const int32_t faceWidth = int32_t(std::lround(width));
  const int32_t faceHeight = int32_t(std::lround(height));
  // With a width or height that rounds to 0 no face can be drawn, so the combo box keeps its
  // selection and bitmap while the channels and the text are already updated.
  if (faceWidth > 0 && faceHeight > 0) {
    const RCPtr<LColorizer> key =
        LColorizer::Create(colour, LColorizer::kSolid, ColorF(), kOrigin, kOrigin);
    RCPtr<LBitmap> face;
    const std::vector<RCPtr<LBitmap>>& swatches = Swatches();
    // The search stops at the first equal swatch. Where two names share a value, as Aqua and Cyan
    // do, the earlier row is reached first.
    for (uint32_t i = 0; i < swatches.size(); ++i) {
      const LColorizer* named = ColorizerOf(swatches[i]);
      if (named != nullptr && !key.IsNull() && named->Equals(*key)) {
        m_combo->SetSelectedIndex(int32_t(i));
        face = swatches[i];
        break;
      }
    }
    // The colour matches no named swatch: a face is drawn for it at the measured size, and the
    // selection and text are cleared so that the previous name does not stay beside it.
    if (face.IsNull()) {
      face = LBitmap::ApplyColorizer(key, 1.0f, faceWidth, faceHeight, {}, {});
      m_combo->SetSelectedIndex(-1);
      m_combo->SetText(WideString());
    }
    m_combo->SetLooksBitmap(face, 1, false);
  }
  m_updating = false;
  return 0;
}

NHRESULT LColorizerColorSelectorPanel::OnEditorChange(
    const NotificationDistributorRCPtr& distributor, const ConstNotificationRCPtr&) {
  // The change comes from SetColor's own writes, not from an edit.
  if (m_updating) return 1;
  const void* from = distributor.Get();
  ColorF colour;
  // Both sides are compared as LNotificationDistributor addresses, because a base class subobject
  // may lie at another address than the whole control. A combo box change without a usable row
  // falls through to the last branch, which keeps the channel values.
  if (from == static_cast<const LNotificationDistributor*>(m_combo.Get()) &&
      m_combo->GetSelectedIndex() >= 0 &&
      uint32_t(m_combo->GetSelectedIndex()) < Swatches().size() &&
      ColorizerOf(Swatches()[uint32_t(m_combo->GetSelectedIndex())]) != nullptr) {
    colour = ColorizerOf(Swatches()[uint32_t(m_combo->GetSelectedIndex())])->GetColor();
    // The alpha the developer set stays, unless it is 0.
    const int32_t alpha = int32_t(std::trunc(m_channels[3]->GetCurrentValue()));
    // With alpha 128, choosing Red gives red at 128/255, about 0.502. With alpha 0 the swatch's
    // own alpha is used, which is 1 for Red, so the chosen colour becomes visible.
    if (alpha != 0) colour.alpha = float(alpha) / 255.0f;
  } else if (from == static_cast<const LNotificationDistributor*>(m_text.Get())) {
    // Typing is filtered to hexadecimal digits, pasting is not: a leading "#" (as skin files
    // write colours) or "0x" is a prefix, and a text with any other character is no colour,
    // so the panel shows its colour again and nothing changes.
    std::string text = m_text->GetLabelText().ToOther().GetString();
    size_t prefix = 0;
    if (!text.empty() && text[0] == '#') {
      prefix = 1;
    } else if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
      prefix = 2;
    }
    // The prefix has to go before the digit test, which would refuse "#" and "x". For example,
    // "#FF102030" becomes "FF102030".
    text.erase(0, prefix);
    if ((prefix != 0 && text.empty()) ||
        text.find_first_not_of("0123456789ABCDEFabcdef") != std::string::npos) {
      // The channels still hold the last accepted colour, so writing it back replaces the refused
      // text. Returning here skips the notification.
      GetColor(colour);
      SetColor(colour);
      return 1;
    }
    // An empty text without a prefix gets here too, since only a bare prefix is refused above.
    // Parse works on a colour that already has a defined value, transparent black.
    colour = ColorF(0.0f, 0.0f, 0.0f, 0.0f);
    colour.Parse(text.c_str());
  } else {
    // After an edit of a channel the editors already hold the new value, and SetColor below
    // carries it over to the text and the combo box.
    GetColor(colour);
  }
  // Comes before the notification so that an owner calling GetColor in response reads the new
  // colour. m_updating is clear again by then, so later edits are not ignored.
  SetColor(colour);
  DistributeOwnNotification(NID_VALUE_CHANGE);
  return 1;
}

}  // namespace ZQ
