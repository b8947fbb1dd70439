/*
 * Lets the user edit a font descriptor in which each field is either overridden or inherited from
 * the parent's or the application's font. Initialize must succeed first: it finds the child
 * controls, fills the combos and routes child changes to OnChildChanged. SetFontDescriptor then
 * loads a font, showing the inherited value in a disabled control wherever the font sets none, and
 * GetFontDescriptor builds a new descriptor from the controls. The m_loading flag is shared by all
 * three steps that change children, so a load sends no change notification and one user action
 * sends a single one.
 */
#include "zq/editor/FontSelectionPanel.h"

#include "zq/editor/Editor.h"
#include "zq/notification/NotificationNames.h"
#include "zq/render/Font.h"

namespace ZQ {

using namespace PanelUtils;

namespace {

// The family names offered, in this order (not alphabetical in places; the spellings are the
// list's own).
constexpr const char16_t* kFamilyNames[] = {
    u"Avenir Medium",
    u"Abadi MT Condensed Light",
    u"Aharoni",
    u"Aharoni Bold",
    u"Aldhabi",
    u"AlternateGothic2 BT",
    u"Andale Mono",
    u"Andalus",
    u"Angsana New",
    u"AngsanaUPC",
    u"Aparajita",
    u"Apple Chancery",
    u"Arabic Typesetting",
    u"Arial",
    u"Arial Black",
    u"Arial narrow",
    u"Arial Nova",
    u"Arial Rounded MT Bold",
    u"Arnoldboecklin",
    u"Avanta Garde",
    u"Bahnschrift",
    u"Bahnschrift Light",
    u"Bahnschrift SemiBold",
    u"Bahnschrift SemiLight",
    u"Baskerville",
    u"Batang",
    u"BatangChe",
    u"Big Caslon",
    u"BIZ UDGothic",
    u"BIZ UDMincho Medium",
    u"Blippo",
    u"Bodoni MT",
    u"Book Antiqua",
    u"Bookman",
    u"Bradley Hand",
    u"Browallia New",
    u"BrowalliaUPC",
    u"Brush Script MT",
    u"Brush Script Std",
    u"Brushstroke",
    u"Calibri",
    u"Calibri Light",
    u"Calisto MT",
    u"Cambodian",
    u"Cambria",
    u"Cambria Math",
    u"Candara",
    u"Century Gothic",
    u"Chalkduster",
    u"Cherokee",
    u"Comic Sans",
    u"Comic Sans MS",
    u"Consolas",
    u"Constantia",
    u"Copperplate",
    u"Copperplate Gothic Light",
    u"Copperplate Gothic Bold",
    u"Corbel",
    u"Cordia New",
    u"CordiaUPC",
    u"Coronetscript",
    u"Courier",
    u"Courier New",
    u"DaunPenh",
    u"David",
    u"DengXian",
    u"DFKai-SB",
    u"Didot",
    u"DilleniaUPC",
    u"DokChampa",
    u"Dotum",
    u"DotumChe",
    u"Ebrima",
    u"Estrangelo Edessa",
    u"EucrosiaUPC",
    u"Euphemia",
    u"FangSong",
    u"Florence",
    u"Franklin Gothic Medium",
    u"FrankRuehl",
    u"FreesiaUPC",
    u"Futara",
    u"Gabriola",
    u"Gadugi",
    u"Garamond",
    u"Gautami",
    u"Geneva",
    u"Georgia",
    u"Georgia Pro",
    u"Gill Sans",
    u"Gill Sans Nova",
    u"Gisha",
    u"Goudy Old Style",
    u"Gulim",
    u"GulimChe",
    u"Gungsuh",
    u"GungsuhChe",
    u"Hebrew",
    u"Hoefler Text",
    u"HoloLens MDL2 Assets",
    u"Impact",
    u"Ink Free",
    u"IrisUPC",
    u"Iskoola Pota",
    u"Instrument Sans",
    u"Instrument Sans SemiBold",
    u"Japanese",
    u"JasmineUPC",
    u"Javanese Text",
    u"Jazz LET",
    u"KaiTi",
    u"Kalinga",
    u"Kartika",
    u"Khmer UI",
    u"KodchiangUPC",
    u"Kokila",
    u"Korean",
    u"Lao",
    u"Lao UI",
    u"Latha",
    u"Leelawadee",
    u"Leelawadee UI",
    u"Leelawadee UI Semilight",
    u"Levenim MT",
    u"LilyUPC",
    u"Lucida Bright",
    u"Lucida Console",
    u"Lucida Handwriting",
    u"Lucida Sans",
    u"Lucida Sans Typewriter",
    u"Lucida Sans Unicode",
    u"Lucidatypewriter",
    u"Luminari",
    u"Malgun Gothic",
    u"Malgun Gothic Semilight",
    u"Mangal",
    u"Marker Felt",
    u"Marlett",
    u"Meiryo",
    u"Meiryo UI",
    u"Microsoft Himalaya",
    u"Microsoft JhengHei",
    u"Microsoft JhengHei UI",
    u"Microsoft New Tai Lue",
    u"Microsoft PhagsPa",
    u"Microsoft Sans Serif",
    u"Microsoft Tai Le",
    u"Microsoft Uighur",
    u"Microsoft YaHei",
    u"Microsoft YaHei UI",
    u"Microsoft Yi Baiti",
    u"MingLiU",
    u"MingLiU_HKSCS",
    u"MingLiU_HKSCS-ExtB",
    u"MingLiU-ExtB",
    u"Miriam",
    u"Monaco",
    u"Mongolian Baiti",
    u"Montserrat",
    u"Montserrat Medium",
    u"MoolBoran",
    u"MS Gothic",
    u"MS Mincho",
    u"MS PGothic",
    u"MS PMincho",
    u"MS UI Gothic",
    u"MV Boli",
    u"Myanmar Text",
    u"Narkisim",
    u"Neue Haas Grotesk Text Pro",
    u"New Century Schoolbook",
    u"News Gothic MT",
    u"Nirmala UI",
    u"No automatic language associations",
    u"Noto",
    u"NSimSun",
    u"Nyala",
    u"Nunito",
    u"Oldtown",
    u"Optima",
    u"Palatino",
    u"Palatino Linotype",
    u"papyrus",
    u"Parkavenue",
    u"Perpetua",
    u"Plantagenet Cherokee",
    u"PMingLiU",
    u"Raavi",
    u"Rockwell",
    u"Rockwell Extra Bold",
    u"Rockwell Nova",
    u"Rockwell Nova Cond",
    u"Rockwell Nova Extra Bold",
    u"Rod",
    u"Sakkal Majalla",
    u"Sanskrit Text",
    u"Segoe MDL2 Assets",
    u"Segoe Print",
    u"Segoe Script",
    u"Segoe UI",
    u"Segoe UI Emoji",
    u"Segoe UI Historic",
    u"Segoe UI Symbol",
    u"Shonar Bangla",
    u"Shruti",
    u"SimHei",
    u"SimKai",
    u"Simplified Arabic",
    u"Simplified Chinese",
    u"SimSun",
    u"SimSun-ExtB",
    u"Sitka",
    u"Snell Roundhan",
    u"Stencil Std",
    u"Sylfaen",
    u"Symbol",
    u"Tahoma",
    u"Thai",
    u"Times New Roman",
    u"Traditional Arabic",
    u"Traditional Chinese",
    u"Trattatello",
    u"Trebuchet MS",
    u"Tunga",
    u"UD Digi Kyokasho",
    u"UD Digi KyoKasho NK-R",
    u"UD Digi KyoKasho NP-R",
    u"UD Digi KyoKasho N-R",
    u"Urdu Typesetting",
    u"URW Chancery",
    u"Utsaah",
    u"Vani",
    u"Verdana",
    u"Verdana Pro",
    u"Vijaya",
    u"Vrinda",
    u"Webdings",
    u"Westminster",
    u"Wingdings",
    u"Yu Gothic",
    u"Yu Gothic UI",
    u"Yu Mincho",
    u"Zapf Chancery",
};
// Pins the length of the list; adding or removing a family means changing this number as well.
static_assert(std::size(kFamilyNames) == 243);

// The position of a name is the style value stored in a descriptor, so the order must not change.
// Bold adds 1, italic 2, underline 4 and strikeout 8: STRIKEOUT_UNDERLINE_BOLD stands at 8 + 4 + 1
// = 13.
constexpr const char16_t* kStyleNames[] = {u"REGULAR",
                                           u"BOLD",
                                           u"ITALIC",
                                           u"BOLD_ITALIC",
                                           u"UNDERLINE",
                                           u"UNDERLINE_BOLD",
                                           u"UNDERLINE_ITALIC",
                                           u"UNDERLINE_BOLD_ITALIC",
                                           u"STRIKEOUT",
                                           u"STRIKEOUT_BOLD",
                                           u"STRIKEOUT_ITALIC",
                                           u"STRIKEOUT_BOLD_ITALIC",
                                           u"STRIKEOUT_UNDERLINE",
                                           u"STRIKEOUT_UNDERLINE_BOLD",
                                           u"STRIKEOUT_UNDERLINE_ITALIC",
                                           u"STRIKEOUT_UNDERLINE_BOLD_ITALIC"};

// Keeps the order of the array, so an index into `names` is also the index of the combo's item.
// SelectFamily and the stored style and overflow values depend on that.
void FillCombo(LComboBox& combo, const WideStringArray& names) {
  std::vector<WideString> texts;
  for (uint32_t i = 0; i < names.GetCount(); ++i) texts.push_back(names.GetAt(i));
  combo.SetItemStrings(texts);
}

}  // namespace

// The full list, whether a family is installed or not; FillFontFamilyNames does the filtering. The
// span refers to static storage and stays valid.
std::span<const char16_t* const> LFontSelectionPanel::GetFamilyNames() {
  return kFamilyNames;
}
std::span<const char16_t* const> LFontSelectionPanel::GetStyleNames() {
  return kStyleNames;
}

// Replaces the contents of `names` with the listed families that are installed, in list order.
// With none installed the array is left empty and the result is E_FAIL, which Initialize ignores:
// the panel then works with an empty family combo.
ZQRESULT LFontSelectionPanel::FillFontFamilyNames(WideStringArray& names) {
  names.RemoveAll();
  const IEditorHost* host = GetEditorHost();
  for (const char16_t* family : kFamilyNames) {
    const WideString name(family);
    // The host's answer takes precedence; the free function is asked only when no editor host is
    // set.
    const bool installed = host != nullptr ? host->IsFontInstalled(name) : IsFontInstalled(name);
    if (installed) names.Add(name);
  }
  return names.GetCount() > 0 ? 0 : E_FAIL;
}

// Axis 0 is x and 1 is y; another value fails with `names` untouched. Names are appended, not
// replaced, so a caller passes an empty array to have Clip at 0, Expand at 1 and, for x only, Wrap
// at 2. Those positions are the values stored as xOverflow and yOverflow.
ZQRESULT LFontSelectionPanel::GetTextOverflowModeNames(int32_t axis, WideStringArray& names) {
  if (axis != 0 && axis != 1) return E_FAIL;
  names.Add(WideString(u"Clip"));
  names.Add(WideString(u"Expand"));
  if (axis == 0) names.Add(WideString(u"Wrap"));
  return 0;
}

LFontSelectionPanel::LFontSelectionPanel(const ControlRCPtr& parent, const WideString& name)
    : LHandlerPanel(parent, name) {}

ZQRESULT LFontSelectionPanel::Initialize() {
  const ZQRESULT result = LPanel::Initialize();
  if (Failed(result)) return result;
  try {
    // SetFontDescriptor takes a missing handler as a sign that Initialize has not run.
    m_handler = std::make_unique<LNotificationHandler<LFontSelectionPanel>>(this);
    // Held until the end of the setup, so that filling the combos and changing the children sends
    // no value change to the panel's listeners.
    m_loading = true;
    const ControlRCPtr self(this);
    overrideName = FindChild<LButton>(self, u"buttonOverrideFontName");
    overrideStyle = FindChild<LButton>(self, u"buttonOverrideFontStyle");
    overrideSize = FindChild<LButton>(self, u"buttonOverrideFontSize");
    // The two source buttons are children of this inner panel, not of the font panel itself, so
    // they are looked up through it.
    const ControlRCPtr inherits = GetChild(WideString(u"inheritsFromPanel"));
    fromParent = FindChild<LButton>(inherits, u"buttonFromParent");
    fromApp = FindChild<LButton>(inherits, u"buttonFromApp");
    isRelative = FindChild<LButton>(self, u"buttonIsRelative");
    fontCombo = FindChild<LComboBox>(self, u"comboBoxFont");
    styleCombo = FindChild<LComboBox>(self, u"comboBoxStyle");
    xOverflowCombo = FindChild<LComboBox>(self, u"comboBoxXTextOverflow");
    yOverflowCombo = FindChild<LComboBox>(self, u"comboBoxYTextOverflow");
    overrideXOverflow = FindChild<LButton>(self, u"buttonOverrideXTextOverflow");
    overrideYOverflow = FindChild<LButton>(self, u"buttonOverrideYTextOverflow");
    sizeEditor = FindChild<LNumericUpDown>(self, u"numericUpDownFontSize");
    // The missing children are caught here because the code below, and later the load and the
    // handler, dereference them without a test. The loops go over pointers to the members, which
    // avoids copying the counted references.
    for (const RCPtr<LButton>* b :
         {&overrideName, &overrideStyle, &overrideSize, &fromParent, &fromApp, &isRelative,
          &overrideXOverflow, &overrideYOverflow}) {
      if (b->IsNull()) return E_FAIL;
    }
    for (const RCPtr<LComboBox>* c : {&fontCombo, &styleCombo, &xOverflowCombo, &yOverflowCombo}) {
      if (c->IsNull()) return E_FAIL;
    }
    if (sizeEditor.IsNull()) return E_FAIL;

    for (int32_t axis = 0; axis < 2; ++axis) {
      WideStringArray names;
      GetTextOverflowModeNames(axis, names);
      FillCombo(axis == 0 ? *xOverflowCombo : *yOverflowCombo, names);
    }
    sizeEditor->SetValueRange(-10.0, 96.0, 0);
    // The same editor holds absolute sizes and relative factors, so it needs decimals for a factor
    // such as 1.25.
    sizeEditor->SetDecimalPlaces(2);
    sizeEditor->SetIncrement(0.5);

    using Self = LFontSelectionPanel;
    // Each watched child reports to the one handler, which tells them apart by the sender's
    // address. A child added to the panel needs a watch here and, if it governs another control, a
    // branch in OnChildChanged.
    auto watch = [this](LControl& child, const char16_t* id) {
      m_handler->RegisterForNotification(&Self::OnChildChanged,
                                         NotificationDistributorRCPtr(&child), id);
    };
    // Of the two source buttons only this one is watched. Its change matches no branch in
    // OnChildChanged and is simply passed on to the panel's listeners.
    watch(*fromParent, NID_VALUE_CHANGE);
    watch(*isRelative, NID_VALUE_CHANGE);
    watch(*fontCombo, NID_SELECTION_CHANGE);
    watch(*styleCombo, NID_SELECTION_CHANGE);
    watch(*sizeEditor, NID_VALUE_CHANGE);
    for (LButton* b : {overrideName.Get(), overrideStyle.Get(), overrideSize.Get(),
                       overrideXOverflow.Get(), overrideYOverflow.Get()}) {
      watch(*b, NID_VALUE_CHANGE);
    }
    watch(*xOverflowCombo, NID_SELECTION_CHANGE);
    watch(*yOverflowCombo, NID_SELECTION_CHANGE);

    // The names are kept in m_families because SelectFamily searches that array and uses the
    // position found as the combo's index; the two must be filled together.
    FillFontFamilyNames(m_families);
    FillCombo(*fontCombo, m_families);
    WideStringArray styles;
    for (const char16_t* style : kStyleNames) styles.Add(WideString(style));
    FillCombo(*styleCombo, styles);

    const ControlRCPtr parent = GetParent();
    // The direct parent's name decides: inside this dialog the name, style and size buttons get
    // the application font labels in place of their own.
    if (!parent.IsNull() && parent->GetName() == WideString(u"dialogAppSkinEditor")) {
      overrideName->SetText(overrideName->GetString(u"LABEL_APP_FONT_NAME"));
      overrideStyle->SetText(overrideStyle->GetString(u"LABEL_APP_FONT_STYLE"));
      overrideSize->SetText(overrideSize->GetString(u"LABEL_APP_FONT_SIZE"));
    }
    m_loading = false;
  } catch (const std::exception&) {
    // An exception thrown during the setup ends here as a failure code, so callers need to test
    // the result only.
    return E_FAIL;
  }
  return 0;
}

// Shows a family whether or not the combo offers it. A listed name is selected by its position in
// m_families; for another one the selection is cleared with -1 and the name is written as text.
void LFontSelectionPanel::SelectFamily(const WideString& family) {
  int32_t index = -1;
  for (uint32_t i = 0; i < m_families.GetCount(); ++i) {
    if (m_families.GetAt(i) == family) {
      index = int32_t(i);
      break;
    }
  }
  fontCombo->SetSelectedIndex(index);
  if (index >= 0) return;
  // A family the list does not offer (not installed, or not listed) is still the font's: the
  // face shows it, and it is what GetFontDescriptor reads back, not the text of an earlier load.
  fontCombo->SetLabelText(family, true);
  // The combo's text box, where it has one, is set too, so that it does not keep showing the
  // previous name.
  if (const RCPtr<LTextBox> box = fontCombo->GetTextBox(); !box.IsNull()) box->SetText(family);
}

// Takes a size or factor in the units the user sees; the editor's SetValue wants the normalized
// form, hence the conversion. GetFontDescriptor reads back through GetCurrentValue, not through
// the normalized value.
void LFontSelectionPanel::SetSize(double size) {
  sizeEditor->SetValue(sizeEditor->ValueToNormalized(size));
}

// The inherited values follow the source button as it stands now, so OnChildChanged falls back to
// the source the user last picked rather than the one of the load.
WideString LFontSelectionPanel::InheritedFamily() const {
  return fromParent->IsOn() ? m_parentFamily : m_appFamily;
}
int32_t LFontSelectionPanel::InheritedStyle() const {
  return fromParent->IsOn() ? m_parentStyle : m_appStyle;
}
float LFontSelectionPanel::InheritedSize() const {
  return fromParent->IsOn() ? m_parentSize : m_appSize;
}

// Loads the controls from `font`, with `appFont` and `parentFont` supplying what it leaves unset;
// either may be null. A null `font` or a panel that is not initialized is refused before a control
// changes. For each field the override button is set first, then the value, then whether the value
// can be edited.
ZQRESULT LFontSelectionPanel::SetFontDescriptor(const RCPtr<LFontDescriptor>& font,
                                                const RCPtr<LFontDescriptor>& appFont,
                                                const RCPtr<LFontDescriptor>& parentFont,
                                                bool inheritsFromParent) {
  if (font.IsNull()) return E_INVALIDARG;
  if (m_handler == nullptr || sizeEditor.IsNull()) return E_FAIL;
  // A child change reported during the load still runs OnChildChanged, which may write inherited
  // values or a factor of 1; the flag only stops the notification. Hence the buttons are set
  // before the values they govern, so that the loaded values are written last.
  m_loading = true;
  m_parentFont = parentFont;
  fromParent->SetChecked(inheritsFromParent);
  fromApp->SetChecked(!inheritsFromParent);
  isRelative->SetChecked(font->sizeIsRelative);
  // With no parent font there is nothing to inherit from, so the user cannot pick that source.
  fromParent->SetEnabled(!parentFont.IsNull());
  // Without an application font the values of an earlier load stay in use.
  if (!appFont.IsNull()) {
    m_appFamily = appFont->family;
    m_appSize = appFont->size;
    m_appStyle = appFont->style;
    m_appXOverflow = appFont->xOverflow;
    m_appYOverflow = appFont->yOverflow;
  }
  if (!parentFont.IsNull() && inheritsFromParent) {
    m_parentFamily = parentFont->family;
    m_parentSize = parentFont->size;
    m_parentStyle = parentFont->style;
  }
  // The inherited values follow the load's choice of source.
  const WideString family = inheritsFromParent ? m_parentFamily : m_appFamily;
  const int32_t style = inheritsFromParent ? m_parentStyle : m_appStyle;
  const float size = inheritsFromParent ? m_parentSize : m_appSize;

  // An empty family means not set: the combo shows the inherited name but is disabled, and
  // GetFontDescriptor leaves the family empty again.
  const bool familySet = !font->family.IsEmpty();
  overrideName->SetChecked(familySet);
  SelectFamily(familySet ? font->family : family);
  fontCombo->SetEnabled(familySet);

  // Unset is -1, not 0: style 0 is REGULAR, which a font may set on purpose to undo an inherited
  // bold.
  const bool styleSet = font->style != -1;
  overrideStyle->SetChecked(styleSet);
  styleCombo->SetSelectedIndex(styleSet ? font->style : style);
  styleCombo->SetEnabled(styleSet);

  // A relative size is a factor of the inherited size, as controls and the editor's font
  // resolution apply it; a size or factor of 0 or less leaves the inherited size, so it shows
  // as not set, which is what the control gets.
  const bool sizeSet = font->size > 0.0f;
  overrideSize->SetChecked(sizeSet);
  SetSize(font->size);
  sizeEditor->SetEnabled(sizeSet);
  // With an inherited size of 10, a font size of -12 shows 10 in a disabled editor, while a
  // relative 1.5 shows 1.5 as it is and is not multiplied out.
  if (!sizeSet) {
    SetSize(size);
    isRelative->SetEnabled(false);
  } else {
    isRelative->SetEnabled(font->sizeIsRelative);
  }

  // An unset overflow shows the application's value whichever source is chosen; the panel keeps no
  // overflow of the parent's. As with the style, 0 is a real value (Clip) and -1 means unset.
  const bool xSet = font->xOverflow != -1;
  overrideXOverflow->SetChecked(xSet);
  xOverflowCombo->SetSelectedIndex(xSet ? font->xOverflow : m_appXOverflow);
  xOverflowCombo->SetEnabled(xSet);
  const bool ySet = font->yOverflow != -1;
  overrideYOverflow->SetChecked(ySet);
  yOverflowCombo->SetSelectedIndex(ySet ? font->yOverflow : m_appYOverflow);
  yOverflowCombo->SetEnabled(ySet);
  m_loading = false;
  return 0;
}

// Handles a change of a watched child: it enables or disables the control that an override button
// governs, puts the inherited value back when the override is turned off, and then tells the
// panel's listeners. Turning an override off discards the value the user had entered.
NHRESULT LFontSelectionPanel::OnChildChanged(const NotificationDistributorRCPtr& distributor,
                                             const ConstNotificationRCPtr&) {
  const void* from = distributor.Get();
  auto is = [from](const RCPtr<LButton>& b) {
    // Both sides are compared as distributor addresses. The cast matters because a base part may
    // lie at another address than the button itself, and a void pointer comparison would not
    // adjust for that.
    return from == static_cast<const LNotificationDistributor*>(b.Get());
  };
  // The panel's own changes to its children below are part of this change.
  const bool outer = !m_loading;
  m_loading = true;
  if (is(overrideName)) {
    fontCombo->SetEnabled(overrideName->IsOn());
    if (!overrideName->IsOn()) SelectFamily(InheritedFamily());
  }
  if (is(overrideStyle)) {
    styleCombo->SetEnabled(overrideStyle->IsOn());
    if (!overrideStyle->IsOn()) styleCombo->SetSelectedIndex(InheritedStyle());
  }
  if (is(overrideSize)) {
    sizeEditor->SetEnabled(overrideSize->IsOn());
    isRelative->SetEnabled(overrideSize->IsOn());
    if (!overrideSize->IsOn()) {
      // A factor means nothing once the size is inherited, so the relative mark goes before the
      // inherited size is shown; in this order the last value written is the inherited size.
      isRelative->SetChecked(false);
      SetSize(InheritedSize());
    }
  }
  // A new factor starts at 1: the inherited size unchanged, still a set size at the next load.
  if (is(isRelative)) SetSize(isRelative->IsOn() ? 1.0 : double(InheritedSize()));
  if (is(overrideXOverflow)) {
    xOverflowCombo->SetEnabled(overrideXOverflow->IsOn());
    if (!overrideXOverflow->IsOn()) xOverflowCombo->SetSelectedIndex(m_appXOverflow);
  }
  if (is(overrideYOverflow)) {
    yOverflowCombo->SetEnabled(overrideYOverflow->IsOn());
    if (!overrideYOverflow->IsOn()) yOverflowCombo->SetSelectedIndex(m_appYOverflow);
  }
  // Puts the flag back as it was on entry: false for a user's change, true for a nested call or
  // one made during a load, which must not end the silence early.
  m_loading = !outer;
  // Sent after the children are updated and the flag is down, so a listener that calls
  // GetFontDescriptor reads the finished state.
  if (outer) DistributeOwnNotification(NID_VALUE_CHANGE);
  return 1;
}

// Replaces `font` with a new descriptor and fills in just the fields whose override button is on;
// the others stay as unset as Create left them. It changes no control, so it can be called at any
// time.
ZQRESULT LFontSelectionPanel::GetFontDescriptor(RCPtr<LFontDescriptor>& font,
                                                bool& inheritsFromParent) const {
  font = LFontDescriptor::Create();
  // Before Initialize has found the children there is nothing to read, and the caller gets a blank
  // descriptor with success.
  if (sizeEditor.IsNull()) {
    inheritsFromParent = false;
    return 0;
  }
  inheritsFromParent = fromParent->IsOn();
  // The label text is read rather than the selected index, because a family outside the list has
  // no index; SelectFamily wrote its name there.
  if (overrideName->IsOn()) font->family = fontCombo->GetLabelText();
  if (overrideStyle->IsOn()) font->style = styleCombo->GetSelectedIndex();
  if (overrideSize->IsOn()) {
    // With isRelative on, this number is a factor: an editor showing 1.5 gives size 1.5 marked as
    // relative, to be applied to the inherited size elsewhere.
    font->size = float(sizeEditor->GetCurrentValue());
    font->sizeIsRelative = isRelative->IsOn();
  }
  // The -1 is written for an override that is off, even if the disabled combo shows the
  // application's mode, so an inherited mode never becomes a fixed one.
  font->xOverflow = overrideXOverflow->IsOn() ? xOverflowCombo->GetSelectedIndex() : -1;
  font->yOverflow = overrideYOverflow->IsOn() ? yOverflowCombo->GetSelectedIndex() : -1;
  return 0;
}

}  // namespace ZQ
