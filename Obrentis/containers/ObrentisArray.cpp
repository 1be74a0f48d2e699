/*
 * Reads, compares and writes a list of plain values held inside its owner's document. ValueTraits
 * supplies the reading and the text form for each value type, so the template itself handles just
 * the list, the state and the layout. LoadFromJson fills mValues, and Save turns them into text
 * through ToText and hands that to the serializer as an attribute of the owner. The explicit
 * instantiations at the end provide the two supported types.
 */
#include "Obrentis/containers/ObrentisArray.h"

#include <typeinfo>

#include "Obrentis/objects/IObrentisSerializer.h"
#include "Obrentis/objects/ObrentisCache.h"
#include "Obrentis/base/ObrentisJsonHelpers.h"
#include "Obrentis/base/ObrentisStatus.h"

namespace obrentis {
namespace {

// How one value of each instance is read from JSON and written as JSON text.
template <class T>
struct ValueTraits;

template <>
struct ValueTraits<ObrentisUniqueId> {
  // A member that is not text returns its code without a message, while text that SetId refuses is
  // also posted to the board, quoted.
  static std::int32_t Read(const Json::Value& member, const BoardPtr& board,
                           ObrentisUniqueId& value) {
    // The value starts as a default-made (new) identifier.
    if (!IsTextLike(member)) return status::kIncorrectSyntax;
    const std::string text = member.asString();
    if (!SetId(value, text)) {
      return PostError(board, status::kInvalidId,
                       std::string(text::kInvalidObjectId) + "\"" + text + "\"");
    }
    return 0;
  }
  static std::string Text(const ObrentisUniqueId& value) {
    return QuoteJsonString(value);
  }
};

template <>
struct ValueTraits<double> {
  // Null and booleans pass along with numbers, and asDouble turns null into 0 and true into 1. A
  // string such as "1.5" is refused.
  static std::int32_t Read(const Json::Value& member, const BoardPtr&, double& value) {
    if (!member.isNull() && !member.isBool() && !member.isNumeric()) {
      return status::kIncorrectSyntax;
    }
    value = member.asDouble();
    return 0;
  }
  static std::string Text(double value) { return FormatDouble(value); }
};

}  // namespace

template <class T>
bool ObrentisArray<T>::Equals(const ObrentisObject& other) const {
  if (!ObrentisObject::Equals(other)) return false;
  const auto& that = dynamic_cast<const ObrentisArray<T>&>(other);
  if (mValues.size() != that.mValues.size()) return false;
  for (std::size_t i = 0; i < mValues.size(); ++i) {
    if (!(mValues[i] == that.mValues[i])) return false;
  }
  return true;
}

template <class T>
std::int32_t ObrentisArray<T>::LoadFromJson(ObrentisCache& cache, const Json::Value& value,
                                            const BoardPtr& board) {
  // Values gather in a local list first, so a bad third member returns before mValues, the state,
  // the folder or the format is touched.
  std::vector<T> values;
  if (value.isArray()) {
    values.reserve(value.size());
    for (const Json::Value& member : value) {
      T item{};
      const std::int32_t result = ValueTraits<T>::Read(member, SelectBoard(board), item);
      if (result != 0) return result;
      values.push_back(std::move(item));
    }
  }
  mValues = std::move(values);
  SetState(ObjectState::Loaded);
  SetFolder(cache.GetFolder());
  SetSaveFormat(cache.GetFormat());
  return 0;
}

template <class T>
std::string ObrentisArray<T>::ToText(int level) const {
  if (mValues.empty()) return "[]";
  // A negative level counts as 0. At level 1 the indent is 3 tabs: values stand at 4 tabs and the
  // closing bracket at 3.
  const std::string indent(static_cast<std::size_t>(level > 0 ? level : 0) + 2, '\t');
  std::string text = "[";
  for (std::size_t i = 0; i < mValues.size(); ++i) {
    if (i > 0) text += ",";
    text += "\n" + indent + "\t" + ValueTraits<T>::Text(mValues[i]);
  }
  text += "\n" + indent + "]";
  return text;
}

template <class T>
std::int32_t ObrentisArray<T>::Save(const PropertyInfo& entry, IObrentisSerializer& serializer,
                                    int level, std::int32_t, const std::string* ownerPath,
                                    ObrentisObject*) {
  // The state is not tested: the text is recorded at each call, even for a list that is already
  // Saved.
  const std::string text = ToText(level);
  SetState(ObjectState::Saved);
  SetFolder(serializer.GetFolder());
  const std::int32_t format = serializer.GetFormat();
  // Another format number leaves the save format as it was, since the cast is made for 0 and 1
  // alone.
  if (format == 0 || format == 1) SetSaveFormat(static_cast<SaveFormat>(format));
  serializer.AddAttribute(ownerPath ? IdFromFileName(*ownerPath) : std::string(), entry.mName,
                          text);
  return 0;
}

template class ObrentisArray<ObrentisUniqueId>;
template class ObrentisArray<double>;

}  // namespace obrentis
