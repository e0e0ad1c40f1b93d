/*
 * Tests the TProtection base class through a small recording subclass: how links are counted and
 * freed, how cycles are refused, and how buffers, streams, strings and files pass through
 * StartAction, ProcessData and FinishAction. Each recorder writes to the fixture's log before it
 * hands the call to the base class, which passes it to the next link, so the log shows the order
 * of calls along the chain. The live count and ProgressHook are shared between tests, and the
 * fixture resets them.
 */
#include "qr4/crypto/ciphers/QR4Protection.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "qr4/crypto/ciphers/QR4CryUtil.h"
#include "tests/qr4/crypto/ciphers/CipherStartUp.h"

namespace qr4 {
namespace {

// Records the calls it gets; encode and decode XOR every byte with 0x5A. Counts live
// objects so a test can see the chain free what it held.
class TRecorder : public TProtection {
public:
    // The log is borrowed and must outlive the recorder. The fixture's Log does, since the
    // recorders are locals of the test bodies.
    TRecorder(std::vector<std::string>* log, std::string tag, TProtection* next = nullptr)
        : TProtection(next), FLog(log), FTag(std::move(tag)) {
        ++Live;
    }
    ~TRecorder() override { --Live; }
    std::string_view ClassName() const override { return "TRecorder"; }

    void StartAction(TPAction a) override {
        // The action is logged as its number: in the expected logs paEncode appears as 0 and
        // paCalc as 3.
        FLog->push_back(FTag + ":start" + std::to_string(a));
        TProtection::StartAction(a);
    }
    void FinishAction(TPAction a) override {
        FLog->push_back(FTag + ":finish" + std::to_string(a));
        TProtection::FinishAction(a);
    }
    void ProcessData(void* buffer, int32_t size, TPAction a) override {
        FLog->push_back(FTag + ":data" + std::to_string(size));
        // Throws after the log entry, so the attempt is visible, but before the bytes or the next
        // link are touched.
        if (FailOnData) throw std::runtime_error("data refused");
        auto* bytes = static_cast<uint8_t*>(buffer);
        // The same XOR twice restores a byte, so one branch serves both directions. Other actions,
        // such as paCalc, leave the buffer alone.
        if (a == paEncode || a == paDecode)
            for (int32_t i = 0; i < size; ++i) bytes[i] ^= 0x5A;
        // The next link receives the bytes as this one has already changed them.
        TProtection::ProcessData(buffer, size, a);
    }

    bool FailOnData = false;
    static inline int Live = 0;

private:
    std::vector<std::string>* FLog;
    std::string FTag;
};

class ProtectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        StartCipherUnits();
        TRecorder::Live = 0;
    }
    // Hooks capture locals of the test by reference. Clearing here also covers a test that an
    // ASSERT ends early.
    void TearDown() override { ProgressHook = nullptr; }
    std::vector<std::string> Log;
};

TEST_F(ProtectionTest, ChainHoldsCountedReferences) {
    {
        TRef<TRecorder> tail = MakeRef<TRecorder>(&Log, "tail");
        TRef<TRecorder> head = MakeRef<TRecorder>(&Log, "head", tail.Get());
        // One reference belongs to the TRef, the other to the link from head.
        EXPECT_EQ(tail->RefCount(), 2);
        EXPECT_EQ(head->Protection(), tail.Get());
        tail = nullptr;
        EXPECT_EQ(TRecorder::Live, 2);  // the link keeps the tail alive
        EXPECT_EQ(head->Protection()->RefCount(), 1);
        // The link held the last reference, so dropping it destroys the tail at once and only head
        // remains.
        head->SetProtection(nullptr);
        EXPECT_EQ(TRecorder::Live, 1);
    }
    EXPECT_EQ(TRecorder::Live, 0);
    EXPECT_EQ(TProtection::AddRef(nullptr), 0);
    EXPECT_EQ(TProtection::Release(nullptr), 0);
}

