// VariantFast.cpp: contents trees, their conversions to and from the other variant classes,
// comparison and serialization.
#include "zq/base/VariantFast.h"

#include <algorithm>
#include <string>
#include <vector>

namespace ZQ {
namespace {

using Items = LVariantContents::Items;

// Stands for the value of a handle without a leaf (no contents, or an array).
const VariantEx& EmptyValue() {
  static const VariantEx* const empty = new VariantEx;  // never destroyed
  return *empty;
}

VariantType TypeOf(const LVariantContents* node) {
  if (node == nullptr) return VariantType::Empty;
  if (node->value.IsNull()) return VariantType::Array;
  return node->value->GetType();
}

uint32_t ItemCount(const LVariantContents* node) {
  if (node == nullptr || !node->value.IsNull() || node->items.IsNull()) return 0;
  return node->items->GetCount();
}

// Item `index` of an array node (below ItemCount); null for an empty slot.
const LVariantContents* ItemAt(const LVariantContents* node, uint32_t index) {
  return node->items->GetAt(index).Get();
}

Items& MutableItems(const RCPtr<LVariantContents>& node) {
  return *node->items.Address();
}

bool ContentsEqual(const LVariantContents* a, const LVariantContents* b) {
  if (a == b) return true;
  const VariantType type = TypeOf(a);
  if (type != TypeOf(b)) return false;
  if (type == VariantType::Empty) return true;
  if (type != VariantType::Array) return a->value == b->value || a->value->IsEqual(*b->value);
  if (!a->items.IsNull() && a->items == b->items) return true;
  const uint32_t count = ItemCount(a);
  if (count != ItemCount(b)) return false;
  for (uint32_t i = 0; i < count; ++i) {
    if (!ContentsEqual(ItemAt(a, i), ItemAt(b, i))) return false;
  }
  return true;
}

// Values without contents first; then leaves by the VariantEx order; an array after every
// leaf; arrays by length, then element by element.
int32_t CompareContents(const LVariantContents* a, const LVariantContents* b) {
  if (a == nullptr || b == nullptr) {
    if (a == b) return 0;
    return a == nullptr ? -1 : 1;
  }
  const bool aArray = a->value.IsNull();
  const bool bArray = b->value.IsNull();
  if (!aArray && !bArray) return a->value->Compare(*b->value);
  if (aArray != bArray) return aArray ? 1 : -1;
  const uint32_t aCount = ItemCount(a);
  const uint32_t bCount = ItemCount(b);
  if (aCount != bCount) return aCount < bCount ? -1 : 1;
  for (uint32_t i = 0; i < aCount; ++i) {
    if (const int32_t result = CompareContents(ItemAt(a, i), ItemAt(b, i))) return result;
  }
  return 0;
}

// The record of a value is the record of its conversion into a VariantBase (CopyTo). A
// leaf at the top is converted as CopyTo converts it (a Bool is stored as 0 or 1, a text
// ends at its first NUL, a Pointer becomes nothing). Below it, the conversion packs each
// element as it stands: a leaf keeps its bytes (a Pointer inside an array keeps what it
// points at), an element that cannot serialize (a Pointer without bytes) and an empty slot
// leave an empty record, and so does an element array without items. The size of an
// element's record, by these rules:
uint64_t ElementRecordSize(const LVariantContents* node) {
  if (node == nullptr) return kVariantRecordHeaderSize;
  if (!node->value.IsNull()) return node->value->GetSerializedSize();
  uint64_t total = kVariantRecordHeaderSize;
  const uint32_t count = ItemCount(node);
  for (uint32_t i = 0; i < count; ++i) total += ElementRecordSize(ItemAt(node, i));
  return total;
}

// Writes the record of an array node (the top value, or an element array) or of an element
// into `out`, which holds exactly its `size` bytes.
void WriteRecord(const LVariantContents* node, unsigned char* out, uint64_t size, bool top) {
  if (node != nullptr && !node->value.IsNull()) {
    if (node->value->Serialize(out, uint32_t(size)) < 0) {
      StoreRecordHeader(out, kVariantRecordHeaderSize, VariantType::Empty);
    }
    return;
  }
  const uint32_t count = ItemCount(node);
  if (node == nullptr || (count == 0 && !top)) {
    StoreRecordHeader(out, kVariantRecordHeaderSize, VariantType::Empty);
    return;
  }
  StoreRecordHeader(out, uint32_t(size), VariantType::Array);
  uint64_t offset = kVariantRecordHeaderSize;
  for (uint32_t i = 0; i < count; ++i) {
    const LVariantContents* item = ItemAt(node, i);
    const uint64_t itemSize = ElementRecordSize(item);
    WriteRecord(item, out + offset, itemSize, false);
    offset += itemSize;
  }
}

// The elements of an array node as VariantEx values: a leaf shares its payload, an element
// array is packed, an empty slot and an element array without items are empty values.
void CollectElements(const LVariantContents* node, std::vector<VariantEx>& elements) {
  const uint32_t count = ItemCount(node);
  elements.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    const LVariantContents* item = ItemAt(node, i);
    if (item == nullptr || (item->value.IsNull() && ItemCount(item) == 0)) {
      elements.emplace_back();
    } else if (!item->value.IsNull()) {
      elements.emplace_back(static_cast<const VariantEx&>(*item->value));
    } else {
      std::vector<VariantEx> inner;
      CollectElements(item, inner);
      std::vector<const VariantBase*> pointers;
      for (const VariantEx& element : inner) pointers.push_back(&element);
      VariantEx& packed = elements.emplace_back();
      packed.VariantBase::SetArray(pointers.data(), uint32_t(pointers.size()));
    }
  }
}

}  // namespace

