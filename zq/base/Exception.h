// Exception.h: the framework's exceptions and the helpers that throw them.
//
// Every framework exception is a ZQ::Exception<E> over a standard exception E, so a handler
// for E, for std::exception or for ZQ::ExceptionBase catches it. Its message joins these
// parts with " : ":
//   kind ("Logic Error", "Runtime Error", "Out of Range", ...), "Null Pointer" for a missing
//   object, an optional detail, the throwing function, the source file (relative to the
//   repository) and "Line n".
// The Throw* functions that take a message throw it as it stands; the forms that take a
// SourceLocation compose the message from the kind, the detail and the place of the throw:
//
//   ZQ::ThrowRuntimeError(ZQ::Here("ZQ::LMainControl::Initialize"), "Child Control Not Found");
//
// Here() records the file and line of its call; the function is the caller's own name
// unless the caller passes its qualified name.
#pragma once

#include <exception>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>

#include "zq/base/Result.h"

namespace ZQ {

// The place of a throw statement.
struct SourceLocation {
  const char* function;
  const char* file;
  int line;
};

constexpr SourceLocation Here(const char* function = __builtin_FUNCTION(),
                              const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
  return SourceLocation{function, file, line};
}

// The kind words that open the messages.
inline constexpr std::string_view kLogicErrorKind = "Logic Error";
inline constexpr std::string_view kRuntimeErrorKind = "Runtime Error";
inline constexpr std::string_view kOutOfRangeKind = "Out of Range";
inline constexpr std::string_view kDomainErrorKind = "Domain Error";
inline constexpr std::string_view kInvalidArgumentKind = "Invalid Argument";
inline constexpr std::string_view kBadAllocKind = "Bad Alloc";
inline constexpr std::string_view kFailedResultKind = "Failed Result";
inline constexpr std::string_view kNullPointerWord = "Null Pointer";

// Joins kind, detail (left out when empty), function, file and "Line n" with " : ".
// The file is given relative to the repository root when it lies below it.
std::string ComposeMessage(std::string_view kind, std::string_view detail,
                           const SourceLocation& where);

// The mixin of every framework exception.
struct ExceptionBase {
  virtual ~ExceptionBase() = default;
  // The message of the standard exception that this object also is.
  virtual const char* What() const;
};

template <class E>
class Exception : public E, public ExceptionBase {
 public:
  explicit Exception(const char* message) : E(message) {}
  explicit Exception(const std::string& message) : E(message) {}
};

// An allocation failure keeps no text: what() is the platform's "bad allocation".
template <>
class Exception<std::bad_alloc> : public std::bad_alloc, public ExceptionBase {
 public:
  Exception() = default;
  explicit Exception(const char*) {}
  explicit Exception(const std::string&) {}
  const char* what() const noexcept override { return "bad allocation"; }
};

// A failed ZQRESULT that the caller could not handle. The message is the whole text.
class FailedResultException : public std::exception {
 public:
  explicit FailedResultException(const std::string& message) : m_message(message) {}
  explicit FailedResultException(const char* message) : m_message(message) {}
  const char* what() const noexcept override { return m_message.c_str(); }

  // "ZQRESULT = " and the code in lower-case hexadecimal, as its unsigned 32-bit pattern.
  static std::string FormatResult(ZQRESULT result);

 private:
  std::string m_message;
};

// Throw a ready message.
[[noreturn]] void ThrowLogicError(const char* message);
[[noreturn]] void ThrowLogicError(const std::string& message);
[[noreturn]] void ThrowRuntimeError(const char* message);
[[noreturn]] void ThrowRuntimeError(const std::string& message);
[[noreturn]] void ThrowOutOfRange(const char* message);
[[noreturn]] void ThrowDomainError(const char* message);
[[noreturn]] void ThrowInvalidArgument(const char* message);
[[noreturn]] void ThrowBadAlloc(const char* message = "");
[[noreturn]] void ThrowFailedResult(const std::string& message);

// Compose the message from its kind, an optional detail and the place of the throw.
[[noreturn]] void ThrowLogicError(const SourceLocation& where, std::string_view detail = {});
[[noreturn]] void ThrowRuntimeError(const SourceLocation& where, std::string_view detail = {});
[[noreturn]] void ThrowOutOfRange(const SourceLocation& where, std::string_view detail = {});
[[noreturn]] void ThrowDomainError(const SourceLocation& where, std::string_view detail = {});
[[noreturn]] void ThrowInvalidArgument(const SourceLocation& where, std::string_view detail = {});
// "Runtime Error : Null Pointer : detail : ..." for an object that should exist.
[[noreturn]] void ThrowNullPointer(const SourceLocation& where, std::string_view detail = {});
// "Failed Result : ZQRESULT = <hex> : ..." for a failed code from a callee.
[[noreturn]] void ThrowFailedResult(const SourceLocation& where, ZQRESULT result);

// Returns a successful code unchanged and throws the failed-result exception for a
// negative one, naming the caller.
inline ZQRESULT CheckResult(ZQRESULT result, const char* function = __builtin_FUNCTION(),
                            const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
  if (result < 0) ThrowFailedResult(SourceLocation{function, file, line}, result);
  return result;
}

}  // namespace ZQ
