// Benchmarks of the framework's strings.
//
// UTF-8 -> UTF-16 and back with the framework's converters, beside glibc's iconv doing the
// same conversion of the same text into a buffer of the same size, in the same run. Texts:
// English (ASCII), German and French (mostly ASCII, some two-byte letters), Russian (two-byte
// letters and ASCII spaces), Chinese (three-byte) and a chat line with emoji (four-byte).
// Also the string-level conversions (a new string each time), string copy beside
// std::u16string copy, and Format beside snprintf.
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "zq/base/StringT.h"
#include "zq/base/UtfConversion.h"

namespace {

// An upper bound, not an exact size: MakeText stops at the last whole phrase that fits.
constexpr size_t kTextBytes = 64 * 1024;

// Holds only pointers to string literals, so the copies handed to the registered benchmarks stay
// valid for the whole run.
struct Sample {
  const char* name;
  const char* phrase;  // UTF-8
};
// Some literals are split because a \x escape takes in every hex digit after it: "\x9F" followed
// directly by "e" would be read as one escape, \x9Fe. Keep the split wherever the next letter is a
// to f.
constexpr Sample kSamples[] = {
    {"english", "The quick brown fox jumps over the lazy dog; sample rate 44100 Hz. "},
    {"german_french",
     "Gr\xC3\xB6\xC3\x9F"
     "e \xC3\xBC"
     "ber die Fa\xC3\xA7"
     "ade, d\xC3\xA9j\xC3\xA0 vu et na\xC3\xAF"
     "ve. "},
    {"russian",
     "\xD0\xA1\xD1\x8A\xD0\xB5\xD1\x88\xD1\x8C \xD0\xB6\xD0\xB5 \xD0\xB5\xD1\x89\xD1\x91 "
     "\xD1\x8D\xD1\x82\xD0\xB8\xD1\x85 \xD0\xBC\xD1\x8F\xD0\xB3\xD0\xBA\xD0\xB8\xD1\x85 "
     "\xD0\xB1\xD1\x83\xD0\xBB\xD0\xBE\xD0\xBA. "},
    {"chinese",
     "\xE6\x88\x91\xE8\x83\xBD\xE5\x90\x9E\xE4\xB8\x8B\xE7\x8E\xBB\xE7\x92\x83\xE8\x80\x8C"
     "\xE4\xB8\x8D\xE4\xBC\xA4\xE8\xBA\xAB\xE4\xBD\x93\xE3\x80\x82"},
    {"emoji", "ok \xF0\x9F\x98\x80 mix \xF0\x9F\x8E\x9B \xF0\x9F\x8E\xA7\xF0\x9F\x8E\xB5 go! "},
};

// Repeats whole phrases only, so no multi-byte sequence is cut at the end. The English phrase has
// 67 bytes: 978 repeats give 65,526 bytes, and one more would pass 65,536. The phrase must not be
// empty, or the loop would never end.
std::string MakeText(const char* phrase) {
  std::string text;
  while (text.size() + std::strlen(phrase) <= kTextBytes) text += phrase;
  return text;
}

std::u16string ToUtf16(const std::string& text) {
  // One UTF-16 unit per UTF-8 byte is always enough: sequences of one to three bytes become one
  // unit, and four bytes become a surrogate pair.
  std::u16string out(text.size(), u'\0');
  const char* source = text.data();
  char16_t* target = out.data();
  ZQ::ConvertUTF8toUTF16(source, text.data() + text.size(), target, out.data() + out.size(),
                         ZQ::ConversionFlags::Lenient);
  // The converter moves target past the last unit written, so the distance from the start is the
  // real length.
  out.resize(size_t(target - out.data()));
  return out;
}

// One iconv descriptor per direction, reset before each conversion.
class Iconv {
 public:
  Iconv(const char* to, const char* from) : m_cd(iconv_open(to, from)) {}
  ~Iconv() {
    // iconv_open reports failure as (iconv_t)-1, which is no descriptor and must not be closed.
    if (Ok()) iconv_close(m_cd);
  }
  bool Ok() const { return m_cd != reinterpret_cast<iconv_t>(-1); }
  size_t Convert(const void* in, size_t inBytes, void* out, size_t outBytes) {
    // Null buffers put the descriptor back into its initial state, so nothing carries over from
    // the previous iteration.
    iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
    char* source = const_cast<char*>(static_cast<const char*>(in));
    char* target = static_cast<char*>(out);
    const size_t room = outBytes;
    // iconv advances both pointers and lowers both counts, hence the local copies. What is missing
    // from outBytes afterwards is the number of bytes written, even if the conversion stopped
    // early.
    iconv(m_cd, &source, &inBytes, &target, &outBytes);
    return room - outBytes;
  }

