#pragma once
// A lockable list of wide strings with a text form (lines ended by CR LF) and
// a stream form: FF FE and UTF-16LE when some string holds a character above
// U+00FF, else Windows-1252 text. The platform string list is a vector of
// UTF-16 strings.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/Stream.h"
#include "qrd/foundation/QRDCriticalSection.h"

namespace qrd {

class TQRDMemoryStream;

inline constexpr int32_t QRDErrStringListInvalidSource = 11946;
inline constexpr int32_t QRDErrStringListNilSource = 11947;
inline constexpr int32_t QRDErrStringListRead = 11949;
inline constexpr int32_t QRDErrStringListWriteMark = 11950;
inline constexpr int32_t QRDErrStringListWriteUnicode = 11951;
inline constexpr int32_t QRDErrStringListWriteAnsi = 11953;
inline constexpr int32_t QRDErrStringListNilDestination = 12110;
inline constexpr int32_t QRDErrStringListSorting = 12130;

class TQRDWideStringList;
using TQRDNotifyEvent = std::function<void(TQRDWideStringList* Sender)>;

class TQRDWideStringList : public TQRDLockOwner {
public:
    TQRDWideStringList(int32_t Size = 0, int32_t DefaultAllocBy = 10, int32_t MaximumAllocBy = 1000);
    ~TQRDWideStringList() override;
    TQRDWideStringList(const TQRDWideStringList&) = delete;
    TQRDWideStringList& operator=(const TQRDWideStringList&) = delete;

    std::string ClassName() const override { return "TQRDWideStringList"; }

    // ---- Locked operations (the lock is taken inside) ----
    // Empty for an index out of range.
    std::u16string GetStrings(int32_t Index) const;
    // Out of range does nothing.
    void SetStrings(int32_t Index, std::u16string_view Value);
    std::u16string GetText() const;
    void SetText(std::u16string_view Value);
    // -1 when bAddIfNotExists is set and an equal string is present.
    int32_t Add(std::u16string_view Value, bool bAddIfNotExists = false);
    void Delete(int32_t Index);
    void Remove(std::u16string_view Value);
    // Exact, case-sensitive; -1 if none.
    int32_t IndexOf(std::u16string_view Value) const;
    void Clear();
    // Nil raises 11947.
    void Assign(const TQRDWideStringList* Source);
    void Assign(const std::vector<std::u16string>* Source);
    // Ignoring case, by the platform collation (12130 on a broken partition).
    void Sort();
    // Reads to the end of Stream (11949); nothing left gives the empty list.
    void LoadFromStream(platform::TStream& Stream);
    // 11950, 11951 (UTF-16 form) or 11953 (ANSI form).
    void SaveToStream(platform::TStream& Stream);
    // File names: the path's bytes (UTF-8) or UTF-16.
    void LoadFromFile(const std::string& FileName);
    void LoadFromFile(const std::u16string& FileName);
    void SaveToFile(const std::string& FileName);
    void SaveToFile(const std::u16string& FileName);

    void Lock(bool Exclusive);
    void Unlock();
    void BeginUpdate() { Lock(true); }
    void EndUpdate() { Unlock(); }

    // ---- Unlocked operations for callers that hold the lock ----
    std::u16string InternalGetStrings(int32_t Index) const;
    void InternalSetStrings(int32_t Index, std::u16string_view Value);
    std::u16string InternalGetText() const;
    void InternalSetText(std::u16string_view Value);
    void SetSize(int32_t NewSize);

    // Adds every string, in order, to Destination (no lock); nil raises 12110.
    void ExportToTstrings(std::vector<std::u16string>* Destination) const;

    int32_t Count() const { return FItemCount; }
    bool Unicode() const { return FUnicode; }
    const TQRDNotifyEvent& OnChange() const { return FOnChange; }
    void SetOnChange(TQRDNotifyEvent Value) { FOnChange = std::move(Value); }

private:
    void DoChange();
    // Runs Op under the write lock and fires OnChange afterwards, also when
    // Op fails.
    template <class Op>
    void ChangeLocked(Op&& op);
    void InternalAppend(std::u16string_view Value);
    void InternalDelete(int32_t Index);
    int32_t InternalIndexOf(std::u16string_view Value) const;
    void InternalClearFrom(int32_t First);
    void QuickSort(int32_t L, int32_t R);
    void AssignItems(std::vector<std::u16string>& Source);
    int32_t CompareItems(int32_t A, int32_t B) const;

    std::vector<std::u16string> FItems;
    int32_t FItemCount = 0;
    int32_t FAllocItemCount = 0;
    int32_t FAllocBy;
    int32_t FdeAllocBy;
    int32_t FMaxAllocBy;
    TQRDNotifyEvent FOnChange;
    bool FUnicode = false;
    std::unique_ptr<TQRDReadWriteThreadSync> FThreadSync;
};

// Splits Text at every ";" and "," and adds the trimmed segments with
// Add(segment, False); a text without a separator is added as it is.
void SplitNameList(std::u16string_view Text, TQRDWideStringList& List);

// Int32 count, then that many wide strings into items 0 .. count - 1 (the
// list's size is set to the count). The caller holds the list's lock. A count
// that needs more than the bytes left raises ErrorCode before anything is read.
void ReadWideStringListFromStream(TQRDWideStringList& List, TQRDMemoryStream& Stream, int32_t ErrorCode);

}  // namespace qrd
