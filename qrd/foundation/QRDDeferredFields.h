#pragma once
// Text fields that a scan leaves unread while it tests a record against its conditions:
// most records fail on other columns first, and a text is a separate stored item, the
// dearest part of a record read. A scan asks for it around one record read
// (TQRDDeferredFields::TRequest); a record reader that can lists the texts it skipped
// and names itself as their reader. The scan then names its record buffer as pending
// for its thread while the conditions run, and the first read of a text field of that
// buffer (a condition's field, or the cursor's field access) reads the listed texts
// before it looks at the buffer.

#include <cstdint>
#include <vector>

#include "qrd/foundation/QRDTypes.h"

namespace qrd {

class TQRDDeferredFields;

// What reads the texts a record read left unread.
class TQRDDeferredFieldReader {
public:
    virtual void LoadDeferredFields(int32_t SessionID, const TQRDDeferredFields& Fields, uint8_t* RecordBuffer) = 0;

protected:
    ~TQRDDeferredFieldReader() = default;
};

class TQRDDeferredFields {
public:
    // One text left unread: the field and where its stored item lies.
    struct TItem {
        int32_t FieldNo;
        TQRDRecordID ItemID;
    };

    // Asks the record reads of this thread for deferred texts while the scope lives;
    // the first read that can takes the request.
    class TRequest {
    public:
        explicit TRequest(TQRDDeferredFields* Fields) : FOuter(FRequested) { FRequested = Fields; }
        ~TRequest() { FRequested = FOuter; }
        TRequest(const TRequest&) = delete;
        TRequest& operator=(const TRequest&) = delete;

    private:
        TQRDDeferredFields* FOuter;
    };

    TQRDDeferredFields() = default;
    TQRDDeferredFields(const TQRDDeferredFields&) = delete;
    TQRDDeferredFields& operator=(const TQRDDeferredFields&) = delete;
    virtual ~TQRDDeferredFields() = default;

    // The request of this thread's current record read, taken (nil when none): a read
    // nested in it asks for nothing.
    static TQRDDeferredFields* TakeRequest() {
        TQRDDeferredFields* fields = FRequested;
        FRequested = nullptr;
        return fields;
    }

    // Reads every listed text into the pending buffer if Buffer is the pending one of
    // this thread; nothing otherwise. Inline: every text field read asks.
    static void LoadFor(const uint8_t* Buffer) {
        TQRDDeferredFields* pending = FPending;
        if (pending != nullptr && pending->FBuffer == Buffer && Buffer != nullptr) pending->LoadPending();
    }

    // Set by the reader that took the request: what it skipped in the record it read
    // (RecordID), the session of the read, and who reads them.
    std::vector<TItem> Items;
    TQRDRecordID RecordID;
    int32_t SessionID = 0;
    TQRDDeferredFieldReader* Reader = nullptr;

protected:
    // Makes Buffer this thread's pending buffer until its texts are read or Release;
    // the set pending before (a scan nested in a condition) comes back on Release.
    void Arm(uint8_t* Buffer) {
        if (Items.empty() || Reader == nullptr) return;
        if (FPending != this) {
            FOuter = FPending;
            FPending = this;
        }
        FBuffer = Buffer;
    }
    // Ends the pending state, the skipped texts left unread.
    void Release() noexcept {
        FBuffer = nullptr;
        if (FPending == this) FPending = FOuter;
        FOuter = nullptr;
    }
    bool Armed() const { return FBuffer != nullptr; }

private:
    void LoadPending() {
        // Released first: a read of the same buffer while the texts are read finds
        // nothing pending, and a failed read leaves nothing pending either.
        uint8_t* buffer = FBuffer;
        Release();
        Reader->LoadDeferredFields(SessionID, *this, buffer);
    }

    static inline thread_local TQRDDeferredFields* FPending = nullptr;
    static inline thread_local TQRDDeferredFields* FRequested = nullptr;
    TQRDDeferredFields* FOuter = nullptr;
    uint8_t* FBuffer = nullptr;
};

}  // namespace qrd
