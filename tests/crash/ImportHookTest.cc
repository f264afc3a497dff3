// Import hooking: the PE32 and PE32+ reader on images built in memory, and the ELF
// reader on this very test program's imports of __cxa_throw.
#include "crash/ImportHook.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

#include "CrashTestSupport.h"
#include "crash/Exceptions.h"
#include "crash/RaiseHook.h"
#include "platform/Image.h"

namespace crash {

using ThrowProc = void (*)(void*, std::type_info*, void (*)(void*));

static void* RealThrow = nullptr;
static int Throws = 0;

// A stand-in for __cxa_throw that counts and passes the raise on.
extern "C" void CountingThrow(void* object, std::type_info* type, void (*destroy)(void*)) {
  // Counted before the call because __cxa_throw does not return.
  ++Throws;
  reinterpret_cast<ThrowProc>(RealThrow)(object, type, destroy);
}

// Another stand-in, for slots that someone else changed.
extern "C" void OtherThrow(void* object, std::type_info* type, void (*destroy)(void*)) {
  // Leaves Throws alone, so a raise that comes this way shows up as 0 in CountedRaises.
  reinterpret_cast<ThrowProc>(RealThrow)(object, type, destroy);
}

namespace {

// ---------------------------------------------------------------------------
// PE32 images in memory

constexpr uint32_t kImageBase = 0x400000;
// The layout of the images below. Offsets in the vector equal offsets from the image base, so one
// number serves as both. In a TestImage, names are 0x20 apart and tables 0x40, which allows at
// most 8 descriptors, names of 31 characters and 15 slots with their closing zero; more would run
// into the next area.
constexpr uint32_t kNtOffset = 0x80;
constexpr uint32_t kDescriptors = 0x200;
constexpr uint32_t kNames = 0x400;
constexpr uint32_t kTables = 0x600;
constexpr uint32_t kStubs = 0x800;

// Four PUSH/JMP stubs at kStubs: the first two push the same value, the third
// another, the fourth is no stub.
constexpr uint32_t kStubA = kImageBase + kStubs;
constexpr uint32_t kStubSameValue = kImageBase + kStubs + 0x10;
constexpr uint32_t kStubOtherValue = kImageBase + kStubs + 0x20;
constexpr uint32_t kNotAStub = kImageBase + kStubs + 0x30;

struct Descriptor {
  std::string module;
  std::vector<uint32_t> slots;  // written as given; the table ends at the first 0
};

// Stores the low byte first, as PE files do, whatever the host's order: 0x00400810 becomes 10 08
// 40 00. The caller keeps at + 3 inside the vector.
void Put32(std::vector<uint8_t>& bytes, uint32_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t Get32(const std::vector<uint8_t>& bytes, uint32_t at) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | bytes[at + i];
  return value;
}

// A minimal 32-bit image with one import descriptor of 20 bytes per entry. Everything not written
// stays 0, and those zeros end both the descriptor list and each slot table. The optional header's
// magic is left at 0 too; the tests expect such an image to be read in the 32-bit form.
struct TestImage {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(0x1000, 0);
  std::vector<uint32_t> tableOffsets;  // where each descriptor's slots lie