// ---- Life --------------------------------------------------------------------------------

VariantFast::VariantFast(const VariantFast& other)
    : IVariant(), IVariantT<VariantFast>(), m_contentsRCPtr(other.m_contentsRCPtr) {}

VariantFast::VariantFast(VariantFast&& other) noexcept
    : IVariant(), IVariantT<VariantFast>(), m_contentsRCPtr(std::move(other.m_contentsRCPtr)) {}

VariantFast& VariantFast::operator=(const VariantFast& other) {
  m_contentsRCPtr = other.m_contentsRCPtr;
  return *this;
}

VariantFast& VariantFast::operator=(VariantFast&& other) noexcept {
  m_contentsRCPtr = std::move(other.m_contentsRCPtr);
  return *this;
}

VariantFast::VariantFast(int32_t value) {
  SetInt32(value);
}

VariantFast::VariantFast(const VariantFast* values, uint32_t count) {
  SetArray(values, count);
}

VariantFast::~VariantFast() {
  Clear();
}

void VariantFast::Clear() {
  m_contentsRCPtr = nullptr;
}

const VariantEx& VariantFast::GetContents() const {
  const LVariantContents* node = Contents();
  if (node == nullptr || node->value.IsNull()) return EmptyValue();
  return *node->value;
}

VariantType VariantFast::GetType() const {
  return TypeOf(Contents());
}

bool VariantFast::IsArray() const {
  const LVariantContents* node = Contents();
  return node != nullptr && node->value.IsNull();
}

RCPtr<LVariantContents> VariantFast::NewArrayNode(uint32_t count) {
  RCPtr<LVariantContents> node(new LVariantContents);
  node->items = new Items(count, 0);
  return node;
}

// Only the top node is new: the items it shares are never changed, so they need no copy.
RCPtr<LVariantContents> VariantFast::UniqueArrayNode() const {
  const LVariantContents* node = Contents();
  const uint32_t count = ItemCount(node);
  RCPtr<LVariantContents> unique = NewArrayNode(count);
  Items& items = MutableItems(unique);
  for (uint32_t i = 0; i < count; ++i) items.GetAt(i) = ItemAt(node, i);
  return unique;
}

void VariantFast::SetLeaf(ConstRCPtr<LVariantEx> leaf) {
  const VariantType type = leaf->GetType();
  if (type == VariantType::Empty || type == VariantType::Array) {
    Clear();
    return;
  }
  // The leaf's and the new contents' references move into place: no count changes twice.
  ContentsRCPtr node(new LVariantContents);
  node.Address()->value = std::move(leaf);
  m_contentsRCPtr = std::move(node);
}

// ---- Setters -----------------------------------------------------------------------------

template <class Set>
VariantType VariantFast::SetScalar(Set set) {
  // The leaf is complete before it is swapped in: a failure leaves the old value.
  ConstRCPtr<LVariantEx> leaf(new LVariantEx);
  set(*leaf.Address());
  SetLeaf(std::move(leaf));
  return GetType();
}