 private:
  iconv_t m_cd;
};

void Utf8To16Zq(benchmark::State& state, const Sample& sample) {
  const std::string text = MakeText(sample.phrase);
  std::vector<char16_t> out(text.size() + 1);
  for (auto _ : state) {
    const char* source = text.data();
    char16_t* target = out.data();
    ZQ::ConvertUTF8toUTF16(source, text.data() + text.size(), target, out.data() + out.size(),
                           ZQ::ConversionFlags::Lenient);
    benchmark::DoNotOptimize(target);
    // Makes the compiler treat the output buffer as read, so the stores into it can't be dropped.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

void Utf8To16Iconv(benchmark::State& state, const Sample& sample) {
  const std::string text = MakeText(sample.phrase);
  std::vector<char16_t> out(text.size() + 1);
  // With the byte order named, iconv writes no byte order mark, and the output holds text only.
  Iconv converter("UTF-16LE", "UTF-8");
  if (!converter.Ok()) return state.SkipWithError("iconv_open failed");
  for (auto _ : state) {
    // Convert counts bytes, so the room in char16_t units is doubled.
    benchmark::DoNotOptimize(
        converter.Convert(text.data(), text.size(), out.data(), out.size() * 2));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

void Utf16To8Zq(benchmark::State& state, const Sample& sample) {
  const std::u16string text = ToUtf16(MakeText(sample.phrase));
  // A single unit needs at most three UTF-8 bytes, and a surrogate pair needs four for its two
  // units, so three per unit covers any text.
  std::vector<char> out(text.size() * 3 + 1);
  for (auto _ : state) {
    const char16_t* source = text.data();
    char* target = out.data();
    ZQ::ConvertUTF16toUTF8(source, text.data() + text.size(), target, out.data() + out.size(),
                           ZQ::ConversionFlags::Lenient);
    benchmark::DoNotOptimize(target);
    benchmark::ClobberMemory();
  }
  // Throughput counts input bytes, here two per unit; Utf8To16Zq counts UTF-8 bytes instead, so
  // compare rates within one direction only.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size() * 2));
}

void Utf16To8Iconv(benchmark::State& state, const Sample& sample) {
  const std::u16string text = ToUtf16(MakeText(sample.phrase));
  std::vector<char> out(text.size() * 3 + 1);
  Iconv converter("UTF-8", "UTF-16LE");
  if (!converter.Ok()) return state.SkipWithError("iconv_open failed");
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        converter.Convert(text.data(), text.size() * 2, out.data(), out.size()));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size() * 2));
}

// A new wide string from UTF-8 text and a new narrow string from it: allocation included.
void StringFromUtf8(benchmark::State& state, const Sample& sample) {
  const std::string text = MakeText(sample.phrase);
  for (auto _ : state) benchmark::DoNotOptimize(ZQ::WideString(text.c_str()));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

void StringToUtf8(benchmark::State& state, const Sample& sample) {
  // Built before the loop, so only ToOther and the release of its result are timed.
  const ZQ::WideString text(MakeText(sample.phrase).c_str());
  for (auto _ : state) benchmark::DoNotOptimize(text.ToOther());
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.GetLength()) * 2);
}

// A copy of a string of state.range(0) characters.
void CopyWideString(benchmark::State& state) {
  const std::u16string source(size_t(state.range(0)), u'x');
  const ZQ::WideString text(source.c_str());
  for (auto _ : state) {
    ZQ::WideString copy(text);
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(CopyWideString)->Arg(16)->Arg(1024);

void CopyU16String(benchmark::State& state) {
  const std::u16string text(size_t(state.range(0)), u'x');
  for (auto _ : state) {
    std::u16string copy(text);
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(CopyU16String)->Arg(16)->Arg(1024);

// The three Format benchmarks share one pattern and the same values, and each produces "latency =
// 512 (0x00000200), 11.610 ms".
void FormatNarrowString(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        ZQ::NarrowString::Format("%s = %d (0x%08X), %.3f ms", "latency", 512, 512u, 11.61));
  }
}
BENCHMARK(FormatNarrowString);

void FormatWideString(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        ZQ::WideString::Format(u"%s = %d (0x%08X), %.3f ms", u"latency", 512, 512u, 11.61));
  }
}
BENCHMARK(FormatWideString);

void FormatSnprintf(benchmark::State& state) {
  for (auto _ : state) {
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, "%s = %d (0x%08X), %.3f ms", "latency", 512, 512u, 11.61);
    // The std::string gives the reference an owned result too, rather than just a filled stack
    // buffer.
    benchmark::DoNotOptimize(std::string(buffer));
  }
}
BENCHMARK(FormatSnprintf);

// The initializer runs before main, so the benchmarks are registered by the time the library looks
// for them. Each sample gets six, with names such as "Utf8To16/iconv/russian", which a filter can
// select by prefix.
const int kRegistered = [] {
  for (const Sample& sample : kSamples) {
    const std::string name = sample.name;
    benchmark::RegisterBenchmark(("Utf8To16/zq/" + name).c_str(), Utf8To16Zq, sample);
    benchmark::RegisterBenchmark(("Utf8To16/iconv/" + name).c_str(), Utf8To16Iconv, sample);
    benchmark::RegisterBenchmark(("Utf16To8/zq/" + name).c_str(), Utf16To8Zq, sample);
    benchmark::RegisterBenchmark(("Utf16To8/iconv/" + name).c_str(), Utf16To8Iconv, sample);
    benchmark::RegisterBenchmark(("StringFromUtf8/" + name).c_str(), StringFromUtf8, sample);
    benchmark::RegisterBenchmark(("StringToUtf8/" + name).c_str(), StringToUtf8, sample);
  }
  return 0;
}();

}  // namespace

BENCHMARK_MAIN();
