#pragma once
// A page that a run of reads keeps pinned from one read to the next. A read asks for a
// page by session, number, state type and table state; the kept page serves it when all
// four are the ones it was got for, else it goes back and the page asked for is got
// from the table instead.

#include <cstdint>

#include "qrd/core/base/QRDTableData.h"

namespace qrd {

class TQRDKeptPage {
public:
    explicit TQRDKeptPage(TQRDTableData* TableData) : FTableData(TableData) {}
    ~TQRDKeptPage() { Release(); }
    TQRDKeptPage(const TQRDKeptPage&) = delete;
    TQRDKeptPage& operator=(const TQRDKeptPage&) = delete;

    // The page to read, kept until the next Get or Release.
    TQRDPage* Get(int32_t SessionID, int32_t PageNo, TQRDDBStateType StateType, uint32_t State);
    // Puts the kept page back, if any; an error of the cache is not passed on.
    void Release() noexcept;

private:
    TQRDTableData* FTableData;
    TQRDPage* FPage = nullptr;
    int32_t FSessionID = -1;
    int32_t FPageNo = -1;
    TQRDDBStateType FStateType = dbstRow;
    uint32_t FState = 0;
};

}  // namespace qrd
