#pragma once
// Named values and their list: the parameter values of a statement. A parameter's
// name and its name CRC always change together.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/Stream.h"
#include "qr4/foundation/QR4Variant.h"

namespace qr4 {

class TQR4SQLParam : public TQR4Variant {
public:
    TQR4SQLParam() = default;

    const std::string& Name() const { return FName; }
    // Takes the name and the CRC of its upper-cased bytes (0 for an empty name).
    void SetName(std::string_view Value);
    uint32_t NameCRC() const { return FNameCRC; }

    // Int32 NameLength, the ANSI name bytes, then the value's stream form. The
    // length is written with 11192 and read with 11190, the name with 11193 / 11191.
    void LoadFromStream(platform::TStream& Stream) override;
    void SaveToStream(platform::TStream& Stream) const override;
    // The value as TQR4Variant::Assign; the name too when Source is a parameter.
    void Assign(const TQR4Variant& Source, bool CopyDataFlag = true) override;

private:
    std::string FName;
    uint32_t FNameCRC = 0;
};

class TQR4SQLParams {
public:
    TQR4SQLParams() = default;
    TQR4SQLParams(const TQR4SQLParams&) = delete;
    TQR4SQLParams& operator=(const TQR4SQLParams&) = delete;

    int32_t Count() const { return static_cast<int32_t>(FParamList.size()); }
    // The parameter at Index; platform::EListError outside 0 .. Count - 1.
    TQR4SQLParam* Items(int32_t Index) const;

    // Appends a parameter with an empty name and a NULL bftUnknown value.
    TQR4SQLParam* AddCreated();
    void Clear();
    // Clear, then a copy of every parameter of Source (names and values).
    void Assign(const TQR4SQLParams& Source);

    // The first parameter whose upper-cased name equals Name upper-cased; nil when none.
    TQR4SQLParam* GetParamByName(std::string_view Name) const;
    // The index of the first parameter with that name CRC; -1 when none.
    int32_t FindByNameCRC(uint32_t NameCRC) const;

    // Int32 Count (11189 writing, 11188 reading), then each parameter in list order.
    // A count the stream cannot hold is refused before the list is cleared; a list
    // that fails while loading keeps the parameters read so far.
    void SaveToStream(platform::TStream& Stream) const;
    void LoadFromStream(platform::TStream& Stream);

    // 0 for an empty list; else CRC-32 from 0xF37ADE3B over the values' binary hashes
    // (each 4 bytes little-endian, in list order). Names do not count.
    uint32_t GetHashValue() const;

private:
    std::vector<std::unique_ptr<TQR4SQLParam>> FParamList;
};

}  // namespace qr4
