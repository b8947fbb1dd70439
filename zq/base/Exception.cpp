// Exception.cpp: message composition and the throw functions.
#include "zq/base/Exception.h"

#include <cstdio>

namespace ZQ {
namespace {

constexpr std::string_view kSeparator = " : ";

// The file as the source tree names it. A build that names its sources relative to the build
// folder (a compiler cache does) gives "../../zq/..." instead of the absolute path; the same
// message comes out of both.
std::string_view RelativeSourcePath(std::string_view file) {
#ifdef ZQ_SOURCE_ROOT
  constexpr std::string_view root = ZQ_SOURCE_ROOT;
  // A file shorter than the root is safe here: substr clamps its length, so the comparison just
  // fails. The root is cut exactly as defined, so a slash after it goes only if the macro's text
  // ends with one.
  if (file.substr(0, root.size()) == root) return file.substr(root.size());
#endif
  while (file.substr(0, 3) == "../") file.remove_prefix(3);
  return file;
}

}  // namespace

std::string ComposeMessage(std::string_view kind, std::string_view detail,
                           const SourceLocation& where) {
  std::string message(kind);
  // An empty detail drops its separator too, so the function follows the kind directly.
  if (!detail.empty()) {
    message += kSeparator;
    message += detail;
  }
  message += kSeparator;
  // Appending a null pointer to a string is undefined, so a null function or file becomes empty
  // text; its separators stay and the parts keep their order.
  message += where.function ? where.function : "";
  message += kSeparator;
  message += RelativeSourcePath(where.file ? where.file : "");
  message += kSeparator;
  message += "Line ";
  message += std::to_string(where.line);
  return message;
}

const char* ExceptionBase::What() const {
  // ExceptionBase and the standard exception are sibling bases, so only a run-time cross-cast gets
  // from one to the other. It yields null for an object with no std::exception base, hence the
  // empty text.
  const auto* standard = dynamic_cast<const std::exception*>(this);
  return standard ? standard->what() : "";
}

std::string FailedResultException::FormatResult(ZQRESULT result) {
  // A 32-bit value has at most eight hex digits plus the terminator. There is no padding or "0x":
  // -1 gives "ffffffff", 16 gives "10".
  char digits[16];
  std::snprintf(digits, sizeof digits, "%x", static_cast<uint32_t>(result));
  return std::string("ZQRESULT = ") + digits;
}

void ThrowLogicError(const char* message) {
  throw Exception<std::logic_error>(message);
}
void ThrowLogicError(const std::string& message) {
  throw Exception<std::logic_error>(message);
}
void ThrowRuntimeError(const char* message) {
  throw Exception<std::runtime_error>(message);
}
void ThrowRuntimeError(const std::string& message) {
  throw Exception<std::runtime_error>(message);
}
void ThrowOutOfRange(const char* message) {
  throw Exception<std::out_of_range>(message);
}
void ThrowDomainError(const char* message) {
  throw Exception<std::domain_error>(message);
}
void ThrowInvalidArgument(const char* message) {
  throw Exception<std::invalid_argument>(message);
}
// The std::bad_alloc specialization discards the message, so what() reads the same for every
// caller.
void ThrowBadAlloc(const char* message) {
  throw Exception<std::bad_alloc>(message);
}
void ThrowFailedResult(const std::string& message) {
  throw Exception<FailedResultException>(message);
}

void ThrowLogicError(const SourceLocation& where, std::string_view detail) {
  ThrowLogicError(ComposeMessage(kLogicErrorKind, detail, where));
}
void ThrowRuntimeError(const SourceLocation& where, std::string_view detail) {
  ThrowRuntimeError(ComposeMessage(kRuntimeErrorKind, detail, where));
}
void ThrowOutOfRange(const SourceLocation& where, std::string_view detail) {
  throw Exception<std::out_of_range>(ComposeMessage(kOutOfRangeKind, detail, where));
}
void ThrowDomainError(const SourceLocation& where, std::string_view detail) {
  throw Exception<std::domain_error>(ComposeMessage(kDomainErrorKind, detail, where));
}
void ThrowInvalidArgument(const SourceLocation& where, std::string_view detail) {
  throw Exception<std::invalid_argument>(ComposeMessage(kInvalidArgumentKind, detail, where));
}
// The word and the detail travel as one detail, giving "Runtime Error : Null Pointer : detail :
// ...". Handlers for std::runtime_error catch it.
void ThrowNullPointer(const SourceLocation& where, std::string_view detail) {
  std::string words(kNullPointerWord);
  if (!detail.empty()) {
    words += kSeparator;
    words += detail;
  }
  ThrowRuntimeError(ComposeMessage(kRuntimeErrorKind, words, where));
}
// Formats whatever code it is given, without testing for failure; CheckResult makes that test
// before calling.
void ThrowFailedResult(const SourceLocation& where, ZQRESULT result) {
  ThrowFailedResult(
      ComposeMessage(kFailedResultKind, FailedResultException::FormatResult(result), where));
}

}  // namespace ZQ
