/*
 * Serves pages from a map in place of a file. Every store slot goes through Count before it
 * touches a page or the map, so a call told to fail raises with the stored pages, the state and
 * the next page number unchanged. Tests then compare the counts, the log and the stored bytes with
 * what they expected to reach the store. Page numbers run up from 0 and are not used again after a
 * removal.
 */
#pragma once
// A page store over memory for the page cache tests: it counts the calls of each
// slot, logs them in order, and fails a chosen call of a chosen slot.

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "qr4/foundation/QR4Except.h"
#include "qr4/foundation/QR4Memory.h"
#include "qr4/storage/pages/QR4Page.h"

namespace qr4_storage_test {

class PageStoreDouble : public qr4::TQR4PageManager {
public:
    // slCount is no slot but the length of the two arrays below, so a new slot must go before it.
    enum Slot { slGetState, slUpdateState, slAdd, slRemove, slRead, slWrite, slInit, slCount };

    explicit PageStoreDouble(uint16_t pageSize = 64, uint16_t headerSize = 40) {
        SetPageGeometry(pageSize, headerSize);
    }

    std::string ClassName() const override { return "PageStoreDouble"; }

    // The n-th call from now of the slot (1: the next) raises 77777.
    void FailCall(Slot slot, int n) { FFailIn[slot] = n; }

    int Calls(Slot slot) const { return FCalls[slot]; }
    const std::vector<std::string>& Log() const { return FLog; }
    void ClearLog() { FLog.clear(); }
    // The stored bytes of a page (empty when the store has none).
    std::vector<uint8_t>& Stored(int32_t pageNo) { return FStore[pageNo]; }
    // Looks without inserting, whereas Stored creates an empty entry for an unknown page and makes
    // this answer true from then on.
    bool Holds(int32_t pageNo) const { return FStore.count(pageNo) != 0; }
    size_t StoredCount() const { return FStore.size(); }
    std::vector<int32_t> Removed() const { return FRemoved; }
    // Changes the state without a count or log entry, so the next GetState differs from the last
    // although no slot was called.
    void MoveState() { ++FState; }

    uint32_t GetState() override {
        Count(slGetState, "state");
        return FState;
    }
    uint32_t UpdateState(qr4::TQR4DBStateType) override {
        Count(slUpdateState, "update");
        return ++FState;
    }
    void InternalAddPage(qr4::TQR4Page* aPage) override {
        Count(slAdd, "add");
        aPage->SetPageNo(FNextPageNo++);
        aPage->AllocPageBuffer();
        // The page is held as zeros at once, before any write of it.
        FStore[aPage->PageNo()] = std::vector<uint8_t>(PageSize(), 0);
    }
    void InternalRemovePage(int32_t pageNo) override {
        Count(slRemove, "remove " + std::to_string(pageNo));
        FStore.erase(pageNo);
        FRemoved.push_back(pageNo);
    }
    void InternalInitPage(qr4::TQR4Page* aPage) override {
        Count(slInit, "init " + std::to_string(aPage->PageNo()));
        aPage->AllocPageBuffer();
    }
    void InternalReadPage(qr4::TQR4Page* aPage) override {
        Count(slRead, "read " + std::to_string(aPage->PageNo()));
        if (aPage->PageBuffer() == nullptr) aPage->AllocPageBuffer();
        const auto stored = FStore.find(aPage->PageNo());
        // A page that is missing, or whose stored bytes are not exactly one page long, leaves the
        // buffer as it was and raises nothing.
        if (stored != FStore.end() && stored->second.size() == PageSize())
            std::memcpy(aPage->PageBuffer(), stored->second.data(), stored->second.size());
    }
    void InternalWritePage(qr4::TQR4Page* aPage) override {
        Count(slWrite, "write " + std::to_string(aPage->PageNo()));
        FStore[aPage->PageNo()].assign(aPage->PageBuffer(), aPage->PageBuffer() + PageSize());
    }

private:
    void Count(Slot slot, const std::string& entry) {
        ++FCalls[slot];
        // Counts down to a single failure: after FailCall(slot, 2) the first call goes from 2 to 1
        // and passes, the second reaches 0 and raises, and later calls pass again. The failing
        // call is still counted and logged.
        if (FFailIn[slot] > 0 && --FFailIn[slot] == 0) {
            FLog.push_back(entry + " failed");
            qr4::RaiseQR4ErrorText(77777, "store failure");
        }
        FLog.push_back(entry);
    }

    int FCalls[slCount] = {};
    int FFailIn[slCount] = {};
    std::vector<std::string> FLog;
    std::map<int32_t, std::vector<uint8_t>> FStore;
    std::vector<int32_t> FRemoved;
    int32_t FNextPageNo = 0;
    uint32_t FState = 0;
};

}  // namespace qr4_storage_test
