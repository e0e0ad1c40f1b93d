#pragma once
// Named values and their lists: statement parameters, stored-function arguments and
// the parameter sets sent over the client wire. A parameter's name and its name CRC
// always change together; names are wiped when they change and when they go.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/db/Variant.h"
#include "platform/os/Stream.h"
#include "qrd/foundation/QRDList.h"
#include "qrd/foundation/QRDVariant.h"

namespace qrd {

class TQRDSQLParam : public TQRDVariant {
public:
    TQRDSQLParam() = default;
    // Wipes the name, then releases the value.
    ~TQRDSQLParam() override;

    const std::u16string& Name() const { return FName; }
    // Wipes the old name, then takes the new one and its upper-cased name CRC.
    void SetName(std::u16string_view Value);
    uint32_t NameCRC() const { return FNameCRC; }

    // Int32 byte length of the name, the name in UTF-16LE, then the value's stream
    // form. The name is written with 11193 and read with 11191.
    void LoadFromStream(platform::TStream& Stream) override;
    void SaveToStream(platform::TStream& Stream) const override;
    // The value as TQRDVariant::Assign; with AssignName the name of a source parameter too.
    void Assign(const TQRDVariant* Source, bool CopyDataFlag = true, bool AssignName = true) override;

private:
    std::u16string FName;
    uint32_t FNameCRC = 0;
};

class TQRDSQLParams {
public:
    TQRDSQLParams();
    ~TQRDSQLParams();
    TQRDSQLParams(const TQRDSQLParams&) = delete;
    TQRDSQLParams& operator=(const TQRDSQLParams&) = delete;

    int32_t Count() const { return FParamList.Count(); }
    // The parameter at Index; the list's index error outside 0 .. Count - 1.
    TQRDSQLParam* Items(int32_t Index) const;

    // Frees every parameter (a failure on one does not stop the others).
    void Clear();
    // Appends a NULL bftUnknown parameter with an empty name.
    TQRDSQLParam* AddCreated();
    // Copies every parameter of Source (values copied, names taken); nil raises 12092.
    void Assign(const TQRDSQLParams* Source);

    // First parameter whose name is Name in any case; nil or -1 when none.
    TQRDSQLParam* GetParamByName(std::u16string_view Name) const;
    int32_t GetParamIndexByName(std::u16string_view Name) const;
    // First parameter with that name CRC, or -1.
    int32_t FindByNameCRC(uint32_t NameCRC) const;

    // Int32 count (11189 writing, 11188 reading), then the parameters in list order.
    void LoadFromStream(platform::TStream& Stream);
    void SaveToStream(platform::TStream& Stream) const;

    uint32_t GetHashValue() const;

    // No parameter: Null; one: its value; more: an array of their values from 0.
    platform::Variant AsVariant() const;
    // Null clears the list; an array fills the parameters from the first (appending
    // as needed); any other variant goes into the first parameter.
    void SetAsVariant(const platform::Variant& Value);

private:
    TQRDList FParamList;
};

}  // namespace qrd