TEST_F(ProtectionTest, CircularChainIsRefusedAndLeftAsItWas) {
    TRef<TRecorder> c = MakeRef<TRecorder>(&Log, "c");
    TRef<TRecorder> b = MakeRef<TRecorder>(&Log, "b", c.Get());
    TRef<TRecorder> a = MakeRef<TRecorder>(&Log, "a", b.Get());
    // The chain runs from a to b to c. The rows try to close it from c to a, from c to b, from c
    // to itself and from b back to a.
    const struct {
        TRecorder* Target;
        TRecorder* NewLink;
    } rows[] = {{c.Get(), a.Get()}, {c.Get(), b.Get()}, {c.Get(), c.Get()}, {b.Get(), a.Get()}};
    for (const auto& row : rows) {
        TProtection* before = row.Target->Protection();
        try {
            row.Target->SetProtection(row.NewLink);
            FAIL() << "no exception";
        } catch (const EProtection& e) {
            EXPECT_STREQ(e.what(), "Circular Protection detected, Protection Object is invalid.");
        }
        EXPECT_EQ(row.Target->Protection(), before);
    }
    EXPECT_EQ(a->Protection(), b.Get());
    EXPECT_EQ(b->Protection(), c.Get());
    // The two references are the TRef and the link from b. A refused attempt, including c to
    // itself, must not leave another one behind.
    EXPECT_EQ(c->RefCount(), 2);
    // Setting the same link again changes nothing.
    a->SetProtection(b.Get());
    EXPECT_EQ(b->RefCount(), 2);
}

// Each stage runs through the whole chain before the next begins. The first byte goes from 0x01 to
// 0x5B in the head and back to 0x01 in the tail.
TEST_F(ProtectionTest, CodeBufferRunsStartDataFinishDownTheChain) {
    TRef<TRecorder> tail = MakeRef<TRecorder>(&Log, "t");
    TRef<TRecorder> head = MakeRef<TRecorder>(&Log, "h", tail.Get());
    uint8_t data[3] = {1, 2, 3};
    EXPECT_EQ(head->CodeBuffer(data, 3, paEncode), 3);
    EXPECT_EQ(Log, (std::vector<std::string>{"h:start0", "t:start0", "h:data3", "t:data3", "h:finish0",
                                             "t:finish0"}));
    // Both links XOR with 0x5A: the bytes are back.
    EXPECT_EQ(data[0], 1);
}

TEST_F(ProtectionTest, CodeBufferFinishesAlsoWhenDataFails) {
    TRef<TRecorder> p = MakeRef<TRecorder>(&Log, "p");
    p->FailOnData = true;
    uint8_t data[2] = {};
    EXPECT_THROW(p->CodeBuffer(data, 2, paCalc), std::runtime_error);
    // The last log entry is the finish of paCalc, so FinishAction ran after the exception left
    // ProcessData.
    EXPECT_EQ(Log.back(), "p:finish3");
}

TEST_F(ProtectionTest, CodeStreamCodesInPieces) {
    TRef<TRecorder> p = MakeRef<TRecorder>(&Log, "p");
    std::vector<std::pair<int32_t, int32_t>> progress;
    ProgressHook = [&](TProtection* who, int32_t current, int32_t maximum) {
        EXPECT_EQ(who, p.Get());
        progress.emplace_back(current, maximum);
    };
    platform::TMemoryStream source;
    std::vector<uint8_t> bytes(5000);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i);
    source.WriteBuffer(bytes.data(), 5000);
    platform::TMemoryStream dest;
    // Writing left the source at its end, yet -1 codes all 5000 bytes from the start.
    p->CodeStream(&source, &dest, -1, paEncode);
    ASSERT_EQ(dest.Size(), 5000);
    for (size_t i = 0; i < bytes.size(); ++i) ASSERT_EQ(dest.Memory()[i], bytes[i] ^ 0x5A) << i;
    EXPECT_EQ(progress, (std::vector<std::pair<int32_t, int32_t>>{{0, 5000}, {4096, 5000}, {5000, 5000}, {0, 0}}));
    // The data comes in pieces of 4096 + 904, while start and finish run once for the whole
    // stream, so a link can carry state from piece to piece.
    EXPECT_EQ(Log, (std::vector<std::string>{"p:start0", "p:data4096", "p:data904", "p:finish0"}));

    // One stream as source and destination is coded in place.
    p->CodeStream(&dest, nullptr, -1, paDecode);
    EXPECT_EQ(dest.Size(), 5000);
    EXPECT_EQ(std::vector<uint8_t>(dest.Memory(), dest.Memory() + 5000), bytes);

    // paCalc writes nothing; a nil source does nothing.
    dest.SetPosition(0);
    p->CodeStream(&dest, &source, 100, paCalc);
    EXPECT_EQ(source.Memory()[0], 0);
    p->CodeStream(nullptr, &dest, -1, paEncode);
}

