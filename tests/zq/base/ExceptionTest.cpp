// Exceptions: message layout, the standard bases they are caught by, result formatting.
#include "zq/base/Exception.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace ZQ {
namespace {

// Pins the text of the framework's exceptions, the standard types they can be caught as, and the
// way a result code becomes an exception. MessageOf runs a thrower and returns the text read
// through ExceptionBase; a thrower that throws nothing fails the test and gives an empty string.
// Tests that expect a line number take __LINE__ + 1, so the statement that records the place must
// stay directly below.
std::string MessageOf(const std::function<void()>& thrower) {
  try {
    thrower();
  } catch (const ExceptionBase& e) {
    return e.What();
  }
  ADD_FAILURE() << "nothing thrown";
  return {};
}

TEST(ExceptionTest, ComposedMessagesJoinKindDetailFunctionFileAndLine) {
  const int line = __LINE__ + 1;
  const SourceLocation here = Here("ZQ::LMainControl::Initialize");
  struct Case {
    const char* what;
    std::function<void()> thrower;
    std::string expectedStart;
  };
  // The tail that the messages share. The function is the name handed to Here, not the test's own,
  // and the file is given relative to the source root.
  const std::string place =
      " : ZQ::LMainControl::Initialize : tests/zq/base/ExceptionTest.cpp : Line " +
      std::to_string(line);
  // A missing detail takes its separator with it: "Runtime Error" is followed directly by the
  // place.
  const Case cases[] = {
      {"logic error with detail", [&] { ThrowLogicError(here, "Invalid FirstParamID"); },
       "Logic Error : Invalid FirstParamID" + place},
      {"runtime error without detail", [&] { ThrowRuntimeError(here); }, "Runtime Error" + place},
      {"null pointer", [&] { ThrowNullPointer(here, "LMainControl couldn't find viewDevice"); },
       "Runtime Error : Null Pointer : LMainControl couldn't find viewDevice" + place},
      {"out of range", [&] { ThrowOutOfRange(here); }, "Out of Range" + place},
      {"domain error", [&] { ThrowDomainError(here, "x"); }, "Domain Error : x" + place},
      {"invalid argument", [&] { ThrowInvalidArgument(here); }, "Invalid Argument" + place},
      {"failed result", [&] { ThrowFailedResult(here, E_FAIL); },
       "Failed Result : ZQRESULT = 80004005" + place},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(MessageOf(c.thrower), c.expectedStart);
  }
}

TEST(ExceptionTest, HereWithoutANameRecordsTheCallersFunctionAndLine) {
  const int line = __LINE__ + 1;
  // The throw sits in a lambda, whose function name is operator().
  const std::string message = MessageOf([] { ThrowLogicError(Here()); });
  EXPECT_NE(message.find(" : operator() : "), std::string::npos) << message;
  EXPECT_NE(message.find("Line " + std::to_string(line)), std::string::npos) << message;
}

TEST(ExceptionTest, EachKindIsCaughtByItsStandardBase) {
  // One throw is checked at three levels, since std::out_of_range derives from std::logic_error
  // and the framework's template derives from the standard type.
  EXPECT_THROW(ThrowOutOfRange("m"), std::logic_error);
  EXPECT_THROW(ThrowOutOfRange("m"), std::out_of_range);
  EXPECT_THROW(ThrowOutOfRange("m"), Exception<std::out_of_range>);
  EXPECT_THROW(ThrowDomainError("m"), std::domain_error);
  EXPECT_THROW(ThrowInvalidArgument("m"), std::invalid_argument);
  EXPECT_THROW(ThrowRuntimeError(std::string("m")), std::runtime_error);
  EXPECT_THROW(ThrowLogicError(std::string("m")), std::logic_error);
  EXPECT_THROW(ThrowFailedResult(std::string("m")), FailedResultException);
  EXPECT_THROW(ThrowBadAlloc("m"), std::bad_alloc);
  try {
    // A text passed without a location is the whole message; no kind or place is added.
    ThrowOutOfRange("Out of Range : whole text");
  } catch (const ExceptionBase& e) {
    EXPECT_STREQ(e.What(), "Out of Range : whole text");
  }
}

TEST(ExceptionTest, BadAllocKeepsNoTextAndReadsBadAllocation) {
  try {
    ThrowBadAlloc("anything at all");
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "bad allocation");
  }
}

TEST(ExceptionTest, FailedResultSurvivesCopyAndRethrow) {
  try {
    try {
      ThrowFailedResult(Here("f"), E_INVALIDARG);
    } catch (const Exception<FailedResultException>& e) {
      // Throws a copy instead of rethrowing the caught object, so the message must survive copying
      // and the end of the first handler.
      Exception<FailedResultException> copy(e);
      throw copy;
    }
  } catch (const std::exception& e) {
    // Searching backwards from position 0 can match just at the start, so this is a prefix test
    // that leaves out file and line.
    EXPECT_EQ(std::string(e.what()).rfind("Failed Result : ZQRESULT = 80070057 : f : ", 0), 0u)
        << e.what();
  }
}

TEST(ExceptionTest, FormatResultIsLowerCaseHexOfTheUnsignedPattern) {
  struct Case {
    ZQRESULT code;
    const char* text;
  };
  // The codes that mean failure are negative, and print as their 32-bit pattern. Nothing is
  // padded: 0 stays one digit and 0x1F gives 1f.
  const Case cases[] = {{E_INVALIDARG, "ZQRESULT = 80070057"},
                        {E_OUTOFMEMORY, "ZQRESULT = 8007000e"},
                        {E_FAIL, "ZQRESULT = 80004005"},
                        {S_OK, "ZQRESULT = 0"},
                        {0x1F, "ZQRESULT = 1f"}};
  for (const Case& c : cases) {
    EXPECT_EQ(FailedResultException::FormatResult(c.code), c.text);
  }
}

TEST(ExceptionTest, CheckResultPassesSuccessAndThrowsFailureNamingTheCaller) {
  // A success comes back unchanged, which matters because calls such as SetCount return a count as
  // their result.
  EXPECT_EQ(CheckResult(5), 5);
  const int line = __LINE__ + 1;
  // The location is that of the lambda calling CheckResult, not of CheckResult itself.
  const std::string message = MessageOf([] { CheckResult(E_NOTIMPL); });
  EXPECT_EQ(message.rfind("Failed Result : ZQRESULT = 80004001 : operator() : ", 0), 0u) << message;
  EXPECT_NE(message.find("Line " + std::to_string(line)), std::string::npos) << message;
}

}  // namespace
}  // namespace ZQ
