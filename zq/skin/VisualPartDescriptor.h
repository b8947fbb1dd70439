// VisualPartDescriptor.h: ZQ::LVisualPartDescriptor, the smallest drawable piece of a skin:
// a rectangle of an image file, an in-memory bitmap or a colorizer fill, with its size, how
// it fills a larger or smaller rectangle (stretch, tile, centre), an optional colorizer, an
// alpha modifier and an optional mask image.
//
// Like colorizers, parts live in one process-wide registry sorted by value and held by
// internal references: equal parts are one object, an anonymous part is named "*" and its
// text form, and a named creation whose value exists only anonymously takes that object over.
//
// Order (strict, so halving finds equal neighbours): image, size (area, width, height),
// resize type, colorizer (none first, then the colorizers' value order), alpha modifier,
// mask, the has-bitmap flag, for bitmap parts the bitmap's address, and last the name code
// unit by code unit. (The image an image part caches in its bitmap field does not take part:
// caching it must not move the part.)
// Images compare by file name without regard to ASCII case, then by area, width, height, x
// and y; two images with empty file names are equal whatever their rectangles. Value
// equality is the same keys without the name, except that alpha modifiers closer than
// 1.1920929e-6 count as equal; full equality adds names equal without regard to case.
// Renaming (a take-over, Rename) moves the part to its new place.
//
// The bitmap and the drawable part are held as counted objects of the rendering and look
// code; this class only keeps them and compares the bitmap by identity.
//
// Threads: the registry has no lock; parts are created and released on the user-interface
// thread.
#pragma once

#include <cstdint>

#include "zq/base/InternalRegistry.h"
#include "zq/base/StringArray.h"
#include "zq/base/StringT.h"
#include "zq/render/Colorizer.h"

namespace ZQ {

class LBitmap;

class LVisualPartDescriptor : public LRegisteredObject {
 public:
  enum ResizeType : int32_t {
    kStretch = 0,
    kTile = 1,
    kCentre = 2,
  };

  // A rectangle of an image file: a path, or "::" and a resource name; empty for none.
  struct ImageRef {
    WideString fileName;
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;

    int Compare(const ImageRef& other) const;
    bool operator==(const ImageRef& other) const { return Compare(other) == 0; }
    // The file name's last component and ":%d:%d:%d:%d" of top, left, bottom, right.
    WideString ToString() const;
  };

  struct Size {
    int32_t width = 0;
    int32_t height = 0;
  };

  // Named creations: the registered part of that name and value; null when the name is empty
  // or begins with "*", when the image's file name (the colorizer) is empty, or when the name
  // belongs to a part of another value. An image part takes its size from the image.
  static RCPtr<LVisualPartDescriptor> CreateNamedImagePart(
      const WideString& name, const ImageRef& image, int32_t resizeType,
      const RCPtr<LColorizer>& colorizer, float alphaModifier, const ImageRef& mask);
  static RCPtr<LVisualPartDescriptor> CreateNamedColorizerPart(const WideString& name,
                                                               const RCPtr<LColorizer>& colorizer,
                                                               Size size, int32_t resizeType,
                                                               float alphaModifier,
                                                               const ImageRef& mask);
  // Anonymous creations: the registered part of that value, anonymous or named.
  static RCPtr<LVisualPartDescriptor> CreateImagePart(const ImageRef& image, int32_t resizeType,
                                                      const RCPtr<LColorizer>& colorizer,
                                                      float alphaModifier, const ImageRef& mask);
  static RCPtr<LVisualPartDescriptor> CreateColorizerPart(const RCPtr<LColorizer>& colorizer,
                                                          Size size, int32_t resizeType,
                                                          float alphaModifier,
                                                          const ImageRef& mask);
  // A part that shows an in-memory bitmap (one that was not loaded from a file): the
  // registered part of that bitmap object and values. Null for a null bitmap.
  static RCPtr<LVisualPartDescriptor> CreateInMemoryBitmapPart(
      const RCPtr<LRefCountedObject>& bitmap, Size size, int32_t resizeType,
      const RCPtr<LColorizer>& colorizer, float alphaModifier, const ImageRef& mask);