TEST_F(ProtectionTest, CodeAnsiStringFormatsTheResult) {
    TRef<TRecorder> p = MakeRef<TRecorder>(&Log, "p");
    const std::string encoded = p->CodeAnsiString("abc", paEncode, 16);
    EXPECT_EQ(encoded, "3B3839");  // 0x61^0x5A, 0x62^0x5A, 0x63^0x5A
    // For decoding, the format describes the input: the hex text is turned back into bytes first,
    // and the result is plain text.
    EXPECT_EQ(p->CodeAnsiString(encoded, paDecode, 16), "abc");
    EXPECT_EQ(p->CodeAnsiString("", paEncode, 16), "");
}

TEST_F(ProtectionTest, CodeFileSeparateAndInPlace) {
    const auto dir = std::filesystem::temp_directory_path() /
                     ("qr4cry_" + std::to_string(reinterpret_cast<uintptr_t>(this)));
    std::filesystem::create_directories(dir);
    const std::string source = (dir / "src.bin").string();
    const std::string dest = (dir / "dst.bin").string();
    {
        // The inner scope closes the file, so its content is written out before CodeFile opens it.
        std::ofstream out(source, std::ios::binary);
        out << "hello";
    }
    {
        std::ofstream out(dest, std::ios::binary);
        // 25 old bytes against 5 new ones: the comparison below fails if any of the old content
        // stays in the file.
        out << "a much longer old content";
    }
    auto read = [](const std::string& name) {
        std::ifstream in(name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    TRef<TRecorder> p = MakeRef<TRecorder>(&Log, "p");
    p->CodeFile(source, dest, paEncode);
    EXPECT_EQ(read(dest), "\x32\x3F\x36\x36\x35");
    EXPECT_EQ(read(source), "hello");
    // The same file under another spelling, and a blank destination: in place.
    p->CodeFile(dest, (dir / "." / "dst.bin").string(), paDecode);
    EXPECT_EQ(read(dest), "hello");
    // A destination of blanks counts as none, so the source itself is overwritten.
    p->CodeFile(source, "  ", paEncode);
    EXPECT_EQ(read(source), "\x32\x3F\x36\x36\x35");
    std::filesystem::remove_all(dir);
}

TEST_F(ProtectionTest, IdentityComplementsTheNameCRC) {
    TRef<TRecorder> p = MakeRef<TRecorder>(&Log, "p");
    const std::string name = "TRecorder";
    // Identity depends on the class name, not on the tag "p". The ~ works on an int, so the cast
    // cuts the result back to 16 bits.
    EXPECT_EQ(p->Identity(), static_cast<uint16_t>(~UpdateCRC16(0x1234, name.data(), 9)));
    EXPECT_TRUE(IsObjectOfClass<TProtection>(p.Get()));
    // The pointer has the base type here, so the check must go by the real class of the object.
    EXPECT_TRUE(IsObjectOfClass<TRecorder>(static_cast<TProtection*>(p.Get())));
}

TEST_F(ProtectionTest, ReportProgressWithoutHookDoesNothing) {
    ProgressHook = nullptr;
    ReportProgress(nullptr, 1, 2);
    int calls = 0;
    ProgressHook = [&](TProtection* who, int32_t, int32_t) {
        EXPECT_EQ(who, nullptr);
        ++calls;
    };
    // A null sender is passed on to the hook as it is.
    ReportProgress(nullptr, 1, 2);
    EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace qr4
