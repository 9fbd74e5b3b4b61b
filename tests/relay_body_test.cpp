// Strict reading of relay send bodies into the compact text of "from" and "msg".
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include <ostream>
#include <string>

#include "relay/message.h"

namespace lumbrevane {
namespace {

// One accepted body and the exact texts that must come out for its two top-level keys.
struct Read {
  const char* name;
  std::string body;
  std::string from;
  std::string msg;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Read.
// Failure output then shows the case's name instead of a dump of the struct.
void PrintTo(const Read& c, std::ostream* os) { *os << c.name; }

class ReadSendBody : public testing::TestWithParam<Read> {};

TEST_P(ReadSendBody, KeepsValuesAsWritten) {
  const Read& c = GetParam();
  auto m = readSendBody(c.body);
  ASSERT_TRUE(m) << c.body;
  EXPECT_EQ(m->from, c.from);
  EXPECT_EQ(m->msg, c.msg);
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, ReadSendBody,
    testing::Values(
        Read{"Empty", "", "null", "null"},
        Read{"EmptyObject", "{}", "null", "null"},
        Read{"OnlyFrom", R"({"from":"a"})", R"("a")", "null"},
        Read{"OtherKeysDropped", R"({"x":1,"from":"a","msg":{"k":[1,2]},"y":[{"from":9}]})", R"("a")",
             R"({"k":[1,2]})"},
        Read{"NestedFromIsNotTopLevel", R"({"x":{"from":1,"msg":2}})", "null", "null"},
        Read{"WhiteSpaceDropped", " \t\r\n{ \"from\" : [ 1 , { \"a\" : null } ] ,\n\"msg\":\t\"a b\" }\n ",
             R"([1,{"a":null}])", R"("a b")"},
        Read{"NumbersDigitForDigit", R"({"from":0.10,"msg":[1e400,123456789012345678901234567890,-0,1E+2,-1.5e-07]})",
             "0.10", "[1e400,123456789012345678901234567890,-0,1E+2,-1.5e-07]"},
        Read{"IntegerLimits",
             R"({"from":[9223372036854775807,-9223372036854775808,18446744073709551615],)"
             R"("msg":[18446744073709551616,-9223372036854775809,0.000000000000000000001]})",
             "[9223372036854775807,-9223372036854775808,18446744073709551615]",
             "[18446744073709551616,-9223372036854775809,0.000000000000000000001]"},
        Read{"MemberOrderKept", R"({"msg":{"z":1,"a":2,"m":{"b":true,"a":false}},"from":{}})", "{}",
             R"({"z":1,"a":2,"m":{"b":true,"a":false}})"},
        Read{"EscapedKeyMatches", R"({"fr\u006fm":1,"m\u0073g":2})", "1", "2"},
        Read{"LaterDuplicateWins", R"({"from":1,"msg":[1,2],"from":{"a":2},"msg":"s"})", R"({"a":2})", R"("s")"},
        Read{"DuplicateInsideValueKept", R"({"msg":{"a":1,"a":2}})", "null", R"({"a":1,"a":2})"},
        Read{"EscapesReescaped", R"({"from":"q\"b\\s\/\b\f\n\r\t\u0001\u001F\u0041","msg":{"k\"\n":"\u00e9"}})",
             R"("q\"b\\s/\b\f\n\r\t\u0001\u001fA")", "{\"k\\\"\\n\":\"\xc3\xa9\"}"},
        Read{"NonAsciiKept", "{\"from\":\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\",\"msg\":\"\\ud83d\\ude00\\u20ac\"}",
             "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"", "\"\xf0\x9f\x98\x80\xe2\x82\xac\""},
        Read{"EmptyStringsAndKeys", R"({"from":"","msg":{"":""}})", R"("")", R"({"":""})"},
        Read{"EmptyContainers", R"({"from":[[],{},[{}]],"msg":[]})", "[[],{},[{}]]", "[]"},
        Read{"Literals", R"({"from":[true,false,null],"msg":null})", "[true,false,null]", "null"}),
    [](const testing::TestParamInfo<Read>& info) { return std::string(info.param.name); });

TEST(ReadSendBodyText, LongEscapedStringsSurviveIntact) {
  // Long enough that the parser and the writer both hand over strings in several pieces.
  std::string raw;
  // Each round adds 12 characters, 240,000 in all. The text serves below as both key and value, so
  // long strings are covered in either place.
  for (int i = 0; i < 20000; ++i) raw += "ab\\n\\u00e9\\\"";
  auto m = readSendBody(R"({"msg":{")" + raw + R"(":")" + raw + R"("}})");
  ASSERT_TRUE(m);
  std::string want;
  for (int i = 0; i < 20000; ++i) want += "ab\\n\xc3\xa9\\\"";
  EXPECT_EQ(m->msg, "{\"" + want + "\":\"" + want + "\"}");
}

TEST(ReadSendBodyText, OutputIsTheSameJson) {
  const std::string msg =
      R"({"a":[1,2.5,-3e-2,"x\u0000y",{"b":{"c":[null,true,false,"\ud834\udd1e"]}}],"d":"\t/\\"})";
  auto m = readSendBody(R"({"from":"me","msg":)" + msg + "}");
  ASSERT_TRUE(m);
  EXPECT_EQ(boost::json::parse(m->msg), boost::json::parse(msg));
  EXPECT_EQ(m->msg, std::string(R"({"a":[1,2.5,-3e-2,"x\u0000y",{"b":{"c":[null,true,false,")") +
                        "\xf0\x9d\x84\x9e" + R"("]}}],"d":"\t/\\"})");
}

