// The second version of the strong format: known answers made by another
// implementation, several passwords, a site's shared keys, and headers that
// ask for more work than any lock writes.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "lock/StrongPayload.h"
#include "platform/Crypto.h"

namespace lock {

using testing_support::ReadFile;
using testing_support::SourceDir;

namespace {

std::string FromHex(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return bytes;
}

struct Vector {
  std::map<std::string, std::string> fields;
  std::string payload;
  uint32_t Number(const std::string& name) const { return static_cast<uint32_t>(std::stoul(fields.at(name))); }
  // Each password is hex on its own, so a comma inside one cannot split the list: "6162,6364"
  // gives "ab" and "cd".
  std::vector<std::string> Passwords() const {
    std::vector<std::string> out;
    std::stringstream list(fields.at("passwords"));
    for (std::string hex; std::getline(list, hex, ',');) out.push_back(FromHex(hex));
    return out;
  }
};

std::vector<Vector> LoadVectors() {
  std::istringstream in(ReadFile(SourceDir() + "/tests/fixtures/strong-2-vectors.txt"));
  std::vector<Vector> vectors;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    size_t eq = line.find(" = ");
    std::string key = line.substr(0, eq), value = eq == std::string::npos ? "" : line.substr(eq + 3);
    if (key == "name") vectors.emplace_back();
    if (key == "payload")
      vectors.back().payload += value + "\r\n";
    else
      vectors.back().fields[key] = value;
  }
  return vectors;
}

// Hands out at most 5 bytes a call, so the writer has to gather longer stretches from several
// reads. Copies of the function share one position, and the page must outlive them.
std::function<size_t(size_t, const uint8_t*&)> AllOf(const std::string& page) {
  auto at = std::make_shared<size_t>(0);
  return [&page, at](size_t max, const uint8_t*& bytes) {
    size_t n = std::min({max, size_t{5}, page.size() - *at});
    bytes = reinterpret_cast<const uint8_t*>(page.data()) + *at;
    *at += n;
    return n;
  };
}

// The literals of a payload, and back.
std::vector<std::string> Literals(const std::string& payload) {
  std::vector<std::string> out;
  for (size_t at = payload.find('\''); at != std::string::npos; at = payload.find('\'', at + 1)) {
    size_t close = payload.find('\'', at + 1);
    out.push_back(payload.substr(at + 1, close - at - 1));
    at = close;
  }
  return out;
}

std::string Join(const std::vector<std::string>& literals) {
  std::string out;
  for (size_t i = 0; i < literals.size(); ++i)
    out += "'" + literals[i] + (i + 1 == literals.size() ? "');\r\n" : "',\r\n");
  return out;
}

// Bytes missing from the last group count as zero, which leaves the spare bits clear as the strict
// decoder demands: "f" gives 0x660000, then the digits 25 and 32, and so "Zg==". The casts keep
// bytes above 0x7F from spreading their sign bit over the group.
std::string ToBase64(const std::string& bytes) {
  static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    uint32_t g = static_cast<uint8_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) g |= static_cast<uint8_t>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) g |= static_cast<uint8_t>(bytes[i + 2]);
    out += digits[g >> 18 & 63];
    out += digits[g >> 12 & 63];
    out += i + 1 < bytes.size() ? digits[g >> 6 & 63] : '=';
    out += i + 2 < bytes.size() ? digits[g & 63] : '=';
  }
  return out;
}

std::string HeaderOf(const std::string& payload) {
  std::vector<uint8_t> bytes;
  EXPECT_TRUE(DecodeBase64(Literals(payload)[0], bytes));
  return std::string(bytes.begin(), bytes.end());
}

// Writes the lowest byte last and moves towards the front: 1,024 at offset 12 in 4 bytes becomes
// 00 00 04 00 in bytes 12 to 15. Higher bits that do not fit are dropped.
void PutBig(std::string& at, size_t offset, uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i, value >>= 8) at[offset + static_cast<size_t>(i)] = static_cast<char>(value & 0xFF);
}

