// ParamRecords.cpp: filling and printing the parameter shapes.
#include "zq/base/ParamRecords.h"

#include <initializer_list>
#include <vector>

namespace ZQ {
namespace {

// An element: an Array of the given values, sharing their contents.
template <class V>
V MakeElement(std::initializer_list<const V*> items) {
  V element;
  // The list holds pointers to the caller's values, which must stay alive until this call returns.
  element.SetArray(items.begin(), uint32_t(items.size()));
  return element;
}

// Replaces `target` by an Array of one element per record, built by `make`; the null-array
// rule of SetDescriptors and SetRanges.
template <class V, class Record, class Make>
int32_t SetElements(V& target, const Record* records, uint32_t count, Make make) {
  // The target is emptied even when the call fails: a null array with count 3 clears it and
  // returns -4, while count 0 returns 0 whether or not the array is null.
  if (records == nullptr || count == 0) {
    target.SetArray(static_cast<const V*>(nullptr), 0);
    return records == nullptr && count != 0 ? kParamRecordsNullArray : 0;
  }
  // All elements are built before the target is replaced, so its old contents stay readable while
  // `make` runs.
  std::vector<V> elements;
  elements.reserve(count);
  for (uint32_t i = 0; i < count; ++i) elements.push_back(make(records[i]));
  target.SetArray(elements.data(), count);
  return 0;
}

}  // namespace

namespace detail {

WideString FormatParamDescriptor(const VariantFast& id, const VariantFast& descriptor) {
  return WideString::Format(u"ParamID = %d, Descriptor = %s", int32_t(id.GetUInt32()),
                            descriptor.ToString().GetString());
}

}  // namespace detail

WideString ParamDescriptorToString(const ParamDescriptorT<VariantFast>& descriptor) {
  // The cast to 32 bits comes first so that a negative id isn't sign-extended: -3 prints
  // 4294967293, not 18446744073709551613.
  return WideString::Format(u"%llu", uint64_t(uint32_t(descriptor.id)));
}

ParamDescriptorEx::ParamDescriptorEx() {
  const VariantFast id(-1);
  const VariantFast descriptor;
  // ToString reads these positions back: the id at 0, the descriptor at 1.
  const VariantFast* items[] = {&id, &descriptor};
  SetArray(items, 2);
}

WideString ParamDescriptorEx::ToString() const {
  return detail::FormatParamDescriptor(GetItem(0), GetItem(1));
}

template <class V>
int32_t ParamDescriptorsT<V>::SetDescriptors(const ParamDescriptorT<V>* records, uint32_t count) {
  return SetElements(*static_cast<V*>(this), records, count, [](const ParamDescriptorT<V>& record) {
    // MakeElement takes addresses of V values, so the plain id is wrapped in a local first.
    const V id(record.id);
    return MakeElement<V>({&id, &record.descriptor});
  });
}

template <class V>
int32_t ParamRangesT<V>::SetRanges(const ParamRange* ranges, uint32_t count) {
  return SetElements(*static_cast<V*>(this), ranges, count, [](const ParamRange& range) {
    const V first(range.first);
    const V length(range.second);
    return MakeElement<V>({&first, &length});
  });
}

template <class V>
int32_t ParamValuesT<V>::SetSingleValue(const ParamDescriptorT<V>& descriptor, const V& value) {
  const V id(descriptor.id);
  // The value goes first, unlike in a descriptor element; ParamValuesEx::ToString relies on this
  // order, reading the id at 1 and the descriptor at 2.
  const V element = MakeElement<V>({&value, &id, &descriptor.descriptor});
  this->SetArray(&element, 1);
  return 0;
}

WideString ParamValuesEx::ToString() const {
  std::u16string text;
  // The test comes before the decrement, so the unsigned index runs from count - 1 down to 0 and
  // an empty set gives empty text.
  for (uint32_t i = GetArrayCount(); i-- > 0;) {
    const VariantFast element = GetItem(i);
    text += WideString::Format(u"\n%d: ", int32_t(i)).GetView();
    const WideString descriptor =
        detail::FormatParamDescriptor(element.GetItem(1), element.GetItem(2));
    text += WideString::Format(u"%s, Value = %s", descriptor.GetString(),
                               element.GetItem(0).ToString().GetString())
                .GetView();
  }
  return WideString(text.c_str());
}

// The header declares these instantiations extern and the fill methods are defined only here, so
// using them with another V needs its own line.
template class ParamDescriptorsT<VariantFast>;
template class ParamRangesT<VariantFast>;
template class ParamValuesT<VariantFast>;

}  // namespace ZQ
