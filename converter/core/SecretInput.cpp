#include "converter/core/SecretInput.h"

#include <algorithm>
#include <array>

#include "converter/core/CommandLine.h"
#include "converter/core/FileChecks.h"
#include "platform/os/Stream.h"
#include "platform/text/Exception.h"
#include "platform/text/Unicode.h"

namespace converter {

const char* const PasswordOutsideAnsiText = "The password holds characters outside the ANSI code page";

void ReadSecretFile(const std::string& FileName, qrd::TQRDMemoryStream& Buffer) {
    // A FIFO, socket or device is never opened: its open or its reading could wait for
    // ever. A folder and a missing file are the file stream's to report.
    const TFileKind kind = ProbeFile(FileName).Kind;
    if (kind != TFileKind::Regular && kind != TFileKind::Missing && kind != TFileKind::Folder)
        throw platform::EDatabaseError(platform::Utf8ToWide(FileName + " is " + FileKindText(kind) +
                                                            ", not a regular file"));
    qrd::TQRDFileStream file(FileName, platform::fmOpenRead | platform::fmShareDenyWrite);
    const int64_t size = file.Size();
    Buffer.SetWipeOnFree(true);
    Buffer.SetSize(size);
    if (size > 0) file.ReadBuffer(Buffer.Buffer(), size);
}

void SetOlderInitVector(qr4::TQR4CryptoParamsEditor& Editor, const uint8_t* Data, size_t Size) {
    std::array<uint8_t, qr4::TQR4CryptoParamsEditor::MaxInitVectorSize> vector{};
    std::copy_n(Data, std::min(Size, vector.size()), vector.begin());
    Editor.SetInitVector(vector.data());
    WipeBytes(vector.data(), vector.size());
}

}  // namespace converter
