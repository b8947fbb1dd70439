// ComponentSource.cpp: the installed component source and the name-list completion that
// parts, non-client lists and looks share.
#include "zq/skin/ComponentSource.h"

#include <algorithm>

namespace ZQ {

namespace {

ISkinComponentSource* g_source = nullptr;

}  // namespace

ISkinComponentSource* GetSkinComponentSource() {
  return g_source;
}

void SetSkinComponentSource(ISkinComponentSource* source) {
  g_source = source;
}

namespace detail {

void CompleteAndSortNames(WideStringArray& names,
                          void (ISkinComponentSource::*more)(WideStringArray&)) {
  if (g_source != nullptr) {
    WideStringArray stored;
    (g_source->*more)(stored);
    for (uint32_t i = 0; i < stored.GetCount(); ++i) {
      const WideString& name = stored.GetAt(i);
      if (names.FindString(name, true, 0) < 0) names.Add(name);
    }
  }
  if (names.GetCount() > 1) {
    WideString* first = names.GetData();
    std::sort(first, first + names.GetCount(),
              [](const WideString& a, const WideString& b) { return a.GetView() < b.GetView(); });
  }
}

}  // namespace detail

}  // namespace ZQ