VariantType VariantFast::SetString(const char* text) {
  return SetScalar([text](LVariantEx& leaf) { leaf.SetString(text); });
}
VariantType VariantFast::SetDouble(double value) {
  return SetScalar([value](LVariantEx& leaf) { leaf.SetDouble(value); });
}
VariantType VariantFast::SetFloat(float value) {
  return SetScalar([value](LVariantEx& leaf) { leaf.SetFloat(value); });
}
VariantType VariantFast::SetUInt64(uint64_t value) {
  return SetScalar([value](LVariantEx& leaf) { leaf.SetUInt64(value); });
}
VariantType VariantFast::SetUInt32(uint32_t value) {
  return SetScalar([value](LVariantEx& leaf) { leaf.SetUInt32(value); });
}
VariantType VariantFast::SetUInt16(uint16_t value) {
  return SetScalar([value](LVariantEx& leaf) { leaf.SetUInt16(value); });
}
VariantType VariantFast::SetUInt8(uint8_t value) {
  return SetScalar([value](LVariantEx& leaf) { leaf.SetUInt8(value); });
}
VariantType VariantFast::SetInt64(int64_t value) {
  return SetScalar([value](LVariantEx& leaf) { leaf.SetInt64(value); });
}
VariantType VariantFast::SetInt32(int32_t value) {
  return SetScalar([value](LVariantEx& leaf) { leaf.SetInt32(value); });
}
VariantType VariantFast::SetInt16(int16_t value) {
  return SetScalar([value](LVariantEx& leaf) { leaf.SetInt16(value); });
}
VariantType VariantFast::SetInt8(int8_t value) {
  return SetScalar([value](LVariantEx& leaf) { leaf.SetInt8(value); });
}
VariantType VariantFast::SetBool(bool value) {
  return SetScalar([value](LVariantEx& leaf) { leaf.SetBool(value); });
}
VariantType VariantFast::SetBuffer(const void* data, uint32_t size) {
  return SetScalar([data, size](LVariantEx& leaf) { leaf.SetBuffer(data, size); });
}

// An array node for the element records of `payload`, read where they lie: each record is
// read as VariantBase::Deserialize reads it and taken as CopyFrom takes that reading (a
// record that fails to read is an empty slot). Element arrays deeper than kMaxArrayNesting
// levels read as empty slots, which bounds the depth of every tree built from a record.
RCPtr<LVariantContents> VariantFast::ArrayNodeFromRecords(const void* payload, uint32_t size,
                                                          uint32_t depth) {
  uint32_t count = 0;
  const unsigned char* record;
  uint32_t available;
  for (VariantRecordWalker walk(payload, size); walk.Next(record, available);) ++count;
  RCPtr<LVariantContents> node = NewArrayNode(count);
  Items& items = MutableItems(node);
  VariantRecordWalker walk(payload, size);
  VariantBase element;
  for (uint32_t i = 0; i < count && walk.Next(record, available); ++i) {
    const VariantRecordHeader header = LoadRecordHeader(record);
    if (DecodeRecordType(header.format, header.type) == VariantType::Array) {
      if (depth < kMaxArrayNesting) {
        items.GetAt(i) = ArrayNodeFromRecords(record + kVariantRecordHeaderSize,
                                              header.totalSize - kVariantRecordHeaderSize,
                                              depth + 1)
                             .Get();
      }
      continue;
    }
    element.Clear();
    static_cast<void>(element.Deserialize(record, available));
    if (!element.IsEmpty()) items.GetAt(i) = NewLeaf(element).Get();
  }
  return node;
}

RCPtr<LVariantContents> VariantFast::NewLeaf(const VariantBase& value) {
  RCPtr<LVariantContents> node(new LVariantContents);
  node->value = new LVariantEx(value);
  return node;
}

VariantType VariantFast::CopyFrom(const VariantBase& source) {
  const VariantType type = source.GetType();
  if (type == VariantType::Empty) {
    Clear();
  } else if (type == VariantType::Array) {
    uint32_t size = 0;
    const void* payload = source.GetData(size);
    const RCPtr<LVariantContents> node = ArrayNodeFromRecords(payload, size, 1);
    Publish(node.Get());
  } else {
    SetLeaf(ConstRCPtr<LVariantEx>(new LVariantEx(source)));
  }
  return type;
}

VariantType VariantFast::Assign(const IVariant& source) {
  if (const auto* fast = dynamic_cast<const VariantFast*>(&source)) {
    m_contentsRCPtr = fast->m_contentsRCPtr;
    return GetType();
  }
  if (const auto* ex = dynamic_cast<const VariantEx*>(&source)) {
    const VariantType type = ex->GetType();
    if (type == VariantType::Empty || type == VariantType::Array) return CopyFrom(*ex);
    SetLeaf(ConstRCPtr<LVariantEx>(new LVariantEx(*ex)));  // shares the payload buffer
    return GetType();
  }
  if (const auto* base = dynamic_cast<const VariantBase*>(&source)) return CopyFrom(*base);
  VariantBase converted;
  source.CopyTo(converted);
  return CopyFrom(converted);
}

