// CreateParamTable.h: ZQ::LCreateParamTable, the named, typed settings a control reads once
// when it is created ("INITIAL_VALUE", "NOT_FOCUSABLE", a list box's "editable", ...).
//
// A table maps a parameter name (ordered code unit by code unit) to its value text and type
// name; values are text whatever their type. The four type names, by code: 0 "Boolean",
// 1 "Integer", 2 "Real", 3 "String" (compared exactly).
//
// Beside the tables the process keeps one sorted list of every parameter name ever put into
// a table (SetParam, Create); it only grows, and the skin editor offers its entries.
//
// Threads: the user-interface thread; the name list has no lock.
#pragma once

#include <cstdint>
#include <map>
#include <utility>

#include "zq/base/RefCountedObject.h"
#include "zq/base/StringArray.h"
#include "zq/base/StringT.h"

namespace ZQ {

struct WideStringLess {
  bool operator()(const WideString& a, const WideString& b) const {
    return a.GetView() < b.GetView();
  }
};

class LCreateParamTable : public virtual LRefCountedObject {
 public:
  // name -> (value text, type name)
  using Map = std::map<WideString, std::pair<WideString, WideString>, WideStringLess>;

  // A table holding a copy of the map, whose names join the name list.
  static RCPtr<LCreateParamTable> Create(const Map& params);
  // A table holding a copy of the map; the name list is left alone.
  explicit LCreateParamTable(const Map& params = Map());

  // 1 when an entry was replaced, 0 when one was added, E_INVALIDARG for an empty name. An
  // invalid type code stores an empty type name.
  ZQRESULT SetParam(const WideString& name, const WideString& value, int32_t type);
  // Copies the entry out and removes it; E_INVALIDARG (outputs unchanged) for an empty or
  // absent name. An unknown type name leaves `type` unchanged.
  ZQRESULT TakeParam(const WideString& name, WideString& value, int32_t& type);
  // True and the value text when the name is present.
  bool GetParamValue(const WideString& name, WideString& value) const;

  // 0 and the code of one of the four names; E_INVALIDARG otherwise.
  static ZQRESULT ParseParamType(const WideString& typeName, int32_t& type);
  // 0 and the name for codes 0 to 3; E_FAIL and an empty name otherwise.
  static ZQRESULT FormatParamType(int32_t type, WideString& typeName);

  // The same entries in the same order; a null other table is unequal.
  bool operator==(const LCreateParamTable& other) const { return m_params == other.m_params; }
  bool Equals(const LCreateParamTable* other) const { return other != nullptr && *this == *other; }

  const Map& GetParams() const { return m_params; }

  // A copy of the process-wide name list, sorted by code unit.
  static WideStringArray GetAllParamNames();

 private:
  static void AddKnownName(const WideString& name);

  Map m_params;
};

}  // namespace ZQ
