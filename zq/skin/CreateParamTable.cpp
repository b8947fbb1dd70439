// CreateParamTable.cpp: create-parameter tables and the process-wide list of their names.
#include "zq/skin/CreateParamTable.h"

#include <algorithm>

namespace ZQ {

namespace {

// Maps parameter names to text values and type names, and keeps one sorted, process-wide list of
// names beside the tables. SetParam turns a numeric type into its name for storage, and TakeParam
// turns it back while removing the entry. Create and SetParam feed new names to the shared list;
// the public constructor does not, and removing an entry leaves the list as it is.
constexpr const char16_t* kTypeNames[] = {u"Boolean", u"Integer", u"Real", u"String"};

WideStringArray& KnownNames() {
  // Never destroyed, like the registries: tables may be built by other static objects.
  static auto* names = new WideStringArray;
  return *names;
}

}  // namespace

LCreateParamTable::LCreateParamTable(const Map& params) : m_params(params) {}

RCPtr<LCreateParamTable> LCreateParamTable::Create(const Map& params) {
  for (const auto& entry : params) AddKnownName(entry.first);
  return RCPtr<LCreateParamTable>(new LCreateParamTable(params));
}

void LCreateParamTable::AddKnownName(const WideString& name) {
  WideStringArray& names = KnownNames();
  const WideString* first = names.GetData();
  const WideString* last = first + names.GetCount();
  // upper_bound lands just past any equal name, so a duplicate can only be the entry before it. In
  // {A, C}, adding B gives position 1 and inserts there; adding A also gives 1, but names[0]
  // matches and the list stays unchanged.
  const WideString* place = std::upper_bound(
      first, last, name,
      [](const WideString& a, const WideString& b) { return a.GetView() < b.GetView(); });
  if (place != first && place[-1].GetView() == name.GetView()) return;
  names.InsertAt(uint32_t(place - first), name);
}

WideStringArray LCreateParamTable::GetAllParamNames() {
  return KnownNames();
}

ZQRESULT LCreateParamTable::SetParam(const WideString& name, const WideString& value,
                                     int32_t type) {
  if (name.IsEmpty()) return E_INVALIDARG;
  WideString typeName;
  // The result can be dropped because a failure has already emptied typeName: type 7 is stored
  // with an empty type name, and TakeParam then leaves its caller's type alone.
  static_cast<void>(FormatParamType(type, typeName));
  auto found = m_params.find(name);
  if (found != m_params.end()) {
    found->second = {value, typeName};
    return 1;
  }
  m_params.emplace(name, std::make_pair(value, typeName));
  AddKnownName(name);
  return 0;
}

ZQRESULT LCreateParamTable::TakeParam(const WideString& name, WideString& value, int32_t& type) {
  if (name.IsEmpty()) return E_INVALIDARG;
  auto found = m_params.find(name);
  if (found == m_params.end()) return E_INVALIDARG;
  value = found->second.first;
  int32_t code = 0;
  if (ParseParamType(found->second.second, code) == 0) type = code;
  // Erasing comes last, since found refers to the entry that value and type are read from.
  m_params.erase(found);
  return 0;
}

bool LCreateParamTable::GetParamValue(const WideString& name, WideString& value) const {
  auto found = m_params.find(name);
  if (found == m_params.end()) return false;
  value = found->second.first;
  return true;
}

ZQRESULT LCreateParamTable::ParseParamType(const WideString& typeName, int32_t& type) {
  for (int32_t code = 0; code < 4; ++code) {
    if (typeName.GetView() == kTypeNames[code]) {
      type = code;
      return 0;
    }
  }
  return E_INVALIDARG;
}

ZQRESULT LCreateParamTable::FormatParamType(int32_t type, WideString& typeName) {
  if (type < 0 || type > 3) {
    typeName = WideString();
    return E_FAIL;
  }
  typeName = kTypeNames[type];
  return 0;
}

}  // namespace ZQ
