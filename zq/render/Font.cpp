// Font.cpp: the font list, font metrics, the installed-font-name list and the system font.
#include "zq/render/Font.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "zq/base/TextRuntime.h"
#include "zq/render/FontScan.h"
#include "zq/render/Sfnt.h"

namespace ZQ {

namespace {

// The process-wide lists are built on first use and never destroyed, so objects with static
// storage may release fonts into them in any order at exit.
LFont::FontList& Fonts() {
  static auto* fonts = new LFont::FontList();
  return *fonts;
}

std::vector<WideString>& InstalledNames() {
  static auto* names = new std::vector<WideString>();
  return *names;
}

FontMetricsSource& MetricsSource() {
  static auto* source = new FontMetricsSource();
  return *source;
}

// Raised before use and only for a new font, so the first gets 1 and the number of a font that has
// died is not given out again.
int32_t g_lastFontID = 0;

bool SameFamilyNoCase(const WideString& a, const WideString& b) {
  return a.GetBuffer() == b.GetBuffer() || CompareNoCase(a.GetString(), b.GetString()) == 0;
}

}  // namespace

LFont::LFont(const WideString& family, float size, int32_t style, int32_t id)
    : m_family(family), m_size(size), m_style(style), m_id(id) {}

float LFont::BoundedSize(float size) {
  // NaN has to be caught before the clamp, which would pass it through; a NaN size equals nothing,
  // so FindFont would miss and each request would list another font. Examples: 0 becomes 1, 5000
  // becomes 1000 and NaN becomes 9.
  if (std::isnan(size)) return kSystemFontSize;
  return std::clamp(size, kMinSize, kMaxSize);
}

RCPtr<LFont> LFont::FindOrCreate(const WideString& family, float requested, int32_t style) {
  const float size = BoundedSize(requested);
  FontList& fonts = Fonts();
  const int32_t index = FindFont(family, size, style);
  if (index >= 0) return fonts.GetAt(uint32_t(index));
  RCPtr<LFont> font(new LFont(family, size, style, ++g_lastFontID));
  fonts.Add(font);
  // The list's reference is the font's own: the last outside release takes it out.
  font->IncrementInternalCount();
  return font;
}

int32_t LFont::FindFont(const WideString& family, float requested, int32_t style) {
  const float size = BoundedSize(requested);
  const FontList& fonts = Fonts();
  // The test comes before the decrement takes effect in the body, so the unsigned index is safe to
  // count down: 3 fonts give 2, 1, 0, and an empty list gives no pass.
  for (uint32_t i = fonts.GetCount(); i-- > 0;) {
    const LFont& font = *fonts.GetAt(i);
    // Exact float equality works because listed and requested sizes have both gone through
    // BoundedSize.
    if (font.m_size == size && font.m_style == style && SameFamilyNoCase(font.m_family, family)) {
      return int32_t(i);
    }
  }
  return -1;
}

const LFont::FontList& LFont::GetFontList() {
  return Fonts();
}

void LFont::FetchMetrics() const {
  // A height of -1 marks metrics not yet fetched; any other value ends the asking for the font's
  // life, even if the source is replaced later.
  if (m_height != -1) return;
  const FontMetricsSource& source = MetricsSource();
  if (!source) return;
  int32_t height = -1;
  int32_t ascent = 0;
  int32_t descent = 0;
  // The answer goes into locals first, so a failing source that has filled some of them leaves the
  // cached values untouched.
  if (source(*this, height, ascent, descent) < 0) return;
  m_height = height;
  m_ascent = ascent;
  m_descent = descent;
}

int32_t LFont::GetHeight() const {
  FetchMetrics();
  return m_height;
}

int32_t LFont::GetAscent() const {
  FetchMetrics();
  return m_ascent;
}

int32_t LFont::GetDescent() const {
  FetchMetrics();
  return m_descent;
}

ZQRESULT LFont::ReleaseInternalReferences() {
  FontList& fonts = Fonts();
  for (uint32_t i = fonts.GetCount(); i-- > 0;) {
    // Matched by object identity, since this very object must leave the list.
    if (fonts.GetAt(i).Get() != this) continue;
    // Uncounted first, so that dropping the list's reference is an ordinary release.
    DecrementInternalCount();
    RCPtr<LFont> removed;
    // `removed` receives the reference taken out and lets it go at the end of this scope, once the
    // list has been edited. This object may die then, so nothing may use its members afterwards.
    fonts.RemoveItem(i, removed);
    return S_OK;
  }
  return E_FAIL;
}

void SetFontMetricsSource(FontMetricsSource source) {
  MetricsSource() = std::move(source);
}

ZQRESULT GetSystemFont(WideString& family, float& size, int32_t& style) {
  family = kSystemFontFamily;
  size = kSystemFontSize;
  style = 0;
  return S_OK;
}

const std::vector<WideString>& GetInstalledFontNames() {
  std::vector<WideString>& names = InstalledNames();
  // An empty list means not filled yet, so a scan that finds no names is repeated on every call.
  // Callers get a reference to the shared list, which ClearInstalledFontNames empties under them.
  if (!names.empty()) return names;
  // Regular faces whose full name carries the style word are listed by their family.
  static const std::pair<const char16_t*, const char16_t*> kRewrites[] = {
      {u"Montserrat Regular", u"Montserrat"},
      {u"Nunito Regular", u"Nunito"},
      {u"Instrument Sans Regular", u"Instrument Sans"},
  };
  for (const WideString& path : LFontFileInfo::ListFontFiles(LFontFileInfo::GetFontFolders())) {
    FileSfntSource source(path);
    SfntNames found;
    if (!source.IsOpen() || ReadSfntNames(source, found) < 0) continue;
    for (WideString name : found.fullNames) {
      for (const auto& [fullName, family] : kRewrites) {
        // Rewritten before the duplicate check, so a face named "Nunito Regular" and another named
        // "Nunito" yield one entry.
        if (name.Equals(fullName)) name = family;
      }
      bool listed = false;
      // This comparison is exact, so names that differ only in case are both listed, although
      // IsFontInstalled treats them as the same.
      for (const WideString& other : names) listed = listed || other.Equals(name);
      if (!listed) names.push_back(name);
    }
  }
  return names;
}

void ClearInstalledFontNames() {
  InstalledNames().clear();
}

bool IsFontInstalled(const WideString& name) {
  for (const WideString& installed : GetInstalledFontNames()) {
    if (SameFamilyNoCase(installed, name)) return true;
  }
  return false;
}

}  // namespace ZQ