// A body that must be refused as a whole, with no partial result.
struct Bad {
  const char* name;
  std::string body;
};
void PrintTo(const Bad& c, std::ostream* os) { *os << c.name; }

class RefuseSendBody : public testing::TestWithParam<Bad> {};

// The body is printed on failure, since the name alone may not show which bytes were let through.
TEST_P(RefuseSendBody, IsBadJson) { EXPECT_FALSE(readSendBody(GetParam().body)) << GetParam().body; }

// Only an object may stand at the top level, and one space is refused although an empty body is
// accepted. Faults count wherever they stand: invalid UTF-8 or a trailing comma under the ignored
// key "x" still refuses the body. TrailingNul passes its length of 3, because a string built from
// the bare literal would end before the NUL.
INSTANTIATE_TEST_SUITE_P(
    Bodies, RefuseSendBody,
    testing::Values(
        Bad{"WhiteSpaceOnly", " "}, Bad{"Array", "[1,2]"}, Bad{"Number", "42"}, Bad{"String", R"("s")"},
        Bad{"Null", "null"}, Bad{"True", "true"}, Bad{"PlainText", "hello"}, Bad{"Unclosed", R"({"from":1)"},
        Bad{"TrailingValue", "{}{}"}, Bad{"TrailingGarbage", "{} x"}, Bad{"TrailingNul", std::string("{}\0", 3)},
        Bad{"TrailingComma", R"({"a":1,})"}, Bad{"Comment", "{/* c */}"}, Bad{"SingleQuotes", "{'a':1}"},
        Bad{"LeadingZero", R"({"a":01})"}, Bad{"NaN", R"({"a":NaN})"}, Bad{"PlusSign", R"({"a":+1})"},
        Bad{"BareDot", R"({"a":1.})"}, Bad{"RawControlInString", "{\"a\":\"\x01\"}"},
        Bad{"RawNewlineInString", "{\"a\":\"\n\"}"}, Bad{"BadEscape", R"({"a":"\x"})"},
        Bad{"LoneHighSurrogate", R"({"a":"\ud800"})"}, Bad{"LoneLowSurrogate", R"({"a":"\udc00x"})"},
        Bad{"InvalidByte", "{\"a\":\"\xff\"}"}, Bad{"Overlong", "{\"a\":\"\xc0\xaf\"}"},
        Bad{"EncodedSurrogate", "{\"a\":\"\xed\xa0\x80\"}"}, Bad{"TruncatedSequence", "{\"a\":\"\xe2\x82\"}"},
        Bad{"BeyondUnicode", "{\"a\":\"\xf4\x90\x80\x80\"}"}, Bad{"InvalidUtf8InKey", "{\"\xfe\":1}"},
        Bad{"InvalidUtf8InIgnoredValue", "{\"x\":[\"\x80\"]}"}, Bad{"ByteOrderMark", "\xef\xbb\xbf{}"},
        Bad{"BadValueUnderIgnoredKey", R"({"x":[1,]})"}),
    [](const testing::TestParamInfo<Bad>& info) { return std::string(info.param.name); });

