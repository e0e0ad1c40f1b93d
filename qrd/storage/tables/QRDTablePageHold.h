#pragma once
// A page got through a table's page operations, put back when it goes out of scope.

#include "qrd/core/base/QRDTableData.h"

namespace qrd {

class TQRDTablePageHold {
public:
    TQRDTablePageHold(TQRDTableData* TableData, TQRDPage* Page) : FTableData(TableData), FPage(Page) {}
    ~TQRDTablePageHold() {
        if (FPage == nullptr) return;
        try {
            FTableData->PutPage(FPage);
        } catch (...) {
        }
    }
    TQRDTablePageHold(const TQRDTablePageHold&) = delete;
    TQRDTablePageHold& operator=(const TQRDTablePageHold&) = delete;

    TQRDPage* Page() const { return FPage; }
    uint8_t* Data() const { return FPage->PageData(); }
    // Puts the page back now, reporting errors.
    void Put() {
        TQRDPage* page = FPage;
        FPage = nullptr;
        if (page != nullptr) FTableData->PutPage(page);
    }
    // Hands the page over to the caller, who puts it back.
    TQRDPage* Release() {
        TQRDPage* page = FPage;
        FPage = nullptr;
        return page;
    }
    // Takes another page, putting the held one back first.
    void Reset(TQRDPage* Page) {
        Put();
        FPage = Page;
    }
    // Takes another page, then puts the one held before back: Page stays held even
    // when that put reports an error.
    void Replace(TQRDPage* Page) {
        TQRDPage* former = FPage;
        FPage = Page;
        if (former != nullptr) FTableData->PutPage(former);
    }

private:
    TQRDTableData* FTableData;
    TQRDPage* FPage;
};

}  // namespace qrd
