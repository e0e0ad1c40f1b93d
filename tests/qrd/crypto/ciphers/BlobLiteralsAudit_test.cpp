// The BLOB-literal decoders of the foundation keep their own copy of the
// hexadecimal and Base64 rules (the foundation cannot use the cipher library);
// here every short text is decoded both ways and the outcomes must agree.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "platform/text/Errors.h"
#include "qrd/crypto/ciphers/QRDCryFmt.h"
#include "qrd/crypto/ciphers/QRDCryUtil.h"
#include "qrd/foundation/QRDBlobLiterals.h"
#include "qrd/foundation/QRDMemory.h"

namespace qrd {
namespace {

// "bytes:<hex>", "format error: <text>" or "range error".
using Outcome = std::string;

// Writes each byte as two upper-case digits, so the byte 0xE9 becomes "E9". The loop variable is
// unsigned, which keeps b >> 4 within 0 to 15 for bytes above 127. Empty input gives plain
// "bytes:", still distinct from both error outcomes.
Outcome Bytes(const std::string& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out = "bytes:";
    for (const unsigned char b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

// Turns the result or the exception of a decoder into one comparable string. Two format errors
// agree only if their texts are equal, while their exception types may differ; for range errors
// the text is dropped. An exception of another kind passes through and fails the test.
Outcome Catch(const std::function<std::string()>& decode) {
    try {
        return Bytes(decode());
    } catch (const platform::EArithmeticError&) {
        return "range error";
    } catch (const ECryException& e) {
        return "format error: " + std::string(e.what());
    } catch (const platform::EConversionError& e) {
        return "format error: " + std::string(e.what());
    }
}

class BlobLiteralsAudit : public ::testing::Test {
protected:
    TQRDMemoryManagerHolder FHolder;

    // Copies a decoded block into a string and gives the block back to the manager. A null block
    // becomes an empty string, so the comparison cannot tell it from a block of size zero.
    std::string Take(void* block) {
        if (block == nullptr) return {};
        // The size is kept by the manager, so it has to be read, and the bytes copied, before the
        // block is freed.
        const auto size = static_cast<std::size_t>(FHolder.Manager().GetMemoryBufferSize(block));
        std::string bytes(static_cast<const char*>(block), size);
        FHolder.Manager().FreeAndNilMem(block);
        return bytes;
    }
};

// Lists the empty text and every text over the alphabet up to maxLength, shorter ones first. Each
// round extends the texts of the previous length: for "ab" and 2, round one extends index 0 to "a"
// and "b", round two extends indices 1 and 2 to "aa", "ab", "ba" and "bb".
std::vector<std::string> AllTexts(const std::string& alphabet, std::size_t maxLength) {
    std::vector<std::string> texts{""};
    for (std::size_t begin = 0, length = 1; length <= maxLength; ++length) {
        // Fixed before the inner loop, because push_back makes the list longer while it is being
        // read.
        const std::size_t end = texts.size();
        for (std::size_t i = begin; i < end; ++i)
            for (const char c : alphabet) texts.push_back(texts[i] + c);
        begin = end;
    }
    return texts;
}

TEST_F(BlobLiteralsAudit, HexDecodingAgreesWithTheLibraryFormat) {
    // Digits of both cases, X and x, "$", a tolerated blank, a letter outside the set
    // and a byte above 127.
    const std::vector<std::string> texts = AllTexts(std::string("0aF9Xx$ g\xE9", 10), 4);
    int mismatches = 0;
    for (const std::string& text : texts) {
        const Outcome local = Catch([&] { return Take(DecodeHEXToBuffer(text)); });
        const Outcome library = Catch([&] { return TFormat_HEX::ClassRef()->Decode(text); });
        // The counter grows on a mismatch alone, and just the first five are printed; the total is
        // checked after the loop.
        if (local != library && ++mismatches <= 5) ADD_FAILURE() << "'" << text << "': " << local << " / " << library;
    }
    EXPECT_EQ(mismatches, 0);
}

TEST_F(BlobLiteralsAudit, Base64DecodingAgreesWithTheLibraryFormat) {
    // Ten characters up to length 5 give 111111 texts, which reach one character past a Base64
    // group of four.
    const std::vector<std::string> texts = AllTexts(std::string("Aa9+/= $\n\xE9", 10), 5);
    int mismatches = 0;
    for (const std::string& text : texts) {
        const Outcome local = Catch([&] { return Take(DecodeMIME64ToBuffer(text)); });
        const Outcome library = Catch([&] { return TFormat_MIME64::ClassRef()->Decode(text); });
        if (local != library && ++mismatches <= 5) ADD_FAILURE() << "'" << text << "': " << local << " / " << library;
    }
    EXPECT_EQ(mismatches, 0);
}

TEST_F(BlobLiteralsAudit, Base64EncodingAgreesWithTheLibraryFormat) {
    std::mt19937 random(2105);
    // The lengths cover all three remainders modulo 3, and so each form of Base64 ending, besides
    // the empty input.
    for (int length = 0; length <= 40; ++length) {
        std::string bytes;
        for (int i = 0; i < length; ++i) bytes.push_back(static_cast<char>(random() & 0xFF));
        std::u16string local;
        EncodeMIME64(bytes.data(), static_cast<int32_t>(bytes.size()), local);
        const std::string library = TFormat_MIME64::ClassRef()->Encode(bytes);
        EXPECT_EQ(local, std::u16string(library.begin(), library.end())) << length;
    }
}

}  // namespace
}  // namespace qrd