// Needs levels of at least 1, because levels - 1 is unsigned and would wrap at 0. For example,
// nested(3) gives {"msg":[[]]}, one object and two arrays.
std::string nested(std::size_t levels) {
  // levels counts the body's own object: {"msg":[[...]]}
  return R"({"msg":)" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
}

TEST(ReadSendBodyDepth, AcceptsUpToTheLimit) {
  // The outer object uses up one level, which leaves maxDepth - 1 arrays in the text of msg.
  auto m = readSendBody(nested(maxDepth));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->msg, std::string(maxDepth - 1, '[') + std::string(maxDepth - 1, ']'));
  // Reaches the same limit with objects: the loop starts at 1 and opens maxDepth - 1 of them
  // inside the outer one. The innermost 0 is a plain value and adds no level.
  auto objects = readSendBody(R"({"msg":)" + [] {
    std::string s;
    for (std::size_t i = 1; i < maxDepth; ++i) s += R"({"a":)";
    s += "0";
    return s + std::string(maxDepth - 1, '}');
  }() + "}");
  ASSERT_TRUE(objects);
}

TEST(ReadSendBodyDepth, RefusesDeeperBodiesWithoutCrashing) {
  // One level past the limit, in a body that is otherwise well formed, so depth is the only ground
  // for refusing it.
  EXPECT_FALSE(readSendBody(nested(maxDepth + 1)));
  EXPECT_FALSE(readSendBody(nested(100000)));
  // Never closed, so it would be refused as incomplete anyway; what counts is that the call
  // returns instead of using up the stack.
  EXPECT_FALSE(readSendBody(std::string(20'000'000, '[')));
  // The opening {"msg": takes 7 bytes, which brings the body to exactly 20,000,000. The brackets
  // now sit inside a value that is kept.
  EXPECT_FALSE(readSendBody(R"({"msg":)" + std::string(20'000'000 - 7, '[')));
  // Each round of the loop adds 5 bytes and opens one more object, about four million levels in
  // the end.
  std::string objects = "{";
  while (objects.size() < 20'000'000) objects += R"("a":{)";
  EXPECT_FALSE(readSendBody(objects));
}

TEST(ReadSendBodyLarge, ReadsABodyOfTwentyMillionBytes) {
  // The text around the string adds 10 bytes, so the whole body is 19,999,998 bytes long.
  std::string big(20'000'000 - 12, 'x');
  auto m = readSendBody(R"({"msg":")" + big + R"("})");
  ASSERT_TRUE(m);
  // The value keeps its two quotes, as msg holds JSON text and not the decoded string.
  EXPECT_EQ(m->msg.size(), big.size() + 2);
  EXPECT_EQ(m->msg, '"' + big + '"');
}

TEST(SendTexts, AreCompact) {
  EXPECT_EQ(sendReply(8), R"({"rev":8})");
  // The largest signed 64-bit number must come out digit for digit, which a detour through a
  // double would not manage.
  EXPECT_EQ(sendReply(9223372036854775807), R"({"rev":9223372036854775807})");
  EXPECT_EQ(sendError(), R"({"error":"bad json"})");
}

}  // namespace
}  // namespace lumbrevane
