// FontResolution.h: the fonts a control editor shows and previews with. An override font
// descriptor is laid over a base one field by field; the font a control inherits is worked out
// along its ancestor names (the application skin's full name, then the control names from the
// root control down to the parent): the application's default font, the application skin's
// font, then each ancestor's font in turn.
//
// Threads: the user-interface thread (the skin model's registries have no lock).
#pragma once

#include "zq/base/StringArray.h"
#include "zq/control/Control.h"
#include "zq/control/ControlHost.h"
#include "zq/skin/ApplicationDescriptor.h"
#include "zq/skin/FontDescriptor.h"

namespace ZQ {

// A new descriptor: a copy of `base` with the fields `over` sets laid over it: a family that is
// not empty, a style other than -1, a positive finite size (times the base's size when
// `over`'s size is relative, kept only when that product is a positive finite size) and each
// overflow other than -1. The base's other fields stay.
RCPtr<LFontDescriptor> ApplyFontOverride(const LFontDescriptor& over, const LFontDescriptor& base);

// A new descriptor (otherwise unset) with the family, size and style of the control's current
// font; every field unset when the control has no font.
RCPtr<LFontDescriptor> GetControlFontDescriptor(const LControl& control);

// A new descriptor (otherwise unset) filled with a default font's family, size and style.
RCPtr<LFontDescriptor> MakeFontDescriptor(const LDefaultFont& font);

// The inherited font and the base font along `names`: when the application skin whose full
// name is names[0] exists (the last such skin), `base` becomes the default font with that
// skin's font laid over it, and `inherited` that font with the fonts of the descriptors named
// by the further names laid over it in order; true. False, both outputs untouched, when no
// application skin has that name (or `names` is empty). A name that the skin tree does not
// hold ends the walk there: the fonts found so far count.
bool ResolveAncestorFonts(const LApplicationDescriptor& app, const LDefaultFont& defaultFont,
                          const WideStringArray& names, RCPtr<LFontDescriptor>& inherited,
                          RCPtr<LFontDescriptor>& base);

}  // namespace ZQ