VariantType VariantFast::SetArray(const IVariant* const* values, uint32_t count) {
  RCPtr<LVariantContents> node = NewArrayNode(count);
  Items& items = MutableItems(node);
  VariantFast item;
  for (uint32_t i = 0; i < count; ++i) {
    item.Assign(*values[i]);
    items.GetAt(i) = item.Contents();
  }
  Publish(node.Get());
  return GetType();
}

VariantFast& VariantFast::SetArray(const VariantFast* const* values, uint32_t count) {
  RCPtr<LVariantContents> node = NewArrayNode(count);
  Items& items = MutableItems(node);
  for (uint32_t i = 0; i < count; ++i) {
    if (values[i] != nullptr) items.GetAt(i) = values[i]->Contents();
  }
  Publish(node.Get());
  return *this;
}

VariantFast& VariantFast::SetArray(const VariantFast* values, uint32_t count) {
  RCPtr<LVariantContents> node = NewArrayNode(count);
  Items& items = MutableItems(node);
  for (uint32_t i = 0; i < count; ++i) items.GetAt(i) = values[i].Contents();
  Publish(node.Get());
  return *this;
}

// ---- Items -------------------------------------------------------------------------------

uint32_t VariantFast::GetArrayCount() const {
  return ItemCount(Contents());
}

int32_t VariantFast::GetArrayItem(uint32_t index, VariantFast& out) const {
  const LVariantContents* node = Contents();
  const LVariantContents* item = index < ItemCount(node) ? ItemAt(node, index) : nullptr;
  if (item == nullptr) {
    out.Clear();
    return E_INVALIDARG;
  }
  out.m_contentsRCPtr = item;  // attached before `out` lets go of what it held
  return 0;
}

VariantFast VariantFast::GetItem(uint32_t index) const {
  VariantFast item;
  static_cast<void>(GetArrayItem(index, item));  // a missing item is the empty value
  return item;
}

int32_t VariantFast::SetItem(uint32_t index, const VariantFast& value) {
  if (index >= IConstIterable<VariantFast>::kMaxCount) return E_INVALIDARG;
  RCPtr<LVariantContents> node = IsArray() ? UniqueArrayNode() : NewArrayNode(0);
  Items& items = MutableItems(node);
  if (items.GetCount() <= index) items.SetCount(index + 1);
  items.GetAt(index) = value.Contents();
  Publish(node.Get());
  return 0;
}

int32_t VariantFast::AppendItems(ArrayConstIterator<VariantFast> begin,
                                 ArrayConstIterator<VariantFast> end) {
  if (!IsEmpty() && !IsArray()) return E_INVALIDARG;
  // An empty value has no items, so its new node starts as an empty array.
  RCPtr<LVariantContents> node = UniqueArrayNode();
  Items& items = MutableItems(node);
  int32_t result = 1;
  // Bounded by the source's count, so a range whose end is never reached still stops.
  const uint32_t limit = begin.container != nullptr ? begin.container->GetCount() : 0;
  for (uint32_t i = 0; i < limit && !(begin == end); ++i) {
    result = items.Add(ConstRCPtr<LVariantContents>(begin.Next().Contents()));
    if (result < 0) break;
  }
  Publish(node.Get());
  return result;
}

int32_t VariantFast::GetArrayItems(IArray<VariantFast>& out, uint32_t first, int32_t count) const {
  const uint32_t total = GetArrayCount();
  if (first >= total) {
    static_cast<void>(out.RemoveAll());
    return 1;
  }
  uint32_t taken = total - first;
  if (count >= 0 && uint32_t(count) < taken) taken = uint32_t(count);
  out.SetCount(taken);
  // An output whose count is fixed (the engine reads pairs through a two-element array)
  // takes only what fits, however many elements the value brought.
  taken = std::min(taken, out.GetCount());
  for (uint32_t i = 0; i < taken; ++i) static_cast<void>(GetArrayItem(first + i, out.GetAt(i)));
  return 0;
}

// ---- Comparison --------------------------------------------------------------------------

bool VariantFast::IsEqual(const VariantFast& other) const {
  return ContentsEqual(Contents(), other.Contents());
}

