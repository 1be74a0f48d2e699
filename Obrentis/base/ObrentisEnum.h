#pragma once
// The base of every data-model enumeration and the process-wide store of the texts
// that this version does not know, so that they are written back as they were read.
//
// An enumeration is declared from one description, a list of (identifier, text,
// value) rows; values may be sparse:
//
//   #define MY_STATE_VALUES(V) V(Created, "Created", 0) V(Running, "Running", 1) V(Done, "Done", 8)
//   OBRENTIS_ENUM_CLASS(MyState, MY_STATE_VALUES)
//
// gives the class MyState with the constants MyState::Created, ..., the class name
// "MyState" for the store of unknown texts, and the conversions below.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>

namespace obrentis {

// One defined value of an enumeration with its text.
struct EnumValueName {
  const char* mText;
  std::int32_t mValue;
};

// The defined values of one enumeration class, in description order.
struct EnumDescription {
  const char* mClassName;
  const EnumValueName* mValues;
  std::size_t mCount;
  std::int32_t mMaxValue;  // the largest value defined (0 without values)
};

// Builds a description, finding the largest value.
EnumDescription MakeEnumDescription(const char* className, const EnumValueName* values,
                                    std::size_t count);

class ObrentisEnum {
 public:
  explicit ObrentisEnum(std::int32_t value = 0) : mValue(value) {}
  virtual ~ObrentisEnum() = default;

  // The text of a defined value. Another value gives, with keepUnknown, the text
  // that the store holds for it, else "".
  virtual std::string ToString(bool keepUnknown) const = 0;

  // Sets the value from a text, case-insensitively; a leading "Class::" prefix is
  // dropped (a text with a single ':' is compared whole). Without a match the value
  // is 0 and the result false, unless keepUnknown: then the text is stored and the
  // value becomes the one the store gives it.
  [[nodiscard]] virtual bool FromString(const std::string& text, bool keepUnknown) = 0;

  // The largest value that the enumeration defines.
  virtual std::int32_t GetMaxValue() const { return 0; }

  std::int32_t GetValue() const { return mValue; }
  void SetValue(std::int32_t value) { mValue = value; }

  // Keeps a text that the class name's enumeration does not know: a text already
  // stored gets GetMaxValue() + 1 + its position, a new one is appended. Always true.
  bool StoreUnknownEnumText(const std::string& className, const std::string& text,
                            std::int32_t& value) const;

  // The stored text for a value above GetMaxValue(); "" when there is none.
  std::string GetUnknownEnumText(const std::string& className, std::int32_t value) const;

 protected:
  // The conversions of a described enumeration.
  std::string DescribedToString(const EnumDescription& description, bool keepUnknown) const;
  [[nodiscard]] bool DescribedFromString(const EnumDescription& description, const std::string& text,
                           bool keepUnknown);

  std::int32_t mValue;
};

}  // namespace obrentis

#define OBRENTIS_ENUM_CONSTANT(identifier, text, value) identifier = (value),
#define OBRENTIS_ENUM_ROW(identifier, text, value) {text, (value)},

#define OBRENTIS_ENUM_CLASS(Class, VALUES)                                                  \
  class Class : public ::obrentis::ObrentisEnum {                                           \
   public:                                                                                  \
    enum Value : std::int32_t { VALUES(OBRENTIS_ENUM_CONSTANT) };                           \
    static constexpr const char* kClassName = #Class;                                       \
    Class(std::int32_t value = 0) : ::obrentis::ObrentisEnum(value) {}                      \
    static const ::obrentis::EnumDescription& Description() {                               \
      static const ::obrentis::EnumValueName kValues[] = {VALUES(OBRENTIS_ENUM_ROW)};       \
      static const ::obrentis::EnumDescription kDescription =                               \
          ::obrentis::MakeEnumDescription(kClassName, kValues, std::size(kValues));         \
      return kDescription;                                                                  \
    }                                                                                       \
    std::string ToString(bool keepUnknown) const override {                                 \
      return DescribedToString(Description(), keepUnknown);                                 \
    }                                                                                       \
    [[nodiscard]] bool FromString(const std::string& text, bool keepUnknown) override {                   \
      return DescribedFromString(Description(), text, keepUnknown);                         \
    }                                                                                       \
    std::int32_t GetMaxValue() const override { return Description().mMaxValue; }          \
  };
