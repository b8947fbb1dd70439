// Pairs, holders and wrappers: their text forms, the lifetime of what they hold, and the
// order in which they take it down.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "zq/base/Holder.h"
#include "zq/base/Pair.h"
#include "zq/base/ParamRecords.h"
#include "zq/base/StringArray.h"
#include "zq/base/Wrapper.h"

namespace ZQ {
namespace {

// Copies the viewed characters into a string of its own, so the result stays valid after a
// temporary WideString passed in has gone.
std::u16string Text(const WideString& s) {
  return std::u16string(s.GetView());
}

// Records the order in which the parts of a pair or wrapper go away.
std::vector<std::string> g_destroyed;

// Logs its name once per destroyed instance, copies included. Declaring the copy operations leaves
// the type without a move, so moving a Tracer copies it and the source still logs its name when it
// goes.
struct Tracer {
  std::string name;
  Tracer() = default;
  explicit Tracer(std::string n) : name(std::move(n)) {}
  Tracer(const Tracer&) = default;
  Tracer& operator=(const Tracer&) = default;
  ~Tracer() {
    // A default-constructed Tracer has no name and leaves no entry, which lets it fill a member
    // whose destruction is of no interest.
    if (!name.empty()) g_destroyed.push_back(name);
  }
};

WideString TracerText(const Tracer& t) {
  return WideString(t.name.c_str());
}

// Its fixed text tells delegation apart from a default: a pair or wrapper that answers "shown"
// must have asked this object.
class LShown : public virtual LRefCountedObject {
 public:
  WideString ToString() const override { return WideString(u"shown"); }
};

// A counted object that records its destruction.
class LTraced : public virtual LRefCountedObject {
 public:
  explicit LTraced(std::string name) : m_name(std::move(name)) {}
  // Runs when the last reference is dropped, so each object logs once however many pointers shared
  // it.
  ~LTraced() override { g_destroyed.push_back(m_name); }
  WideString ToString() const override { return WideString(m_name.c_str()); }