  explicit TestImage(const std::vector<Descriptor>& descriptors) {
    bytes[0] = 'M';
    bytes[1] = 'Z';
    Put32(bytes, 0x3C, kNtOffset);
    std::memcpy(&bytes[kNtOffset], "PE\0\0", 4);
    // The import directory's address in a PE32 header: 4 bytes of signature, 20 of file header, 96
    // of optional header and the 8 of the export entry before it make 0x80.
    Put32(bytes, kNtOffset + 0x80, kDescriptors);
    uint32_t name = kNames;
    uint32_t table = kTables;
    for (size_t i = 0; i < descriptors.size(); ++i) {
      uint32_t d = kDescriptors + static_cast<uint32_t>(i) * 20;
      // The extra byte copies the closing zero. An empty module name still gets a nonzero name
      // offset, so it does not end the descriptor list by itself.
      std::memcpy(&bytes[name], descriptors[i].module.c_str(), descriptors[i].module.size() + 1);
      // Offsets 12 and 16 of a descriptor hold the addresses of the module's name and of its slot
      // table.
      Put32(bytes, d + 12, name);
      Put32(bytes, d + 16, table);
      tableOffsets.push_back(table);
      for (size_t s = 0; s < descriptors[i].slots.size(); ++s) {
        Put32(bytes, table + static_cast<uint32_t>(s) * 4, descriptors[i].slots[s]);
      }
      name += 0x20;
      table += 0x40;
    }
    const uint8_t stubs[4][6] = {{0x68, 0x11, 0x22, 0x33, 0x44, 0xE9},
                                 {0x68, 0x11, 0x22, 0x33, 0x44, 0xE9},
                                 {0x68, 0x55, 0x66, 0x77, 0x88, 0xE9},
                                 {0x90, 0x11, 0x22, 0x33, 0x44, 0x90}};
    // The step of 0x10 must match the distances between kStubA, kStubSameValue, kStubOtherValue
    // and kNotAStub.
    for (int i = 0; i < 4; ++i) std::memcpy(&bytes[kStubs + 0x10 * i], stubs[i], 6);
  }

  // The view points into this object's bytes, so replacements made through it show up in Slots. It
  // must not outlive the image. Platform 1 stands for Windows 9x and 2 for NT.
  PEImage View(uint32_t platformId) {
    return PEImage{bytes.data(), bytes.size(), kImageBase, platformId};
  }

