#include "Obrentis/base/ObrentisMessage.h"

#include <gtest/gtest.h>

#include <set>

#include "Obrentis/base/ObrentisStatus.h"

using namespace obrentis;

TEST(ObrentisMessageBoard, StoresByKindAfterTheCallback) {
  auto board = std::make_shared<ObrentisMessageBoard>();
  std::vector<std::string> seen;
  board->SetCallback([&](const ObrentisMessage& message) {
    // The callback runs before the message is stored, with a plain message.
    EXPECT_EQ(message.GetKind(), "Message");
    seen.push_back(message.GetText() + "/" + std::to_string(board->GetMessages().size()));
  });

  ObrentisError error(status::kCannotLoad, "Cannot load x", board.get());
  PostMessage(board, kSeverityWarning, 1, "warn");
  ObrentisInfo info(201, "info", board.get());
  PostMessage(board, 5, 7, "odd");

  EXPECT_EQ(seen, (std::vector<std::string>{"Cannot load x/0", "warn/1", "info/2", "odd/3"}));
  const auto& messages = board->GetMessages();
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(messages[0]->GetKind(), "Error");
  EXPECT_EQ(messages[0]->GetCode(), status::kCannotLoad);
  EXPECT_EQ(messages[1]->GetKind(), "Warning");
  EXPECT_EQ(messages[2]->GetKind(), "Info");
  // An unknown severity is stored as an info that keeps it.
  EXPECT_EQ(messages[3]->GetKind(), "Info");
  EXPECT_EQ(messages[3]->GetSeverity(), 5);
  EXPECT_EQ(messages[3]->GetCode(), 7);
  EXPECT_EQ(messages[3]->GetText(), "odd");

  // Without a board the code still comes back.
  EXPECT_EQ(PostError(nullptr, status::kInvalidId, "lost"), status::kInvalidId);
}

TEST(ObrentisMessageBoard, SeverityOfCodeAndTheCodeTable) {
  EXPECT_EQ(SeverityOfCode(status::kCannotCreateInlineElement), kSeverityError);
  EXPECT_EQ(SeverityOfCode(1), kSeverityWarning);
  EXPECT_EQ(SeverityOfCode(201), kSeverityWarning);
  EXPECT_EQ(SeverityOfCode(0), kSeverityInfo);

  EXPECT_EQ(status::kCannotLoad, static_cast<std::int32_t>(0x88000005u));
  EXPECT_LT(status::kInvalidId, 0);
  // Every code of the table is an error of the range, once, and has its meaning.
  std::set<std::int32_t> codes;
  for (const StatusCodeRow& row : StatusCodeTable()) {
    const auto bits = static_cast<std::uint32_t>(row.mCode);
    EXPECT_GE(bits, 0x88000001u);
    EXPECT_LE(bits, 0x88000017u);
    EXPECT_TRUE(codes.insert(row.mCode).second);
    EXPECT_EQ(StatusCodeMeaning(row.mCode), row.mMeaning);
  }
  EXPECT_EQ(codes.size(), 16u);
  EXPECT_EQ(StatusCodeMeaning(status::kWriteFailed), "writing the saved documents failed");
  EXPECT_EQ(StatusCodeMeaning(static_cast<std::int32_t>(0x8800000cu)), "");
  EXPECT_STREQ(text::kForwardInternalError,
               "Internal error related to Forward Compatibility. Object file: ");
}
