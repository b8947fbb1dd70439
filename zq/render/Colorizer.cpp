// Colorizer.cpp: the colorizer registry, its order and the two creation functions.
#include "zq/render/Colorizer.h"

#include <bit>

#include "zq/render/FloatOrder.h"

namespace ZQ {

namespace {

// The first channel that differs decides, in the order red, green, blue, alpha; 0 means that
// CompareFloat finds no difference in the four.
int CompareChannels(const ColorF& a, const ColorF& b) {
  if (int c = CompareFloat(a.red, b.red)) return c;
  if (int c = CompareFloat(a.green, b.green)) return c;
  if (int c = CompareFloat(a.blue, b.blue)) return c;
  return CompareFloat(a.alpha, b.alpha);
}

// Compares the stored bits as unsigned numbers, so 0.0f (0x00000000) and -0.0f (0x80000000) count
// as different here.
int CompareChannelBits(const ColorF& a, const ColorF& b) {
  const float x[4] = {a.red, a.green, a.blue, a.alpha};
  const float y[4] = {b.red, b.green, b.blue, b.alpha};
  for (int i = 0; i < 4; ++i) {
    if (int c = CompareValues(std::bit_cast<uint32_t>(x[i]), std::bit_cast<uint32_t>(y[i]))) {
      return c;
    }
  }
  return 0;
}

// The packed colours compare as signed numbers: 0xFF000000 becomes negative and so orders before
// 0x7F000000.
int ComparePacked(const ColorF& a, const ColorF& b) {
  return CompareValues(int32_t(a.ToARGB()), int32_t(b.ToARGB()));
}

// The leading '*' is put there by Create and refused by CreateNamed, so it reliably tells the two
// kinds of entry apart.
bool IsAnonymousName(const WideString& name) {
  return name.GetString()[0] == u'*';
}

}  // namespace

// A solid colorizer drops the end colour and points it was given, so arguments that have no
// meaning for it leave no trace in the object.
LColorizer::LColorizer(const WideString& name, int32_t type, const ColorF& colour,
                       const ColorF& endColour, Point start, Point end)
    : m_name(name),
      m_type(type),
      m_colour(colour),
      m_endColour(type == kSolid ? ColorF() : endColour),
      m_start(type == kSolid ? Point() : start),
      m_end(type == kSolid ? Point() : end) {}

LColorizer::~LColorizer() = default;

InternalRegistry<LColorizer>& LColorizer::Registry() {
  // Never destroyed: a colorizer held by another static object may go after this one would.
  static auto* registry = new InternalRegistry<LColorizer>;
  return *registry;
}

const InternalRegistry<LColorizer>& LColorizer::GetRegistry() {
  return Registry();
}

// Colours that pack to the same 32 bits can still differ as floats, so the channels are compared
// after the packed value. The end colour uses the stricter bit comparison.
int LColorizer::CompareValue(const LColorizer& other) const {
  if (int c = CompareValues(m_type, other.m_type)) return c;
  if (int c = ComparePacked(m_colour, other.m_colour)) return c;
  if (int c = CompareChannels(m_colour, other.m_colour)) return c;
  if (m_type == kSolid) return 0;
  if (int c = ComparePacked(m_endColour, other.m_endColour)) return c;
  if (int c = CompareChannelBits(m_endColour, other.m_endColour)) return c;
  if (int c = CompareFloat(m_start.x, other.m_start.x)) return c;
  if (int c = CompareFloat(m_start.y, other.m_start.y)) return c;
  if (int c = CompareFloat(m_end.x, other.m_end.x)) return c;
  return CompareFloat(m_end.y, other.m_end.y);
}

// The name only breaks ties, so entries of equal value stand next to each other in the registry.
// Both creation functions rely on this when they look at neighbours.
int LColorizer::Compare(const LColorizer& other) const {
  if (int c = CompareValue(other)) return c;
  return m_name.GetView().compare(other.m_name.GetView());
}

// Create builds anonymous names from this text. Points are printed with %f, so 0.1234561 and
// 0.1234562 both give 0.123456: the text does not identify a value uniquely.
WideString LColorizer::ToString() const {
  const WideString colour = m_colour.ToString();
  if (m_type == kSolid) return WideString::Format(u"%d:%s", m_type, colour.GetString());
  const WideString end = m_endColour.ToString();
  return WideString::Format(u"%d:%s:%s:%f:%f:%f:%f", m_type, colour.GetString(), end.GetString(),
                            double(m_start.x), double(m_start.y), double(m_end.x), double(m_end.y));
}

ZQRESULT LColorizer::ReleaseInternalReferences() {
  return Registry().Leave(*this);
}

// The name is part of the sort key, so the entry must be repositioned after the change. The object
// itself stays the same, and those already holding it see the new name.
void LColorizer::RenameAt(uint32_t index, const WideString& name) {
  InternalRegistry<LColorizer>& registry = Registry();
  LColorizer& colorizer = *registry.GetAt(index);
  colorizer.m_name = name;
  registry.Reposition(index, [&](const LColorizer& e) { return e.Compare(colorizer) <= 0; });
}

RCPtr<LColorizer> LColorizer::CreateNamed(const WideString& name, const ColorF& colour,
                                          int32_t type, const ColorF& endColour, Point start,
                                          Point end) {
  if (name.IsEmpty() || IsAnonymousName(name)) return nullptr;
  RCPtr<LColorizer> candidate(new LColorizer(name, type, colour, endColour, start, end));
  InternalRegistry<LColorizer>& registry = Registry();
  const uint32_t count = registry.GetCount();
  // The registry is sorted by value first, so a name can be found only by a full scan. A name
  // already taken yields its colorizer for an equal value and null for a different one.
  for (uint32_t i = 0; i < count; ++i) {
    const RCPtr<LColorizer>& element = registry.GetAt(i);
    if (element->m_name == name) {
      return element->ValueEquals(*candidate) ? element : RCPtr<LColorizer>();
    }
  }
  const uint32_t place =
      registry.UpperBound([&](const LColorizer& e) { return e.Compare(*candidate) <= 0; });
  // An anonymous entry of the same value would be a direct neighbour. It is at place - 1 for most
  // names, but at place for a name ordering before '*', such as "!x".
  for (uint32_t index : {place - 1, place}) {
    if (index >= count) continue;  // place - 1 wraps for place 0
    // Held by its own reference, because RenameAt may move the entries before the return.
    RCPtr<LColorizer> element = registry.GetAt(index);
    if (IsAnonymousName(element->m_name) && element->ValueEquals(*candidate)) {
      RenameAt(index, name);
      return element;
    }
  }
  registry.InsertAt(place, candidate);
  return candidate;
}

RCPtr<LColorizer> LColorizer::Create(const ColorF& colour, int32_t type, const ColorF& endColour,
                                     Point start, Point end) {
  RCPtr<LColorizer> candidate(new LColorizer(WideString(), type, colour, endColour, start, end));
  InternalRegistry<LColorizer>& registry = Registry();
  const uint32_t count = registry.GetCount();
  // The candidate's name is still empty and orders before any registered name, so an entry of
  // equal value, named or anonymous, is found at place.
  const uint32_t place =
      registry.UpperBound([&](const LColorizer& e) { return e.Compare(*candidate) <= 0; });
  for (uint32_t index : {place - 1, place}) {
    if (index < count && registry.GetAt(index)->ValueEquals(*candidate)) {
      return registry.GetAt(index);
    }
  }
  // Naming the candidate after the search keeps place valid: with no entry of equal value, the
  // name has no say in the order.
  candidate->m_name = WideString(u"*") + candidate->ToString();
  registry.InsertAt(place, candidate);
  return candidate;
}

}  // namespace ZQ