// A site of a small cost, so that the tests do not spend seconds; with
// `derived` false its keys are random, not Argon2id of the passwords.
std::unique_ptr<StrongSite> CheapSite(const std::vector<std::string>& passwords, bool derived = true) {
  auto site = std::make_unique<StrongSite>();
  site->params = {64, 1, 1, 1 << 20};
  EXPECT_TRUE(platform::RandomBytes(site->salt, 16));
  EXPECT_TRUE(platform::RandomBytes(site->identity, 16));
  site->passwords = passwords;
  // keys[i] belongs to passwords[i], so both lists need the same length and order.
  site->keys.resize(passwords.size());
  std::string error;
  // The cost written out here, one pass, 64 KiB and one lane, must repeat site->params. If the two
  // drift apart, a key derived at the site's cost is not the one used for sealing, and the page no
  // longer opens by password. The salt has to be drawn before this.
  for (size_t i = 0; i < passwords.size(); ++i)
    EXPECT_TRUE(derived ? platform::Argon2id(passwords[i].data(), passwords[i].size(), site->salt, 16, 1, 64, 1,
                                             site->keys[i].data(), 32, error)
                        : platform::RandomBytes(site->keys[i].data(), 32));
  return site;
}

// Draws new page values on each call, so two pages of one site share its keys but not their
// content key or nonces.
std::string SealFor(const StrongSite& site, const std::string& page) {
  StrongPageRandom random;
  EXPECT_TRUE(DrawStrongPageRandom(random));
  std::string payload, error;
  EXPECT_TRUE(WriteStrongSitePayload(page.size(), site, false, random, payload, AllOf(page), error)) << error;
  return payload;
}

}  // namespace

TEST(StrongSiteTest, KnownAnswersAreSealedByteForByteAndOpenWithEveryPassword) {
  std::vector<Vector> vectors = LoadVectors();
  ASSERT_EQ(vectors.size(), 5u);
  for (const Vector& v : vectors) {
    SCOPED_TRACE(v.fields.at("name"));
    StrongSite site;
    site.params = {v.Number("memory"), v.Number("passes"), v.Number("lanes"), v.Number("chunk")};
    site.rememberDays = v.Number("remember");
    const std::string salt = FromHex(v.fields.at("salt")), identity = FromHex(v.fields.at("identity"));
    std::copy(salt.begin(), salt.end(), site.salt);
    std::copy(identity.begin(), identity.end(), site.identity);
    site.passwords = v.Passwords();
    site.keys.resize(site.passwords.size());
    std::string error;
    // The keys come from the fixture's salt and cost, so both must already be in place. The writer
    // is handed the finished keys.
    for (size_t i = 0; i < site.passwords.size(); ++i)
      ASSERT_TRUE(platform::Argon2id(site.passwords[i].data(), site.passwords[i].size(), site.salt, 16,
                                     site.params.passes, site.params.memoryKiB, site.params.lanes,
                                     site.keys[i].data(), 32, error));
    StrongPageRandom random;
    const std::string prefix = FromHex(v.fields.at("prefix")), nonces = FromHex(v.fields.at("keynonces")),
                      key = FromHex(v.fields.at("contentkey"));
    std::copy(prefix.begin(), prefix.end(), random.chunkNoncePrefix);
    std::copy(key.begin(), key.end(), random.contentKey);
    // The fixture gives the nonces as one run of bytes. The rows of the array lie next to each
    // other in memory, so a single copy from the first element fills them row by row.
    std::copy(nonces.begin(), nonces.end(), &random.keyNonces[0][0]);
    const std::string page = FromHex(v.fields.at("page"));
    const bool wrap = v.Number("wrap") == 1;

    std::string payload;
    ASSERT_TRUE(WriteStrongSitePayload(page.size(), site, wrap, random, payload, AllOf(page), error)) << error;
    EXPECT_EQ(payload, v.payload);

    // Every password opens it (a few of the 64 suffice), and a wrong one does not.
    const std::string expected = wrap ? " <html><body><pre>" + page + "</pre></body></html>" : page;
    // With 64 passwords this takes the indexes 0, 32 and 63; with a single password it takes index
    // 0 three times.
    for (size_t i : {size_t{0}, site.passwords.size() / 2, site.passwords.size() - 1}) {
      std::string opened;
      ASSERT_TRUE(OpenStrongPayload(v.payload, site.passwords[i], opened, error)) << error;
      EXPECT_EQ(opened, expected);
    }
    std::string opened;
    EXPECT_FALSE(OpenStrongPayload(v.payload, site.passwords[0] + "x", opened, error));
    EXPECT_EQ(error, "Wrong password.");
  }
}

