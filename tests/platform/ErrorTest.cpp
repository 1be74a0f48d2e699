#include "platform/Error.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/Check.h"

TEST(Error, CodeIsReadFromTheLeadingErrorText) {
  const struct {
    const char* text;
    int code;
  } cases[] = {
      {"ERROR(1059): iteration limit reached, objective failed", 1059},
      {"ERROR(2014): missing", 2014},
      {"ERROR(7)", 7},
      {"ERROR(): no digits", -1},
      {"ERROR(12a): letter", -1},
      {"ERROR(1234", -1},
      {"WARNING(1062): not an error", -1},
      {" ERROR(1059): not at the start", -1},
      {"ERROR(12345678901): too long", -1},
      {"", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(tovrane::ErrorCodeOf(c.text), c.code) << c.text;
}

TEST(Error, NamedTypesCarryTextCodeAndExitStatusAndTheirStandardBase) {
  const std::string text = "ERROR(2015): Not loaded properly";
  try {
    throw tovrane::ObjectiveError(text);
  } catch (const std::out_of_range& e) {
    EXPECT_EQ(std::string(e.what()), text);
    const auto* error = dynamic_cast<const tovrane::Error*>(&e);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->Message(), text);
    EXPECT_EQ(error->Code(), 2015);
    EXPECT_EQ(error->ExitStatus(), tovrane::kExitObjectiveFailed);
  }
  // Each named type has one standard base, so a catch of std::exception holds.
  EXPECT_THROW(throw tovrane::ObjectiveError(text), std::exception);
  EXPECT_THROW(throw tovrane::RunError(text), std::runtime_error);
  EXPECT_THROW(throw tovrane::DisconnectedError(text), std::domain_error);
  EXPECT_EQ(tovrane::RunError("ERROR(1013): GPU requested").ExitStatus(), tovrane::kExitFailed);
  EXPECT_EQ(tovrane::RunError("ERROR(5000): CUDA error").ExitStatus(), tovrane::kExitDeviceFailed);
  EXPECT_EQ(tovrane::DisconnectedError(text).ExitStatus(), tovrane::kExitFailed);
  // The libraries' refusals keep the standard base their callers catch and end
  // a run like any other failure: 2, or 4 when the text names the device.
  EXPECT_THROW(throw tovrane::InvalidArgumentError("grid"), std::invalid_argument);
  EXPECT_THROW(throw tovrane::LengthError("grid"), std::length_error);
  EXPECT_THROW(throw tovrane::LogicError("order"), std::logic_error);
  EXPECT_THROW(throw tovrane::InvalidArgumentError("grid"), tovrane::Error);
  EXPECT_THROW(throw tovrane::LengthError("grid"), tovrane::Error);
  EXPECT_THROW(throw tovrane::LogicError("order"), tovrane::Error);
  EXPECT_EQ(tovrane::InvalidArgumentError("voxel solver: bad code").ExitStatus(), tovrane::kExitFailed);
  EXPECT_EQ(tovrane::LengthError("voxel grid too large").ExitStatus(), tovrane::kExitFailed);
  EXPECT_EQ(tovrane::LogicError("no CUDA device code").ExitStatus(), tovrane::kExitDeviceFailed);
  EXPECT_EQ(tovrane::InvalidArgumentError("ERROR(2001): x").Code(), 2001);
}

TEST(Error, RequireThrowsTheNamedTypeOnlyForAFailedResult) {
  EXPECT_NO_THROW(tovrane::Require(true, "ERROR(1016): failed"));
  EXPECT_NO_THROW(tovrane::Require(std::make_shared<int>(1), "ERROR(1015): null"));
  try {
    tovrane::Require(false, "ERROR(1016): InitializeTopoOptModel failed");
    FAIL() << "no error";
  } catch (const tovrane::RunError& e) {
    EXPECT_EQ(e.Code(), 1016);
    EXPECT_STREQ(e.what(), "ERROR(1016): InitializeTopoOptModel failed");
  }
  const int* none = nullptr;
  EXPECT_THROW(tovrane::Require<tovrane::ObjectiveError>(none, "ERROR(2020): obstacle"), tovrane::ObjectiveError);
}

// The always-on check throws the run error naming the condition, the reason
// and the place; a holding condition is evaluated once and passes.
TEST(Check, AFailedCheckIsARunErrorNamingItsCondition) {
  int evaluated = 0;
  EXPECT_NO_THROW(TOVRANE_CHECK(++evaluated == 1, "first"));
  EXPECT_EQ(evaluated, 1);
  try {
    TOVRANE_CHECK(evaluated > 1, "counted " + std::to_string(evaluated));
    ADD_FAILURE() << "no error";
  } catch (const tovrane::RunError& e) {
    const std::string text = e.what();
    EXPECT_EQ(text.rfind("ERROR(1999): check failed: evaluated > 1 (counted 1) at ", 0), 0u) << text;
    EXPECT_NE(text.find("ErrorTest.cpp:"), std::string::npos) << text;
    EXPECT_EQ(e.Code(), 1999);
    EXPECT_EQ(e.ExitStatus(), tovrane::kExitFailed);
  }
  // The debug check: the same where debug checks are compiled in, and its
  // condition never evaluated where they are not.
  int debugEvaluated = 0;
#if TOVRANE_DEBUG_CHECKS
  EXPECT_THROW(TOVRANE_DEBUG_CHECK(++debugEvaluated == 0, ""), tovrane::RunError);
  EXPECT_EQ(debugEvaluated, 1);
#else
  EXPECT_NO_THROW(TOVRANE_DEBUG_CHECK(++debugEvaluated == 0, ""));
  EXPECT_EQ(debugEvaluated, 0);
#endif
}