  // A part that shows the bitmap: for a bitmap loaded from a file or resource, the image part
  // of its root's name and its rectangle, which then keeps the bitmap (its has-bitmap flag
  // stays clear); for any other bitmap, CreateInMemoryBitmapPart of its size. Bitmaps carry
  // no colorizer here, so the part has none. Null for a null bitmap.
  static RCPtr<LVisualPartDescriptor> CreateBitmapPart(const RCPtr<LBitmap>& bitmap,
                                                       int32_t resizeType, float alphaModifier,
                                                       const ImageRef& mask);
  // The registered part of exactly that name; with `load`, else the one the installed
  // component source has (ComponentSource.h).
  static RCPtr<LVisualPartDescriptor> Find(const WideString& name, bool load);
  // The registered names (those beginning with "*" only when asked) and the source's, once
  // each, sorted by code unit; returns the count.
  static int32_t GetAllNames(WideStringArray& names, bool includeAnonymous);
  // S_OK; E_INVALIDARG for a new name that is empty, begins with "*" or is taken; E_FAIL
  // when no registered part has the old name.
  static ZQRESULT Rename(const WideString& oldName, const WideString& newName);

  static const InternalRegistry<LVisualPartDescriptor>& GetRegistry();

  // "%s:%d:%d:%d:%s:%.20g:%s" of the image's text (the bitmap's address in hexadecimal for
  // a bitmap part), width, height, resize type, colorizer name, alpha modifier, mask text.
  WideString ToString() const override;
  ZQRESULT ReleaseInternalReferences() override;

  int CompareValue(const LVisualPartDescriptor& other) const;
  int Compare(const LVisualPartDescriptor& other) const;
  bool Less(const LVisualPartDescriptor& other) const { return Compare(other) < 0; }
  bool ValueEquals(const LVisualPartDescriptor& other) const;
  bool Equals(const LVisualPartDescriptor& other) const;

  const WideString& GetName() const { return m_name; }
  // Its registry keeps an index by name (Find).
  static constexpr bool kRegistryIndexesNames = true;
  // Creation order: a number no other part had, stable under renames (docked parts order
  // value-equal parts by it).
  uint64_t GetSerial() const { return m_serial; }
  const ImageRef& GetImage() const { return m_image; }
  bool HasBitmap() const { return m_hasBitmap; }
  Size GetSize() const { return m_size; }
  int32_t GetResizeType() const { return m_resizeType; }
  const RCPtr<LColorizer>& GetColorizer() const { return m_colorizer; }
  float GetAlphaModifier() const { return m_alphaModifier; }
  const ImageRef& GetMask() const { return m_mask; }

  // The drawable part the look code builds, and the loaded image it caches here.
  const RCPtr<LRefCountedObject>& GetVisualPart() const { return m_visualPart; }
  void SetVisualPart(const RCPtr<LRefCountedObject>& part) { m_visualPart = part; }
  const RCPtr<LRefCountedObject>& GetBitmap() const { return m_bitmap; }
  void SetBitmap(const RCPtr<LRefCountedObject>& bitmap) { m_bitmap = bitmap; }

 private:
  // An image part's size is its image rectangle's.
  LVisualPartDescriptor(const WideString& name, const ImageRef& image, int32_t resizeType,
                        const RCPtr<LColorizer>& colorizer, Size size, float alphaModifier,
                        const ImageRef& mask);
  ~LVisualPartDescriptor() override;

  static InternalRegistry<LVisualPartDescriptor>& Registry();
  static RCPtr<LVisualPartDescriptor> CreateNamed(const RCPtr<LVisualPartDescriptor>& candidate);
  static RCPtr<LVisualPartDescriptor> CreateAnonymous(
      const RCPtr<LVisualPartDescriptor>& candidate);
  static void RenameAt(uint32_t index, const WideString& name);

  WideString m_name;
  uint64_t m_serial;
  ImageRef m_image;
  bool m_hasBitmap = false;
  Size m_size;
  int32_t m_resizeType;
  RCPtr<LColorizer> m_colorizer;
  float m_alphaModifier;
  ImageRef m_mask;
  RCPtr<LRefCountedObject> m_visualPart;
  RCPtr<LRefCountedObject> m_bitmap;
};

// Three-way comparison of part references as docked parts and look texts order them: none
// first, then the value order, then the creation order; 0 only for the same part. The name
// does not take part, so renaming a part never reorders the registries that hold it.
int ComparePartReferences(const LVisualPartDescriptor* a, const LVisualPartDescriptor* b);

// "*" starts the names the system makes up for anonymous components.
inline bool IsAnonymousComponentName(const WideString& name) {
  return name.GetString()[0] == u'*';
}

}  // namespace ZQ