  // Reads exactly count slots and does not stop at a zero, so that a test can also check what lies
  // behind the end of a table.
  std::vector<uint32_t> Slots(size_t descriptor, size_t count) const {
    std::vector<uint32_t> slots;
    for (size_t s = 0; s < count; ++s) {
      slots.push_back(Get32(bytes, tableOffsets[descriptor] + static_cast<uint32_t>(s) * 4));
    }
    return slots;
  }
};

// Turns the outcome into text, so that class and message are compared in one step. An exception of
// another type passes through and fails the test.
std::string HookErrorOf(const PEImage& image) {
  try {
    CheckPEImage(image);
  } catch (const EHookError& e) {
    return std::string(e.ClassName()) + ": " + e.what();
  }
  return "no error";
}

TEST(PEImageTest, CheckNamesTheFirstBrokenSignature) {
  TestImage good({{"kernel32.dll", {0x1000}}});
  EXPECT_EQ(CheckPEImage(good.View(2)), good.bytes.data() + kNtOffset);

  TestImage notMz({{"kernel32.dll", {0x1000}}});
  notMz.bytes[1] = 'Y';
  notMz.bytes[kNtOffset] = 'X';  // the PE signature is never looked at
  EXPECT_EQ(HookErrorOf(notMz.View(2)), "EHookError: Not a valid MZ-file!");

  TestImage notPe({{"kernel32.dll", {0x1000}}});
  notPe.bytes[kNtOffset + 1] = 'X';
  EXPECT_EQ(HookErrorOf(notPe.View(2)), "EHookError: Not a valid PE-file!");

  TestImage farHeaders({{"kernel32.dll", {0x1000}}});
  // In 32 bits, adding 0x18 to this offset wraps round to 8, which would look like a place inside
  // the image; the range check has to hold against that as well.
  Put32(farHeaders.bytes, 0x3C, 0xFFFFFFF0);  // NT headers beyond the image
  EXPECT_EQ(HookErrorOf(farHeaders.View(2)), "EHookError: Not a valid PE-file!");

  // ReplaceImport checks the image too and lets the error through.
  EXPECT_THROW(ReplaceImport(notMz.View(2), "kernel32.dll", 0x1000, 0x2000), EHookError);
}

// The arrays are exactly six bytes long, so the check may not read further. The second one has the
// two opcodes among its middle bytes as well, which must make no difference.
TEST(PEImageTest, PushJmpStubLooksAtBytesZeroAndFiveOnly) {
  const uint8_t stub[6] = {0x68, 0xAA, 0xBB, 0xCC, 0xDD, 0xE9};
  const uint8_t anyMiddle[6] = {0x68, 0xE9, 0x68, 0x00, 0xFF, 0xE9};
  const uint8_t callNotJmp[6] = {0x68, 0xAA, 0xBB, 0xCC, 0xDD, 0xE8};
  const uint8_t noPush[6] = {0x6A, 0xAA, 0xBB, 0xCC, 0xDD, 0xE9};
  EXPECT_TRUE(IsPushJmpStub(stub));
  EXPECT_TRUE(IsPushJmpStub(anyMiddle));
  EXPECT_FALSE(IsPushJmpStub(callNotJmp));
  EXPECT_FALSE(IsPushJmpStub(noPush));
}

// One image, one replacement and the expected result. The name becomes part of the test's name,
// where GoogleTest accepts only letters, digits and underscores and wants no duplicates.
struct ReplaceCase {
  const char* name;
  std::vector<Descriptor> descriptors;
  const char* module;
  uint32_t platformId;
  uint32_t oldAddr;
  bool replaced;
  std::vector<std::vector<uint32_t>> after;  // each descriptor's slots afterwards
};

// Differs from all slot values in the cases, so a replaced slot cannot be mistaken for an
// untouched one.
constexpr uint32_t kNew = 0x7777;

class PEReplaceTest : public testing::TestWithParam<ReplaceCase> {};

// Compares the listed slots as well as the result, so a slot changed by mistake fails the case
// even when the return value is right.
TEST_P(PEReplaceTest, OverwritesExactlyTheMatchingSlots) {
  const ReplaceCase& c = GetParam();
  TestImage image(c.descriptors);
  EXPECT_EQ(ReplaceImport(image.View(c.platformId), c.module, c.oldAddr, kNew), c.replaced);
  for (size_t d = 0; d < c.after.size(); ++d) {
    EXPECT_EQ(image.Slots(d, c.after[d].size()), c.after[d]) << "descriptor " << d;
  }
}

// The stub cases turn on the platform. On 9x, with kStubA (0x400800) as the old address, the slot
// holding 0x400810 is replaced too, because that stub pushes the same value; 0x400820 and 0x400830
// stay. On NT only the slot holding 0x400800 itself changes. In the last case 0x10 lies below the
// image base, so no stub can be read there and plain comparison is expected.
INSTANTIATE_TEST_SUITE_P(
    Cases, PEReplaceTest,
    testing::Values(
        ReplaceCase{"NameDiffersOnlyInLetterCase",
                    {{"kernel32.dll", {0x1000, 0x2000}}},
                    "Kernel32.DLL", 2, 0x1000, true,
                    {{kNew, 0x2000}}},
        ReplaceCase{"NameDiffersInAnotherByte",
                    {{"kernel32.dll", {0x1000}}},
                    "kernel32_dll", 2, 0x1000, false,
                    {{0x1000}}},
        ReplaceCase{"NameIsAPrefix",
                    {{"kernel32.dll", {0x1000}}},
                    "kernel32.dl", 2, 0x1000, false,
                    {{0x1000}}},
        ReplaceCase{"EveryDescriptorOfTheModule",
                    {{"KERNEL32.dll", {0x1000, 0x2000}},
                     {"user32.dll", {0x1000}},
                     {"kernel32.dll", {0x3000, 0x1000, 0x1000}}},
                    "kernel32.dll", 2, 0x1000, true,
                    {{kNew, 0x2000}, {0x1000}, {0x3000, kNew, kNew}}},
        ReplaceCase{"NoSlotHoldsTheAddress",
                    {{"kernel32.dll", {0x1000, 0x2000}}},
                    "kernel32.dll", 2, 0x5000, false,
                    {{0x1000, 0x2000}}},
        ReplaceCase{"TableEndsAtTheFirstEmptySlot",
                    {{"kernel32.dll", {0x1000, 0, 0x1000}}},
                    "kernel32.dll", 2, 0x1000, true,
                    {{kNew, 0, 0x1000}}},
        ReplaceCase{"StubsPushingTheSameValueOn9x",
                    {{"kernel32.dll", {kStubSameValue, kStubOtherValue, kNotAStub, kStubA}}},
                    "kernel32.dll", 1, kStubA, true,
                    {{kNew, kStubOtherValue, kNotAStub, kNew}}},
        ReplaceCase{"StubsCompareAsAddressesOnNt",
                    {{"kernel32.dll", {kStubSameValue, kStubA}}},
                    "kernel32.dll", 2, kStubA, true,
                    {{kStubSameValue, kNew}}},
        ReplaceCase{"PlainModeWhenTheRoutineIsNoStub",
                    {{"kernel32.dll", {kNotAStub, kStubA}}},
                    "kernel32.dll", 1, kNotAStub, true,
                    {{kNew, kStubA}}},
        ReplaceCase{"AddressOutsideTheImageIsNoStub",
                    {{"kernel32.dll", {0x10, kStubA}}},
                    "kernel32.dll", 1, 0x10, true,
                    {{kNew, kStubA}}}),
    [](const testing::TestParamInfo<ReplaceCase>& info) { return info.param.name; });

// The third descriptor is filled in like the first, so its untouched slot shows that the walk
// stopped and did not merely skip the second.
TEST(PEImageTest, DescriptorWalkEndsAtTheFirstEmptyName) {
  TestImage image({{"kernel32.dll", {0x1000}}, {"", {}}, {"kernel32.dll", {0x1000}}});
  // The second descriptor's Name is 0: the third is never reached.
  Put32(image.bytes, kDescriptors + 20 + 12, 0);
  EXPECT_TRUE(ReplaceImport(image.View(2), "kernel32.dll", 0x1000, kNew));
  EXPECT_EQ(image.Slots(0, 1), std::vector<uint32_t>{kNew});
  EXPECT_EQ(image.Slots(2, 1), std::vector<uint32_t>{0x1000});
}

using Tables = std::vector<std::vector<uint64_t>>;

// A PE32+ image (the 64-bit form the Windows build runs as): magic 0x20B,
// the import directory 16 bytes further on, 64-bit slots.
struct TestImagePlus {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(0x1000, 0);
  // Lies above 4 GB, so an address cut to 32 bits could not pass for a right one.
  static constexpr uint64_t kBase = 0x140000000;

