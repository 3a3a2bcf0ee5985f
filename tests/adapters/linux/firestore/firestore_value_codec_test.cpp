/*
 * Checks how document values turn into the JSON form of Firestore's REST API and back. Two tables
 * feed single values through encodeValue and decodeValue, and a whole set of fields then goes
 * through encodeFields, text and decodeFields. A value that cannot be read becomes an
 * UnsupportedValue naming its wire type, and writing such a value throws. A RequestTime goes a
 * third way: encodeFields leaves it out and requestTimeTransforms lists it.
 */
#include "adapters/linux/firestore/firestore_value_codec.hpp"

#include <cmath>
#include <limits>
#include <stdexcept>

#include <gtest/gtest.h>

namespace quorvane {
namespace {

using nlohmann::json;

constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kNotANumber = std::numeric_limits<double>::quiet_NaN();
constexpr std::int64_t kLargest = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kSmallest = std::numeric_limits<std::int64_t>::min();

// 2026-03-01T12:30:05.123456Z
const DocumentTimestamp kInstant =
    DocumentTimestamp(std::chrono::duration_cast<DocumentTimestamp::duration>(
        std::chrono::microseconds(1772368205123456)));

/// Equality that also holds between two NaNs, so tables can hold them.
bool same(const DocumentValue& a, const DocumentValue& b) {
  // NaN is unequal to itself, so the plain comparison below would fail a correctly decoded NaN.
  // Both sides must be known to hold a double before std::get, which throws for another
  // alternative.
  if (std::holds_alternative<double>(a) && std::holds_alternative<double>(b) &&
      std::isnan(std::get<double>(a)) && std::isnan(std::get<double>(b))) {
    return true;
  }
  // Variants are equal only when they hold the same alternative, so an integer 2 decoded where the
  // table has 2.0 is a mismatch.
  return a == b;
}

std::string describe(const DocumentValue& value) {
  if (const auto* unsupported = std::get_if<UnsupportedValue>(&value)) {
    return "UnsupportedValue{" + unsupported->type + "}";
  }
  try {
    // Encoding can throw, for a RequestTime for instance; the catch keeps that from replacing the
    // failure message this text is built for.
    return firestore_json::encodeValue(value).dump();
  } catch (const std::exception&) {
    return "?";
  }
}

TEST(FirestoreValueCodecTest, WritesEachTypeInTheApisJsonForm) {
  // Integers are written as decimal text, doubles as JSON numbers. NaN and the infinities have no
  // JSON number, so they are expected as text. The array keeps its order, b before a, and an empty
  // array or map still writes its values or fields member.
  const std::pair<DocumentValue, std::string_view> cases[] = {
      {nullptr, R"({"nullValue":null})"},
      {true, R"({"booleanValue":true})"},
      {false, R"({"booleanValue":false})"},
      {std::int64_t{42}, R"({"integerValue":"42"})"},
      {kLargest, R"({"integerValue":"9223372036854775807"})"},
      {kSmallest, R"({"integerValue":"-9223372036854775808"})"},
      {1.5, R"({"doubleValue":1.5})"},
      {2.0, R"({"doubleValue":2.0})"},
      {0.1, R"({"doubleValue":0.1})"},
      {kNotANumber, R"({"doubleValue":"NaN"})"},
      {kInfinity, R"({"doubleValue":"Infinity"})"},
      {-kInfinity, R"({"doubleValue":"-Infinity"})"},
      {std::string("Ünïcødé | \"quoted\""), R"({"stringValue":"Ünïcødé | \"quoted\""})"},
      {kInstant, R"({"timestampValue":"2026-03-01T12:30:05.123456000Z"})"},
      {DocumentTexts{"b", "a"},
       R"({"arrayValue":{"values":[{"stringValue":"b"},{"stringValue":"a"}]}})"},
      {DocumentTexts{}, R"({"arrayValue":{"values":[]}})"},
      {DocumentCounts{{"096000-24", 3}, {"a b", -1}},
       R"({"mapValue":{"fields":{"096000-24":{"integerValue":"3"},"a b":{"integerValue":"-1"}}}})"},
      {DocumentCounts{}, R"({"mapValue":{"fields":{}}})"},
  };
  for (const auto& [value, expected] : cases) {
    // Comparing the dumped text is stricter than comparing JSON values: nlohmann holds 2 and 2.0
    // equal, while the text tells them apart.
    EXPECT_EQ(firestore_json::encodeValue(value).dump(), expected);
  }
}

TEST(FirestoreValueCodecTest, ReadsEachKindIntoItsTypeOrNamesWhatItCannotHold) {
  // Integers must fit 64 bits and use up the whole text: 9223372036854775807 is read, one more is
  // not, nor are "+5", " 5" and "5.0". One element of another kind makes a whole array or map
  // unsupported, under the container's name and not the element's. A missing values or fields
  // member reads as empty. 13:30:05 at +01:00 is 12:30:05 UTC, hence the same instant.
  const std::pair<std::string_view, DocumentValue> cases[] = {
      {R"({"nullValue":null})", nullptr},
      {R"({"booleanValue":true})", true},
      {R"({"integerValue":"42"})", std::int64_t{42}},
      {R"({"integerValue":"-7"})", std::int64_t{-7}},
      {R"({"integerValue":"9223372036854775807"})", kLargest},
      {R"({"integerValue":"-9223372036854775808"})", kSmallest},
      {R"({"integerValue":42})", std::int64_t{42}},
      {R"({"integerValue":"9223372036854775808"})", UnsupportedValue{"integerValue"}},
      {R"({"integerValue":"-9223372036854775809"})", UnsupportedValue{"integerValue"}},
      {R"({"integerValue":18446744073709551615})", UnsupportedValue{"integerValue"}},
      {R"({"integerValue":"+5"})", UnsupportedValue{"integerValue"}},
      {R"({"integerValue":" 5"})", UnsupportedValue{"integerValue"}},
      {R"({"integerValue":"5.0"})", UnsupportedValue{"integerValue"}},
      {R"({"integerValue":""})", UnsupportedValue{"integerValue"}},
      {R"({"integerValue":5.5})", UnsupportedValue{"integerValue"}},
      {R"({"doubleValue":1.5})", 1.5},
      {R"({"doubleValue":2})", 2.0},
      {R"({"doubleValue":-1e300})", -1e300},
      {R"({"doubleValue":"NaN"})", kNotANumber},
      {R"({"doubleValue":"Infinity"})", kInfinity},
      {R"({"doubleValue":"-Infinity"})", -kInfinity},
      {R"({"doubleValue":"nan"})", UnsupportedValue{"doubleValue"}},
      {R"({"doubleValue":"1.5"})", UnsupportedValue{"doubleValue"}},
      {R"({"stringValue":"日本 | x"})", std::string("日本 | x")},
      {R"({"stringValue":""})", std::string()},
      {R"({"timestampValue":"2026-03-01T12:30:05.123456Z"})", kInstant},
      {R"({"timestampValue":"2026-03-01T13:30:05.123456+01:00"})", kInstant},
      {R"({"timestampValue":"2026-03-01T12:30:05Z"})",
       kInstant - std::chrono::microseconds(123456)},
      {R"({"timestampValue":"0001-01-01T00:00:00Z"})", UnsupportedValue{"timestampValue"}},
      {R"({"timestampValue":"yesterday"})", UnsupportedValue{"timestampValue"}},
      {R"({"booleanValue":"true"})", UnsupportedValue{"booleanValue"}},
      {R"({"stringValue":7})", UnsupportedValue{"stringValue"}},
      {R"({"arrayValue":{"values":[{"stringValue":"a"},{"stringValue":"b"}]}})",
       DocumentTexts{"a", "b"}},
      {R"({"arrayValue":{}})", DocumentTexts{}},
      {R"({"arrayValue":{"values":[{"integerValue":"1"}]}})", UnsupportedValue{"arrayValue"}},
      {R"({"arrayValue":{"values":[{"stringValue":"a"},{"nullValue":null}]}})",
       UnsupportedValue{"arrayValue"}},
      {R"({"arrayValue":{"values":{"stringValue":"a"}}})", UnsupportedValue{"arrayValue"}},
      {R"({"mapValue":{"fields":{"a":{"integerValue":"2"}}}})", DocumentCounts{{"a", 2}}},
      {R"({"mapValue":{}})", DocumentCounts{}},
      {R"({"mapValue":{"fields":{"a":{"stringValue":"2"}}}})", UnsupportedValue{"mapValue"}},
      {R"({"mapValue":{"fields":{"a":{"integerValue":"x"}}}})", UnsupportedValue{"mapValue"}},
      {R"({"mapValue":{"fields":{"a":{"integerValue":"1","stringValue":"1"}}}})",
       UnsupportedValue{"mapValue"}},
      {R"({"bytesValue":"AAE="})", UnsupportedValue{"bytesValue"}},
      {R"({"referenceValue":"projects/p/databases/(default)/documents/c/d"})",
       UnsupportedValue{"referenceValue"}},
      {R"({"geoPointValue":{"latitude":1,"longitude":2}})", UnsupportedValue{"geoPointValue"}},
      {R"({})", UnsupportedValue{""}},
      {R"("text")", UnsupportedValue{""}},
  };
  for (const auto& [text, expected] : cases) {
    const DocumentValue decoded = firestore_json::decodeValue(json::parse(text));
    EXPECT_TRUE(same(decoded, expected)) << text << " gave " << describe(decoded);
  }
}

TEST(FirestoreValueCodecTest, FieldsRoundTripThroughTheWireText) {
  const DocumentFields fields{
      {"none", nullptr},
      {"flag", false},
      {"count", kSmallest},
      {"ratio", -0.25},
      {"missingRatio", kNotANumber},
      {"ceiling", kInfinity},
      {"title", std::string("Ключ | 50% off")},
      {"playedAt", kInstant},
      {"field with spaces.and.dots", std::string("x")},
      {"ranking", DocumentTexts{"096000-24", "044100-16"}},
      {"counts", DocumentCounts{{"096000-24", 2}, {"044100-16", 1}}},
  };
  // Going through text and a fresh parse shows that nothing depends on the in-memory JSON, such as
  // the number type of an element.
  const std::string wire = firestore_json::encodeFields(fields).dump();
  const DocumentFields decoded = firestore_json::decodeFields(json::parse(wire));
  // With equal sizes, finding each written name below also proves that no extra field was decoded.
  ASSERT_EQ(decoded.size(), fields.size()) << wire;
  for (const auto& [name, value] : fields) {
    ASSERT_TRUE(decoded.contains(name)) << name;
    EXPECT_TRUE(same(decoded.at(name), value)) << name << " in " << wire;
  }
}

TEST(FirestoreValueCodecTest, RefusesToWriteAValueItCouldNotRead) {
  const DocumentFields fields{{"count", std::int64_t{1}}, {"tags", UnsupportedValue{"arrayValue"}}};
  try {
    // One unsupported field fails the whole call, though count could be written. The catch gives
    // access to the message, which has to name both the field and the type.
    firestore_json::encodeFields(fields);
    FAIL() << "an unsupported value was encoded";
  } catch (const std::invalid_argument& error) {
    EXPECT_STREQ(error.what(), "field \"tags\": a value of type arrayValue cannot be written");
  }
}

TEST(FirestoreValueCodecTest, FieldsOfANonObjectAreEmpty) {
  // A default json is null; neither it nor an array may make decodeFields throw.
  EXPECT_TRUE(firestore_json::decodeFields(json()).empty());
  EXPECT_TRUE(firestore_json::decodeFields(json::array()).empty());
}

// A field that takes the service's time of the request is no value in the fields but a
// transform beside them, its name a field path.
TEST(FirestoreValueCodecTest, ARequestTimeBecomesATransform) {
  const DocumentFields fields{{"reportCount", std::int64_t{1}},
                              {"updatedAt", RequestTime{}},
                              {"played at`", RequestTime{}}};
  EXPECT_EQ(firestore_json::encodeFields(fields),
            json::parse(R"({"reportCount":{"integerValue":"1"}})"));
  // JSON turns the doubled backslash into one, so the path is the name within backticks, with its
  // own backtick escaped by a backslash. Arrays compare in order: the quoted path comes before
  // updatedAt although its field is listed last above.
  EXPECT_EQ(firestore_json::requestTimeTransforms(fields), json::parse(R"([
      {"fieldPath": "`played at\\``", "setToServerValue": "REQUEST_TIME"},
      {"fieldPath": "updatedAt", "setToServerValue": "REQUEST_TIME"}])"));
  EXPECT_TRUE(firestore_json::requestTimeTransforms({{"n", std::int64_t{1}}}).empty());
  // A lone value has no place for a transform, so encodeValue refuses what encodeFields leaves
  // out.
  EXPECT_THROW((void)firestore_json::encodeValue(RequestTime{}), std::invalid_argument);
}

}  // namespace
}  // namespace quorvane
