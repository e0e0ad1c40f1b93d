/*
 * Saves and loads encryption parameters as a fixed sequence of fields: password and key unless
 * skipped, then initialization vector, algorithm, mode and a flag. ReadParts takes the fields in
 * the order in which WriteParts puts them, so the two must change together. The skip choice must
 * also match on both sides, as nothing in the stream records it. Each field has its own error
 * code, and the two public functions wrap a failure in a message under the caller's code.
 */
#include "qrd/crypto/streams/QRDCryptoInfoStream.h"

#include <array>
#include <exception>

#include "platform/text/Exception.h"
#include "platform/text/Unicode.h"
#include "qrd/crypto/ciphers/QRDCryUtil.h"
#include "qrd/crypto/streams/QRDStreamMessages.h"
#include "qrd/crypto/streams/QRDStreamRoutines.h"
#include "qrd/foundation/QRDExcept.h"

namespace qrd {

namespace {

constexpr int32_t kErrPasswordLength = 11151;
constexpr int32_t kErrPasswordBytes = 11152;
constexpr int32_t kErrKeyInfo = 11153;
constexpr int32_t kErrInitVector = 11154;
constexpr int32_t kErrCryptoAlgorithm = 11155;
constexpr int32_t kErrCryptoMode = 11156;
constexpr int32_t kErrUseInitVector = 11157;
// The key size takes the two bytes at offsets 56 and 57, so the key itself has to fit in the first
// 56.
constexpr size_t kKeyInfoSize = 58;

void WriteParts(const TQRDCryptoInfo& info, TQRDMemoryStream& stream, bool skipKey) {
    if (!skipKey) {
        // From here on the stream receives the password and key as plain bytes, so its memory is
        // marked for wiping. With skipKey neither is written and the setting is left alone.
        stream.SetWipeOnFree(true);
        const auto length = static_cast<int32_t>(info.Password.size());
        // Shifts put the low byte first whatever the machine's byte order: a length of 300 becomes
        // 2C 01 00 00.
        const std::array<uint8_t, 4> lengthBytes = {
            static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length >> 16),
            static_cast<uint8_t>(length >> 24)};
        WriteBufferToStream(lengthBytes.data(), 4, stream, kErrPasswordLength);
        if (length > 0) WriteBufferToStream(info.Password.data(), length, stream, kErrPasswordBytes);
        std::array<uint8_t, kKeyInfoSize> key{};
        for (size_t i = 0; i < info.KeyInfo.Key.size(); ++i) key[i] = info.KeyInfo.Key[i];
        key[56] = static_cast<uint8_t>(info.KeyInfo.KeySize);
        key[57] = static_cast<uint8_t>(info.KeyInfo.KeySize >> 8);
        WriteBufferToStream(key.data(), static_cast<int32_t>(key.size()), stream, kErrKeyInfo);
        key.fill(0);
    }
    WriteBufferToStream(info.InitVector.data(), static_cast<int32_t>(info.InitVector.size()), stream, kErrInitVector);
    WriteBufferToStream(&info.CryptoAlgorithm, 1, stream, kErrCryptoAlgorithm);
    WriteBufferToStream(&info.CryptoMode, 1, stream, kErrCryptoMode);
    // True is stored as FF, but ReadParts accepts any nonzero byte as true.
    const uint8_t useVector = info.UseInitVector ? 0xFF : 0x00;
    WriteBufferToStream(&useVector, 1, stream, kErrUseInitVector);
}

constexpr char16_t kTextLoadingCryptoParams[] = u"Error loading crypto params: %s";
constexpr int32_t kMsgInvalidDataSize = 64897;   // "Invalid data size = %d"
constexpr int32_t kMsgUnknownMode = 65047;       // "Error - unknown crypto mode = %d"
constexpr int32_t kMsgUnknownAlgorithm = 65048;  // "Error - unknown crypto algorithm = %d"

// The key bytes as read, wiped when they leave scope.
struct KeyBytes {
    std::array<uint8_t, kKeyInfoSize> Bytes{};
    KeyBytes() = default;
    KeyBytes(const KeyBytes&) = delete;
    KeyBytes& operator=(const KeyBytes&) = delete;
    ~KeyBytes() { WipeBuffer(Bytes.data(), static_cast<std::ptrdiff_t>(Bytes.size())); }
};

void ReadPassword(TQRDCryptoInfo& info, TQRDMemoryStream& stream) {
    std::array<uint8_t, 4> lengthBytes{};
    ReadBufferFromStream(lengthBytes.data(), 4, stream, kErrPasswordLength);
    const auto length = static_cast<int32_t>(static_cast<uint32_t>(lengthBytes[0]) |
                                             static_cast<uint32_t>(lengthBytes[1]) << 8 |
                                             static_cast<uint32_t>(lengthBytes[2]) << 16 |
                                             static_cast<uint32_t>(lengthBytes[3]) << 24);
    // The four bytes are cast to a signed number, so FF FF FF FF arrives as -1 and needs the test
    // below zero.
    if (length < 0 || length > QRDMaxStreamPasswordLength)
        RaiseQRDError(kErrPasswordLength, kMsgInvalidDataSize, {length});
    const int64_t position = stream.Position();
    const int64_t left = stream.StreamSize() - position;
    // Tested before the string is created, so a length that the stream cannot fill, such as 100
    // with 40 bytes left, fails without an allocation of that size.
    if (length > left) RaiseShortStreamRead(kErrPasswordBytes, position, stream.StreamSize(), length, left);
    std::string password(static_cast<size_t>(length), '\0');
    try {
        if (length > 0) ReadBufferFromStream(password.data(), length, stream, kErrPasswordBytes);
        info.SetPassword(password);
    } catch (...) {
        // The read and SetPassword can both raise, so the local copy is wiped on this path as well
        // as on the normal one.
        WipeByteString(password);
        throw;
    }
    WipeByteString(password);
}

void ReadParts(TQRDCryptoInfo& info, TQRDMemoryStream& stream, bool skipKey) {
    if (!skipKey) {
        ReadPassword(info, stream);
        KeyBytes key;
        ReadBufferFromStream(key.Bytes.data(), static_cast<int32_t>(key.Bytes.size()), stream, kErrKeyInfo);
        // Low byte first, as WriteParts stores it: 20 00 gives 32. If the size check then raises,
        // unwinding still runs the KeyBytes destructor.
        const auto keySize = static_cast<uint16_t>(key.Bytes[56] | (key.Bytes[57] << 8));
        if (keySize > QRDCryptoMaxKeySize) RaiseQRDError(kErrKeyInfo, kMsgInvalidDataSize, {int32_t{keySize}});
        for (size_t i = 0; i < info.KeyInfo.Key.size(); ++i) info.KeyInfo.Key[i] = key.Bytes[i];
        info.KeyInfo.KeySize = keySize;
    }
    ReadBufferFromStream(info.InitVector.data(), static_cast<int32_t>(info.InitVector.size()), stream, kErrInitVector);
    uint8_t algorithm = 0;
    ReadBufferFromStream(&algorithm, 1, stream, kErrCryptoAlgorithm);
    // This treats craDES_Triple_24 as the highest algorithm number; one added above it would be
    // refused on loading until the bound moves. The qcmCFS8 test does the same for modes.
    if (algorithm > craDES_Triple_24) RaiseQRDError(kErrCryptoAlgorithm, kMsgUnknownAlgorithm, {int32_t{algorithm}});
    uint8_t mode = 0;
    ReadBufferFromStream(&mode, 1, stream, kErrCryptoMode);
    if (mode > qcmCFS8) RaiseQRDError(kErrCryptoMode, kMsgUnknownMode, {int32_t{mode}});
    uint8_t useVector = 0;
    ReadBufferFromStream(&useVector, 1, stream, kErrUseInitVector);
    // These three are stored only once all are read and both numbers checked. The key and vector
    // are in the record earlier, so the caller has to clear it after a failure.
    info.CryptoAlgorithm = algorithm;
    info.CryptoMode = mode;
    info.UseInitVector = useVector != 0;
}

}  // namespace

