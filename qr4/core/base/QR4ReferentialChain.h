#pragma once
// The running referential chain of one thread: the records whose referential actions
// are running, outermost first. A record enters when the actions for its delete or
// update start and leaves when they end; the record itself changes only afterwards.
// The set operations that the actions start consult it: a record being deleted higher
// up is left to that level, and a record being updated higher up may not be changed
// below it (its own image would be written over the change).

#include <cstdint>
#include <vector>

#include "qr4/foundation/QR4Records.h"

namespace qr4 {

class TQR4Cursor;
class TQR4TableData;

// The deepest chain the actions may build.
inline constexpr int32_t QR4MaxReferentialDepth = 256;

struct TQR4ReferentialLink {
    TQR4TableData* Table = nullptr;
    TQR4RecordID RecordID;
    // Holds the record: its current buffer the record (the new values of an update),
    // its edit buffer the old values of an update.
    TQR4Cursor* Cursor = nullptr;
    bool Deleting = false;
};

class TQR4ReferentialChain {
public:
    // The chain of the calling thread.
    static std::vector<TQR4ReferentialLink>& Running();
    // The link of that record of that table, or nil.
    static const TQR4ReferentialLink* Find(const TQR4TableData* Table, const TQR4RecordID& RecordID);
};

// One level of the chain for the lifetime of the object. The caller checks the depth
// before it makes one.
class TQR4ReferentialLevel {
public:
    explicit TQR4ReferentialLevel(const TQR4ReferentialLink& Link) { TQR4ReferentialChain::Running().push_back(Link); }
    ~TQR4ReferentialLevel() { TQR4ReferentialChain::Running().pop_back(); }
    TQR4ReferentialLevel(const TQR4ReferentialLevel&) = delete;
    TQR4ReferentialLevel& operator=(const TQR4ReferentialLevel&) = delete;
};

}  // namespace qr4