  // Every table belongs to a descriptor of its own, all naming the same module in capitals; the
  // tests ask for it in small letters and so need the comparison to ignore case here too.
  explicit TestImagePlus(const Tables& kernel32Tables) {
    bytes[0] = 'M';
    bytes[1] = 'Z';
    Put32(bytes, 0x3C, kNtOffset);
    std::memcpy(&bytes[kNtOffset], "PE\0\0", 4);
    // The magic follows the 4 bytes of signature and the 20 of file header; 0x20B is stored low
    // byte first.
    bytes[kNtOffset + 0x18] = 0x0B;
    bytes[kNtOffset + 0x19] = 0x02;
    Put32(bytes, kNtOffset + 0x90, kDescriptors);
    // What a PE32 reader would take for the import directory: nothing there.
    Put32(bytes, kNtOffset + 0x80, 0xFFFFFF00);
    for (size_t i = 0; i < kernel32Tables.size(); ++i) {
      uint32_t d = kDescriptors + static_cast<uint32_t>(i) * 20;
      uint32_t name = kNames + static_cast<uint32_t>(i) * 0x20;
      std::memcpy(&bytes[name], "KERNEL32.dll", 13);
      Put32(bytes, d + 12, name);
      Put32(bytes, d + 16, Table(i));
      for (size_t s = 0; s < kernel32Tables[i].size(); ++s) Put64(Table(i) + 8 * s, kernel32Tables[i][s]);
    }
  }

  // Tables are 0x80 apart: room for 15 slots of 8 bytes and the closing zero.
  static uint32_t Table(size_t descriptor) { return kTables + static_cast<uint32_t>(descriptor) * 0x80; }

