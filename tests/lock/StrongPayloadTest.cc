/*
 * Checks that the strong payload writer and its opener agree with each other and with recorded
 * answers, and that the opener refuses damaged text. The writer pulls the page through a callback
 * in small pieces, and its output is a list of quoted base64 literals: the header first, then the
 * sealed chunks. To forge a payload, the tests split it into literals, change bytes or their
 * order, and join them again with valid punctuation, so that a refusal has to come from the
 * content. Sealing uses deliberately small cost parameters except where the defaults or the
 * fixture's own values are under test.
 */
#include "lock/StrongPayload.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "lock/Unlock.h"
#include "platform/Files.h"

namespace lock {

using testing_support::ReadFile;
using testing_support::SourceDir;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

// One known answer of the fixture file, shared with the template's tests.
struct Vector {
  // Holds each key of the entry except "payload", "name" included. Values stay as text until Hex
  // or Number converts them, and a missing key makes at() throw, which fails the test.
  std::map<std::string, std::string> fields;
  std::string payload;  // its lines joined with CR LF, ended with CR LF

  // Takes two digits per byte, so "41" becomes the single byte 'A'. An odd digit left at the end
  // is ignored, and an empty value gives an empty string, which lets the fixture describe an empty
  // page.
  std::string Hex(const std::string& name) const {
    const std::string& hex = fields.at(name);
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
  }
  uint32_t Number(const std::string& name) const { return static_cast<uint32_t>(std::stoul(fields.at(name))); }
};

// A "name" line starts a new entry and must come before the entry's other keys, because back()
// needs an element to refer to. "payload" may repeat, each line adding one line of the expected
// text; with other keys a later line replaces an earlier one.
std::vector<Vector> LoadVectors() {
  std::istringstream in(ReadFile(SourceDir() + "/tests/fixtures/strong-1-vectors.txt"));
  std::vector<Vector> vectors;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    size_t eq = line.find(" = ");
    // A line without " = " becomes a key with an empty value. The check on eq matters because npos
    // + 3 would wrap round to a small index.
    std::string key = line.substr(0, eq), value = eq == std::string::npos ? "" : line.substr(eq + 3);
    if (key == "name") vectors.emplace_back();
    if (key == "payload")
      vectors.back().payload += value + "\r\n";
    else
      vectors.back().fields[key] = value;
  }
  return vectors;
}

// A page source that hands out its bytes a few at a time, as a file read
// through a small window does.
std::function<size_t(size_t, const uint8_t*&)> PiecesOf(const std::string& page, size_t piece = 7) {
  // The position lives on the heap so that copies of the returned std::function advance together.
  // The page itself is captured by reference and must outlive the source, so don't pass a
  // temporary.
  auto at = std::make_shared<size_t>(0);
  return [&page, at, piece](size_t max, const uint8_t*& bytes) {
    // The third limit is what remains, so the last piece is short and every call after it returns
    // 0. With the default of 7, a chunk of 16 bytes takes at least three calls: 7, 7 and 2.
    size_t n = std::min({max, piece, page.size() - *at});
    bytes = reinterpret_cast<const uint8_t*>(page.data()) + *at;
    *at += n;
    return n;
  };
}

// The least work that still runs the whole key derivation: one pass over 64 KiB in one lane. The
// tests here seal and open many payloads, and each one derives a key again.
StrongParams CheapParams(uint32_t chunkSize) {
  StrongParams p;
  p.memoryKiB = 64;
  p.passes = 1;
  p.lanes = 1;
  p.chunkSize = chunkSize;
  return p;
}

// Uses EXPECT rather than ASSERT because gtest's fatal assertions need a function returning void.
// After a failure the caller therefore goes on with whatever payload came back.
std::string Seal(const std::string& page, const std::string& password, const StrongParams& params,
                 bool wrap = false) {
  StrongRandom random;
  EXPECT_TRUE(DrawStrongRandom(random));
  std::string payload, error;
  EXPECT_TRUE(WriteStrongPayloadWith(page.size(), password, wrap, params, random, payload, PiecesOf(page), error))
      << error;
  return payload;
}

