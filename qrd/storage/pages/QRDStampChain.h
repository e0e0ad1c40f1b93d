#pragma once
// The stamp that the pages of one shared page set carry in common.
//
// After a commit every page that stays in a cache's shared set carries one of two
// stamps, chosen by its state type alone: the commit's second stamp for pages of the
// commit's second type, the first stamp for every other page. A page that has been
// through a commit therefore need not hold its stamp itself: it follows its set's chain,
// and a later commit that keeps all such pages restamps them at once by moving the
// chain on, however many pages the set holds.

#include <atomic>
#include <cstdint>

#include "qrd/foundation/QRDTypes.h"

namespace qrd {

class TQRDStampChain {
public:
    // Whether a page of Type stamped Stamp stays valid through a commit of State1,
    // StateType2 and State2 from the stamps Former1 and Former2 the session began under.
    static bool StampStays(TQRDDBStateType Type, uint32_t Stamp, uint32_t State1, TQRDDBStateType StateType2,
                           uint32_t State2, uint32_t Former1, uint32_t Former2) {
        if (StateType2 != dbstNone && Type == StateType2) return Stamp == State2 || Stamp == Former2;
        return Stamp == State1 || Stamp == Former1;
    }
    // The stamp a commit of State1, StateType2 and State2 gives a page of Type that stays.
    static uint32_t StampAfter(TQRDDBStateType Type, uint32_t State1, TQRDDBStateType StateType2, uint32_t State2) {
        return StateType2 != dbstNone && Type == StateType2 ? State2 : State1;
    }

    // The stamp of a page of Type on the chain.
    uint32_t StampOf(TQRDDBStateType Type) const {
        return StampAfter(Type, FState1.load(std::memory_order_relaxed), FStateType2.load(std::memory_order_relaxed),
                          FState2.load(std::memory_order_relaxed));
    }
    // Whether every page on the chain stays valid through the given commit.
    bool AllStay(uint32_t State1, TQRDDBStateType StateType2, uint32_t State2, uint32_t Former1,
                 uint32_t Former2) const {
        for (uint32_t types = FTypes, type = 0; types != 0; types >>= 1, ++type) {
            if ((types & 1u) == 0) continue;
            const auto stateType = static_cast<TQRDDBStateType>(type);
            if (!StampStays(stateType, StampOf(stateType), State1, StateType2, State2, Former1, Former2)) return false;
        }
        return true;
    }
    // Moves the chain to the stamps of a commit; the pages on it follow.
    void MoveTo(uint32_t State1, TQRDDBStateType StateType2, uint32_t State2) {
        FState1.store(State1, std::memory_order_relaxed);
        FStateType2.store(StateType2, std::memory_order_relaxed);
        FState2.store(State2, std::memory_order_relaxed);
    }
    // The state types of the pages that joined the chain since it was last emptied
    // (a type may be noted while no page of it is left: that costs only a closer look).
    void NoteType(TQRDDBStateType Type) { FTypes |= 1u << static_cast<uint32_t>(Type); }
    // Called once no page is on the chain any more.
    void Empty() { FTypes = 0; }
    bool HasPages() const { return FTypes != 0; }

private:
    std::atomic<uint32_t> FState1{0};
    std::atomic<TQRDDBStateType> FStateType2{dbstNone};
    std::atomic<uint32_t> FState2{0};
    uint32_t FTypes = 0;
};

}  // namespace qrd
