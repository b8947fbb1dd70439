// ParamRecords.h: the shapes in which device parameters travel through the framework and to
// and from the device-control library: a descriptor, a set of values, a set of descriptors
// to request, a set of id ranges to request.
//
// Each shape is a VariantFast holding an Array of a known layout (parameter ids are Int32
// values; an element that is itself an array is a VariantFast array of the items shown):
//   ParamDescriptorEx       [id, descriptor]
//   ParamDescriptorsT<V>    [[id, descriptor], ...]
//   ParamRangesT<V>         [[first id, count], ...]
//   ParamValuesT<V>         [[value, id, descriptor], ...]   (ParamValuesEx the same)
// Nothing checks the shape of an element when it is read: a missing item reads as empty.
// The fill operations share the caller's value and descriptor contents; nothing is copied.
// ParamDescriptorT and ParamValueT carry the same information as plain records.
//
// A ParamValuesT with one Double 44100.0 for parameter 4 and an empty descriptor serializes
// to 72 bytes: the outer record (12), its element (12), the value (20), the id (16) and the
// descriptor (12).
#pragma once

#include <cstdint>

#include "zq/base/Pair.h"
#include "zq/base/StringT.h"
#include "zq/base/VariantFast.h"

namespace ZQ {

// The failure of SetDescriptors and SetRanges for a null array with a non-zero count.
inline constexpr int32_t kParamRecordsNullArray = -4;

template <class V>
struct ParamDescriptorT {
  int32_t id = 0;
  V descriptor;
};

// The value and the descriptor of one parameter, in that order.
template <class V>
struct ParamValueT {
  int32_t id = 0;
  V value;
  V descriptor;
};

// A (first parameter id, number of parameters) range.
using ParamRange = Pair<int32_t, int32_t>;

namespace detail {

// "ParamID = <id>, Descriptor = <text>": the id read unsigned and printed signed.
WideString FormatParamDescriptor(const VariantFast& id, const VariantFast& descriptor);

}  // namespace detail

// The text of the parameter-descriptor pair that parameter-module notifications carry: the
// id as an unsigned decimal number (id -3 prints 4294967293).
WideString ParamDescriptorToString(const ParamDescriptorT<VariantFast>& descriptor);

class ParamDescriptorEx : public VariantFast {
 public:
  // [Int32 -1, empty].
  ParamDescriptorEx();
  WideString ToString() const override;
};

template <class V>
class ParamDescriptorsT : public V {
 public:
  ParamDescriptorsT() { this->SetArray(static_cast<const V*>(nullptr), 0); }

  // Element i becomes [id of record i, its descriptor]. A null array or a count of 0 leaves
  // an empty array: 0, or kParamRecordsNullArray for a null array with a count.
  int32_t SetDescriptors(const ParamDescriptorT<V>* records, uint32_t count);
};

template <class V>
class ParamRangesT : public V {
 public:
  ParamRangesT() { this->SetArray(static_cast<const V*>(nullptr), 0); }

  // Element i becomes [first id, count] of range i; the rule of SetDescriptors.
  int32_t SetRanges(const ParamRange* ranges, uint32_t count);
};

template <class V>
class ParamValuesT : public V {
 public:
  ParamValuesT() { this->SetArray(static_cast<const V*>(nullptr), 0); }
  // Shares the value's contents.
  explicit ParamValuesT(const V& value) : V(value) {}

  // The set becomes the one element [value, id, descriptor]. Returns 0.
  int32_t SetSingleValue(const ParamDescriptorT<V>& descriptor, const V& value);
};

class ParamValuesEx : public VariantFast {
 public:
  ParamValuesEx() = default;
  // Shares the set's contents.
  explicit ParamValuesEx(const ParamValuesT<VariantFast>& values) : VariantFast(values) {}

  // One line per element, from the last to the first: "\n<i>: " followed by the element's
  // descriptor text and ", Value = " with the value's text.
  WideString ToString() const override;
};

extern template class ParamDescriptorsT<VariantFast>;
extern template class ParamRangesT<VariantFast>;
extern template class ParamValuesT<VariantFast>;

}  // namespace ZQ