 private:
  std::string m_name;
};

// The returned pointer holds the only reference. Once it is handed to a tag or wrapper and the
// temporary ends, that owner alone decides when the name is logged.
ConstRCPtr<LRefCountedObject> Traced(const char* name) {
  return ConstRCPtr<LRefCountedObject>(new LTraced(name));
}

// The text of a counted object, asked through its counted part as lists and notifications
// ask it.
std::u16string TextOf(const LRefCountedObject& object) {
  return Text(object.ToString());
}

TEST(PairTest, TextFunctionsOfThePairsInUse) {
  struct Case {
    const char* what;
    WideString text;
    std::u16string expected;
  };
  const ConstRCPtr<LRefCountedObject> shown(new LShown);
  const ConstRCPtr<LRefCountedObject> none;
  // The id is signed but printed as 32 unsigned bits: -3 becomes 4294967296 - 3 = 4294967293.
  ParamDescriptorT<VariantFast> negative{-3, VariantFast()};
  // The 5 is there to be ignored: only the id 7 may reach the text.
  ParamDescriptorT<VariantFast> seven{7, VariantFast(5)};
  const Case cases[] = {
      {"descriptor id prints unsigned", ParamDescriptorToString(negative), u"4294967293"},
      {"descriptor id, value ignored", ParamDescriptorToString(seven), u"7"},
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

TEST(PairTest, TextFormsOfThePairsAndWrappersInUse) {
  using DescriptorPair = LPair<ParamDescriptorT<VariantFast>, VariantFast, &ParamDescriptorToString>;
  using NamedCount = LPair<WideString, uint32_t, &ToString<WideString>>;
  using ObjectPair =
      LPair<ConstRCPtr<LShown>, RCPtr<LShown>, &ToString<ConstRCPtr<LShown>>>;
  using GatewayPair = LPair<VariantEx, RCPtr<LShown>, &ToString<VariantEx>>;
  using StringItem = LWrapperStringable<WideString, &StringToString>;
  // A class that does not override ToString answers this prefix followed by its type name, so the
  // last two rows spell out their template arguments in full.
  const std::u16string prefix = u"LRefCountedObject::ToString() not overridden. Returning TypeName: ";
  VariantEx seven;
  seven.SetInt32(7);
  // Serves as key, as value and as wrapped object. In the null key row it is the value, which
  // shows that a missing key gives empty text and the value does not stand in for it.
  const RCPtr<LShown> shown(new LShown);
  struct Case {
    const char* what;
    ConstRCPtr<LRefCountedObject> object;
    std::u16string expected;
  };
  const Case cases[] = {
      {"descriptor pair: the id unsigned, whatever the value",
       new DescriptorPair({-3, VariantFast()}, VariantFast(9)), u"4294967293"},
      {"descriptor pair of id 7", new DescriptorPair({7, VariantFast()}, VariantFast()), u"7"},
      {"string key", new NamedCount(WideString(u"Width"), 4), u"Width"},
      {"object key shows the key", new ObjectPair(shown, RCPtr<LShown>()), u"shown"},
      {"null object key is empty", new ObjectPair(ConstRCPtr<LShown>(), shown), u""},
      {"variant key", new GatewayPair(seven, shown), u"7 (0x00000007)"},
      {"string item", new StringItem(WideString(u"clip")), u"clip"},
      {"const wrapper of nothing", new LTaggableConstWrapper(nullptr), u""},
      {"const wrapper borrows the text", new LTaggableConstWrapper(shown), u"shown"},
      {"holder keeps the default", new LHolder<double>, prefix + u"ZQ::LHolder<double>"},
      {"wrapper keeps the default", new LWrapper<WideStringArray>,
       prefix + u"ZQ::LWrapper<ZQ::StringArrayT<char16_t, char>, ZQ::LRefCountedObject>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(TextOf(*c.object), c.expected);
  }
}

// Each class takes down its own members first, then its tag, then its counted part; every
// member is released exactly once.
TEST(PairTest, EachPartGoesOnceInItsOrder) {
  using TracedPair = LPair<Tracer, Tracer, &TracerText>;
  using TracedItem = LWrapperStringable<Tracer, &TracerText>;
  struct Case {
    const char* what;
    // A function and not a finished object, so that each row is built, cleared from the log and
    // destroyed on its own, with no other row's entries mixed in.
    std::function<ConstRCPtr<LRefCountedObject>()> make;
    std::vector<std::string> order;
  };
  const Case cases[] = {
      {"pair: value, key, tag",
       [] {
         RCPtr<TracedPair> pair(new TracedPair(Tracer("key"), Tracer("value")));
         // The temporary pointer ends with this statement, leaving the tag owned by the pair
         // alone; otherwise "tag" would not be logged when the pair goes.
         pair->SetTag(Traced("tag"));
         // The local pointer is released on return, so the caller receives the sole reference.
         return ConstRCPtr<LRefCountedObject>(pair);
       },
       {"value", "key", "tag"}},
      {"string item: the value, then the tag",
       [] {
         RCPtr<TracedItem> item(new TracedItem(Tracer("value")));
         item->SetTag(Traced("tag"));
         return ConstRCPtr<LRefCountedObject>(item);
       },
       {"value", "tag"}},
      {"const wrapper: the shown object, then the tag",
       [] {
         RCPtr<LTaggableConstWrapper> wrapper(new LTaggableConstWrapper(Traced("shown")));
         wrapper->SetTag(Traced("tag"));
         return ConstRCPtr<LRefCountedObject>(wrapper);
       },
       {"shown", "tag"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ConstRCPtr<LRefCountedObject> object = c.make();
    g_destroyed.clear();  // the constructors' temporaries
    // Drops the last reference, and the destructors run before the assignment returns, so the log
    // is complete for the comparison below. A reference left elsewhere would leave the log empty.
    object = nullptr;
    EXPECT_EQ(g_destroyed, c.order);
  }

  // Members held elsewhere too lose exactly the pair's reference; a plain pointer member
  // (a cache entry's) is left alone.
  using ObjectPair =
      LPair<ConstRCPtr<LTraced>, RCPtr<LTraced>, &ToString<ConstRCPtr<LTraced>>>;
  // The test keeps its own reference to key and value, so both outlive the pair and their counts
  // can be read after it: 1 here, 2 while the pair exists, then 1 again.
  const RCPtr<LTraced> key(new LTraced("key"));
  const RCPtr<LTraced> value(new LTraced("value"));
  int entry = 5;
  {
    RCPtr<ObjectPair> pair(new ObjectPair(key, value));
    using CacheEntryPair = LPair<Tracer, int*, &TracerText>;
    // The value is the address of a local variable, so a pair that tried to delete it would break
    // here.
    RCPtr<CacheEntryPair> plain(new CacheEntryPair(Tracer(), &entry));
    EXPECT_EQ(key->GetRefCount(), 2);
    EXPECT_EQ(value->GetRefCount(), 2);
    EXPECT_EQ(Text(pair->ToString()), u"key");
  }
  EXPECT_EQ(key->GetRefCount(), 1);
  EXPECT_EQ(value->GetRefCount(), 1);
  EXPECT_EQ(entry, 5);

  // A pair of strings gives back both buffers exactly once.
  WideString first(u"k");
  WideString second(u"v");
  {
    RCPtr<LPair<WideString, WideString, &ToString<WideString>>> strings(
        new LPair<WideString, WideString, &ToString<WideString>>(first, second));
    // A count of 2 shows that the pair's copy shares the buffer of `first` and does not duplicate
    // the characters.
    EXPECT_EQ(first.GetBuffer()->GetRefCount(), 2);
    EXPECT_EQ(second.GetBuffer()->GetRefCount(), 2);
  }
  EXPECT_EQ(first.GetBuffer()->GetRefCount(), 1);
  EXPECT_EQ(second.GetBuffer()->GetRefCount(), 1);

  const Pair<WideString, WideString> empty;
  EXPECT_TRUE(empty.first.IsEmpty() && empty.second.IsEmpty());
}

TEST(PairTest, HoldersStartAtZeroAndWrappersAreTheirValue) {
  RCPtr<LHolder<double>> rate(new LHolder<double>);
  RCPtr<LHolder<bool>> flag(new LHolder<bool>);
  EXPECT_EQ(rate->GetValue(), 0.0);
  EXPECT_FALSE(flag->GetValue());
  // GetValue answers a reference to the stored value, so assigning through it changes the holder
  // itself.
  rate->GetValue() = 44100.0;
  EXPECT_EQ(rate->GetValue(), 44100.0);
  EXPECT_EQ(RCPtr<LHolder<int>>(new LHolder<int>(-2))->GetValue(), -2);

  // A wrapped string list answers the list's operations and gives back every string.
  WideString name(u"a.wav");
  {
    RCPtr<LWrapper<WideStringArray>> files(new LWrapper<WideStringArray>);
    EXPECT_EQ(files->Add(name), 0);
    // The search string is built separately from `name`, so the match is made on the text and not
    // on a shared buffer.
    EXPECT_EQ(files->FindString(WideString(u"a.wav"), true, 0), 0);
    // One reference is held by `name` and one by the list's element.
    EXPECT_EQ(name.GetBuffer()->GetRefCount(), 2);
  }
  EXPECT_EQ(name.GetBuffer()->GetRefCount(), 1);

  // A payload cast back to the class its receiver expects; another class gives null.
  const ConstRCPtr<LRefCountedObject> payload(new LHolder<double>(48000.0));
  EXPECT_EQ(dynamic_cast<const LHolder<double>*>(payload.Get())->GetValue(), 48000.0);
  // Holders of different value types are unrelated classes: the cast gives null and does not
  // convert 48000.0 to an int.
  EXPECT_EQ(dynamic_cast<const LHolder<int>*>(payload.Get()), nullptr);
}

TEST(PairTest, ConstWrapperHoldsItsObjectUntilItGoes) {
  ConstRCPtr<LRefCountedObject> shown(new LShown);
  {
    RCPtr<LTaggableConstWrapper> wrapper = LTaggableConstWrapper::Create(shown);
    EXPECT_EQ(shown->GetRefCount(), 2);
    EXPECT_EQ(wrapper->GetWrapped(), shown);
    // Recovered from a list entry's tag by its run-time type.
    ConstRCPtr<LRefCountedObject> tag(wrapper);
    EXPECT_NE(dynamic_cast<const LTaggableConstWrapper*>(tag.Get()), nullptr);
  }
  // `tag` and `wrapper` both pointed at one wrapper, which held a single reference to the object;
  // when the second of them goes, the count falls from 2 to 1.
  EXPECT_EQ(shown->GetRefCount(), 1);
}

}  // namespace
}  // namespace ZQ
