#include "qrd/crypto/streams/QRDCryptoInfoStream.h"

#include <array>
#include <exception>

#include "platform/text/Exception.h"
#include "platform/text/Unicode.h"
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
constexpr size_t kKeyInfoSize = 58;

void WriteParts(const TQRDCryptoInfo& info, TQRDMemoryStream& stream, bool skipKey) {
    if (!skipKey) {
        stream.SetWipeOnFree(true);
        const auto length = static_cast<int32_t>(info.Password.size());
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
    const uint8_t useVector = info.UseInitVector ? 0xFF : 0x00;
    WriteBufferToStream(&useVector, 1, stream, kErrUseInitVector);
}

}  // namespace

void WriteCryptoInfoToStream(const TQRDCryptoInfo& CryptoInfo, TQRDMemoryStream& Stream, int32_t ErrorCode,
                             bool SkipKey) {
    try {
        WriteParts(CryptoInfo, Stream, SkipKey);
    } catch (const platform::Exception& e) {
        RaiseQRDError(ErrorCode, QRDMsgSavingCryptoParams, {e.Message()});
    } catch (const std::exception& e) {
        RaiseQRDError(ErrorCode, QRDMsgSavingCryptoParams, {platform::Utf8ToWide(e.what())});
    }
}

}  // namespace qrd
