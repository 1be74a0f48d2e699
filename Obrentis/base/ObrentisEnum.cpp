#include "Obrentis/base/ObrentisEnum.h"

#include <map>
#include <vector>

#include "Obrentis/base/ObrentisTextHelpers.h"

namespace obrentis {
namespace {

// Texts of enumerations that this version does not know, per class name, in the
// order first seen. Lives until the process ends; the value of a text is stable.
std::map<std::string, std::vector<std::string>>& UnknownEnumTexts() {
  static std::map<std::string, std::vector<std::string>> texts;
  return texts;
}

}  // namespace

EnumDescription MakeEnumDescription(const char* className, const EnumValueName* values,
                                    std::size_t count) {
  std::int32_t maxValue = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (i == 0 || values[i].mValue > maxValue) maxValue = values[i].mValue;
  }
  return EnumDescription{className, values, count, maxValue};
}

bool ObrentisEnum::StoreUnknownEnumText(const std::string& className, const std::string& text,
                                        std::int32_t& value) const {
  std::vector<std::string>& texts = UnknownEnumTexts()[className];
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (texts[i] == text) {
      value = GetMaxValue() + 1 + static_cast<std::int32_t>(i);
      return true;
    }
  }
  texts.push_back(text);
  value = GetMaxValue() + static_cast<std::int32_t>(texts.size());
  return true;
}

std::string ObrentisEnum::GetUnknownEnumText(const std::string& className,
                                             std::int32_t value) const {
  const std::vector<std::string>& texts = UnknownEnumTexts()[className];
  const std::int64_t position =
      static_cast<std::int64_t>(value) - static_cast<std::int64_t>(GetMaxValue()) - 1;
  if (position < 0 || position >= static_cast<std::int64_t>(texts.size())) return std::string();
  return texts[static_cast<std::size_t>(position)];
}

std::string ObrentisEnum::DescribedToString(const EnumDescription& description,
                                            bool keepUnknown) const {
  for (std::size_t i = 0; i < description.mCount; ++i) {
    if (description.mValues[i].mValue == mValue) return description.mValues[i].mText;
  }
  return keepUnknown ? GetUnknownEnumText(description.mClassName, mValue) : std::string();
}

bool ObrentisEnum::DescribedFromString(const EnumDescription& description,
                                       const std::string& text, bool keepUnknown) {
  mValue = 0;
  // "Class::Name" reads as "Name". A single ':' is no class prefix: such a text is
  // compared, and kept, whole, so that it is written back as it was read.
  std::string name = text;
  const std::size_t colon = text.find(':');
  if (colon != std::string::npos && colon + 1 < text.size() && text[colon + 1] == ':') {
    name = text.substr(colon + 2);
  }
  const std::string lower = ToLower(name);
  for (std::size_t i = 0; i < description.mCount; ++i) {
    if (ToLower(description.mValues[i].mText) == lower) {
      mValue = description.mValues[i].mValue;
      return true;
    }
  }
  if (!keepUnknown) return false;
  return StoreUnknownEnumText(description.mClassName, name, mValue);
}

}  // namespace obrentis
