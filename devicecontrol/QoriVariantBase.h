// QoriVariantBase.h: QORI::VariantBase, the variant class of the narrow-character build (the
// ASIO driver's binding of the device-control library).
//
// Both builds share one variant implementation here: no operation of a variant depends on
// the character width (texts in variants are 8-bit in either build), and the serialized form
// is the same, so the narrow build's class is ZQ::VariantBase itself.
#pragma once

#include "zq/base/VariantBase.h"

namespace QORI {

using VariantBase = ZQ::VariantBase;

}  // namespace QORI
