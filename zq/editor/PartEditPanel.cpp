/*
 * Keeps a set of controls and a registered visual part in step. SetVisualPart writes a part into
 * the controls; a user's change goes to OnPartValueChange, which adjusts the dependent controls,
 * has GetVisualPart register and name the matching part, and then sends NID_VALUE_CHANGE so that
 * the owner can read it back. Because writing a control can raise the same notifications as a
 * user, three flags (m_updating, m_numbersBusy, m_inEdit) tell the panel's own writes from edits.
 * The children are found in Initialize, which has to succeed before the panel is loaded or read.
 */
#include "zq/editor/PartEditPanel.h"

#include <vector>

#include "zq/app/FrameworkApp.h"
#include "zq/controls/PopupMenu.h"
#include "zq/editor/Editor.h"
#include "zq/editor/RenameSkinDlg.h"
#include "zq/notification/NotificationNames.h"
#include "zq/render/Bitmap.h"
#include "zq/system/Path.h"

namespace ZQ {

using namespace PanelUtils;

namespace {

// Null while there is no application object. The callers cope: the image list is then empty and a
// file name resolves to an empty path.
LControlFactory* Factory() {
  return g_FrameworkApp != nullptr ? g_FrameworkApp->GetControlFactory() : nullptr;
}

// The image's size in pixels; false when it cannot be loaded or has no pixels.
bool ImageSize(const WideString& path, int32_t& width, int32_t& height) {
  if (path.IsEmpty()) return false;
  const RCPtr<LBitmap> bitmap = LBitmap::LoadFromFile(path);
  if (bitmap.IsNull()) return false;
  // Both outputs are written before the test below, so after a false they may hold a zero size;
  // callers use them only on true.
  width = bitmap->GetRect().width;
  height = bitmap->GetRect().height;
  return width > 0 && height > 0;
}

}  // namespace

LPartEditPanel::LPartEditPanel(const ControlRCPtr& parent, const WideString& name)
    : LHandlerPanel(parent, name) {}

ZQRESULT LPartEditPanel::Initialize() {
  const ZQRESULT result = LPanel::Initialize();
  if (Failed(result)) return result;
  try {
    m_handler = std::make_unique<LNotificationHandler<LPartEditPanel>>(this);
    const ControlRCPtr self(this);
    headerPanel = GetChild(WideString(u"panelHeader"));
    nameRow = GetChild(WideString(u"panelNameCollapseButton"));
    partEditor = GetChild(WideString(u"panelPartEditor"));
    // FindChild gives null for a null parent, so a missing container leaves its children null too
    // and the one check below catches it.
    imageHeader = FindChild<LControl>(partEditor, u"paneImageSettingsHeader");
    usesImageButton = FindChild<LButton>(imageHeader, u"buttonUsesImageFile");
    imageEditor = FindChild<LControl>(partEditor, u"panelImageSettingsEditor");
    sizePanel = FindChild<LControl>(partEditor, u"panelPartSize");
    resizePanel = FindChild<LControl>(partEditor, u"panelResizeType");
    maskHeader = FindChild<LControl>(partEditor, u"panelAlphaMaskSettingsHeader");
    maskEditor = FindChild<LControl>(partEditor, u"panelAlphaMaskSetingsEditor");
    usesMaskButton = FindChild<LButton>(maskHeader, u"buttonUsesAlphaMask");
    nameBox = FindChild<LComboBox>(nameRow, u"comboTextBoxPartName");
    expandButton = FindChild<LButton>(nameRow, u"buttonExpandCollapse");
    width = FindChild<LNumericUpDown>(sizePanel, u"numericUpDownWidth");
    height = FindChild<LNumericUpDown>(sizePanel, u"numericUpDownHeight");
    imageBox = FindChild<LComboBox>(imageEditor, u"comboBoxImageFile");
    // Kept local and not checked itself: if it is missing, offsetX and offsetY are null and the
    // panel is refused for them.
    const ControlRCPtr offset = FindChild<LControl>(imageEditor, u"xyValuesPanelOffset");
    offsetX = FindChild<LNumericUpDown>(offset, u"numericUpDownX");
    offsetY = FindChild<LNumericUpDown>(offset, u"numericUpDownY");
    resizeBox = FindChild<LComboBox>(resizePanel, u"comboBoxResizeType");
    colorizerPanel = FindChild<LColorizerEditPanel>(partEditor, u"colorizorPanel");
    // A skin without one of these gives a panel that cannot work: refused as a whole.
    if (headerPanel.IsNull() || nameRow.IsNull() || partEditor.IsNull() || imageHeader.IsNull() ||
        imageEditor.IsNull() || sizePanel.IsNull() || resizePanel.IsNull() || maskHeader.IsNull() ||
        maskEditor.IsNull() || usesImageButton.IsNull() || usesMaskButton.IsNull() ||
        nameBox.IsNull() || expandButton.IsNull() || width.IsNull() || height.IsNull() ||
        imageBox.IsNull() || offsetX.IsNull() || offsetY.IsNull() || resizeBox.IsNull() ||
        colorizerPanel.IsNull()) {
      return E_FAIL;
    }
    // OnExpandCollapse reads the button's state and does not set it, so the button has to keep its
    // own.
    expandButton->SetAutoValueSet(true);
    m_handler->RegisterForNotification(&LPartEditPanel::OnExpandCollapse,
                                       NotificationDistributorRCPtr(expandButton.Get()),
                                       NID_VALUE_CHANGE);
    for (LNumericUpDown* number : {width.Get(), height.Get(), offsetX.Get(), offsetY.Get()}) {
      number->SetValueRange(0.0, 9999.0, 0);
      number->SetDecimalPlaces(0);
    }
    // Filled before the image box is watched, so that selecting the first name here does not reach
    // OnPartValueChange as an edit.
    FillImageNames();

    // These controls share one handler, which tells them apart by the sender; a control added here
    // needs its case considered there.
    auto watch = [this](LControl& child, const char16_t* id) {
      m_handler->RegisterForNotification(&LPartEditPanel::OnPartValueChange,
                                         NotificationDistributorRCPtr(&child), id, 0);
    };
    watch(*nameBox, NID_SELECTION_CHANGE);
    // A typed name that matches no listed one changes no selection: its validation does.
    watch(*nameBox, NID_TEXTBOX_VALIDATED);
    for (LControl* number :
         {static_cast<LControl*>(offsetX.Get()), static_cast<LControl*>(offsetY.Get()),
          static_cast<LControl*>(width.Get()), static_cast<LControl*>(height.Get())}) {
      watch(*number, NID_VALUE_CHANGE);
    }
    watch(*resizeBox, NID_SELECTION_CHANGE);
    watch(*imageBox, NID_SELECTION_CHANGE);
    watch(*colorizerPanel, NID_VALUE_CHANGE);
    watch(*usesImageButton, NID_VALUE_CHANGE);
    watch(*usesMaskButton, NID_VALUE_CHANGE);

    const RCPtr<LMenuDescriptor> menu(new LMenuDescriptor());
    menu->InsertNewItem(0, WideString(u"Rename Part..."), WideString(NID_RENAME_COMPONENT), true,
                        false);
    nameBox->SetContextMenu(menu);
    // The box's reference back to the panel is one of the panel's own: counted as internal so
    // that it does not keep the panel alive, and given back when the panel is released.
    nameBox->SetContextMenuTarget(RCPtr<LNotificationReceiver>(this));
    IncrementInternalCount();
    m_menuTargetHeld = true;
    m_handler->RegisterForNotification(&LPartEditPanel::OnRenameComponent,
                                       NotificationDistributorRCPtr(), NID_RENAME_COMPONENT);
    // Last, because it works on the sections and switches found above.
    SetExpanded(false);
  } catch (const std::exception&) {
    return E_FAIL;
  }
  return 0;
}

void LPartEditPanel::FillImageNames() {
  std::vector<WideString> names;
  if (LControlFactory* factory = Factory()) {
    WideStringArray found;
    factory->GetStorageNames(found);
    for (uint32_t i = 0; i < found.GetCount(); ++i) names.push_back(found.GetAt(i));
  }
  imageBox->SetItemStrings(names);
  // An index of -1 is what ImagePath reads as no image, so with an empty list the panel describes
  // a colour part even when the image switch is on.
  imageBox->SetSelectedIndex(names.empty() ? -1 : 0);
}

ZQRESULT LPartEditPanel::ReleaseInternalReferences() {
  // The flag is set only after the count was raised and is cleared here first, so a second call,
  // or one after a failed Initialize, does not lower the count again.
  if (m_menuTargetHeld) {
    m_menuTargetHeld = false;
    nameBox->SetContextMenuTarget({});
    DecrementInternalCount();
  }
  return LPanel::ReleaseInternalReferences();
}

// ---- Sections -------------------------------------------------------------------------------

NHRESULT LPartEditPanel::OnExpandCollapse(const NotificationDistributorRCPtr&,
                                          const ConstNotificationRCPtr&) {
  // Neither m_updating nor m_inEdit is consulted: SetVisualPart relies on this when it shuts the
  // sections by turning the button off.
  SetExpanded(expandButton->IsOn());
  return 1;
}

void LPartEditPanel::SetExpanded(bool expanded) {
  // colorizerPanel is the last child Initialize looks for, so a null one marks a panel that is not
  // set up, and nothing is done.
  if (colorizerPanel.IsNull()) return;
  if (expanded) {
    for (const ControlRCPtr& c : {imageHeader, resizePanel, sizePanel, maskHeader}) {
      ShowSection(c, true);
    }
    // The two editors follow their own switches: with the image switch off, the image header shows
    // while its editor stays shut. OnPartValueChange calls this method again when either switch
    // changes.
    ShowSection(maskEditor, usesMaskButton->IsOn());
    ShowSection(imageEditor, usesImageButton->IsOn());
  } else {
    for (const ControlRCPtr& c :
         {imageHeader, imageEditor, resizePanel, sizePanel, maskEditor, maskHeader}) {
      ShowSection(c, false);
    }
  }
  // The colorizer is a section too: shut, none of it shows (its alpha modifier included).
  ShowSection(colorizerPanel, expanded);
  colorizerPanel->SetCollapsed(!expanded);
}

ZQRESULT LPartEditPanel::SetCollapsed(bool collapsed) {
  if (colorizerPanel.IsNull()) return 0;
  if (collapsed) {
    for (const ControlRCPtr& c : {headerPanel, nameRow, imageHeader, imageEditor, resizePanel,
                                  sizePanel, maskEditor, maskHeader}) {
      ShowSection(c, false);
    }
    ShowSection(colorizerPanel, false);
    colorizerPanel->SetCollapsed(true);
  } else {
    ShowSection(headerPanel, true);
    ShowSection(nameRow, true);
    // Hiding the content left the expand button alone, so its state still tells whether the
    // sections were open and brings them back that way.
    SetExpanded(expandButton->IsOn());
  }
  return 0;
}

// ---- Edits ----------------------------------------------------------------------------------

WideString LPartEditPanel::ImagePath() const {
  // An empty path is the sign of a colour part for GetVisualPart and UpdateValueRanges, so the
  // switch alone is not enough: an image must be selected too.
  if (!usesImageButton->IsOn() || imageBox->GetSelectedIndex() < 0) return WideString();
  return ResolveImage(imageBox->GetLabelText());
}

WideString LPartEditPanel::ResolveImage(const WideString& file) const {
  // With "other/top.png" loaded, "top.png" gives that path back, while "side.png" is looked up
  // through the factory.
  if (!m_loadedImage.IsEmpty() && GetPathFileName(m_loadedImage) == file) return m_loadedImage;
  LControlFactory* factory = Factory();
  return factory == nullptr ? WideString() : factory->ResolveSkinFilePath(file);
}

// Handles a change of any watched control. The tests run from the narrowest to the widest: the
// panel's own number moves, typed names that need nothing, changes nested in a running edit, and
// last the changes made while loading. What passes them all is an edit and ends in one
// NID_VALUE_CHANGE.
NHRESULT LPartEditPanel::OnPartValueChange(const NotificationDistributorRCPtr& distributor,
                                           const ConstNotificationRCPtr& notification) {
  const LNotificationDistributor* sender = distributor.Get();
  // Both sides are compared as LNotificationDistributor pointers, the type the sender comes as, so
  // it is an identity test whatever the control's class.
  auto is = [sender](const auto& child) {
    return sender == static_cast<const LNotificationDistributor*>(child.Get());
  };
  // The four numbers' own changes while the panel moves them are not edits.
  if (m_numbersBusy && (is(width) || is(height) || is(offsetX) || is(offsetY))) return 1;
  // A typed name: one that matches a listed name has changed the selection, whose own
  // notification shows that part; only a name that matches none is handled here.
  // A text confirmed unchanged (focus in and out, Enter) is no edit.
  const auto* typed =
      dynamic_cast<const LTextValidationParams*>(notification->GetParameter().Get());
  if (typed != nullptr &&
      (nameBox->GetSelectedIndex() >= 0 || typed->text == typed->previousText)) {
    return 1;
  }
  // The colorizer panel's changes that an edit makes (switched on or off below) belong to
  // that edit: one notification for it.
  if (m_inEdit) return 1;
  const FlagHold inEdit(m_inEdit);
  // Stands before the m_updating test, as does the section update below, so that the colorizer
  // panel and the sections follow the switches during a load as well.
  colorizerPanel->SetOptional(usesImageButton->IsOn());
  if (is(usesImageButton) || is(usesMaskButton)) {
    // Passing the expand button's state means a switch opens its editor only while the sections
    // are open.
    SetExpanded(expandButton->IsOn());
    if (m_updating) return 1;
    if (is(usesImageButton)) {
      // The ranges follow: the image's, or free again for a colour part.
      UpdateValueRanges();
      // An image part starts without a colorizer. Without an image to show (the store has
      // none) the part stays a colour part, which needs its colorizer.
      if (usesImageButton->IsOn() && colorizerPanel->enabledButton->IsEnabled(false) &&
          !ImagePath().IsEmpty()) {
        colorizerPanel->enabledButton->SetChecked(false);
      }
    }
  }
  if (m_updating) return 1;
  if (is(imageBox)) {
    // Choosing a file resets the rectangle to the whole image, whereas turning the image switch on
    // goes through UpdateValueRanges and keeps the numbers as far as the image allows.
    ChooseImage();
  }
  // The largest size depends on the offset, so a change of any of the four numbers renews the
  // limits.
  if (is(width) || is(height) || is(offsetX) || is(offsetY)) UpdateValueRanges();
  if (is(nameBox)) {
    // A name replaces the whole content of the controls, so they are loaded and not read back. If
    // Find gives null, SetVisualPart shows the default part.
    SetVisualPart(LVisualPartDescriptor::Find(
        typed != nullptr ? typed->text : nameBox->GetLabelText(), true));
  } else {
    // Called for its side effects: the part matching the controls is registered and its name shown
    // before the owner is told. The owner fetches the part itself with the same method.
    RCPtr<LVisualPartDescriptor> dropped;
    GetVisualPart(dropped);
  }
  DistributeOwnNotification(NID_VALUE_CHANGE);
  return 1;
}

void LPartEditPanel::ChooseImage() {
  int32_t w = 0, h = 0;
  // The file is resolved directly, without ImagePath's test of the image switch.
  const WideString path =
      imageBox->GetSelectedIndex() < 0 ? WideString() : ResolveImage(imageBox->GetLabelText());
  if (!ImageSize(path, w, h)) {
    // Nothing to measure: the offset, the size and their ranges stay as they were.
    if (IEditorHost* host = GetEditorHost()) {
      host->ShowMessageBox(WideString(u"The image \"") + imageBox->GetLabelText() +
                               WideString(u"\" cannot be loaded; the part keeps its size."),
                           WideString(u"Visual Part"), kMessageBoxOk | kMessageBoxIconError);
    }
    return;
  }
  m_numbersBusy = true;
  SetNumber(*offsetX, 0.0);
  SetNumber(*offsetY, 0.0);
  // The range goes first: with an old limit of 50, a new width of 200 written before it would be
  // held to 50.
  width->SetValueRange(1.0, double(w), 0);
  SetNumber(*width, double(w));
  height->SetValueRange(1.0, double(h), 0);
  SetNumber(*height, double(h));
  m_numbersBusy = false;
}

// Fits the ranges of the four numbers to the image, or frees them for a colour part, and holds the
// numbers to them. It leaves m_numbersBusy off whatever it was on entry, so a caller that needs
// the flag must do its own number writes first.
void LPartEditPanel::UpdateValueRanges() {
  m_numbersBusy = true;
  // Read before any range changes and written back afterwards, so the outcome does not depend on
  // what SetValueRange does to a number already held.
  int32_t x = ReadWhole(*offsetX), y = ReadWhole(*offsetY), w = ReadWhole(*width),
          h = ReadWhole(*height);
  int32_t imageWidth = 0, imageHeight = 0;
  const WideString path = ImagePath();
  if (!path.IsEmpty()) {
    // An image that cannot be measured keeps the ranges it had.
    if (ImageSize(path, imageWidth, imageHeight)) {
      // Offsets are zero-based, so an image 100 wide allows 0 to 99, which leaves at least one
      // pixel for the size.
      offsetX->SetValueRange(0.0, double(imageWidth - 1), 0);
      offsetY->SetValueRange(0.0, double(imageHeight - 1), 0);
      // Read back in the new ranges, so that the size's limits follow the offset held.
      SetNumber(*offsetX, double(x));
      SetNumber(*offsetY, double(y));
      x = ReadWhole(*offsetX);
      y = ReadWhole(*offsetY);
      // With an image 100 wide, an offset of 80 and a width of 50, the range becomes 1 to 20 and
      // the width is held to 20. An offset of 150 was first held to 99, which leaves a width of 1.
      width->SetValueRange(1.0, double(imageWidth - x), 0);
      height->SetValueRange(1.0, double(imageHeight - y), 0);
      SetNumber(*width, double(w));
      SetNumber(*height, double(h));
      w = ReadWhole(*width);
      h = ReadWhole(*height);
    }
  } else {
    width->SetValueRange(1.0, 9999.0, 0);
    height->SetValueRange(1.0, 9999.0, 0);
    offsetX->SetValueRange(0.0, 9999.0, 0);
    offsetY->SetValueRange(0.0, 9999.0, 0);
  }
  // For a colour part this puts the numbers back under the freed ranges, where a size of 0 becomes
  // 1. After a measured image they are already the held values and stay the same.
  SetNumber(*width, double(w));
  SetNumber(*height, double(h));
  SetNumber(*offsetX, double(x));
  SetNumber(*offsetY, double(y));
  m_numbersBusy = false;
}

// ---- Loading and reading back ---------------------------------------------------------------

ZQRESULT LPartEditPanel::GetVisualPart(RCPtr<LVisualPartDescriptor>& part) {
  // Cleared first, so the caller gets null, and not its old part, when the panel is not set up or
  // no part can be created.
  part = RCPtr<LVisualPartDescriptor>();
  if (colorizerPanel.IsNull()) return 0;
  const WideString path = ImagePath();
  const LVisualPartDescriptor::Size size{ReadWhole(*width), ReadWhole(*height)};
  // The index is used as the resize type itself, and SetVisualPart does the reverse, so the order
  // of the box's items must match the values of the type.
  const int32_t resize = resizeBox->GetSelectedIndex();
  RCPtr<LColorizer> colorizer;
  float alpha = 1.0f;
  colorizerPanel->GetColorizer(colorizer, alpha);
  const LVisualPartDescriptor::ImageRef mask;
  if (!path.IsEmpty()) {
    LVisualPartDescriptor::ImageRef image;
    image.fileName = path;
    image.x = ReadWhole(*offsetX);
    image.y = ReadWhole(*offsetY);
    // The width and height fields serve both kinds of part: here as the size of the image
    // rectangle, below as the size of the filled one.
    image.width = size.width;
    image.height = size.height;
    part = LVisualPartDescriptor::CreateImagePart(image, resize, colorizer, alpha, mask);
  } else {
    part = LVisualPartDescriptor::CreateColorizerPart(colorizer, size, resize, alpha, mask);
  }
  if (!part.IsNull()) {
    const bool was = m_updating;
    // Writing the name box would otherwise count as an edit. The earlier value is put back, not
    // false, so that a call made during a load does not end that load's hold.
    m_updating = true;
    ShowName(part->GetName());
    m_updating = was;
  }
  return 0;
}

// Run at each load and after a rename, as the registered names may have changed since. Both
// callers follow it with ShowName, because the items under the shown name have been replaced.
void LPartEditPanel::FillNames() {
  WideStringArray names;
  LVisualPartDescriptor::GetAllNames(names, false);
  std::vector<WideString> items;
  for (uint32_t i = 0; i < names.GetCount(); ++i) items.push_back(names.GetAt(i));
  nameBox->SetItemStrings(items);
}

void LPartEditPanel::ShowName(const WideString& name) {
  if (IsAnonymousComponentName(name)) {
    // An anonymous name is not in the list, so the selection is dropped. An old index left
    // standing would make OnPartValueChange take the next typed name for a listed one and ignore
    // it.
    nameBox->SetSelectedIndex(-1);
    nameBox->SetText(name);
  } else {
    nameBox->SetText(name);
  }
}

RCPtr<LVisualPartDescriptor> LPartEditPanel::DefaultPart() {
  const RCPtr<LColorizer> black =
      LColorizer::Create(ColorF(0.0f, 0.0f, 0.0f, 1.0f), LColorizer::kSolid, ColorF(), {}, {});
  return LVisualPartDescriptor::CreateColorizerPart(black, {16, 16}, LVisualPartDescriptor::kTile,
                                                    1.0f, {});
}

ZQRESULT LPartEditPanel::SetVisualPart(const RCPtr<LVisualPartDescriptor>& given) {
  if (colorizerPanel.IsNull()) return 0;
  const RCPtr<LVisualPartDescriptor> part = given.IsNull() ? DefaultPart() : given;
  // Reached when even the default part could not be created; the controls then keep what they
  // showed.
  if (part.IsNull()) return 0;
  const bool was = m_updating;
  m_updating = true;
  m_numbersBusy = true;
  // The previous part's image limits must not clip this one's numbers: the free ranges first
  // (an image part's own image then narrows them below).
  for (LNumericUpDown* number : {width.Get(), height.Get(), offsetX.Get(), offsetY.Get()}) {
    number->SetValueRange(0.0, 9999.0, 0);
  }
  // Set before the image controls, because UpdateValueRanges below finds the path through
  // ResolveImage, which prefers this one for its file.
  m_loadedImage = part->GetImage().fileName;
  SetNumber(*width, double(part->GetSize().width));
  SetNumber(*height, double(part->GetSize().height));
  FillNames();
  ShowName(part->GetName());
  resizeBox->SetSelectedIndex(part->GetResizeType());
  colorizerPanel->SetColorizer(part->GetColorizer(), part->GetAlphaModifier());
  const LVisualPartDescriptor::ImageRef& image = part->GetImage();
  if (image.fileName.IsEmpty()) {
    usesImageButton->SetChecked(false);
  } else {
    // The switch must be on before UpdateValueRanges runs: with it off, ImagePath is empty and the
    // ranges would be freed as for a colour part.
    usesImageButton->SetChecked(true);
    const WideString file = GetPathFileName(image.fileName);
    if (imageBox->GetListBox().IsNull() ||
        imageBox->GetListBox()->FindItemByText(file, false) < 0) {
      // A file the storage does not list (another folder, a resource): shown all the same.
      imageBox->AddItem(file);
    }
    // ImagePath needs a selected item, so the file has to be in the list before its text is set.
    imageBox->SetText(file);
    // The part's rectangle, then the ranges of its image, which hold it.
    SetNumber(*offsetX, double(image.x));
    SetNumber(*offsetY, double(image.y));
    SetNumber(*width, double(part->GetSize().width));
    SetNumber(*height, double(part->GetSize().height));
    // Comes after the last number write, since it turns m_numbersBusy off.
    UpdateValueRanges();
  }
  m_numbersBusy = false;
  // Set directly, because when a chosen name led here m_inEdit is on and OnPartValueChange returns
  // before it would do this.
  colorizerPanel->SetOptional(usesImageButton->IsOn());
  // A button already off has no change to report, so the sections are shut by hand; otherwise
  // turning it off gets there through OnExpandCollapse.
  if (!expandButton->IsOn()) {
    SetExpanded(false);
  } else {
    expandButton->SetChecked(false);
  }
  m_updating = was;
  return 0;
}

// ---- Renaming -------------------------------------------------------------------------------

NHRESULT LPartEditPanel::OnRenameComponent(const NotificationDistributorRCPtr&,
                                           const ConstNotificationRCPtr& notification) {
  const LMenuItemDescriptor* item = ActivatedMenuItem(notification);
  // The handler is registered by notification name, so the activated item is checked as well
  // before the dialog opens.
  if (item == nullptr ||
      item->GetNotificationName().GetView() != std::u16string_view(NID_RENAME_COMPONENT)) {
    return 1;
  }
  const RCPtr<LRenameSkinDlg> dialog =
      RCPtr<LRenameSkinDlg>::Downcast(CreateEditorDialog(WideString(u"dialogRenameSkin")));
  if (dialog.IsNull()) return 1;
  const WideString current = nameBox->GetLabelText();
  WideStringArray names;
  LVisualPartDescriptor::GetAllNames(names, true);
  dialog->SetCurrentName(WideString(u"Visual Part"), current, names);
  if (dialog->DoModal() != 1) return 1;
  WideString renamed;
  dialog->GetNewName(renamed);
  // An anonymous name is refused because such parts are left out of the name box, and the renamed
  // part could not be chosen there.
  if (renamed.IsEmpty() || IsAnonymousComponentName(renamed)) return 1;
  LVisualPartDescriptor::Rename(current, renamed);
  const bool was = m_updating;
  // Keeps the refilled name box from being taken for an edit, so that a rename does not send
  // NID_VALUE_CHANGE through OnPartValueChange.
  m_updating = true;
  FillNames();
  ShowName(renamed);
  m_updating = was;
  return 1;
}

}  // namespace ZQ
