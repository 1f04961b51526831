/*
 * Feeds byte buffers to the XML_req reader and checks the entries or the error it returns. A
 * record of a known code has a 16-byte head, followed by zero, one or two padded texts depending
 * on the code. The first test uses the testkit's writer for a round trip; the others lay out bytes
 * by hand to fix the exact steps between records and the behaviour at the buffer's end.
 */
#include "brenvik/assets/bnt/actor/xml_req.hpp"

#include <gtest/gtest.h>

#include "brenvik/testkit/actor/actor_chunks.hpp"

namespace brenvik::assets {
namespace {

TEST(ReadXmlReq, ReadsEveryKindOfRecord) {
  // Codes 0, 1, 2 and 6 carry one text, 3 to 5 carry two, and 7 and 9 none. The closing record
  // shows that reading is still in step after the unknown code 9.
  const std::vector<testkit::XmlReqRecordSpec> records = {
      {0, {"abc"}},          {1, {"abcd"}},         {2, {""}},
      {3, {"one", "two"}},   {4, {"a", "longer text"}}, {5, {"x", "y"}, 0x1122334455667788ull, 0xCAFE},
      {6, {"six"}},          {7, {}},               {9, {}},
      {0, {"tail"}},
  };
  const auto entries = read_xml_req(testkit::xml_req_chunk(records));
  ASSERT_TRUE(entries) << entries.error().full();
  const std::vector<XmlReqEntry> expected = {
      {0, {"abc"}},         {1, {"abcd"}},         {2, {""}},
      {3, {"one", "two"}},  {4, {"a", "longer text"}}, {5, {"x", "y"}, 0x1122334455667788ull, 0xCAFE},
      {6, {"six"}},         {7, {}},               {9, {}},
      {0, {"tail"}},
  };
  EXPECT_EQ(*entries, expected);
}

TEST(ReadXmlReq, TextsArePaddedToFourBytes) {
  // A 3-character text takes 4 bytes, a 4-character one 8: the next record follows directly.
  testkit::ByteWriter w;
  w.u16(0).zeros(14).raw("abc").u8(0);
  // Four characters and the NUL make 5 bytes, rounded up to 8. Advancing by only 4 would start the
  // next record inside the padding.
  w.u16(6).zeros(14).raw("abcd").zeros(4);
  w.u16(2).zeros(14).raw("z").zeros(3);
  const auto entries = read_xml_req(w.bytes());
  ASSERT_TRUE(entries) << entries.error().full();
  ASSERT_EQ(entries->size(), 3u);
  EXPECT_EQ((*entries)[2].texts, std::vector<std::string>{"z"});
}

TEST(ReadXmlReq, UnknownCodesMoveFourBytes) {
  testkit::ByteWriter w;
  // Code 9 takes 4 bytes in all, not a 16-byte head. Skipping 16 would leave only 8 of the 24
  // bytes, too few for the second record.
  w.u16(9).zeros(2);
  w.u16(0).zeros(14).raw("ok").u8(0).zeros(1);
  const auto entries = read_xml_req(w.bytes());
  ASSERT_TRUE(entries) << entries.error().full();
  ASSERT_EQ(entries->size(), 2u);
  EXPECT_EQ((*entries)[0], (XmlReqEntry{9, {}}));
  EXPECT_EQ((*entries)[1].texts, std::vector<std::string>{"ok"});
}

TEST(ReadXmlReq, IgnoresAShortTailAndRefusesBrokenTexts) {
  testkit::ByteWriter w;
  // The 15 bytes left over can't hold a head, so reading ends without an error and keeps the first
  // entry.
  w.u16(7).zeros(14).zeros(15);
  EXPECT_EQ(read_xml_req(w.bytes())->size(), 1u);
  EXPECT_TRUE(read_xml_req(testkit::Bytes(15, 0))->empty());

  testkit::ByteWriter unterminated;
  unterminated.u16(1).zeros(14).raw("abc");
  EXPECT_EQ(read_xml_req(unterminated.bytes()).error().message(), "unterminated XML_req string");

  // The first text ends at the buffer's end before its padding: the second starts past it.
  testkit::ByteWriter past;
  // The first text ends at byte 19, but padding moves the second to 20, beyond the 19 bytes
  // present.
  past.u16(3).zeros(14).raw("ab").u8(0);
  EXPECT_EQ(read_xml_req(past.bytes()).error().message(), "XML_req string out of range");
  // Padding that reaches exactly the end leaves the second text at the end: no NUL there.
  testkit::ByteWriter at_end;
  at_end.u16(4).zeros(14).raw("ab").zeros(2);
  EXPECT_EQ(read_xml_req(at_end.bytes()).error().message(), "unterminated XML_req string");
}

TEST(ReadXmlReq, DecodesInvalidUtf8Lossily) {
  testkit::ByteWriter w;
  // A lone 0xFF can't occur in UTF-8, so it becomes U+FFFD, the three bytes EF BF BD, and the
  // record is kept.
  w.u16(0).zeros(14).raw("a\xFF").u8(0).zeros(1);
  EXPECT_EQ(read_xml_req(w.bytes())->at(0).texts, std::vector<std::string>{"a\xEF\xBF\xBD"});
}

}  // namespace
}  // namespace brenvik::assets
