// The SQL type names of CAST and CREATE TABLE, over the engine's type-name table.

#include "platform/text/CaseMap.h"
#include "qrd/expressions/QRDExpressions.h"
#include "qrd/foundation/QRDConst.h"
#include "qrd/foundation/QRDFieldTypes.h"

namespace qrd {

// Maps SQL type names to public types and back. The lookup by name scans a table of CRCs parallel
// to the type table; only a CRC match costs the upper-case copy, built once, and the text
// comparison rejects a different name with the same CRC.
TQRDAdvancedFieldType GetAdvancedFieldTypeBySQLName(std::string_view Name) {
    const uint32_t crc = GetNameCRCAnsi(Name, true);
    const auto types = SQLFieldTypes();
    const auto crcs = SQLFieldTypeNameCRCs();
    std::string upper;
    bool upperDone = false;
    for (size_t i = 0; i < types.size(); ++i) {
        if (crcs[i] != crc) continue;
        if (!upperDone) {
            upper = platform::UpperCaseAnsi(Name);
            upperDone = true;
        }
        if (upper == types[i].SqlName) return types[i].AdvancedFieldType;
    }
    return aftUnknown;
}

std::string_view GetSQLTypeName(TQRDAdvancedFieldType AdvancedType) {
    const std::string_view name = AdvancedFieldTypeToSQLName(AdvancedType);
    // An "Unknown" answer becomes an empty view, so callers test for emptiness.
    return name == "Unknown" ? std::string_view() : name;
}

}  // namespace qrd
