// The typed value: conversions, comparison and hash.

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unistd.h>
#include <filesystem>
#include <string>

#include "tests/qr4/foundation/ContainersTestSupport.h"
#include "tests/qr4/foundation/FoundationStartUp.h"
#include "qr4/foundation/QR4Variant.h"

namespace qr4 {
namespace {

using test_support::Raised;

class VariantConvertTest : public ::testing::Test {
protected:
    void SetUp() override { StartFoundationUnits(); }
};

// A text value; BLOB types are built as the dataset hands them over (two trailing zeros).
TQR4Variant* Text(const char* s, TQR4BaseFieldType t = bftVarchar) {
    auto* v = new TQR4Variant(t);
    if (!IsBLOBFieldType(t)) {
        v->SetAsString(s);
        return v;
    }
    const auto n = static_cast<int32_t>(std::strlen(s));
    auto* buffer = static_cast<char*>(MemoryManager->AllocMem(n + 2));
    std::memcpy(buffer, s, static_cast<size_t>(n));
    v->InternalSetBuffer(buffer, n);
    return v;
}

// ---- Conversions ----------------------------------------------------------------------------

// Compiles de_DE.UTF-8 into a temporary folder and selects it for LC_NUMERIC.
class GermanNumbers {
public:
    GermanNumbers() {
        FFolder = std::filesystem::temp_directory_path() / ("qr4var_locale_" + std::to_string(::getpid()));
        std::filesystem::create_directories(FFolder);
        const std::string command = "localedef -i de_DE -f UTF-8 '" + (FFolder / "de_DE.UTF-8").string() + "' >/dev/null 2>&1";
        Made = std::system(command.c_str()) == 0;
        if (Made) {
            ::setenv("LOCPATH", FFolder.c_str(), 1);
            Made = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
        }
    }
    ~GermanNumbers() {
        std::setlocale(LC_NUMERIC, "C");
        ::unsetenv("LOCPATH");
        std::error_code ec;
        std::filesystem::remove_all(FFolder, ec);
    }
    bool Made = false;

private:
    std::filesystem::path FFolder;
};

TEST_F(VariantConvertTest, NumbersAndTextIgnoreTheLocale) {
    GermanNumbers german;
    ASSERT_TRUE(german.Made) << "de_DE.UTF-8 could not be compiled";
    ASSERT_STREQ(std::localeconv()->decimal_point, ",");
    TQR4Variant v(bftVarchar);
    v.SetAsString("12.5");
    EXPECT_EQ(v.AsDouble(), 12.5);
    TQR4Variant d;
    d.SetAsDouble(12.5);
    EXPECT_EQ(d.AsString(), "12.5");
    d.SetAsDouble(1E20);
    EXPECT_EQ(d.AsString(), "1E20");
}

TEST_F(VariantConvertTest, CastsAndTheirErrors) {
    const struct {
        const char* Text;
        TQR4BaseFieldType Target;
        int32_t Code;
        const char* Message;
    } cases[] = {
        {"300", bftSignedInt8, 30051, "Cannot cast from 'STRING' to 'SIGNEDINT8' - Native error: 30051"},
        {"4294967296", bftUnsignedInt32, 30051, nullptr},
        {"-1", bftUnsignedInt32, 30051, nullptr},
        {"abc", bftSignedInt32, 30051, nullptr},
        {"2011-02-30", bftDate, 30051, nullptr},
        {"12", bftBytes, 30052, nullptr},
    };
    for (const auto& c : cases) {
        std::unique_ptr<TQR4Variant> v(Text(c.Text));
        const auto r = Raised([&] { v->Cast(c.Target); });
        EXPECT_EQ(r.Code, c.Code) << c.Text;
        if (c.Message) {
            EXPECT_EQ(r.Message, c.Message);
        }
        EXPECT_EQ(v->AsString(), c.Text);
    }
    std::unique_ptr<TQR4Variant> big(Text("4294967295"));
    EXPECT_EQ(big->AsCardinal(), 4294967295u);
}

TEST_F(VariantConvertTest, IntegerCastsCheckTheRange) {
    TQR4Variant i32;
    i32.SetAsInteger(300);
    EXPECT_EQ(Raised([&] { i32.Cast(bftSignedInt8); }).Code, 30051);
    TQR4Variant i8;
    i8.SetAsShortint(-1);
    EXPECT_EQ(Raised([&] { i8.Cast(bftUnsignedInt32); }).Code, 30051);
    TQR4Variant u16;
    u16.SetAsWord(300);
    EXPECT_EQ(Raised([&] { u16.Cast(bftSignedInt8); }).Code, 30051);
    TQR4Variant m1;
    m1.SetAsInteger(-1);
    m1.Cast(bftSignedInt64);
    EXPECT_EQ(m1.AsInt64(), -1);
    TQR4Variant fits;
    fits.SetAsInt64(100);
    fits.Cast(bftUnsignedInt8);
    EXPECT_EQ(fits.AsByte(), 100);
}

TEST_F(VariantConvertTest, TextToLogical) {
    const struct {
        const char* Text;
        bool Value;
    } cases[] = {{"true", true}, {"TRUE", true}, {"1", true}, {"yes", false}, {"0", false}};
    for (const auto& c : cases) {
        std::unique_ptr<TQR4Variant> v(Text(c.Text));
        EXPECT_EQ(v->AsBoolean(), c.Value) << c.Text;
    }
}

TEST_F(VariantConvertTest, UncoveredPairsRaise30052) {
    TQR4Variant noDate;
    noDate.SetAsQR4Date(QR4NoDate);
    EXPECT_EQ(Raised([&] { noDate.Cast(bftVarchar); }).Message,
              "Cannot cast from 'DATE' to 'STRING' - Native error: 30052");
    TQR4Variant logical;
    logical.SetAsBoolean(true);
    EXPECT_EQ(Raised([&] { logical.Cast(bftDate); }).Message,
              "Cannot cast from 'LOGICAL' to 'DATE' - Native error: 30052");
    TQR4Variant cur;
    cur.SetAsCurrency(1);
    EXPECT_EQ(Raised([&] { cur.Cast(bftTime); }).Code, 30052);
}

TEST_F(VariantConvertTest, DatesTimesAndCurrency) {
    TQR4Variant d;
    d.SetAsDouble(1.75);
    d.Cast(bftDateTime);
    EXPECT_EQ(d.AsQR4DateTime(), (TQR4DateTime{1, 64800000}));
    EXPECT_EQ(d.AsDouble(), 1.75);
    EXPECT_EQ(d.AsExtended(), 1.75L);

    TQR4Variant day;
    day.SetAsQR4Date(734227);
    EXPECT_EQ(day.AsString(), "2011-03-31");
    std::unique_ptr<TQR4Variant> dayText(Text("2011-03-31"));
    EXPECT_EQ(dayText->AsQR4Date(), 734227);

    TQR4Variant time;
    time.SetAsQR4Time(45296000);
    EXPECT_EQ(time.AsString(), "12:34:56");
    std::unique_ptr<TQR4Variant> timeText(Text("12:34:56"));
    EXPECT_EQ(timeText->AsQR4Time(), 45296000);

    TQR4Variant cur;
    cur.SetAsCurrency(1.23456);
    EXPECT_EQ(cur.AsString(), "1.2346");
}

TEST_F(VariantConvertTest, ConvertBufferOwnsItsResult) {
    const uint8_t five[4] = {5, 0, 0, 0};
    int32_t size = 0;
    void* text = ConvertBuffer(five, bftSignedInt32, bftWideVarchar, size);
    EXPECT_EQ(size, 4);
    EXPECT_EQ(std::memcmp(text, "5\0\0\0", 4), 0);
    MemoryManager->FreeAndNilMem(text);
    // An unterminated BLOB source read within its size.
    const char blob[3] = {'4', '2', '7'};
    void* number = ConvertBuffer(blob, bftClob, bftSignedInt32, size, 2);
    EXPECT_EQ(static_cast<const uint8_t*>(number)[0], 42);
    MemoryManager->FreeAndNilMem(number);
}

// ---- Comparison ---------------------------------------------------------------------------

TEST_F(VariantConvertTest, CompareTable) {
    auto text = [](const char* s, TQR4BaseFieldType t = bftVarchar) { return std::unique_ptr<TQR4Variant>(Text(s, t)); };
    auto integer = [](int64_t x, TQR4BaseFieldType t) {
        auto v = std::make_unique<TQR4Variant>(t);
        v->SetAsInt64(x);
        return v;
    };
    auto nullOf = [](TQR4BaseFieldType t) { return std::make_unique<TQR4Variant>(t); };
    auto date = std::make_unique<TQR4Variant>();
    date->SetAsQR4Date(734227);
    auto dateTime = std::make_unique<TQR4Variant>();
    dateTime->SetAsQR4DateTime({734227, 50000000});
    struct Case {
        std::unique_ptr<TQR4Variant> A, B;
        bool Tfnl, Ci, Partial;
        TQR4CompareResult Expected;
    };
    Case cases[] = {
        {text("abc"), text("ABC"), false, true, false, cmprEqual},
        {text("abc"), text("ABC"), false, false, false, cmprLower},
        {text("abcdef"), text("abc"), false, false, true, cmprEqual},
        {integer(-1, bftSignedInt8), integer(100, bftUnsignedInt16), false, false, false, cmprLower},
        {integer(100, bftUnsignedInt16), integer(-1, bftSignedInt8), false, false, false, cmprGreater},
        {integer(-1, bftSignedInt32), integer(4000000000, bftUnsignedInt32), false, false, false, cmprLower},
        {std::move(date), std::move(dateTime), false, false, false, cmprEqual},
        {nullOf(bftSignedInt32), integer(5, bftSignedInt32), false, false, false, cmprLower},
        {nullOf(bftSignedInt32), integer(5, bftSignedInt32), true, false, false, cmprLeftNull},
        {nullOf(bftSignedInt32), nullOf(bftSignedInt32), false, false, false, cmprEqual},
        {nullOf(bftSignedInt32), nullOf(bftSignedInt32), true, false, false, cmprBothNull},
        {text("abc", bftClob), text("abd", bftClob), false, false, false, cmprLower},
        {text("abc", bftClob), text("abc"), false, false, false, cmprEqual},
        {text("abd"), text("abc", bftClob), false, false, false, cmprGreater},
        {text("abc", bftClob), text("abd"), false, false, false, cmprLower},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        EXPECT_EQ(c.A->Compare(*c.B, c.Tfnl, c.Ci, c.Partial), c.Expected) << "case " << i;
    }
}

TEST_F(VariantConvertTest, CompareErrors) {
    std::unique_ptr<TQR4Variant> b1(Text("a", bftBlob));
    std::unique_ptr<TQR4Variant> b2(Text("b", bftBlob));
    EXPECT_EQ(Raised([&] { (void)b1->Compare(*b2, false, false, false); }).Message,
              "Unknown DataType: 'BLOB' - Native error: 30047");
    TQR4Variant date;
    date.SetAsQR4Date(1);
    TQR4Variant logical;
    logical.SetAsBoolean(true);
    EXPECT_EQ(Raised([&] { (void)date.Compare(logical, false, false, false); }).Message,
              "Cannot compare Incompatible DataTypes: 'DATE' and 'LOGICAL' - Native error: 30044");
    EXPECT_EQ(Raised([&] {
                  (void)CompareBuffers(nullptr, nullptr, bftSignedInt32, bftSignedInt32, false, false, -1, false);
              }).Code,
              30140);
    EXPECT_EQ(CompareBuffersSign(nullptr, nullptr, bftSignedInt32, bftSignedInt32, true, false, -1, false), -1);
}

TEST_F(VariantConvertTest, LoadedClobComparesWithinItsBuffer) {
    // No trailing zeros after "abc": the comparison must stop at DataSize (ASan checks).
    platform::TMemoryStream s;
    const uint8_t bytes[] = {0x13, 0x00, 0x03, 0x00, 0x00, 0x00, 'a', 'b', 'c'};
    s.WriteBuffer(bytes, sizeof bytes);
    s.SetPosition(0);
    TQR4Variant clob;
    clob.LoadFromStream(s);
    void* raw = MemoryManager->GetMem(3);
    std::memcpy(raw, "abc", 3);
    TQR4Variant unterminated;
    unterminated.SetData(raw, 3, bftClob, false, true);
    std::unique_ptr<TQR4Variant> text(Text("abc"));
    EXPECT_EQ(clob.Compare(*text, false, false, false), cmprEqual);
    EXPECT_EQ(unterminated.Compare(clob, false, false, false), cmprEqual);
    EXPECT_EQ(text->Compare(unterminated, false, false, false), cmprEqual);
}

// ---- Hash -----------------------------------------------------------------------------------

TEST_F(VariantConvertTest, BinaryHash) {
    for (auto t : {bftSignedInt32, bftVarchar, bftBlob, bftUnknown}) EXPECT_EQ(TQR4Variant(t).GetBinaryHash(), 0x73B58EAFu);
    TQR4Variant five;
    five.SetAsInteger(5);
    EXPECT_EQ(five.GetBinaryHash(), 0xA5B21007u);
    std::unique_ptr<TQR4Variant> abc(Text("abc"));
    EXPECT_EQ(abc->GetBinaryHash(), 0x740B361Cu);
    char padded[10] = {'a', 'b', 'c'};
    TQR4Variant fixed;
    fixed.SetData(padded, 10, bftChar, true);
    EXPECT_EQ(fixed.GetBinaryHash(), 0x740B361Cu);
}

}  // namespace
}  // namespace qr4
