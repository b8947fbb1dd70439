// VisualPartDescriptor.cpp: the visual-part registry, its order, creation, finding and
// renaming.
#include "zq/skin/VisualPartDescriptor.h"

#include <cmath>
#include <cstdint>

#include "zq/base/TextRuntime.h"
#include "zq/render/Bitmap.h"
#include "zq/render/FloatOrder.h"
#include "zq/skin/ComponentSource.h"

namespace ZQ {

namespace {

// The area as the signed 32-bit product (wrapping, never undefined).
int32_t Area(int32_t width, int32_t height) {
  // Going through uint32_t makes the wrap well defined: 65536 by 65536 gives 0, so such a size
  // sorts with the empty ones until the width decides.
  return int32_t(uint32_t(width) * uint32_t(height));
}

// Equal areas fall through to the width: 2 by 8 and 4 by 4 both have area 16, so 2 by 8 comes
// first. The height still decides where area and width cannot, as for 0 by 5 and 0 by 7.
int CompareSizes(int32_t w1, int32_t h1, int32_t w2, int32_t h2) {
  if (int c = CompareValues(Area(w1, h1), Area(w2, h2))) return c;
  if (int c = CompareValues(w1, w2)) return c;
  return CompareValues(h1, h2);
}

// A missing colorizer compares as false against true and so sorts first; two missing ones are
// equal. The dereference below is reached only when both exist.
int CompareColorizers(const RCPtr<LColorizer>& a, const RCPtr<LColorizer>& b) {
  if (a.IsNull() || b.IsNull()) return CompareValues(!a.IsNull(), !b.IsNull());
  return a->CompareValue(*b);
}

// Keeps what follows the last separator of either kind: "skin/a.png" has its slash at 4, so Mid(5)
// gives "a.png". A path without a separator comes back whole.
WideString LastComponent(const WideString& path) {
  const WideString::View text = path.GetView();
  const size_t slash = text.find_last_of(u"\\/");
  if (slash == WideString::View::npos) return path;
  return path.Mid(int32_t(slash + 1));
}

// Read by ValueEquals alone. The order goes by CompareFloat instead, because closeness within a
// tolerance is not transitive and could not keep a registry sorted.
constexpr float kAlphaTolerance = 1.1920929e-6f;

// The last serial handed out; the first part gets 1. Candidates that a creation discards use up a
// number too, so gaps are normal.
uint64_t g_serial = 0;

}  // namespace

// The serial settles parts of equal value that differ only in name, so the result is 0 for the
// same object alone and m_name is never read.
int ComparePartReferences(const LVisualPartDescriptor* a, const LVisualPartDescriptor* b) {
  if (a == b) return 0;
  if (a == nullptr || b == nullptr) return a == nullptr ? -1 : 1;
  if (int c = a->CompareValue(*b)) return c;
  return CompareValues(a->GetSerial(), b->GetSerial());
}

int LVisualPartDescriptor::ImageRef::Compare(const ImageRef& other) const {
  if (int c = CompareNoCase(fileName.GetString(), other.fileName.GetString()))
    return c < 0 ? -1 : 1;
  // The names compared equal, so both are empty here and neither refers to an image; the
  // rectangles are left out.
  if (fileName.IsEmpty()) return 0;
  if (int c = CompareSizes(width, height, other.width, other.height)) return c;
  if (int c = CompareValues(x, other.x)) return c;
  return CompareValues(y, other.y);
}

WideString LVisualPartDescriptor::ImageRef::ToString() const {
  const WideString file = LastComponent(fileName);
  // For x 2, y 3, width 10 and height 20 of "skin/a.png" the text is "a.png:3:2:23:12": the last
  // two numbers are edges, not the size.
  return WideString::Format(u"%s:%d:%d:%d:%d", file.GetString(), y, x, y + height, x + width);
}

// The given size counts only when there is no image file, which covers colorizer and in-memory
// bitmap parts; otherwise the image rectangle decides. Building a part does not register it:
// CreateNamed or CreateAnonymous does that.
LVisualPartDescriptor::LVisualPartDescriptor(const WideString& name, const ImageRef& image,
                                             int32_t resizeType, const RCPtr<LColorizer>& colorizer,
                                             Size size, float alphaModifier, const ImageRef& mask)
    : m_name(name),
      m_serial(++g_serial),
      m_image(image),
      m_size(image.fileName.IsEmpty() ? size : Size{image.width, image.height}),
      m_resizeType(resizeType),
      m_colorizer(colorizer),
      m_alphaModifier(alphaModifier),
      m_mask(mask) {}

LVisualPartDescriptor::~LVisualPartDescriptor() = default;

InternalRegistry<LVisualPartDescriptor>& LVisualPartDescriptor::Registry() {
  // Never destroyed: parts held by other static objects may go after it would.
  static auto* registry = new InternalRegistry<LVisualPartDescriptor>;
  return *registry;
}

const InternalRegistry<LVisualPartDescriptor>& LVisualPartDescriptor::GetRegistry() {
  return Registry();
}

int LVisualPartDescriptor::CompareValue(const LVisualPartDescriptor& other) const {
  if (int c = m_image.Compare(other.m_image)) return c;
  if (int c = CompareSizes(m_size.width, m_size.height, other.m_size.width, other.m_size.height)) {
    return c;
  }
  if (int c = CompareValues(m_resizeType, other.m_resizeType)) return c;
  if (int c = CompareColorizers(m_colorizer, other.m_colorizer)) return c;
  if (int c = CompareFloat(m_alphaModifier, other.m_alphaModifier)) return c;
  if (int c = m_mask.Compare(other.m_mask)) return c;
  if (int c = CompareValues(m_hasBitmap, other.m_hasBitmap)) return c;
  // Both flags are equal by now. With both clear, m_bitmap is at most a cached image and must not
  // influence the order, because SetBitmap can change it while the part is registered.
  if (!m_hasBitmap) return 0;
  return CompareValues(uintptr_t(m_bitmap.Get()), uintptr_t(other.m_bitmap.Get()));
}

// The name is the last key, so parts of one value form an unbroken run in the registry.
// CreateNamed and CreateAnonymous rely on this when they look only at the neighbours of an
// insertion place.
int LVisualPartDescriptor::Compare(const LVisualPartDescriptor& other) const {
  if (int c = CompareValue(other)) return c;
  return m_name.GetView().compare(other.m_name.GetView());
}

bool LVisualPartDescriptor::ValueEquals(const LVisualPartDescriptor& other) const {
  if (!(m_image == other.m_image) || !(m_mask == other.m_mask)) return false;
  if (m_size.width != other.m_size.width || m_size.height != other.m_size.height) return false;
  if (m_resizeType != other.m_resizeType) return false;
  if (CompareColorizers(m_colorizer, other.m_colorizer) != 0) return false;
  // Written as a negated "less than" so that a NaN modifier makes the parts unequal rather than
  // equal.
  if (!(std::fabs(m_alphaModifier - other.m_alphaModifier) < kAlphaTolerance)) return false;
  if (m_hasBitmap != other.m_hasBitmap) return false;
  return !m_hasBitmap || m_bitmap.Get() == other.m_bitmap.Get();
}

bool LVisualPartDescriptor::Equals(const LVisualPartDescriptor& other) const {
  return ValueEquals(other) && CompareNoCase(m_name.GetString(), other.m_name.GetString()) == 0;
}

WideString LVisualPartDescriptor::ToString() const {
  // Tests the flag and not m_bitmap, so an image part that caches its loaded bitmap still gives
  // its image text.
  const WideString image = m_hasBitmap
                               ? WideString::Format(u"%I64X", uint64_t(uintptr_t(m_bitmap.Get())))
                               : m_image.ToString();
  const WideString colorizer = m_colorizer.IsNull() ? WideString() : m_colorizer->GetName();
  const WideString mask = m_mask.ToString();
  // A stretched 10 by 20 part of a colorizer "c" with alpha 1 and neither image nor mask gives
  // ":0:0:0:0:10:20:0:c:1::0:0:0:0", as an empty ImageRef still writes its four zeros.
  return WideString::Format(u"%s:%d:%d:%d:%s:%.20g:%s", image.GetString(), m_size.width,
                            m_size.height, m_resizeType, colorizer.GetString(),
                            double(m_alphaModifier), mask.GetString());
}

ZQRESULT LVisualPartDescriptor::ReleaseInternalReferences() {
  return Registry().Leave(*this);
}

// Sets the name first, since the predicate compares the other elements with the part as renamed.
// Only the last key changes, so the part moves within the run of its own value. The index may
// belong to another part afterwards.
void LVisualPartDescriptor::RenameAt(uint32_t index, const WideString& name) {
  InternalRegistry<LVisualPartDescriptor>& registry = Registry();
  LVisualPartDescriptor& part = *registry.GetAt(index);
  part.m_name = name;
  registry.Reposition(index, [&](const LVisualPartDescriptor& e) { return e.Compare(part) <= 0; });
}

// Looks for the name first: a part that has it is returned if its value matches, and otherwise the
// creation fails with null. After that a value-equal anonymous neighbour is renamed and reused,
// and only then is the candidate itself registered.
RCPtr<LVisualPartDescriptor> LVisualPartDescriptor::CreateNamed(
    const RCPtr<LVisualPartDescriptor>& candidate) {
  if (RCPtr<LVisualPartDescriptor> found = Find(candidate->m_name, false)) {
    return found->ValueEquals(*candidate) ? found : RCPtr<LVisualPartDescriptor>();
  }
  InternalRegistry<LVisualPartDescriptor>& registry = Registry();
  const uint32_t count = registry.GetCount();
  const uint32_t place = registry.UpperBound(
      [&](const LVisualPartDescriptor& e) { return e.Compare(*candidate) <= 0; });
  // UpperBound gives the place after the last element not above the candidate. An anonymous twin,
  // whose name begins with "*", lies just before a name such as "Button" but just after one such
  // as "#1", so both sides are tried.
  for (uint32_t index : {place - 1, place}) {
    if (index >= count) continue;  // place - 1 wraps for place 0
    // A counted copy, not a reference to the slot: RenameAt may move the part, and the slot would
    // then hold another one.
    RCPtr<LVisualPartDescriptor> element = registry.GetAt(index);
    if (IsAnonymousComponentName(element->m_name) && element->ValueEquals(*candidate)) {
      RenameAt(index, candidate->m_name);
      return element;
    }
  }
  registry.InsertAt(place, candidate);
  return candidate;
}

// The candidate arrives with an empty name, which sorts before other names, so the place found is
// directly in front of the parts of its value. The element before it can still match through the
// alpha tolerance.
RCPtr<LVisualPartDescriptor> LVisualPartDescriptor::CreateAnonymous(
    const RCPtr<LVisualPartDescriptor>& candidate) {
  InternalRegistry<LVisualPartDescriptor>& registry = Registry();
  const uint32_t count = registry.GetCount();
  const uint32_t place = registry.UpperBound(
      [&](const LVisualPartDescriptor& e) { return e.Compare(*candidate) <= 0; });
  for (uint32_t index : {place - 1, place}) {
    if (index < count && registry.GetAt(index)->ValueEquals(*candidate)) {
      return registry.GetAt(index);
    }
  }
  // ToString does not read m_name, so the made-up name depends on the value alone. It has to be
  // set before the insertion, because Compare reads it.
  candidate->m_name = WideString(u"*") + candidate->ToString();
  // The made-up name may sort the part after elements of its own value (names below "*").
  registry.InsertAt(registry.UpperBound(
                        [&](const LVisualPartDescriptor& e) { return e.Compare(*candidate) <= 0; }),
                    candidate);
  return candidate;
}

RCPtr<LVisualPartDescriptor> LVisualPartDescriptor::CreateNamedImagePart(
    const WideString& name, const ImageRef& image, int32_t resizeType,
    const RCPtr<LColorizer>& colorizer, float alphaModifier, const ImageRef& mask) {
  if (name.IsEmpty() || IsAnonymousComponentName(name) || image.fileName.IsEmpty()) return nullptr;
  // The empty Size is never used: the file name was checked above, so the constructor takes the
  // size from the image.
  return CreateNamed(RCPtr<LVisualPartDescriptor>(
      new LVisualPartDescriptor(name, image, resizeType, colorizer, Size{}, alphaModifier, mask)));
}

RCPtr<LVisualPartDescriptor> LVisualPartDescriptor::CreateNamedColorizerPart(
    const WideString& name, const RCPtr<LColorizer>& colorizer, Size size, int32_t resizeType,
    float alphaModifier, const ImageRef& mask) {
  if (name.IsEmpty() || IsAnonymousComponentName(name) || colorizer.IsNull()) return nullptr;
  return CreateNamed(RCPtr<LVisualPartDescriptor>(new LVisualPartDescriptor(
      name, ImageRef(), resizeType, colorizer, size, alphaModifier, mask)));
}

RCPtr<LVisualPartDescriptor> LVisualPartDescriptor::CreateImagePart(
    const ImageRef& image, int32_t resizeType, const RCPtr<LColorizer>& colorizer,
    float alphaModifier, const ImageRef& mask) {
  if (image.fileName.IsEmpty()) return nullptr;
  return CreateAnonymous(RCPtr<LVisualPartDescriptor>(new LVisualPartDescriptor(
      WideString(), image, resizeType, colorizer, Size{}, alphaModifier, mask)));
}

RCPtr<LVisualPartDescriptor> LVisualPartDescriptor::CreateColorizerPart(
    const RCPtr<LColorizer>& colorizer, Size size, int32_t resizeType, float alphaModifier,
    const ImageRef& mask) {
  if (colorizer.IsNull()) return nullptr;
  return CreateAnonymous(RCPtr<LVisualPartDescriptor>(new LVisualPartDescriptor(
      WideString(), ImageRef(), resizeType, colorizer, size, alphaModifier, mask)));
}

RCPtr<LVisualPartDescriptor> LVisualPartDescriptor::CreateInMemoryBitmapPart(
    const RCPtr<LRefCountedObject>& bitmap, Size size, int32_t resizeType,
    const RCPtr<LColorizer>& colorizer, float alphaModifier, const ImageRef& mask) {
  if (bitmap.IsNull()) return nullptr;
  RCPtr<LVisualPartDescriptor> candidate(new LVisualPartDescriptor(
      WideString(), ImageRef(), resizeType, colorizer, size, alphaModifier, mask));
  // Bitmap and flag must be set before CreateAnonymous, which compares by them and puts the
  // bitmap's address into the name.
  candidate->m_bitmap = bitmap;
  candidate->m_hasBitmap = true;
  return CreateAnonymous(candidate);
}

RCPtr<LVisualPartDescriptor> LVisualPartDescriptor::CreateBitmapPart(const RCPtr<LBitmap>& bitmap,
                                                                    int32_t resizeType,
                                                                    float alphaModifier,
                                                                    const ImageRef& mask) {
  if (bitmap.IsNull()) return nullptr;
  const RectT<int32_t>& rect = bitmap->GetRect();
  const RCPtr<LRefCountedObject> held(bitmap);
  const WideString rootName = bitmap->GetSourceName();
  if (rootName.IsEmpty()) {
    return CreateInMemoryBitmapPart(held, {rect.width, rect.height}, resizeType, nullptr,
                                    alphaModifier, mask);
  }
  const ImageRef image{rootName, rect.x, rect.y, rect.width, rect.height};
  RCPtr<LVisualPartDescriptor> part =
      CreateImagePart(image, resizeType, nullptr, alphaModifier, mask);
  // The part may be one registered earlier; its cached bitmap is then replaced by this one.
  if (!part.IsNull()) part->SetBitmap(held);
  return part;
}

// The registry is asked first, so a registered part hides one of the same name in the source.
// Creation and Rename pass false and therefore never set off a load.
RCPtr<LVisualPartDescriptor> LVisualPartDescriptor::Find(const WideString& name, bool load) {
  const RCPtr<LVisualPartDescriptor>* found = Registry().FindFirstNamed(name.GetView());
  if (found != nullptr) return *found;
  if (load && GetSkinComponentSource() != nullptr) return GetSkinComponentSource()->GetPart(name);
  return nullptr;
}

int32_t LVisualPartDescriptor::GetAllNames(WideStringArray& names, bool includeAnonymous) {
  names.SetCount(0);
  const InternalRegistry<LVisualPartDescriptor>& registry = Registry();
  for (uint32_t i = 0; i < registry.GetCount(); ++i) {
    const WideString& name = registry.GetAt(i)->m_name;
    if (includeAnonymous || !IsAnonymousComponentName(name)) names.Add(name);
  }
  // Adds the source's names and sorts, so the count is taken only afterwards.
  detail::CompleteAndSortNames(names, &ISkinComponentSource::GetPartNames);
  return int32_t(names.GetCount());
}

// The old name may be an anonymous one, which turns that part into a named one. A bad new name is
// reported before a missing part, so E_INVALIDARG wins when both apply.
ZQRESULT LVisualPartDescriptor::Rename(const WideString& oldName, const WideString& newName) {
  if (newName.IsEmpty() || IsAnonymousComponentName(newName)) return E_INVALIDARG;
  WideStringArray names;
  GetAllNames(names, false);
  // The list includes the source's names, so a name that is not registered yet but is offered
  // there counts as taken. Renaming a named part to its own name fails here too.
  if (names.FindString(newName, true, 0) >= 0) return E_INVALIDARG;
  RCPtr<LVisualPartDescriptor> part = Find(oldName, false);
  if (part.IsNull()) return E_FAIL;
  RenameAt(uint32_t(Registry().IndexOf(*part)), newName);
  return S_OK;
}

}  // namespace ZQ
