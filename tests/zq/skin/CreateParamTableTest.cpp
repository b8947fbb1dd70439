// Create-parameter tables: type names, set and take, equality and the process-wide name list.
#include "zq/skin/CreateParamTable.h"

#include <gtest/gtest.h>

namespace ZQ {
namespace {

// Names and codes map both ways for 0 to 3, and the names respect case.
TEST(CreateParamTableTest, TypeNames) {
  struct Case {
    const char16_t* name;
    ZQRESULT result;
    int32_t code;
  } cases[] = {{u"Boolean", 0, 0},
               {u"Integer", 0, 1},
               {u"Real", 0, 2},
               {u"String", 0, 3},
               {u"boolean", E_INVALIDARG, -1},
               {u"", E_INVALIDARG, -1}};
  for (const Case& c : cases) {
    // The failing rows expect -1 again, which shows that a failed parse leaves the output alone.
    int32_t code = -1;
    EXPECT_EQ(LCreateParamTable::ParseParamType(c.name, code), c.result);
    EXPECT_EQ(code, c.code);
    if (c.result == 0) {
      WideString name;
      EXPECT_EQ(LCreateParamTable::FormatParamType(c.code, name), 0);
      EXPECT_TRUE(name == c.name);
    }
  }
  // Formatting differs from parsing here: a code outside 0 to 3 fails and also clears the output,
  // so the "x" must be gone.
  WideString name(u"x");
  EXPECT_EQ(LCreateParamTable::FormatParamType(4, name), E_FAIL);
  EXPECT_TRUE(name.IsEmpty());
  EXPECT_EQ(LCreateParamTable::FormatParamType(-1, name), E_FAIL);
}

TEST(CreateParamTableTest, SetTakeAndGet) {
  LCreateParamTable table;
  EXPECT_EQ(table.SetParam(u"", u"1", 0), E_INVALIDARG);
  EXPECT_EQ(table.SetParam(u"WANTS_TAB", u"true", 0), 0);
  // Setting an existing name replaces its value and returns 1, where a new name returns 0.
  EXPECT_EQ(table.SetParam(u"WANTS_TAB", u"false", 0), 1);
  EXPECT_EQ(table.SetParam(u"odd", u"v", 7), 0);  // stored with an empty type name
  EXPECT_TRUE(table.GetParams().at(u"odd").second.IsEmpty());
  WideString value;
  EXPECT_TRUE(table.GetParamValue(u"WANTS_TAB", value));
  EXPECT_TRUE(value == u"false");
  EXPECT_FALSE(table.GetParamValue(u"wants_tab", value));

  // These start values show that a failed take changes neither the value nor the type.
  int32_t type = 42;
  value = u"unchanged";
  EXPECT_EQ(table.TakeParam(u"absent", value, type), E_INVALIDARG);
  EXPECT_EQ(table.TakeParam(u"", value, type), E_INVALIDARG);
  EXPECT_TRUE(value == u"unchanged");
  EXPECT_EQ(type, 42);
  // A successful take also removes the parameter, which is why the table is empty at the end.
  EXPECT_EQ(table.TakeParam(u"odd", value, type), 0);
  EXPECT_TRUE(value == u"v");
  EXPECT_EQ(type, 42);  // an unknown type name leaves the code
  EXPECT_EQ(table.TakeParam(u"WANTS_TAB", value, type), 0);
  EXPECT_EQ(type, 0);
  EXPECT_TRUE(table.GetParams().empty());
}

TEST(CreateParamTableTest, TheNameListHoldsEachNameOnceInOrder) {
  LCreateParamTable table;
  // The list is shared by the whole process, so this test uses names of its own and does not check
  // the total count.
  table.SetParam(u"zeta_list_test", u"1", 1);
  table.SetParam(u"zeta_list_test", u"2", 1);
  RCPtr<LCreateParamTable> created = LCreateParamTable::Create(
      {{u"alpha_list_test", {u"1", u"Integer"}}, {u"zeta_list_test", {u"x", u"String"}}});
  // Only SetParam and Create add to the list; a table built with the constructor does not register
  // its names.
  LCreateParamTable plain({{u"never_listed", {u"1", u"Integer"}}});
  const WideStringArray names = LCreateParamTable::GetAllParamNames();
  int zeta = 0;
  bool never = false;
  for (uint32_t i = 0; i < names.GetCount(); ++i) {
    if (names.GetAt(i) == u"zeta_list_test") ++zeta;
    if (names.GetAt(i) == u"never_listed") never = true;
    if (i > 0) {
      // A strict comparison proves both the order and that no name appears twice.
      EXPECT_TRUE(names.GetAt(i - 1).GetView() < names.GetAt(i).GetView());
    }
  }
  EXPECT_EQ(zeta, 1);
  EXPECT_FALSE(never);
  EXPECT_GE(names.FindString(u"alpha_list_test", true, 0), 0);
}

TEST(CreateParamTableTest, Equality) {
  // The second table lists the same entries in another order and is still equal. The third differs
  // only in the type name of "A", which is enough to make it unequal.
  LCreateParamTable a({{u"A", {u"1", u"Integer"}}, {u"B", {u"x", u"String"}}});
  LCreateParamTable b({{u"B", {u"x", u"String"}}, {u"A", {u"1", u"Integer"}}});
  LCreateParamTable c({{u"A", {u"1", u"Real"}}, {u"B", {u"x", u"String"}}});
  EXPECT_TRUE(a == b);
  EXPECT_FALSE(a == c);
  EXPECT_FALSE(a.Equals(nullptr));
  EXPECT_TRUE(a.Equals(&b));
}

}  // namespace
}  // namespace ZQ
