#pragma once
// The referential actions running on one thread, outermost first. A level starts when
// the actions of a changed record of a table start (the record's own change is already
// made) and ends when they end. Each level changes its table; a nested level reached
// through a private cursor neither writes nor cancels a table that an outer level
// holds, so the outermost level that changed it writes or cancels its pending changes
// as one.

#include <cstdint>
#include <vector>

namespace qrd {

class TQRDTableData;

// The deepest nesting of referential actions.
inline constexpr int32_t QRDMaxReferentialDepth = 256;

class TQRDReferentialLevels {
public:
    // The table data of each running level of the calling thread, outermost first.
    static std::vector<const TQRDTableData*>& Running();
    // True while a running level of the calling thread changes the table.
    static bool Holds(const TQRDTableData* TableData);
};

// One level for the lifetime of the object; the caller checks the depth first.
class TQRDReferentialLevel {
public:
    explicit TQRDReferentialLevel(const TQRDTableData* TableData) {
        TQRDReferentialLevels::Running().push_back(TableData);
    }
    ~TQRDReferentialLevel() { TQRDReferentialLevels::Running().pop_back(); }
    TQRDReferentialLevel(const TQRDReferentialLevel&) = delete;
    TQRDReferentialLevel& operator=(const TQRDReferentialLevel&) = delete;
};

}  // namespace qrd
