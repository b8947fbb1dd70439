// UtfConversion.h: conversion between UTF-8 and UTF-16.
//
// Both converters take the source and the target as cursor pairs (start, end), advance the
// start cursors past what they converted and return a result. On a failure the source
// cursor stays at the start of the sequence that failed and the target cursor after the
// last unit written, so the caller holds the converted prefix.
//
// UTF-8 -> UTF-16: a sequence is first checked for being cut off by the end of the source
// (SourceExhausted), then for legality (IsLegalUTF8: over-long forms, C0, C1 and F5..FF
// leads, encoded surrogates, code points above U+10FFFF and 5- or 6-byte forms are
// illegal). Code points above U+FFFF become surrogate pairs. The flags change nothing here.
//
// UTF-16 -> UTF-8: surrogate pairs combine into one code point. A high surrogate as the last
// unit ends the conversion with SourceExhausted. An unpaired surrogate is SourceIllegal in
// strict mode; in lenient mode it is written as the three-byte form of its own value
// (DC00 -> ED B0 80).
#pragma once

#include <cstddef>

namespace ZQ {

enum class ConversionResult {
  Ok = 0,
  SourceExhausted = 1,  // a sequence is cut off at the end of the source
  TargetExhausted = 2,  // no room for the next code point
  SourceIllegal = 3,    // an ill-formed sequence
};

enum class ConversionFlags {
  Strict = 0,
  Lenient = 1,
};

ConversionResult ConvertUTF16toUTF8(const char16_t*& sourceStart, const char16_t* sourceEnd,
                                    char*& targetStart, char* targetEnd, ConversionFlags flags);

ConversionResult ConvertUTF8toUTF16(const char*& sourceStart, const char* sourceEnd,
                                    char16_t*& targetStart, char16_t* targetEnd,
                                    ConversionFlags flags);

// Whether `length` bytes (1 to 4) form a legal sequence for the lead byte's range checks:
// each trailing byte is 80..BF, the second byte obeys the lead's tighter range (E0: A0..BF,
// ED: 80..9F, F0: 90..BF, F4: 80..8F), and the lead is neither 80..C1 nor above F4. The
// length is the caller's: it is not checked against what the lead byte announces.
bool IsLegalUTF8(const char* bytes, int length);

// Number of bytes that follow a lead byte in its sequence (0 to 5), as the lead announces.
int TrailingBytesForUTF8(unsigned char lead);

}  // namespace ZQ
