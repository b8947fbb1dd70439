// Font.h: the shared font objects (ZQ::LFont), the installed-font-name list and the system
// font.
//
// A font is a family, a size in points and a style, never changed after creation, and unique
// in one process-wide font list: FindOrCreate answers the font already listed with that
// family (compared ignoring ASCII case), size (compared exactly) and style. The list holds its
// reference to each font as an internal one, so when the last holder outside the list lets a
// font go, the font leaves the list (its release hook) and dies.
//
// Metrics (line height, ascent, descent in whole pixels) are asked of the renderer of the
// application's first root window, once, on the first call of any of the three getters; the
// application installs that question with SetFontMetricsSource. Until it answers, the height
// stays -1 and the next call asks again.
//
// Everything here runs on the user-interface thread; the lists are not locked.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "zq/base/RCPtrArray.h"
#include "zq/base/RefCountedObject.h"
#include "zq/base/Result.h"
#include "zq/base/StringT.h"

namespace ZQ {

class LFont : public virtual LRefCountedObject {
 public:
  // Style bits. The system-font query also reports underline and strikeout.
  static constexpr int32_t kBold = 1;
  static constexpr int32_t kItalic = 2;
  static constexpr int32_t kUnderline = 4;
  static constexpr int32_t kStrikeout = 8;

  using FontList = RCPtrArray<LFont, 1, 0>;

  // Font sizes are held within these points: every renderer turns a size into whole pixels,
  // 26.6 fixed point and glyph images, which a size of 0 or less, a huge one or one that is
  // not a number would overflow.
  static constexpr float kMinSize = 1.0f;
  static constexpr float kMaxSize = 1000.0f;
  // The size held within kMinSize..kMaxSize; a NaN is the system font's size.
  static float BoundedSize(float size);

  // The listed font with this family, size (held by BoundedSize) and style; a new one (height
  // -1, the next id) is created and appended when none is listed.
  static RCPtr<LFont> FindOrCreate(const WideString& family, float size, int32_t style);
  // The index of that font (the size held alike) in the font list, searching from the newest;
  // -1 when not listed.
  static int32_t FindFont(const WideString& family, float size, int32_t style);
  // The process-wide font list, oldest first.
  static const FontList& GetFontList();

  const WideString& GetFamily() const { return m_family; }
  float GetSize() const { return m_size; }  // points
  int32_t GetStyle() const { return m_style; }
  // A process-wide number, one more for every new font (the first font has 1).
  int32_t GetID() const { return m_id; }

  // The cached metrics in pixels (the ascent negative, the descent positive); the first call
  // fetches all three, and the height reads -1 until a renderer has answered.
  int32_t GetHeight() const;
  int32_t GetAscent() const;
  int32_t GetDescent() const;

  // The release hook: the font leaves the font list. E_FAIL when it was not listed, else S_OK.
  ZQRESULT ReleaseInternalReferences() override;

 private:
  LFont(const WideString& family, float size, int32_t style, int32_t id);
  void FetchMetrics() const;

  WideString m_family;
  float m_size;
  int32_t m_style;
  int32_t m_id;
  mutable int32_t m_height = -1;
  mutable int32_t m_ascent = 0;
  mutable int32_t m_descent = 0;
};

// How a font's metrics are asked of the renderer of the application's first root window:
// S_OK with height, ascent and descent filled, or a failure (no root window, no renderer, or
// the renderer's E_FAIL), after which the font asks again next time.
using FontMetricsSource =
    std::function<ZQRESULT(const LFont& font, int32_t& height, int32_t& ascent, int32_t& descent)>;
// Installs the question (an empty function removes it; fonts then keep height -1).
void SetFontMetricsSource(FontMetricsSource source);

// The system font: the family text is drawn with when a skin names none, and the family that
// stands in for families that are not installed. The platform names a family that is not on
// this system, so it is DejaVu Sans, which the package's set-up installs.
inline constexpr char16_t kSystemFontFamily[] = u"DejaVu Sans";
inline constexpr float kSystemFontSize = 9.0f;  // points
// The system font's family, size in points and style (0): always S_OK.
ZQRESULT GetSystemFont(WideString& family, float& size, int32_t& style);

// Whether the name is in the installed-font-name list (same text buffer, or equal ignoring
// ASCII case). The first call while the list is empty fills it.
bool IsFontInstalled(const WideString& name);
// The installed-font-name list, filled if still empty: the full name of every face in the
// font folders (LFontFileInfo::GetFontFolders), each once, in the order the scan meets them,
// with three full names replaced by their family: "Montserrat Regular" by "Montserrat",
// "Nunito Regular" by "Nunito" and "Instrument Sans Regular" by "Instrument Sans" (compared
// exactly).
const std::vector<WideString>& GetInstalledFontNames();
// Empties the list, so that the next use fills it again (after the font folders changed).
void ClearInstalledFontNames();

}  // namespace ZQ