// The payload's literals and back.
std::vector<std::string> Literals(const std::string& payload) {
  std::vector<std::string> out;
  // Quotes are taken in pairs: after a literal, the search resumes behind its closing quote, so
  // the separators between literals are never collected. This relies on base64 text containing no
  // quote itself.
  for (size_t at = payload.find('\''); at != std::string::npos; at = payload.find('\'', at + 1)) {
    size_t close = payload.find('\'', at + 1);
    out.push_back(payload.substr(at + 1, close - at - 1));
    at = close;
  }
  return out;
}

// Writes each literal on its own line, with a comma after all but the last, which gets the closing
// "');". Forged lists thus stay well formed, whatever their number of literals.
std::string Join(const std::vector<std::string>& literals) {
  std::string out;
  for (size_t i = 0; i < literals.size(); ++i)
    out += "'" + literals[i] + (i + 1 == literals.size() ? "');\r\n" : "',\r\n");
  return out;
}

std::string FromBase64(const std::string& text) {
  std::string out(text.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  // EVP_DecodeBlock counts padding as decoded zero bytes, so these are taken off: "Zg==" reports 3
  // bytes, minus two "=" leaves 1. The text must be valid and not empty, since a failure returns
  // -1 and the count looks at the last two characters.
  out.resize(static_cast<size_t>(n) - std::count(text.end() - 2, text.end(), '='));
  return out;
}

std::string ToBase64(const std::string& bytes) {
  // The extra byte is for the NUL that EVP_EncodeBlock appends. For 32 bytes the buffer is 34 / 3
  // * 4 + 1 = 45, and the returned length of 44 then drops the NUL.
  std::string out((bytes.size() + 2) / 3 * 4 + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

}  // namespace

TEST(StrongPayloadTest, KnownAnswersAreSealedAndOpenedByteForByte) {
  std::vector<Vector> vectors = LoadVectors();
  ASSERT_EQ(vectors.size(), 4u);
  for (const Vector& v : vectors) {
    SCOPED_TRACE(v.fields.at("name"));
    StrongParams params{v.Number("memory"), v.Number("passes"), v.Number("lanes"), v.Number("chunk")};
    StrongRandom random;
    // Fixing the values that are normally drawn at random makes the output repeatable. The copies
    // below have no bounds of their own, so the fixture's lengths must match the arrays.
    std::string salt = v.Hex("salt"), prefix = v.Hex("prefix"), nonce = v.Hex("keynonce"), key = v.Hex("contentkey");
    std::copy(salt.begin(), salt.end(), random.salt);
    std::copy(prefix.begin(), prefix.end(), random.chunkNoncePrefix);
    std::copy(nonce.begin(), nonce.end(), random.keyNonce);
    std::copy(key.begin(), key.end(), random.contentKey);
    const std::string page = v.Hex("page"), password = v.Hex("password");
    const bool wrap = v.Number("wrap") == 1;

    std::string payload, error;
    ASSERT_TRUE(WriteStrongPayloadWith(page.size(), password, wrap, params, random, payload, PiecesOf(page), error))
        << error;
    EXPECT_EQ(payload, v.payload);

    // Opens the fixture's text, not the one just written, so a mistake shared by writer and opener
    // can't cancel itself out.
    std::string opened;
    ASSERT_TRUE(OpenStrongPayload(v.payload, password, opened, error)) << error;
    EXPECT_EQ(opened, wrap ? " <html><body><pre>" + page + "</pre></body></html>" : page);
  }
}

TEST(StrongPayloadTest, DefaultLockOpensAndDrawsFreshRandomValuesEachTime) {
  // The length is given explicitly because the zero byte would otherwise end the string. The
  // accented letters take two bytes each, which brings the total to 56; adjust it when the text
  // changes.
  const std::string page = std::string("<html><body>ünïcödé \0 with a zero byte</body></html>", 56);
  std::string first, second, error, opened;
  ASSERT_TRUE(WriteStrongPayload(page.size(), "a long pass phrase", false, first, PiecesOf(page), error)) << error;
  ASSERT_TRUE(WriteStrongPayload(page.size(), "a long pass phrase", false, second, PiecesOf(page), error)) << error;
  // Salt, nonces and content key are new for every lock.
  EXPECT_NE(Literals(first)[0].substr(26), Literals(second)[0].substr(26));
  // The header comparison above skips 26 characters, which are 156 bits or 19 and a half bytes, to
  // get past the cost fields that are equal in both. Here the same page and password must also
  // give a different first chunk.
  EXPECT_NE(Literals(first)[1], Literals(second)[1]);

  // The defaults are stored in the header, so raising them breaks no page.
  const std::string header = FromBase64(Literals(first)[0]);
  const StrongParams defaults = DefaultStrongParams();
  EXPECT_GE(defaults.memoryKiB, 19u * 1024);
  EXPECT_GE(defaults.passes, 2u);
  // The memory cost sits at bytes 8 to 11, highest byte first. A cost of 19456 KiB, for example,
  // is 0x4C00 and would be stored as 00 00 4C 00.
  EXPECT_EQ(header.substr(8, 4), std::string({static_cast<char>(defaults.memoryKiB >> 24),
                                              static_cast<char>(defaults.memoryKiB >> 16 & 0xFF),
                                              static_cast<char>(defaults.memoryKiB >> 8 & 0xFF),
                                              static_cast<char>(defaults.memoryKiB & 0xFF)}));

  ASSERT_TRUE(OpenStrongPayload(first, "a long pass phrase", opened, error)) << error;
  EXPECT_EQ(opened, page);
}

// The sizes sit on the edges: an empty page, a page of exactly one chunk, an exact multiple (32 by
// 16), one byte beyond it (33), and a short last chunk.
TEST(StrongPayloadTest, ChunkBoundariesAndTextWrapping) {
  struct Case {
    size_t pageSize;
    uint32_t chunkSize;
    bool wrap;
  } cases[] = {{0, 16, false}, {0, 16, true}, {1, 1, false}, {32, 16, false}, {33, 16, false},
               {4000, 1000, true}, {5000, 4096, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.pageSize) + " bytes in chunks of " + std::to_string(c.chunkSize));
    std::string page;
    // Since 31 is odd, the values run through all 256 bytes before repeating, so longer pages
    // contain quotes, line ends and zero bytes.
    for (size_t i = 0; i < c.pageSize; ++i) page += static_cast<char>(i * 31 + 7);
    const std::string payload = Seal(page, "pw", CheapParams(c.chunkSize), c.wrap);
    // The text obeys the marker rules: literals on lines of their own, the
    // last one closing the list.
    EXPECT_EQ(payload.substr(payload.size() - 5), "');\r\n");
    // The template's page area is located by searching for these markers, so a payload containing
    // one would move its borders.
    EXPECT_EQ(payload.find("//Page Begin"), std::string::npos);
    EXPECT_EQ(payload.find("//Page End"), std::string::npos);
    std::string opened, error;
    ASSERT_TRUE(OpenStrongPayload(payload, "pw", opened, error)) << error;
    EXPECT_EQ(opened, c.wrap ? " <html><body><pre>" + page + "</pre></body></html>" : page);
  }
}

// The lock's own check of a strong page it has just written: the payload,
// opened from memory, against the original as a file. A page several of the
// check's reads long, in several chunks of the payload.
TEST(StrongPayloadTest, TheLocksCheckOpensThePayloadToExactlyTheOriginalFile) {
  std::string page;
  // 150 * 1024 gives 153600 bytes, the number in the messages below. At 4096 bytes a chunk that is
  // 37 full chunks and a half one.
  for (size_t i = 0; i < (size_t{150} << 10); ++i) page += static_cast<char>(i * 31 + 7);
  const std::string sealed = Seal(page, "pw", CheapParams(4096)), wrapped = Seal(page, "pw", CheapParams(4096), true);
  std::string changed = page;
  // Changes one bit well inside the page, so the reported position has to be counted across
  // several chunks.
  changed[100000] ^= 1;
  struct Case {
    const char* name;
    const std::string& payload;
    bool asText;
    std::string original, password;
    const char* said;  // null: it opens to the original
  } cases[] = {
      {"the page", sealed, false, page, "pw", nullptr},
      {"a text wrapped as the lock wraps it", wrapped, true, page, "pw", nullptr},
      {"a wrapped text taken for a page", wrapped, false, page, "pw", "they differ from byte 0 on."},
      {"a page taken for a wrapped text", sealed, true, page, "pw", "they differ from byte 0 on."},
      {"an original changed at one byte", sealed, false, changed, "pw", "they differ from byte 100000 on."},
      {"an original with a byte more", sealed, false, page + "x", "pw",
       "it holds only the first 153600 bytes of the original."},
      {"an original without its first byte", sealed, false, page.substr(1), "pw", "they differ from byte 0 on."},
      {"an original a byte short at its end", sealed, false, page.substr(0, page.size() - 1), "pw",
       "it holds more bytes than the original's 153599."},
      {"another password", sealed, false, page, "wrong", "Wrong password"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    WriteFile(dir / "original.html", c.original);
    platform::FileHandle original = platform::OpenForRead(dir / "original.html");
    ASSERT_NE(original, platform::kNoFile);
    std::string error;
    const bool opens =
        StrongPayloadOpensTo(c.payload, c.password, original, c.asText, "locked.html", "original.html", error);
    // Closed before any expectation, so neither the continue nor a failure leaves the handle open.
    platform::CloseFile(original);
    if (!c.said) {
      EXPECT_TRUE(opens) << c.name << ": " << error;
      continue;
    }
    EXPECT_FALSE(opens) << c.name;
    EXPECT_NE(error.find(c.said), std::string::npos) << c.name << ": " << error;
    // Only the comparison messages mention bytes, and those must start with both file names. The
    // wrong password case has no such prefix to check.
    if (std::string(c.said).find("byte") != std::string::npos) {
      EXPECT_EQ(error.find("The locked page \"locked.html\" does not open to \"original.html\": "), 0u) << error;
    }
  }
}

TEST(StrongPayloadTest, EveryChangeIsRefused) {
  // Three chunks of 16 bytes and one of 8, so that chunks can be dropped,
  // swapped and cut off.
  std::string page;
  for (int i = 0; i < 56; ++i) page += static_cast<char>('a' + i % 26);
  const std::string payload = Seal(page, "right password", CheapParams(16));
  const std::vector<std::string> literals = Literals(payload);
  // The header plus four chunks: indexes 1 to 3 hold 16 bytes of the page each, index 4 the last
  // 8. The forgeries below rely on this layout.
  ASSERT_EQ(literals.size(), 5u);

  // A byte of the header changed, field by field.
  struct Field {
    const char* name;
    size_t offset;
  } fields[] = {{"format name", 3},   {"memory", 11},       {"passes", 15},     {"lanes", 19},
                {"salt", 27},         {"chunk size", 39},   {"page size", 47},  {"nonce prefix", 50},
                {"key nonce", 60},    {"sealed key", 70},   {"key tag", 110}};
  std::vector<std::pair<std::string, std::string>> tampered;
  for (const Field& f : fields) {
    std::string header = FromBase64(literals[0]);
    // Flipping the lowest bit can leave a plausible value: at offset 11 the memory cost goes from
    // 64 to 65 KiB. Such a header must still be refused.
    header[f.offset] = static_cast<char>(header[f.offset] ^ 0x01);
    std::vector<std::string> changed = literals;
    changed[0] = ToBase64(header);
    tampered.emplace_back(std::string("header ") + f.name, Join(changed));
  }
  {
    std::string chunk = FromBase64(literals[2]);
    chunk[5] = static_cast<char>(chunk[5] ^ 0x80);
    std::vector<std::string> changed = literals;
    changed[2] = ToBase64(chunk);
    tampered.emplace_back("a byte of the page", Join(changed));
  }
  {
    // A full chunk's text ends in "=": its final character carries spare
    // bits, and a lenient decoder would give the same bytes for another text.
    std::vector<std::string> changed = literals;
    std::string& text = changed[1];
    ASSERT_EQ(text.back(), '=');
    size_t at = text.size() - 2;
    // With one "=", the last character carries two spare bits, both zero, so its value is a
    // multiple of four: 'A', 'E' and so on up to '8'. The next ASCII character is then also the
    // next in the alphabet, so adding one sets only a spare bit and the text stays valid base64.
    text[at] = static_cast<char>(text[at] + 1);
    tampered.emplace_back("spare bits of the base64 text", Join(changed));
  }
  // Works on a copy, so literals stays intact for the cases that follow.
  auto without = [&](size_t i) {
    std::vector<std::string> changed = literals;
    changed.erase(changed.begin() + static_cast<std::ptrdiff_t>(i));
    return Join(changed);
  };
  std::vector<std::string> swapped = literals;
  std::swap(swapped[1], swapped[2]);
  tampered.emplace_back("a chunk dropped", without(2));
  tampered.emplace_back("the last chunk dropped", without(4));
  tampered.emplace_back("chunks swapped", Join(swapped));
  // Swapping and repeating keep the number of literals at five, so counting them is not enough; a
  // chunk has to be tied to its place.
  tampered.emplace_back("a chunk repeated", Join({literals[0], literals[1], literals[1], literals[3], literals[4]}));
  tampered.emplace_back("a chunk added at the end", Join({literals[0], literals[1], literals[2], literals[3],
                                                          literals[4], literals[4]}));
  tampered.emplace_back("cut in the middle", payload.substr(0, payload.size() / 2));
  // Cuts ");" and the line end but keeps the last quote, so every literal is complete and only the
  // end of the list is missing.
  tampered.emplace_back("without its closing", payload.substr(0, payload.size() - 4));
  tampered.emplace_back("text after the list", payload + "x");
  tampered.emplace_back("only the header", Join({literals[0]}));
  tampered.emplace_back("empty", "");

  for (const auto& [name, text] : tampered) {
    SCOPED_TRACE(name);
    // Starts with content so that the check for "" proves the opener clears its output on refusal,
    // and no part of a damaged page reaches the caller.
    std::string opened = "left over", error;
    EXPECT_FALSE(OpenStrongPayload(text, "right password", opened, error));
    EXPECT_EQ(opened, "");
    EXPECT_FALSE(error.empty());
  }

  std::string opened, error;
  // Differs in case, by a trailing space and by being cut short: the password must be used exactly
  // as typed.
  for (const char* wrong : {"right passworD", "right password ", "right"}) {
    EXPECT_FALSE(OpenStrongPayload(payload, wrong, opened, error));
    EXPECT_EQ(error, "Wrong password.");
    EXPECT_EQ(opened, "");
  }
  EXPECT_TRUE(OpenStrongPayload(payload, "right password", opened, error)) << error;
  EXPECT_EQ(opened, page);
}

// The payload's base64: every padding the encoder writes, and what a
// damaged or forged literal may hold instead (a wrong length, padding inside
// or not at its place, bits that no encoder leaves set, a character outside
// the alphabet), anywhere in a long literal.
TEST(StrongPayloadTest, Base64IsDecodedStrictly) {
  const std::string longText = "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVo" "xMjM0NTY3ODk=";  // "ABC...XYZ123456789"
  struct Case {
    std::string text;
    bool ok;
    std::string bytes;
  };
  // "Zg==" and "Zh==" show the spare bits: 'g' is 32, or 100000, of which only the first two bits
  // belong to the byte; 'h' is 33 and sets a bit that would be lost. The literal with two bytes
  // above 127 is eight bytes long, so its length alone doesn't give it away.
  const Case cases[] = {
      {"", true, ""},
      {"Zg==", true, "f"},
      {"Zm8=", true, "fo"},
      {"Zm9v", true, "foo"},
      {"+/+/", true, "\xfb\xff\xbf"},
      {longText, true, "ABCDEFGHIJKLMNOPQRSTUVWXYZ123456789"},
      {"Zm9", false, ""},
      {"Zg=", false, ""},
      {"Zg=v", false, ""},
      {"Z===", false, ""},
      {"Zh==", false, ""},
      {"Zm9=", false, ""},
      {"Zg==Zm9v", false, ""},
      {"Zm9vZ-9v", false, ""},
      {"Zm9v\xc3\xa9m9", false, ""},
      {longText.substr(0, 20) + "*" + longText.substr(21), false, ""},
  };
  for (const Case& c : cases) {
    // The old content shows whether decoding replaces the vector or appends to it; even the empty
    // text must leave it empty. After a refusal the content is not checked.
    std::vector<uint8_t> out = {1, 2, 3};
    EXPECT_EQ(DecodeBase64(c.text, out), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(std::string(out.begin(), out.end()), c.bytes) << c.text;
    }
  }
}

TEST(StrongPayloadTest, WriterRefusals) {
  const std::string page = "some page bytes";
  StrongRandom random;
  ASSERT_TRUE(DrawStrongRandom(random));
  std::string payload = "old", error;

  // A read error partway: no half payload is handed back.
  size_t calls = 0;
  // Hands out 4 of the 15 bytes, then returns 0. Zero before the announced size is reached is how
  // a source reports failure, and here it happens inside the first chunk of 8.
  auto failing = [&](size_t max, const uint8_t*& bytes) -> size_t {
    bytes = reinterpret_cast<const uint8_t*>(page.data());
    return ++calls == 1 ? std::min<size_t>(max, 4) : 0;
  };
  EXPECT_FALSE(WriteStrongPayloadWith(page.size(), "pw", false, CheapParams(8), random, payload, failing, error));
  EXPECT_EQ(payload, "");
  EXPECT_EQ(error, "Cannot read the page.");

  EXPECT_FALSE(WriteStrongPayloadWith(page.size(), "", false, CheapParams(8), random, payload, PiecesOf(page), error));
  EXPECT_EQ(error, "The password is empty.");

  StrongParams badCost = CheapParams(8);
  badCost.memoryKiB = 4;  // below Argon2's least for one lane
  // One set fails by its memory cost, the other by a chunk size of zero, which could never get
  // through a page.
  for (const StrongParams& bad : {badCost, CheapParams(0)}) {
    EXPECT_FALSE(WriteStrongPayloadWith(page.size(), "pw", false, bad, random, payload, PiecesOf(page), error));
    EXPECT_EQ(error, "The strong format's parameters are out of range.");
  }
}

TEST(StrongPayloadTest, WeakPasswordsCountCharactersNotBytes) {
  struct Case {
    const char* password;
    bool weak;
  } cases[] = {
      {"", true},
      {"elevenchars", true},
      {"twelve chars", false},
      {"ÄÖÜäöüßÄÖÜä", true},   // 11 characters in 22 bytes
      {"ÄÖÜäöüßÄÖÜäö", false},  // 12 characters
      {"🔑🔑🔑🔑🔑🔑🔑🔑🔑🔑🔑", true},
  };
  // The limit is 12 characters. Eleven key emoji are 44 bytes in UTF-8 and 22 units in UTF-16, so
  // counting either of those would wrongly pass them as strong.
  for (const Case& c : cases) EXPECT_EQ(IsWeakStrongPassword(c.password), c.weak) << c.password;
  EXPECT_NE(std::string(kWeakStrongPasswordWarning).find("12 characters"), std::string::npos);
}

}  // namespace lock
