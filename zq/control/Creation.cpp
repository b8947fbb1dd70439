// Creation from descriptors: children, descriptor application (first and on a skin change),
// create parameters, initialisation, the string table, the label and the value.
#include <algorithm>
#include <cmath>

#include "zq/base/TextRuntime.h"
#include "zq/control/ControlFactory.h"
#include "zq/control/FontText.h"
#include "zq/notification/NotificationNames.h"

namespace ZQ {

namespace {

LControlFactory* Factory() {
  LControlApplication* app = GetControlApplication();
  return app != nullptr ? app->GetControlFactory() : nullptr;
}

// Accepts the word "true" in any letter case once blanks at both ends are trimmed: " True\n"
// counts, while "1", "yes" and an empty text give false.
bool IsTrue(const WideString& text) {
  std::u16string_view v = text.GetView();
  const std::u16string_view blanks = u" \t\r\n";
  while (!v.empty() && blanks.find(v.front()) != std::u16string_view::npos) v.remove_prefix(1);
  while (!v.empty() && blanks.find(v.back()) != std::u16string_view::npos) v.remove_suffix(1);
  // The exact length is settled first, so the loop can index four characters without running past
  // the view.
  if (v.size() != 4) return false;
  const char16_t* word = u"true";
  for (size_t i = 0; i < 4; ++i) {
    if (ToLowerAscii(v[i]) != word[i]) return false;
  }
  return true;
}

// An absent parameter gives false and leaves `value` alone.
bool ReadParam(const LControlDescriptor& descriptor, const char16_t* id, WideString& value) {
  const RCPtr<LCreateParamTable>& table = descriptor.GetCreateParams();
  return !table.IsNull() && table->GetParamValue(WideString(id), value);
}

// Gives functions that return a reference something to refer to when there is no child. The
// pointer is allocated once and never deleted, so the reference stays valid even while statics are
// being destroyed at exit.
const ControlRCPtr& NullChild() {
  static const ControlRCPtr* const null = new ControlRCPtr();
  return *null;
}

}  // namespace

// Rebuilds the child list from the skin's sub-control list, in list order. Entries whose
// DEFER_CREATE parameter is true are passed over and can be made later through GetOrCreateChild. A
// missing descriptor, skin or factory leaves the control without children; the layout is still
// updated and the result is still 0.
ZQRESULT LControl::CreateChildren(const RCPtr<LControlDescriptor>& descriptor) {
  mChildren.RemoveAll();
  if (!descriptor.IsNull() && !descriptor->GetSkinDescriptor().IsNull()) {
    const RCPtr<SubControlList>& subs = descriptor->GetSkinDescriptor()->GetSubControls();
    LControlFactory* factory = Factory();
    if (!subs.IsNull() && factory != nullptr) {
      const ControlRCPtr self(this);
      for (uint32_t i = 0; i < subs->GetCount(); ++i) {
        const RCPtr<LControlDescriptor> sub = subs->GetAt(i);
        WideString deferred;
        if (!sub.IsNull() && ReadParam(*sub, u"DEFER_CREATE", deferred) && IsTrue(deferred)) {
          continue;
        }
        factory->CreateControl(sub, self);
      }
    }
  }
  UpdateLayout();
  return 0;
}

// Looks the name up first and creates from the skin's entries on a miss, which is how a deferred
// sub-control comes into being; DEFER_CREATE is not consulted here. The loop does not stop at the
// first match, so two entries of the same name are both created. The factory's result is not used:
// the second lookup decides what the caller gets.
const ControlRCPtr& LControl::GetOrCreateChild(const WideString& name) {
  const ControlRCPtr& existing = GetChild(name);
  if (!existing.IsNull()) return existing;
  LControlFactory* factory = Factory();
  if (factory == nullptr || mControlDescriptorRCPtr.IsNull() ||
      mControlDescriptorRCPtr->GetSkinDescriptor().IsNull()) {
    return NullChild();
  }
  const RCPtr<SubControlList> subs = mControlDescriptorRCPtr->GetSkinDescriptor()->GetSubControls();
  if (subs.IsNull()) return NullChild();
  const ControlRCPtr self(this);
  for (uint32_t i = 0; i < subs->GetCount(); ++i) {
    const RCPtr<LControlDescriptor> sub = subs->GetAt(i);
    if (!sub.IsNull() && sub->GetControlName() == name) factory->CreateControl(sub, self);
  }
  return GetChild(name);
}

// Has two uses: with a child it moves that control under this one and applies the descriptor to
// it; without one it has the factory create a control from the descriptor. A child that comes
// without a descriptor is left as it is and gives 1.
ZQRESULT LControl::AddChild(const ControlRCPtr& child, const RCPtr<LControlDescriptor>& descriptor) {
  if (!child.IsNull()) {
    if (descriptor.IsNull()) return 1;
    const ZQRESULT result = child->SetParent(ControlRCPtr(this));
    // Result 1 from SetParent is as good as 0 here. After any other result the child keeps its old
    // descriptor and the caller gets that result.
    if (result == 0 || result == 1) child->ApplyDescriptor(descriptor);
    return result;
  }
  if (descriptor.IsNull()) return E_FAIL;
  LControlFactory* factory = Factory();
  if (factory != nullptr) factory->CreateControl(descriptor, ControlRCPtr(this));
  return 0;
}

// Serves both the first creation and a later skin change, told apart by mCreated. The order
// matters: the private layout copy comes first, then visibility and focus, looks, font and label,
// and the children last. On a skin change existing children are matched to the new entries by name
// and reused. A null descriptor is refused before anything changes.
ZQRESULT LControl::ApplyDescriptor(const RCPtr<LControlDescriptor>& descriptor) {
  if (descriptor.IsNull()) return E_INVALIDARG;
  const ControlRCPtr keep(this);
  const bool created = mCreated;
  bool wasVisible = true;
  bool wasEnabled = true;
  // The old state is read before the layout is replaced below. Clipping is turned back on through
  // the setter while the old layout is still in place, because the parent's unclipped count is
  // raised again further down if the new layout does not clip.
  if (created && !mLayoutRCPtr.IsNull()) {
    wasVisible = mLayoutRCPtr->visible;
    wasEnabled = mLayoutRCPtr->enabled;
    SetClipToParent(true);
  }
  mControlDescriptorRCPtr = descriptor;
  // The control writes visibility, enabling and placement into its layout, so it works on a clone
  // and leaves the descriptor's own layout as it was.
  mLayoutRCPtr = descriptor->GetLayoutDescriptor().IsNull()
                     ? RCPtr<LLayoutDescriptor>(new LLayoutDescriptor())
                     : descriptor->GetLayoutDescriptor()->Clone();
  LLayoutDescriptor& layout = *mLayoutRCPtr;
  // One axis rule with reference kind 0 or 1 is enough to mark the whole layout as following the
  // parent.
  auto follows = [](int32_t kind) { return kind == 0 || kind == 1; };
  mLayoutFollowsParent = follows(layout.positionX.referenceKind) ||
                         follows(layout.positionY.referenceKind) ||
                         follows(layout.sizeX.referenceKind) || follows(layout.sizeY.referenceKind);
  mSizeFollowsChildren = layout.minimumX.relative || layout.minimumY.relative ||
                         layout.maximumX.relative || layout.maximumY.relative;
  const RCPtr<LControlRootWindow> window = mParentRCPtr.IsNull() ? mRootWindowRCPtr : nullptr;
  if (!window.IsNull()) {
    // With both flags true the comparison below finds no difference, so a skin change neither
    // hides nor shows a root control.
    layout.visible = true;
    wasVisible = true;
    if (created) {
      const RectL windowRect = window->GetWindowRect();
      RectD rect{LimitCoordinate(windowRect.x), LimitCoordinate(windowRect.y), mBounds.width,
                 mBounds.height};
      if (AdjustRootRect(rect) == 1) {
        RectL rounded;
        RoundRect(rect, rounded);
        window->SetWindowRect(rounded);
      }
      // While the skin is being changed the root has a fixed placement taken from the rectangle,
      // with the relative parts at zero. Once the children are in place, the end of this function
      // replaces it with relative size 1 and offset 0.
      LLayoutDescriptor::PositionRule px = layout.positionX, py = layout.positionY;
      LLayoutDescriptor::SizeRule sx = layout.sizeX, sy = layout.sizeY;
      px.absolute = rect.x;
      py.absolute = rect.y;
      sx.absolute = rect.width;
      sy.absolute = rect.height;
      px.relative = py.relative = sx.relative = sy.relative = 0.0f;
      SetLayoutPlacement(px, sx, layout.dockedX, py, sy, layout.dockedY);
    }
  }
  if (created) {
    // The old value is put back into the layout before the setter is called, so that the setter
    // starts from the old state and makes the change itself. Shown before and hidden in the new
    // skin: the layout says true again, then SetVisible(false) runs. Enabling works the same way.
    if (wasVisible != layout.visible) {
      const bool wanted = layout.visible;
      layout.visible = wasVisible;
      SetVisible(wanted);
    }
    if (wasEnabled != layout.enabled) {
      const bool wanted = layout.enabled;
      layout.enabled = wasEnabled;
      SetEnabled(wanted);
    }
    WideString notFocusable;
    // An explicit NOT_FOCUSABLE wins; without it a negative tab stop takes the control out of
    // focus. At first creation ApplyCreateParams applies the same rule.
    if (ReadParam(*descriptor, u"NOT_FOCUSABLE", notFocusable)) {
      SetNotFocusable(IsTrue(notFocusable));
    } else {
      SetNotFocusable(layout.tabStop < 0);
    }
  }
  const RCPtr<LFontDescriptor>& font = descriptor->GetFontDescriptor();
  mTextOverflowX = font.IsNull() ? -1 : font->xOverflow;
  mTextOverflowY = font.IsNull() ? -1 : font->yOverflow;
  // One look per entry of the skin's look list, so look indexes follow the list.
  const int32_t shownLook = created ? GetActiveLookIndex() : -1;
  mLooks.clear();
  mLookOpacities.clear();
  const RCPtr<LSkinDescriptor>& skinOfLooks = descriptor->GetSkinDescriptor();
  const RCPtr<LookList> lookList = skinOfLooks.IsNull() ? nullptr : skinOfLooks->GetLookList();
  for (uint32_t i = 0; !lookList.IsNull() && i < lookList->GetCount(); ++i) {
    const RCPtr<LLookDescriptor> entry = lookList->GetAt(i);
    const RCPtr<LLook> look = entry.IsNull() ? RCPtr<LLook>() : LLook::Create(entry, mTextOverflowX == 2);
    // A re-skinned control may keep its font: the new looks get it here.
    if (!look.IsNull() && !mFontRCPtr.IsNull()) look->SetFont(mFontRCPtr);
    AddLook(look);
  }
  mFontFromParent = descriptor->GetFontInheritsFromParent();
  mFontSizeRelative = !font.IsNull() && font->sizeIsRelative;
  if (font.IsNull()) {
    ApplyFont(WideString(), 0.0f, -1, false);
  } else {
    ApplyFont(font->family, font->size, font->style, font->sizeIsRelative);
  }
  if (created) {
    const WideString previous = mLabelText;
    // SetLabelText returns early when the text is unchanged, which would leave the new looks
    // without their label. Storing a different text first forces the update: "Play" becomes
    // "Play~" and is then set to "Play" again.
    mLabelText = previous + WideString(u"~");
    SetLabelText(previous, false);
  } else if (!mStringTableRCPtr.IsNull()) {
    // No relayout is asked for, since UpdateLayout runs further down in any case.
    SetLabelText(GetString(u"LABEL"), false);
  }
  if (created && !mLooks.empty()) {
    // The new looks start hidden: the one shown before (else the first) is shown again, and
    // a control whose look follows its state chooses its own below.
    const bool kept = shownLook >= 0 && uint32_t(shownLook) < mLooks.size() && !mLooks[size_t(shownLook)].IsNull();
    SetLook(kept ? uint32_t(shownLook) : 0);
  }
  if (!layout.clipToParent && !mParentRCPtr.IsNull()) mParentRCPtr->IncrementUnclippedCount(1);
  // The old children are copied out as counted references before the list is emptied, so they live
  // on until the new entries have been matched against them.
  std::vector<ControlRCPtr> previousChildren = mChildren.GetChildren();
  mChildren.RemoveAll();
  if (mContainsFocus) SetFocus(1);
  // The root rectangle above is built from the old bounds, so this reset has to come after it.
  mBounds = RectD{};
  UpdateLayout();
  if (created) {
    // The flag is up while children are added and comes down before the one UpdateLayout that then
    // covers them together.
    mLayoutBatch = true;
    const RCPtr<LSkinDescriptor>& skin = descriptor->GetSkinDescriptor();
    const RCPtr<SubControlList> subs = skin.IsNull() ? nullptr : skin->GetSubControls();
    for (uint32_t i = 0; !subs.IsNull() && i < subs->GetCount(); ++i) {
      const RCPtr<LControlDescriptor> sub = subs->GetAt(i);
      if (sub.IsNull()) continue;
      const WideString name = sub->GetControlName();
      bool found = false;
      for (size_t j = 0; j < previousChildren.size(); ++j) {
        if (previousChildren[j]->GetName() == name) {
          const ControlRCPtr child = previousChildren[j];
          // Taking the match out of the list means an old child is reused once at most: two
          // entries of the same name take two different old children, in order. The break has to
          // follow, because the erase shifts the indexes.
          previousChildren.erase(previousChildren.begin() + ptrdiff_t(j));
          AddChild(child, sub);
          found = true;
          break;
        }
      }
      if (!found) AddChild(nullptr, sub);
    }
    for (const ControlRCPtr& left : previousChildren) AddChild(left, nullptr);
    previousChildren.clear();
    mLayoutBatch = false;
    if (mChildren.GetCount() > 0) UpdateLayout();
    UpdateConditions();
    OnSkinApplied();
    mChildren.Touch();
    if (!window.IsNull()) {
      LLayoutDescriptor::PositionRule px = layout.positionX, py = layout.positionY;
      LLayoutDescriptor::SizeRule sx = layout.sizeX, sy = layout.sizeY;
      px.anchor = py.anchor = 0.0f;
      px.referenceKind = py.referenceKind = 1;
      px.relative = py.relative = 0.0f;
      px.absolute = py.absolute = 0.0;
      sx.referenceKind = sy.referenceKind = 1;
      sx.relative = sy.relative = 1.0f;
      sx.absolute = sy.absolute = 0.0;
      SetLayoutPlacement(px, sx, layout.dockedX, py, sy, layout.dockedY);
      UpdateLayout();
      Invalidate(RectD{0, 0, mBounds.width, mBounds.height}, layout.clipToParent);
    }
  } else {
    if (!mLooks.empty()) SetLook(0);
    // Old and new conditions start out equal, so the first state does not read as a change. The
    // conditions parameter must exist by now; it is not tested for null.
    const uint32_t conditions = mConditionsParamRCPtr->mNewConditions;
    mConditionsParamRCPtr->mOldConditions = conditions;
  }
  return 0;
}

// Reads the optional create parameters. An absent one leaves its member alone, except for focus,
// which falls back on the tab stop: -1 makes the control not focusable, 0 does not. Without a
// parameter table just that fallback runs.
ZQRESULT LControl::ApplyCreateParams() {
  const int32_t tabStop = mLayoutRCPtr.IsNull() ? 0 : mLayoutRCPtr->tabStop;
  if (mControlDescriptorRCPtr.IsNull() || mControlDescriptorRCPtr->GetCreateParams().IsNull()) {
    SetNotFocusable(tabStop < 0);
    return 0;
  }
  const LControlDescriptor& d = *mControlDescriptorRCPtr;
  WideString text;
  // The number is a normalised position, not a value in the range, and passes through SetValue:
  // "1.5" is stored as 1.0, and a change from the current value sends NID_VALUE_CHANGE.
  if (ReadParam(d, u"INITIAL_VALUE", text)) SetValue(TextToDouble(text.GetString()));
  if (ReadParam(d, u"NOT_FOCUSABLE", text)) {
    SetNotFocusable(IsTrue(text));
  } else {
    SetNotFocusable(tabStop < 0);
  }
  if (ReadParam(d, u"USE_PARENT_TOOLTIP", text)) mUseParentToolTip = IsTrue(text);
  if (ReadParam(d, u"WANTS_TAB", text)) mWantsTab = IsTrue(text);
  return 0;
}

// The notification centre and the handler map come before the create parameters, because an
// INITIAL_VALUE can already send a value notification. Without a string table it ends early, with
// no tooltip text or local hot keys loaded.
ZQRESULT LControl::Initialize() {
  LControlApplication* app = GetControlApplication();
  if (app != nullptr) mNotificationCenterRCPtr = app->GetNotificationCenter();
  CreateHandlerMap();
  ApplyCreateParams();
  if (mStringTableRCPtr.IsNull()) return 0;
  mToolTipText = GetString(u"TOOLTIP");
  LoadLocalHotKeys();
  return 0;
}

// Takes a copy so that setting the languages does not alter the descriptor's table. A descriptor
// without a table leaves the present one in place. ApplyDescriptor takes the first label from this
// table, so it has to be loaded before that call.
void LControl::LoadStringTable(const RCPtr<LControlDescriptor>& descriptor) {
  if (descriptor.IsNull() || descriptor->GetStringTable().IsNull()) return;
  const LStringTable& source = *descriptor->GetStringTable();
  RCPtr<LStringTable> copy(new LStringTable(source));
  copy->SetLanguages(source.GetLanguage(), kLanguageEnglish);
  mStringTableRCPtr = copy;
}

// Without a table the text is empty. The lookup's own result is dropped, so callers cannot tell a
// missing string from an empty one.
WideString LControl::GetString(const char16_t* id) const {
  WideString text;
  if (!mStringTableRCPtr.IsNull()) mStringTableRCPtr->GetString(id, text);
  return text;
}

// Gives 0 when the label changed and 1 when it already had this text.
ZQRESULT LControl::SetText(const WideString& text) {
  return SetLabelText(text, true) ? 0 : 1;
}

// Stores the label and hands it to the looks; on a control without a parent it also becomes the
// window title. An equal text returns false before any of this, so nothing is redrawn.
bool LControl::SetLabelText(const WideString& text, bool relayout) {
  if (mLabelText == text) return false;
  const RCPtr<LControlRootWindow>& window = mParentRCPtr.IsNull() ? mRootWindowRCPtr : nullptr;
  if (!window.IsNull()) window->SetTitle(text);
  mLabelText = text;
  for (size_t i = mLooks.size(); i-- > 0;) {
    if (!mLooks[i].IsNull()) mLooks[i]->SetText(text);
  }
  // Text size can affect the layout on an axis whose overflow is not 0 and whose minimum is not
  // relative; one such axis is enough. Without a font descriptor the overflow is -1, which counts
  // as not 0.
  if (relayout && !mLayoutRCPtr.IsNull() &&
      ((mTextOverflowX != 0 && !mLayoutRCPtr->minimumX.relative) ||
       (mTextOverflowY != 0 && !mLayoutRCPtr->minimumY.relative))) {
    UpdateLayout();
  }
  Invalidate(RectD{0, 0, mBounds.width, mBounds.height},
             mLayoutRCPtr.IsNull() || mLayoutRCPtr->clipToParent);
  return true;
}

// Measures the first parsed line against the look's text rectangle for the current bounds; later
// lines are not looked at, and an equal width is not clipped. If the look has no label text
// object, a label that is not empty counts as clipped.
bool LControl::IsLabelTextClipped() {
  const RCPtr<LLook>& look = GetLook(-1);
  if (look.IsNull()) return false;
  const float area = std::clamp(
      look->GetTextRect(RoundToInt32(mBounds.width), RoundToInt32(mBounds.height)).width,
      -8388608.0f, 8388608.0f);
  if (look->GetLabelText().IsNull()) return !mLabelText.IsEmpty();
  const std::vector<LFontText::ParsedLine>& lines = look->GetLabelText()->GetLines();
  const float width = lines.empty() ? 0.0f : lines.front().width;
  return width > area;
}

double LControl::SetValue(double position) {
  // A NaN has no place on the range: it is refused and the value kept, so the result the
  // caller gets back is the value the control really holds. Infinities clamp like any value.
  if (std::isnan(position)) return mValue;
  const double clamped = position < 0.0 ? 0.0 : position > 1.0 ? 1.0 : position;
  // The comparison uses the clamped value: at 1.0, a request for 7.0 clamps to 1.0 and sends
  // nothing.
  if (clamped == mValue) return mValue;
  mValue = clamped;
  OnValueChanged();
  const ConstRCPtr<LRefCountedObject> param(new LValueParam(mValue, NormalizedToValue(mValue)));
  DistributeOwnNotification(NID_VALUE_CHANGE, param);
  // Read back from the member, because a handler of the notification may have set another value in
  // the meantime.
  return mValue;
}

// Scale 0 is linear and 1 logarithmic; the latter needs both ends above zero, and the negated test
// also refuses NaN there. A refused call leaves the old range. The minimum may be larger than the
// maximum, which gives a reversed range. The normalised position is not touched, so the real value
// shifts with the range.
ZQRESULT LControl::SetValueRange(double minimum, double maximum, int32_t scale) {
  if (scale == 1 ? !(minimum > 0.0 && maximum > 0.0) : scale != 0) return E_INVALIDARG;
  mValueMin = minimum;
  mValueMax = maximum;
  mValueScale = scale;
  return S_OK;
}

// The logarithmic scale grows by equal factors: 20 to 20000 at t = 0.5 gives 20 * 1000^0.5, about
// 632. The linear one gives 2.5 for 0 to 10 at t = 0.25.
double LControl::NormalizedToValue(double t) const {
  if (mValueScale == 1) return mValueMin * std::pow(mValueMax / mValueMin, t);
  return mValueMin + (mValueMax - mValueMin) * t;
}

// The inverse of NormalizedToValue. The value is clamped against the sorted ends, so a reversed
// range works too: from 10 to 0, the value 2.5 gives (2.5 - 10) / (0 - 10) = 0.75.
double LControl::ValueToNormalized(double v) const {
  const double low = std::min(mValueMin, mValueMax);
  const double high = std::max(mValueMin, mValueMax);
  v = v < low ? low : v > high ? high : v;
  // Equal ends would make either division below 0 / 0.
  if (mValueMin == mValueMax) return 0.0;
  if (mValueScale == 1) return std::log(v / mValueMin) / std::log(mValueMax / mValueMin);
  return (v - mValueMin) / (mValueMax - mValueMin);
}

}  // namespace ZQ