int32_t VariantFast::Compare(const VariantFast& other) const {
  return CompareContents(Contents(), other.Contents());
}

bool VariantFast::IsNegative() const {
  const VariantType type = GetType();
  if (!IsNumericType(type) || type == VariantType::UInt64) return false;
  return GetInt64() < 0;
}

// ---- Conversion and records --------------------------------------------------------------

VariantBase& VariantFast::CopyTo(VariantBase& target) const {
  target.Clear();
  switch (GetType()) {
    case VariantType::Bool:
      target.SetBool(GetBool());
      break;
    case VariantType::Int8:
      target.SetInt8(GetInt8());
      break;
    case VariantType::UInt8:
      target.SetUInt8(GetUInt8());
      break;
    case VariantType::Int16:
      target.SetInt16(GetInt16());
      break;
    case VariantType::UInt16:
      target.SetUInt16(GetUInt16());
      break;
    case VariantType::Int32:
      target.SetInt32(GetInt32());
      break;
    case VariantType::UInt32:
      target.SetUInt32(GetUInt32());
      break;
    case VariantType::Float:
      target.SetFloat(GetFloat());
      break;
    case VariantType::Double:
      target.SetDouble(GetDouble());
      break;
    case VariantType::Int64:
      target.SetInt64(GetInt64());
      break;
    case VariantType::UInt64:
      target.SetUInt64(GetUInt64());
      break;
    case VariantType::Buffer: {
      uint32_t size = 0;
      const void* bytes = GetContents().GetData(size);
      target.SetBuffer(bytes, size);
      break;
    }
    case VariantType::String:
      target.SetString(GetString());
      break;
    case VariantType::Array: {
      std::vector<VariantEx> elements;
      CollectElements(Contents(), elements);
      std::vector<const VariantBase*> pointers;
      for (const VariantEx& element : elements) pointers.push_back(&element);
      target.SetArray(pointers.data(), uint32_t(pointers.size()));
      break;
    }
    default:  // Empty, and Pointers, which convert to nothing
      break;
  }
  return target;
}

// A leaf goes through CopyTo itself; an array is written from the tree, element records
// in place, with the bytes that CopyTo followed by Serialize gives.
uint32_t VariantFast::GetSerializedSize() const {
  const LVariantContents* node = Contents();
  if (node != nullptr && !node->value.IsNull()) {
    VariantBase converted;
    return CopyTo(converted).GetSerializedSize();
  }
  const uint64_t size = ElementRecordSize(node);
  return size > UINT32_MAX ? UINT32_MAX : uint32_t(size);
}

int32_t VariantFast::Serialize(void* out, uint32_t room) const {
  const LVariantContents* node = Contents();
  if (node != nullptr && !node->value.IsNull()) {
    VariantBase converted;
    return CopyTo(converted).Serialize(out, room);
  }
  const uint64_t size = ElementRecordSize(node);
  if (out == nullptr || size > room || size > uint64_t(INT32_MAX)) return E_FAIL;
  WriteRecord(node, static_cast<unsigned char*>(out), size, true);
  return int32_t(size);
}

ZQRESULT VariantFast::Deserialize(const void* record, uint32_t available) {
  VariantBase read;
  const ZQRESULT result = read.Deserialize(record, available);
  CopyFrom(read);
  return result;
}

int32_t VariantFast::SerializeToBuffer(ConstRCPtr<LIBuffer>& target, uint32_t offset) const {
  return SerializeIntoBuffer(*this, target, offset);
}

// ---- Text --------------------------------------------------------------------------------

NarrowString VariantFast::ToNarrowString() const {
  if (IsArray()) return NarrowString(FormatArray(0));
  return GetContents().ToNarrowString();
}

WideString VariantFast::FormatArray(uint32_t level) const {
  if (!IsArray()) return WideString(ToNarrowString());
  const uint32_t count = GetArrayCount();
  if (count == 0) return WideString(u"<empty array>");
  std::u16string indent;
  for (uint32_t i = 0; i <= level; ++i) indent += u"  ";
  std::u16string text(WideString::Format(u"array(%u):", count).GetView());
  for (uint32_t i = 0; i < count; ++i) {
    text += u'\n';
    text += indent;
    text += WideString::Format(u"[%u] ", i).GetView();
    text += GetItem(i).FormatArray(level + 1).GetView();
  }
  return WideString(text.c_str());
}

WideString VariantFast::ToString() const {
  return WideString(ToNarrowString());
}

}  // namespace ZQ