TEST(StrongSiteTest, HeadersAskingForMoreThanAnyLockWritesAreRefusedAtOnce) {
  // The fields are changed after the seal, so that only the bounds can stop
  // the opener before a derivation of hours: the message says which stop it was.
  const Vector v = LoadVectors().at(1);
  const std::string v2Header = HeaderOf(v.payload);
  std::string v1Payload;
  {
    std::string error;
    StrongRandom random;
    ASSERT_TRUE(DrawStrongRandom(random));
    StrongParams cheap{64, 1, 1, 16};
    const std::string page = "a page";
    ASSERT_TRUE(WriteStrongPayloadWith(page.size(), "pw", false, cheap, random, v1Payload, AllOf(page), error));
  }
  const std::string v1Header = HeaderOf(v1Payload);
  // Both versions keep memory, passes and lanes at 8, 12 and 16. Only the chunk size moves, from
  // 36 to 56, as the second version has the site's identity at 36.
  struct Case {
    const char* name;
    size_t v1Offset, v2Offset;
    uint32_t value;
  } cases[] = {
      {"4 GiB of memory", 8, 8, 4u * 1024 * 1024},
      {"1,024 passes", 12, 12, 1024},
      {"256 MiB and 8 passes: more memory passes than 1 GiB", 8, 8, 256 * 1024},
      {"255 lanes", 16, 16, 255},
      {"64 MiB chunks", 36, 56, 64u << 20},
      {"no pass", 12, 12, 0},
  };
  for (const Case& c : cases) {
    for (int version : {1, 2}) {
      SCOPED_TRACE(std::string(c.name) + ", version " + std::to_string(version));
      std::string header = version == 1 ? v1Header : v2Header;
      PutBig(header, version == 1 ? c.v1Offset : c.v2Offset, c.value, 4);
      // This case is picked by the words in its name, so renaming it would drop the second change.
      // 256 MiB is within the bounds by itself, but 8 passes over it make 2 GiB, more than the 1
      // GiB allowed.
      if (std::string(c.name).find("8 passes") != std::string::npos) PutBig(header, 12, 8, 4);
      std::vector<std::string> literals = Literals(version == 1 ? v1Payload : v.payload);
      literals[0] = ToBase64(header);
      std::string opened, error;
      EXPECT_FALSE(OpenStrongPayload(Join(literals), "any password", opened, error));
      // A changed header would not open the page in any case, but only after a costly derivation
      // and with another message. This exact text shows that the bounds stopped it first, whatever
      // the password.
      EXPECT_EQ(error, kStrongParamsRefused);
    }
  }
  // The bounds themselves are taken, and the defaults lie well within them.
  EXPECT_TRUE(StrongParamsAccepted({256 * 1024, 4, 16, 16u << 20}));
  // 16 MiB times 64 passes is exactly 1 GiB and is taken. One KiB more memory at the same passes
  // goes 64 KiB over and is refused below.
  EXPECT_TRUE(StrongParamsAccepted({16 * 1024, 64, 1, 1}));
  // With a single pass the total stays far below 1 GiB, so it is the bound on memory alone that
  // refuses the extra KiB.
  EXPECT_FALSE(StrongParamsAccepted({256 * 1024 + 1, 1, 1, 1}));
  EXPECT_FALSE(StrongParamsAccepted({16 * 1024 + 1, 64, 1, 1}));
  StrongParams defaults = DefaultStrongParams();
  EXPECT_GE(defaults.memoryKiB, 64u * 1024);
  // Room for later defaults: twice the memory and half as many passes again.
  EXPECT_TRUE(StrongParamsAccepted({defaults.memoryKiB * 2, defaults.passes + defaults.passes / 2, 1, defaults.chunkSize}));

  // A count of passwords that does not fit the header is damage, not a refusal.
  for (int slots : {0, 65, 2}) {
    // 0 and 65 lie outside the 1 to 64 passwords a site can have. 2 is a valid count by itself,
    // but this header was written for another number, so it does not fit either.
    std::string header = v2Header;
    header[75] = static_cast<char>(slots);
    std::vector<std::string> literals = Literals(v.payload);
    literals[0] = ToBase64(header);
    std::string opened, error;
    EXPECT_FALSE(OpenStrongPayload(Join(literals), "second", opened, error));
    EXPECT_NE(error.find("header"), std::string::npos) << slots;
  }
}

