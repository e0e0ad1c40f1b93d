/*
 * Repeated reads of one page share a single pin, swapped through the table data when the request
 * changes.
 */
#include "qrd/storage/tables/QRDKeptPage.h"

namespace qrd {

TQRDPage* TQRDKeptPage::Get(int32_t SessionID, int32_t PageNo, TQRDDBStateType StateType, uint32_t State) {
    if (FPage != nullptr && FPageNo == PageNo && FSessionID == SessionID && FStateType == StateType && FState == State)
        return FPage;
    // Leaves FPage null, so if GetPage throws, the old keys cannot match a page already put back.
    Release();
    FPage = FTableData->GetPage(SessionID, PageNo, StateType, State, true, false, false);
    FSessionID = SessionID;
    FPageNo = PageNo;
    FStateType = StateType;
    FState = State;
    return FPage;
}

void TQRDKeptPage::Release() noexcept {
    TQRDPage* page = FPage;
    // Cleared before PutPage, so even after a throw no later Release puts the page back twice.
    FPage = nullptr;
    if (page == nullptr) return;
    try {
        FTableData->PutPage(page);
    } catch (...) {
    }
}

}  // namespace qrd
