// Visual parts: text forms, the image size rule, image equality, alpha tolerance, sharing and
// take-over, refusals, finding and listing names with a component source, renaming.
#include "zq/skin/VisualPartDescriptor.h"

#include "SkinTestSupport.h"
#include "zq/skin/ComponentSource.h"
#include "zq/skin/LookDescriptor.h"

namespace ZQ::test {
namespace {

using Part = LVisualPartDescriptor;
using VisualPartTest = SkinTest;

// A default reference means no mask. In a part's text form it shows as an empty file name followed
// by four zeros.
const Part::ImageRef kNoMask;

// Two calls with the same alpha ask for the same anonymous part, which is how the tests below see
// sharing. The part is found again only while someone still holds it.
RCPtr<Part> Knob(float alpha = 1.0f) {
  return Part::CreateImagePart(Image(u"Images\\knob.png", 10, 20, 24, 24), Part::kCentre, nullptr,
                               alpha, kNoMask);
}

// The fields are image file without its folder, top, left, bottom, right, width, height, resize
// type, colorizer name, alpha, then the mask's file and edges. For Knob, x 10 and y 20 with 24 by
// 24 give 20:10:44:34. The alpha 0.01f prints as the exact float widened to 20 significant digits,
// not as 0.01.
TEST_F(VisualPartTest, TextForms) {
  RCPtr<LColorizer> red = LColorizer::CreateNamed(u"Red", ColorF(1, 0, 0, 1), 0, ColorF(), {}, {});
  struct Case {
    RCPtr<Part> part;
    const char* text;
  } cases[] = {
      {Knob(), "knob.png:20:10:44:34:24:24:2::1::0:0:0:0"},
      {Part::CreateImagePart(Image(u"a/b/frame.png", 0, 0, 8, 4), Part::kTile, red, 0.01f,
                             Image(u"mask.png", 1, 2, 3, 4)),
       "frame.png:0:0:4:8:8:4:1:Red:0.0099999997764825820923:mask.png:2:1:6:4"},
      {Part::CreateColorizerPart(red, {10, 10}, Part::kTile, 0.0f, kNoMask),
       ":0:0:0:0:10:10:1:Red:0::0:0:0:0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Text(c.part->ToString()), c.text);
    // An anonymous part's name is its text form behind a star. That is why a name given by a
    // caller may not start with one.
    EXPECT_EQ(Text(c.part->GetName()), std::string("*") + c.text);
  }
}

// An image part takes no size argument. Width and height differ here so that a swap of the two
// would show.
TEST_F(VisualPartTest, AnImagePartTakesTheImagesSize) {
  RCPtr<Part> named =
      Part::CreateNamedImagePart(u"Knob", Image(u"k.png", 0, 0, 24, 16), 0, nullptr, 1.0f, kNoMask);
  EXPECT_EQ(named->GetSize().width, 24);
  EXPECT_EQ(named->GetSize().height, 16);
}

// File names compare without regard to case. With both file names empty the rectangles do not
// count, so 1,2,3,4 equals 5,6,7,8. Otherwise each of position and size matters, even where the
// area is the same, as with 3 by 4 against 4 by 3.
TEST_F(VisualPartTest, ImageEquality) {
  struct Case {
    Part::ImageRef a, b;
    bool equal;
  } cases[] = {
      {Image(u"Knob.PNG", 1, 2, 3, 4), Image(u"knob.png", 1, 2, 3, 4), true},
      {Image(u"", 1, 2, 3, 4), Image(u"", 5, 6, 7, 8), true},
      {Image(u"k.png", 1, 2, 3, 4), Image(u"k.png", 1, 2, 4, 3), false},
      {Image(u"k.png", 1, 2, 3, 4), Image(u"k.png", 2, 1, 3, 4), false},
      {Image(u"k.png", 1, 2, 3, 4), Image(u"j.png", 1, 2, 3, 4), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.a == c.b, c.equal) << Text(c.a.ToString()) << " " << Text(c.b.ToString());
    EXPECT_EQ(c.a.Compare(c.b) == 0, c.equal);
    // Swapping the operands must give exactly the negated result; an ordering that broke this
    // could not keep a registry sorted.
    EXPECT_EQ(c.a.Compare(c.b), -c.b.Compare(c.a));
  }
}

// A difference of about 0.000001 still finds the same part and one of about 0.00001 does not, so
// the tolerance lies between the two. `one` has to stay held, or there would be no registered part
// to find.
TEST_F(VisualPartTest, AlphaModifiersWithinTheToleranceShareAPart) {
  RCPtr<Part> one = Knob(1.0f);
  EXPECT_EQ(Knob(1.000001f).Get(), one.Get());
  EXPECT_NE(Knob(1.00001f).Get(), one.Get());
}

// Naming a value that exists anonymously renames that object instead of making a second one, so
// holders of the anonymous part see its name change. A later anonymous request for the value
// returns the named part.
TEST_F(VisualPartTest, AnonymousPartsAreSharedAndTakenOverByAName) {
  RCPtr<Part> knob = Knob();
  EXPECT_EQ(Knob().Get(), knob.Get());
  RCPtr<Part> named = Part::CreateNamedImagePart(
      u"Knob", Image(u"Images\\knob.png", 10, 20, 24, 24), Part::kCentre, nullptr, 1.0f, kNoMask);
  EXPECT_EQ(named.Get(), knob.Get());
  EXPECT_EQ(Text(knob->GetName()), "Knob");
  EXPECT_EQ(Knob().Get(), knob.Get());
}

TEST_F(VisualPartTest, CreationsThatAreRefused) {
  RCPtr<LColorizer> red = SolidColorizer(1, 0, 0);
  // Held to the end of the test: the name must still be taken when the next line asks for it with
  // a different value.
  RCPtr<Part> knob =
      Part::CreateNamedImagePart(u"Knob", Image(u"k.png", 0, 0, 2, 2), 0, nullptr, 1.0f, kNoMask);
  EXPECT_TRUE(Part::CreateNamedColorizerPart(u"Knob", red, {2, 2}, 0, 1.0f, kNoMask).IsNull());
  EXPECT_TRUE(Part::CreateNamedColorizerPart(u"", red, {2, 2}, 0, 1.0f, kNoMask).IsNull());
  EXPECT_TRUE(Part::CreateNamedColorizerPart(u"*x", red, {2, 2}, 0, 1.0f, kNoMask).IsNull());
  EXPECT_TRUE(Part::CreateNamedColorizerPart(u"Fill", nullptr, {2, 2}, 0, 1.0f, kNoMask).IsNull());
  EXPECT_TRUE(
      Part::CreateNamedImagePart(u"Img", Part::ImageRef(), 0, nullptr, 1.0f, kNoMask).IsNull());
  EXPECT_TRUE(Part::CreateImagePart(Part::ImageRef(), 0, nullptr, 1.0f, kNoMask).IsNull());
  EXPECT_TRUE(Part::CreateColorizerPart(nullptr, {2, 2}, 0, 1.0f, kNoMask).IsNull());
  EXPECT_TRUE(Part::CreateInMemoryBitmapPart(nullptr, {2, 2}, 0, nullptr, 1.0f, kNoMask).IsNull());
  // Only `knob` is registered, so no refused creation left a part behind.
  EXPECT_EQ(Part::GetRegistry().GetCount(), 1u);
}

// Colorizer parts compare their colorizers by value: a named and an anonymous colorizer of
// one colour give one part.
TEST_F(VisualPartTest, ColorizersCountByValue) {
  RCPtr<LColorizer> a = LColorizer::CreateNamed(u"A", ColorF(0, 1, 0, 1), 0, ColorF(), {}, {});
  // Differs from the first colorizer in name only.
  RCPtr<LColorizer> b = LColorizer::CreateNamed(u"B", ColorF(0, 1, 0, 1), 0, ColorF(), {}, {});
  RCPtr<Part> pa = Part::CreateColorizerPart(a, {4, 4}, 0, 1.0f, kNoMask);
  EXPECT_EQ(Part::CreateColorizerPart(b, {4, 4}, 0, 1.0f, kNoMask).Get(), pa.Get());
}

// A bare counted object is enough, since an in-memory part accepts any LRefCountedObject and tells
// it by address, not by pixels.
class Bitmap : public LRefCountedObject {};

TEST_F(VisualPartTest, InMemoryBitmapPartsAreFoundByBitmapIdentity) {
  RCPtr<LRefCountedObject> first(new Bitmap);
  RCPtr<LRefCountedObject> second(new Bitmap);
  RCPtr<Part> p1 = Part::CreateInMemoryBitmapPart(first, {8, 8}, 0, nullptr, 1.0f, kNoMask);
  EXPECT_TRUE(p1->HasBitmap());
  EXPECT_EQ(Part::CreateInMemoryBitmapPart(first, {8, 8}, 0, nullptr, 1.0f, kNoMask).Get(),
            p1.Get());
  EXPECT_NE(Part::CreateInMemoryBitmapPart(second, {8, 8}, 0, nullptr, 1.0f, kNoMask).Get(),
            p1.Get());
  char address[32];
  // The text of an in-memory part starts with the object's address in upper-case hex without a
  // prefix, in place of file and edges. The address changes from run to run, so the expected text
  // is built here.
  std::snprintf(address, sizeof address, "%llX",
                static_cast<unsigned long long>(uintptr_t(first.Get())));
  EXPECT_EQ(Text(p1->ToString()), std::string(address) + ":8:8:0::1::0:0:0:0");
}

// Caching a loaded image in an image part's bitmap field must not move the part: parts of one
// value stay in name order, and the next creation of the value still finds its part.
TEST_F(VisualPartTest, ACachedImageDoesNotChangeThePartsPlace) {
  const Part::ImageRef image = Image(u"knob.png", 10, 20, 24, 24);
  RCPtr<Part> a = Part::CreateNamedImagePart(u"A", image, 1, nullptr, 1.0f, kNoMask);
  RCPtr<Part> b = Part::CreateNamedImagePart(u"B", image, 1, nullptr, 1.0f, kNoMask);
  a->SetBitmap(RCPtr<LRefCountedObject>(new Bitmap));
  EXPECT_TRUE(IsSorted(Part::GetRegistry()));
  // Both A and B have this value; the anonymous request is answered with A, the first by name.
  EXPECT_EQ(Part::CreateImagePart(image, 1, nullptr, 1.0f, kNoMask).Get(), a.Get());
}

// A component store that answers each part request with the one object in `part` and records the
// name asked for, so a test can tell whether the store was consulted at all.
class Source : public ISkinComponentSource {
 public:
  RCPtr<LVisualPartDescriptor> GetPart(const WideString& name) override {
    asked.push_back(Text(name));
    return part;
  }
  RCPtr<LNonClientList> GetNonClientList(const WideString&) override { return nullptr; }
  RCPtr<LLookDescriptorBase> GetLook(const WideString&) override { return nullptr; }
  void GetPartNames(WideStringArray& names) override {
    // Knob is also registered in the test below, so the merged listing has to drop a duplicate,
    // and the names are deliberately not in sorted order.
    for (const char16_t* n : {u"Stored", u"Knob", u"Another"}) names.Add(n);
  }
  void GetNonClientListNames(WideStringArray&) override {}
  void GetLookNames(WideStringArray&) override {}

  RCPtr<LVisualPartDescriptor> part;
  std::vector<std::string> asked;
};

TEST_F(VisualPartTest, FindAndNamesWithAComponentSource) {
  RCPtr<Part> knob =
      Part::CreateNamedImagePart(u"Knob", Image(u"k.png", 0, 0, 2, 2), 0, nullptr, 1.0f, kNoMask);
  RCPtr<Part> anonymous = Knob();
  Source source;
  source.part = anonymous;
  // Installed by address for all later lookups, so it has to be removed again before the local
  // `source` dies.
  SetSkinComponentSource(&source);
  // The registry is searched first: Knob is found without a call to the store, which the single
  // entry in `asked` confirms. With false the store is not consulted even on a miss.
  EXPECT_EQ(Part::Find(u"Knob", true).Get(), knob.Get());
  EXPECT_TRUE(Part::Find(u"Stored", false).IsNull());
  EXPECT_EQ(Part::Find(u"Stored", true).Get(), anonymous.Get());
  EXPECT_EQ(source.asked, std::vector<std::string>{"Stored"});

  WideStringArray names;
  // One registered name and three stored ones give 3, because Knob counts once and the anonymous
  // part is left out. Passing true adds the anonymous part, whose star sorts before the letters.
  EXPECT_EQ(Part::GetAllNames(names, false), 3);
  std::vector<std::string> got;
  for (uint32_t i = 0; i < names.GetCount(); ++i) got.push_back(Text(names.GetAt(i)));
  EXPECT_EQ(got, (std::vector<std::string>{"Another", "Knob", "Stored"}));
  EXPECT_EQ(Part::GetAllNames(names, true), 4);
  EXPECT_EQ(Text(names.GetAt(0)).front(), '*');

  // A name the store has is taken too.
  EXPECT_EQ(Part::Rename(u"Knob", u"Stored"), E_INVALIDARG);
  SetSkinComponentSource(nullptr);
  source.part = nullptr;
}

TEST_F(VisualPartTest, Rename) {
  RCPtr<LColorizer> red = SolidColorizer(1, 0, 0);
  std::vector<RCPtr<Part>> parts;
  // The parts are alike except for their names, so the name alone decides their order.
  for (const char16_t* name : {u"B", u"C", u"D"}) {
    parts.push_back(Part::CreateNamedColorizerPart(name, red, {4, 4}, 0, 1.0f, kNoMask));
  }
  EXPECT_EQ(Part::Rename(u"B", u"*x"), E_INVALIDARG);
  EXPECT_EQ(Part::Rename(u"B", u""), E_INVALIDARG);
  EXPECT_EQ(Part::Rename(u"B", u"C"), E_INVALIDARG);
  // An unknown old name gives E_FAIL, while a bad or taken new name gives E_INVALIDARG. Neither
  // changes the registry, as the next line checks.
  EXPECT_EQ(Part::Rename(u"Nobody", u"E"), E_FAIL);
  EXPECT_EQ(RegistryNames(Part::GetRegistry()), (std::vector<std::string>{"B", "C", "D"}));
  // The name is the last key of the order: the renamed part moves.
  EXPECT_EQ(Part::Rename(u"B", u"Z"), S_OK);
  EXPECT_EQ(RegistryNames(Part::GetRegistry()), (std::vector<std::string>{"C", "D", "Z"}));
  EXPECT_TRUE(IsSorted(Part::GetRegistry()));
  // Renaming keeps the object: the part found under Z is the one created as B.
  EXPECT_EQ(Part::Find(u"Z", false).Get(), parts[0].Get());
}

}  // namespace
}  // namespace ZQ::test
