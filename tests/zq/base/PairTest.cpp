// Pairs, holders and wrappers: their text forms, the lifetime of what they hold, and the
// order in which they take it down.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zq/base/Holder.h"
#include "zq/base/Pair.h"
#include "zq/base/ParamRecords.h"
#include "zq/base/StringArray.h"
#include "zq/base/Wrapper.h"

namespace ZQ {
namespace {

std::u16string Text(const WideString& s) {
  return std::u16string(s.GetView());
}

// Records the order in which members of a pair go away.
std::vector<std::string> g_destroyed;

struct Tracer {
  std::string name;
  Tracer() = default;
  explicit Tracer(std::string n) : name(std::move(n)) {}
  Tracer(const Tracer&) = default;
  Tracer& operator=(const Tracer&) = default;
  ~Tracer() {
    if (!name.empty()) g_destroyed.push_back(name);
  }
};

WideString TracerText(const Tracer& t) {
  return WideString(t.name.c_str());
}

class LShown : public virtual LRefCountedObject {
 public:
  WideString ToString() const override { return WideString(u"shown"); }
};

TEST(PairTest, TextFunctionsOfThePairsInUse) {
  struct Case {
    const char* what;
    WideString text;
    std::u16string expected;
  };
  const ConstRCPtr<LRefCountedObject> shown(new LShown);
  const ConstRCPtr<LRefCountedObject> none;
  ParamDescriptorT<VariantFast> negative{-3, VariantFast()};
  ParamDescriptorT<VariantFast> seven{7, VariantFast(5)};
  const Case cases[] = {
      {"descriptor id prints unsigned", ParamDescriptorToString(negative), u"4294967293"},
      {"descriptor id, value ignored", ParamDescriptorToString(seven), u"7"},
      {"int key names its type", KeyToString(-5), u"int"},
      {"long key names its type", KeyToString(12L), u"long"},
      {"string is itself", ToString(WideString(u"abc")), u"abc"},
      {"StringToString is a copy", StringToString(WideString(u"x")), u"x"},
      {"pointer shows the object", ToString(shown), u"shown"},
      {"null pointer is empty", ToString(none), u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Text(c.text), c.expected);
  }
}

TEST(PairTest, CountedPairTakesItsTextFromTheKeyAndDestroysValueThenKey) {
  g_destroyed.clear();
  {
    using TracedPair = LPair<Tracer, Tracer, &TracerText>;
    RCPtr<TracedPair> pair(new TracedPair(Tracer("key"), Tracer("value")));
    g_destroyed.clear();  // the constructor arguments
    EXPECT_EQ(Text(pair->ToString()), u"key");
    pair->SetTag(ConstRCPtr<LRefCountedObject>(new LShown));
    EXPECT_EQ(pair->first.name, "key");
    EXPECT_EQ(pair->second.name, "value");
  }
  EXPECT_EQ(g_destroyed, (std::vector<std::string>{"value", "key"}));

  // A pair of strings releases both buffers exactly once.
  WideString key(u"k");
  WideString value(u"v");
  {
    RCPtr<LPair<WideString, WideString, &ToString<WideString>>> strings(
        new LPair<WideString, WideString, &ToString<WideString>>(key, value));
    EXPECT_EQ(key.GetBuffer()->GetRefCount(), 2);
    EXPECT_EQ(Text(strings->ToString()), u"k");
  }
  EXPECT_EQ(key.GetBuffer()->GetRefCount(), 1);
  EXPECT_EQ(value.GetBuffer()->GetRefCount(), 1);

  const Pair<WideString, WideString> empty;
  EXPECT_TRUE(empty.first.IsEmpty() && empty.second.IsEmpty());
}

TEST(PairTest, HoldersAndWrappersKeepTheDefaultTextNamingTheirClass) {
  RCPtr<LHolder<double>> rate(new LHolder<double>);
  RCPtr<LHolder<bool>> flag(new LHolder<bool>);
  EXPECT_EQ(rate->GetValue(), 0.0);
  EXPECT_FALSE(flag->GetValue());
  rate->GetValue() = 44100.0;
  EXPECT_EQ(RCPtr<LHolder<int>>(new LHolder<int>(-2))->GetValue(), -2);

  const std::u16string prefix = u"LRefCountedObject::ToString() not overridden. Returning TypeName: ";
  EXPECT_EQ(Text(rate->ToString()), prefix + u"ZQ::LHolder<double>");

  RCPtr<LWrapper<WideStringArray>> files(new LWrapper<WideStringArray>);
  files->Add(WideString(u"a.wav"));
  EXPECT_EQ(Text(files->LRefCountedObject::ToString()),
            prefix + u"ZQ::LWrapper<ZQ::StringArrayT<char16_t, char>, ZQ::LRefCountedObject>");

  // The string wrapper shows the string; the wrapper holds the buffer until it goes.
  WideString text(u"clip");
  {
    using StringItem = LWrapperStringable<WideString, &StringToString>;
    RCPtr<StringItem> item(new StringItem(text));
    EXPECT_EQ(Text(item->ToString()), u"clip");
    EXPECT_EQ(text.GetBuffer()->GetRefCount(), 2);
  }
  EXPECT_EQ(text.GetBuffer()->GetRefCount(), 1);
}

TEST(PairTest, ConstWrapperShowsItsObjectOrNothingAndReleasesIt) {
  EXPECT_EQ(Text(LTaggableConstWrapper::Create(nullptr)->ToString()), u"");

  ConstRCPtr<LRefCountedObject> shown(new LShown);
  {
    RCPtr<LTaggableConstWrapper> wrapper = LTaggableConstWrapper::Create(shown);
    EXPECT_EQ(shown->GetRefCount(), 2);
    EXPECT_EQ(Text(wrapper->ToString()), u"shown");
    EXPECT_EQ(wrapper->GetWrapped(), shown);
    // Recovered from a list entry's tag by its run-time type.
    ConstRCPtr<LRefCountedObject> tag(wrapper);
    EXPECT_NE(dynamic_cast<const LTaggableConstWrapper*>(tag.Get()), nullptr);
  }
  EXPECT_EQ(shown->GetRefCount(), 1);
}

}  // namespace
}  // namespace ZQ
