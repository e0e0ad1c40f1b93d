#include "qrd/server/QRDServerCommands.h"

#include "platform/text/Format.h"
#include "qrd/foundation/QRDValueBytes.h"

namespace qrd {

std::vector<uint8_t> BuildErrorAnswer(uint8_t request, int32_t nativeError, const std::u16string& message) {
    std::vector<uint8_t> answer(2 + 4 + 4 + 2 * message.size());
    answer[0] = request;
    answer[1] = qrcrplOperationFailed;
    WriteUInt32LE(answer.data() + 2, static_cast<uint32_t>(nativeError));
    WriteUInt32LE(answer.data() + 6, static_cast<uint32_t>(2 * message.size()));
    for (std::size_t i = 0; i < message.size(); ++i) WriteUInt16LE(answer.data() + 10 + 2 * i, message[i]);
    return answer;
}

std::vector<uint8_t> TQRDDefaultCommandHandler::Execute(int32_t, const std::vector<uint8_t>& request) {
    const uint8_t command = request.empty() ? 0 : request[0];
    return BuildErrorAnswer(command, ErrCommandNotSupported,
                            platform::Format(TextCommandNotSupported, {static_cast<int32_t>(command)}).value_or(u""));
}

}  // namespace qrd