void ReadCryptoInfoFromStream(TQRDCryptoInfo& CryptoInfo, TQRDMemoryStream& Stream, int32_t ErrorCode,
                              bool SkipKey) {
    // Clearing first matters with SkipKey, where ReadParts does not touch the password or key and
    // old ones would otherwise remain.
    CryptoInfo.Clear();
    try {
        ReadParts(CryptoInfo, Stream, SkipKey);
    } catch (const platform::Exception& e) {
        // A late field can fail after the password and key were stored, so the partly filled
        // record is cleared before the error goes on.
        CryptoInfo.Clear();
        RaiseQRDErrorText(ErrorCode, kTextLoadingCryptoParams, {e.Message()});
    } catch (const std::exception& e) {
        CryptoInfo.Clear();
        RaiseQRDErrorText(ErrorCode, kTextLoadingCryptoParams, {platform::Utf8ToWide(e.what())});
    }
}

void WriteCryptoInfoToStream(const TQRDCryptoInfo& CryptoInfo, TQRDMemoryStream& Stream, int32_t ErrorCode,
                             bool SkipKey) {
    try {
        WriteParts(CryptoInfo, Stream, SkipKey);
    } catch (const platform::Exception& e) {
        // The inner exception's text is carried on as the argument, while the code raised is the
        // one the caller passed.
        RaiseQRDError(ErrorCode, QRDMsgSavingCryptoParams, {e.Message()});
    } catch (const std::exception& e) {
        RaiseQRDError(ErrorCode, QRDMsgSavingCryptoParams, {platform::Utf8ToWide(e.what())});
    }
}

}  // namespace qrd