  void Put64(size_t at, uint64_t value) {
    for (int i = 0; i < 8; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
  }
  uint64_t Get64(size_t at) const {
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = value << 8 | bytes[at + i];
    return value;
  }
  // Like its 32-bit counterpart, this reads past a zero word.
  std::vector<uint64_t> Slots(size_t descriptor, size_t count) const {
    std::vector<uint64_t> slots;
    for (size_t s = 0; s < count; ++s) slots.push_back(Get64(Table(descriptor) + 8 * s));
    return slots;
  }
  PEImage View() { return PEImage{bytes.data(), bytes.size(), kBase, 2}; }
};

// The first slot shares only the low half 0x12345678 with the address looked for. A reader
// comparing 32 bits would overwrite it, and one storing 32 bits would leave the upper half of the
// old address in the slots that do match.
TEST(PEImageTest, PE32PlusSlotsAreWholeSixtyFourBitWords) {
  constexpr uint64_t kRaise = 0x00007FF812345678;
  constexpr uint64_t kSameLowHalf = 0x0000000012345678;  // equal in its low 32 bits only
  constexpr uint64_t kHook = 0x0000000140001230;
  TestImagePlus image(Tables{{kSameLowHalf, kRaise, 0x00007FF800000010}, {kRaise}});
  EXPECT_TRUE(ReplaceImport(image.View(), "kernel32.dll", kRaise, kHook));
  EXPECT_EQ(image.Slots(0, 3), (std::vector<uint64_t>{kSameLowHalf, kHook, 0x00007FF800000010}));
  EXPECT_EQ(image.Slots(1, 1), std::vector<uint64_t>{kHook});
  // And back, as UnhookImport does.
  EXPECT_TRUE(ReplaceImport(image.View(), "kernel32.dll", kHook, kRaise));
  EXPECT_EQ(image.Slots(0, 2), (std::vector<uint64_t>{kSameLowHalf, kRaise}));
  EXPECT_EQ(image.Slots(1, 1), std::vector<uint64_t>{kRaise});
}

// Two images are needed: the first shows that nothing behind the zero word is touched, the second
// that the slot 0x0000000100000000 is passed over and the one after it reached.
TEST(PEImageTest, PE32PlusTableEndsAtTheFirstZeroWord) {
  constexpr uint64_t kRaise = 0x00007FF812345678;
  // A slot whose low half is 0 is not the end; a whole zero word is.
  TestImagePlus image(Tables{{0x0000000100000000, 0, kRaise}});
  EXPECT_FALSE(ReplaceImport(image.View(), "kernel32.dll", kRaise, 1));
  EXPECT_EQ(image.Slots(0, 3), (std::vector<uint64_t>{0x0000000100000000, 0, kRaise}));
  TestImagePlus reachable(Tables{{0x0000000100000000, kRaise}});
  EXPECT_TRUE(ReplaceImport(reachable.View(), "kernel32.dll", kRaise, 1));
  EXPECT_EQ(reachable.Slots(0, 2), (std::vector<uint64_t>{0x0000000100000000, 1}));
}

TEST(PEImageTest, PE32PlusTableRunningPastTheImageIsCutShort) {
  constexpr uint64_t kRaise = 0x00007FF812345678;
  TestImagePlus image(Tables{{kRaise}});
  // The descriptor's table starts 4 bytes before the end: no whole slot fits.
  Put32(image.bytes, kDescriptors + 16, static_cast<uint32_t>(image.bytes.size() - 4));
  // The table begins at 0xFFC of 0x1000 bytes, so its first slot would end at 0x1004, outside the
  // vector. The reader has to notice this before it loads the word.
  EXPECT_FALSE(ReplaceImport(image.View(), "kernel32.dll", kRaise, 1));
}

// ---------------------------------------------------------------------------
// ELF: the test program's own imports

// Throws from the test program's own code and from inside libstdc++; returns
// how many of the two raises reached CountingThrow.
int CountedRaises() {
  // Throws is never reset, so the difference is what counts. Each raise goes through the import
  // slot of a different image: 2 means that both are hooked, 0 that neither is.
  int before = Throws;
  try {
    // Compiled into this program, so the call to __cxa_throw uses the program's own slot.
    throw std::runtime_error("from the program");
  } catch (const std::runtime_error&) {
  }
  try {
    // An index of Throws + 1 is at least 1 and therefore out of range in an empty vector. The
    // exception is raised by a helper inside libstdc++, through that library's slot.
    std::vector<int> empty;
    Sink();
    (void)empty.at(static_cast<size_t>(Throws) + 1);
  } catch (const std::out_of_range&) {
  }
  return Throws - before;
}

void* Proc(void (*proc)(void*, std::type_info*, void (*)(void*))) {
  return reinterpret_cast<void*>(proc);
}

class ElfImportTest : public testing::Test {
 protected:
  void SetUp() override {
    RealThrow = reinterpret_cast<void*>(platform::GlobalProcAddress("__cxa_throw"));
    ASSERT_NE(RealThrow, nullptr);
    protections_ = MappingProtections();
  }
  void TearDown() override {
    // A failed assertion can leave a test with the hook still in place. The slots belong to the
    // whole process, so later tests would go on counting raises if they were not put back here.
    if (oldProc_) UnhookImport(kRaiseModule, kRaiseProcName, Proc(CountingThrow), oldProc_);
    // Every page is back to the protection it had: slots in read-only pages
    // were made writable only for the store.
    EXPECT_EQ(MappingProtections(), protections_);
  }

