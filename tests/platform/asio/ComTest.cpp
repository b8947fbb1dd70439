// The COM basics as a host meets them: the class factory of a one-entry table, aggregation
// refused for other interfaces than IUnknown, reference counts that free the object, and
// DllCanUnloadNow while objects or locks live.
#include <gtest/gtest.h>

#include "platform/asio/Com.h"

namespace com {
namespace {

constexpr CLSID kClass = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr IID kOther = {0x99999999, 0, 0, {0, 0, 0, 0, 0, 0, 0, 9}};

int g_alive = 0;
class Object final : public CUnknown {
 public:
  explicit Object(IUnknown* outer) : CUnknown(outer) { ++g_alive; }
  ~Object() override { --g_alive; }
  static CUnknown* Create(IUnknown* outer, HRESULT*) { return new Object(outer); }
};

const CFactoryTemplate kTable[] = {{"Object", &kClass, &Object::Create}};

TEST(ComTest, TheFactoryCreatesItsClassAndTheLastReleaseFreesIt) {
  IClassFactory* factory = nullptr;
  ASSERT_EQ(GetClassObject(kTable, 1, kClass, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
  EXPECT_EQ(CanUnloadNow(), S_FALSE) << "the factory is an object of the server";
  IUnknown* object = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&object)), S_OK);
  factory->Release();
  EXPECT_EQ(g_alive, 1);
  EXPECT_EQ(object->AddRef(), 2u);
  EXPECT_EQ(object->Release(), 1u);
  void* other = &other;
  EXPECT_EQ(object->QueryInterface(kOther, &other), E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);
  EXPECT_EQ(object->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
  EXPECT_EQ(CanUnloadNow(), S_FALSE);
  object->Release();
  EXPECT_EQ(g_alive, 0);
  EXPECT_EQ(CanUnloadNow(), S_OK);
}

TEST(ComTest, UnknownClassesAggregationAndLocksAreAnswered) {
  void* factory = nullptr;
  EXPECT_EQ(GetClassObject(kTable, 1, kOther, IID_IClassFactory, &factory), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(factory, nullptr);
  IClassFactory* real = nullptr;
  ASSERT_EQ(GetClassObject(kTable, 1, kClass, IID_IClassFactory, reinterpret_cast<void**>(&real)), S_OK);
  void* object = nullptr;
  // An outer unknown may ask an aggregated object for IUnknown only.
  EXPECT_EQ(real->CreateInstance(reinterpret_cast<IUnknown*>(real), kOther, &object), E_NOINTERFACE);
  EXPECT_EQ(g_alive, 0);
  EXPECT_EQ(real->LockServer(1), S_OK);
  real->Release();
  EXPECT_EQ(CanUnloadNow(), S_FALSE) << "a lock keeps the server";
  CBaseObject::Lock(false);
  EXPECT_EQ(CanUnloadNow(), S_OK);
}

}  // namespace
}  // namespace com
