// Colorizer.h: ZQ::LColorizer, a named fill of the skin model: a solid colour, a linear
// gradient or a radial gradient. Bitmaps are tinted and generated from colorizers; visual
// parts refer to them.
//
// Every colorizer lives in one process-wide registry sorted by value and then by name, so
// equal fills are one object: Create of a value returns any registered colorizer of that
// value (else a new one named "*" and its text form), and CreateNamed of a name whose value
// exists only anonymously takes that anonymous object over under the name. The registry holds
// its colorizers by internal references (zq/base/InternalRegistry.h): a colorizer leaves it
// when the last outside reference goes, and a later Create of its value makes a new object.
//
// Order (a strict weak order, so the halving searches find equal neighbours): type, the
// colour packed to 0xAARRGGBB as a signed 32-bit number, the colour's four channels (red,
// green, blue, alpha; this separates colours that pack alike), for gradients the packed end
// colour, the end colour's channel bit patterns and the four point coordinates, and last the
// name, code unit by code unit. Value equality is "neither before the other" over the same
// keys without the name (NaN channels are equal when their bits are), full equality adds the
// name. A rename re-sorts the registry.
//
// Threads: the registry has no lock; colorizers are created and released on the
// user-interface thread.
#pragma once

#include <cstdint>

#include "zq/base/InternalRegistry.h"
#include "zq/base/StringT.h"
#include "zq/base/TaggableObject.h"
#include "zq/system/ColorF.h"

namespace ZQ {

class LColorizer : public LTaggableObject, public LRegisteredObject {
 public:
  enum Type : int32_t {
    kSolid = 0,
    kLinearGradient = 1,
    kRadialGradient = 2,
  };
  // A gradient point, as fractions of the filled area's width and height.
  struct Point {
    float x = 0.0f;
    float y = 0.0f;
  };

  // The registered colorizer of that name and value; null when the name is empty, begins
  // with "*", or names a colorizer of another value.
  static RCPtr<LColorizer> CreateNamed(const WideString& name, const ColorF& colour, int32_t type,
                                       const ColorF& endColour, Point start, Point end);
  // The registered colorizer of that value, anonymous or named.
  static RCPtr<LColorizer> Create(const ColorF& colour, int32_t type, const ColorF& endColour,
                                  Point start, Point end);

  // The registry, in its order (for walks and checks; walk a Snapshot when releasing).
  static const InternalRegistry<LColorizer>& GetRegistry();

  // "%d:%s" of type and colour text; gradients add ":%s:%f:%f:%f:%f" of the end colour's
  // text and the start and end points.
  WideString ToString() const override;
  // Leaves the registry (the step the last outside release runs).
  ZQRESULT ReleaseInternalReferences() override;

  // The registry order (value, then name).
  bool Less(const LColorizer& other) const { return Compare(other) < 0; }
  // Same fill, names aside.
  bool ValueEquals(const LColorizer& other) const { return CompareValue(other) == 0; }
  // Same fill and same name.
  bool Equals(const LColorizer& other) const { return Compare(other) == 0; }
  // Three-way forms of the two: <0, 0 or >0.
  int CompareValue(const LColorizer& other) const;
  int Compare(const LColorizer& other) const;

  const WideString& GetName() const { return m_name; }
  int32_t GetType() const { return m_type; }
  const ColorF& GetColor() const { return m_colour; }
  const ColorF& GetEndColor() const { return m_endColour; }
  Point GetStartPoint() const { return m_start; }
  Point GetEndPoint() const { return m_end; }

 private:
  // A solid colorizer keeps a zero end colour and zero points whatever is passed.
  LColorizer(const WideString& name, int32_t type, const ColorF& colour, const ColorF& endColour,
             Point start, Point end);
  ~LColorizer() override;

  static InternalRegistry<LColorizer>& Registry();
  // Renames the registered colorizer at `index` and moves it to its new place.
  static void RenameAt(uint32_t index, const WideString& name);

  WideString m_name;
  int32_t m_type;
  ColorF m_colour;
  ColorF m_endColour;
  Point m_start;
  Point m_end;
};

}  // namespace ZQ