  // Null while nothing is hooked. HookImport stores the replaced address here and refuses when one
  // is already stored; a successful UnhookImport sets it back to null.
  void* oldProc_ = nullptr;
  std::string protections_;
};

TEST_F(ElfImportTest, HookRedirectsTheProgramAndLibstdcxxAndUnhookRestores) {
  ASSERT_TRUE(HookImport(kRaiseModule, kRaiseProcName, Proc(CountingThrow), oldProc_));
  EXPECT_EQ(oldProc_, RealThrow);
  // One raise from the program and one from libstdc++: the single call to HookImport has changed
  // the slots of both images.
  EXPECT_EQ(CountedRaises(), 2);

  // A second hook with the same variable changes nothing.
  void* const saved = oldProc_;
  EXPECT_FALSE(HookImport(kRaiseModule, kRaiseProcName, Proc(OtherThrow), oldProc_));
  EXPECT_EQ(oldProc_, saved);
  // Still 2: had OtherThrow taken over a slot, the raises through it would no longer be counted.
  EXPECT_EQ(CountedRaises(), 2);

  ASSERT_TRUE(UnhookImport(kRaiseModule, kRaiseProcName, Proc(CountingThrow), oldProc_));
  EXPECT_EQ(oldProc_, nullptr);
  EXPECT_EQ(CountedRaises(), 0);
  // With nothing saved there is nothing to put back.
  EXPECT_FALSE(UnhookImport(kRaiseModule, kRaiseProcName, Proc(CountingThrow), oldProc_));
  EXPECT_EQ(oldProc_, nullptr);
}

// The first name differs from the loaded library in one digit. That attempt must leave oldProc_
// null, or the next HookImport would be refused for the wrong reason.
TEST_F(ElfImportTest, ModuleNamesCompareIgnoringAsciiCaseOnly) {
  EXPECT_FALSE(HookImport("libstdc++.so.7", kRaiseProcName, Proc(CountingThrow), oldProc_));
  EXPECT_EQ(oldProc_, nullptr);
  ASSERT_TRUE(HookImport("LibStdC++.SO.6", kRaiseProcName, Proc(CountingThrow), oldProc_));
  EXPECT_EQ(CountedRaises(), 2);
  EXPECT_TRUE(UnhookImport("LIBSTDC++.so.6", kRaiseProcName, Proc(CountingThrow), oldProc_));
  EXPECT_EQ(CountedRaises(), 0);
}

TEST_F(ElfImportTest, MissingModuleOrRoutineHooksNothing) {
  EXPECT_FALSE(HookImport("libnothere.so.1", kRaiseProcName, Proc(CountingThrow), oldProc_));
  EXPECT_EQ(oldProc_, nullptr);
  EXPECT_FALSE(HookImport(kRaiseModule, "NoSuchRoutineAnywhere", Proc(CountingThrow), oldProc_));
  EXPECT_EQ(oldProc_, nullptr);
  // libstdc++ is loaded but malloc is not its own: the slots that lead to
  // malloc belong to libc.
  EXPECT_FALSE(HookImport(kRaiseModule, "malloc", Proc(CountingThrow), oldProc_));
  EXPECT_EQ(oldProc_, nullptr);
  // Three failed attempts, and no raise reaches CountingThrow: a refusal must not leave some of
  // the slots redirected.
  EXPECT_EQ(CountedRaises(), 0);
}

// Plays the part of other code that redirects the same slots after the hook was set. UnhookImport
// then finds no slot holding CountingThrow and must keep the saved address, so that a later
// attempt can still restore it.
TEST_F(ElfImportTest, UnhookKeepsTheSavedAddressWhenTheSlotsWereChangedMeanwhile) {
  ASSERT_TRUE(HookImport(kRaiseModule, kRaiseProcName, Proc(CountingThrow), oldProc_));
  uintptr_t program = platform::ProgramImageBase();
  uintptr_t library = platform::LoadedModuleBase(kRaiseModule);
  auto counting = reinterpret_cast<uintptr_t>(&CountingThrow);
  auto other = reinterpret_cast<uintptr_t>(&OtherThrow);
  // Both images have to be changed, since the hook redirected the slots of both.
  ASSERT_TRUE(ReplaceImport(program, kRaiseModule, counting, other));
  ASSERT_TRUE(ReplaceImport(library, kRaiseModule, counting, other));

  void* const saved = oldProc_;
  EXPECT_FALSE(UnhookImport(kRaiseModule, kRaiseProcName, Proc(CountingThrow), oldProc_));
  EXPECT_EQ(oldProc_, saved);
  // The raises now run through OtherThrow, which hands them on uncounted.
  EXPECT_EQ(CountedRaises(), 0);

  // Puts the state after HookImport back, so that the second UnhookImport finds its slots and
  // succeeds with the address that was kept.
  ASSERT_TRUE(ReplaceImport(program, kRaiseModule, other, counting));
  ASSERT_TRUE(ReplaceImport(library, kRaiseModule, other, counting));
  EXPECT_TRUE(UnhookImport(kRaiseModule, kRaiseProcName, Proc(CountingThrow), oldProc_));
}

TEST(ElfImageTest, CheckNamesWhatIsWrong) {
  // An ELF header lies at the very start of its image, so the pointer returned equals the base
  // passed in.
  EXPECT_EQ(CheckElfImage(platform::ProgramImageBase()),
            reinterpret_cast<const ElfW(Ehdr)*>(platform::ProgramImageBase()));

  // A copy that can be damaged without touching the running program. It has to be aligned for the
  // 8-byte fields of the header, and it holds nothing beyond the header, so the check may not read
  // further.
  alignas(8) uint8_t header[sizeof(ElfW(Ehdr))];
  std::memcpy(header, reinterpret_cast<const void*>(platform::ProgramImageBase()), sizeof header);
  auto base = reinterpret_cast<uintptr_t>(header);
  // The lambda keeps only the address, so each call sees the header bytes as they are at that
  // moment.
  auto messageOf = [&] {
    try {
      CheckElfImage(base);
    } catch (const EHookError& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };
  EXPECT_EQ(messageOf(), "no error");
  header[EI_CLASS] = ELFCLASS32;
  EXPECT_EQ(messageOf(), "Not a valid ELF64-file!");
  // The class is still wrong at this point, so the message also shows that the signature is
  // checked before the class.
  header[EI_MAG1] = 'X';
  EXPECT_EQ(messageOf(), "Not a valid ELF-file!");
}

}  // namespace

}  // namespace crash