TEST(StrongSiteTest, PagesOfOneSiteShareSaltAndIdentityAndLaterRunsJoinIt) {
  auto site = CheapSite({"alpha password", "beta password"});
  const std::string a = SealFor(*site, "<p>a</p>"), b = SealFor(*site, "<p>b</p>");
  const std::string ha = HeaderOf(a), hb = HeaderOf(b);
  EXPECT_EQ(ha.substr(20, 32), hb.substr(20, 32));          // salt and identity
  EXPECT_NE(ha.substr(68), hb.substr(68));                  // nonces and sealed keys
  EXPECT_EQ(static_cast<uint8_t>(ha[75]), 2u);

  // While a site is in effect its pages open with its keys, without a
  // derivation: keys that are not Argon2id of the password open the page
  // only so.
  {
    auto keyed = CheapSite({"gamma password"}, false);
    const std::string c = SealFor(*keyed, "<p>c</p>");
    std::string opened, error;
    // No site is in effect yet, so the opener derives a key from the password. The page was sealed
    // with a random key instead, and even the right password fails.
    EXPECT_FALSE(OpenStrongPayload(c, "gamma password", opened, error));
    // The scope must begin after the check above, because from here to the end of the block the
    // site's own keys are used.
    StrongSiteScope scope(*keyed, false);
    ASSERT_TRUE(OpenStrongPayload(c, "gamma password", opened, error)) << error;
    EXPECT_EQ(opened, "<p>c</p>");
  }

  StrongSite joined;
  // Page b alone yields the salt and identity that page a carries too. The passwords are given in
  // another order than at the seal, which must not matter.
  ASSERT_TRUE(JoinStrongSite(b, {"beta password", "alpha password"}, 7, joined));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(joined.identity), 16), ha.substr(36, 16));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(joined.salt), 16), ha.substr(20, 16));
  EXPECT_EQ(joined.rememberDays, 7u);
  StrongSite other;
  // One password that opens the page is not enough: "gamma password" was not among those it was
  // sealed for, so the join is refused.
  EXPECT_FALSE(JoinStrongSite(b, {"alpha password", "gamma password"}, 30, other));
}

TEST(StrongSiteTest, OneToSixtyFourPasswords) {
  std::vector<std::string> many;
  // Makes 65 different passwords, one more than the limit, so the first refusal comes from the
  // count and not from a bad password.
  for (int i = 0; i < 65; ++i) many.push_back("password " + std::to_string(i));
  StrongSite site;
  std::string error;
  EXPECT_FALSE(MakeStrongSite(many, 30, site, error));
  EXPECT_NE(error.find("1 to 64"), std::string::npos);
  EXPECT_FALSE(MakeStrongSite({}, 30, site, error));
  EXPECT_FALSE(MakeStrongSite({"one", ""}, 30, site, error));
}

}  // namespace lock
