// The record of a running conversion beside its destination: what a run that did not
// finish leaves for the next run to undo (the file it created, the tables it created),
// written before each write it announces.
#include "converter/core/uMain.h"

#include <algorithm>

#include "platform/os/FileIdentity.h"
#include "platform/os/OSError.h"
#include "platform/text/Exception.h"
#include "platform/text/Unicode.h"

namespace converter {

namespace {

const char* const EarlierReason = "an earlier conversion created it and did not finish.";

// The platform's exceptions carry a UTF-16 message, which is preferred; what() serves for the
// others.
std::string ErrorText(const std::exception& Error) {
    if (const auto* own = dynamic_cast<const platform::Exception*>(&Error)) return platform::WideToUtf8(own->Message());
    return Error.what();
}

}  // namespace

bool TfmMain::DestinationTableExists(bool IsCurrent, const std::string& Utf8Name) {
    if (IsCurrent) return QRD5DB->TableExists(platform::Utf8ToWide(Utf8Name));
    return QRD4DB->TableExists(NarrowName(platform::Utf8ToWide(Utf8Name)));
}

// The removal reports trouble by raising the failure count, so an unchanged count means the table
// is gone.
bool TfmMain::RemoveDestinationTable(bool IsCurrent, const std::string& Utf8Name, const std::string& Reason) {
    const int failures = FFailureCount;
    if (IsCurrent)
        RemoveUnfinishedTable5(platform::Utf8ToWide(Utf8Name), Reason);
    else
        RemoveUnfinishedTable4(NarrowName(platform::Utf8ToWide(Utf8Name)), Reason);
    return FFailureCount == failures;
}

// Reads what an unfinished run left for FDestFile and undoes it whole if that run had created the
// file and it is closed. What is left to undo table by table is kept in FEarlierTables and
// FEarlierNewFile for StartRecord, so this has to run first.
void TfmMain::TakeEarlierRecord(bool IsCurrent) {
    FEarlierTables.clear();
    FEarlierNewFile = false;
    if (FDestFile.empty()) return;
    TConversionRecord earlier;
    std::string error;
    switch (ReadConversionRecord(FDestFile, earlier, error)) {
        case TRecordState::None: return;
        case TRecordState::Unreadable:
            LogProblem("Warning - " + ConversionRecordName(FDestFile) + " cannot be read (" + error +
                       "): it is replaced by the record of this conversion.");
            return;
        case TRecordState::Read: break;
    }
    const platform::FileIdentity identity = platform::GetFileIdentity(FDestFile);
    const bool connected = IsCurrent ? QRD5DB->Connected() : QRD4DB->Connected();
    const std::string number = IsCurrent ? "5" : "4";
    // The name alone proves nothing: a file deleted and made anew under it has another identity,
    // and its tables must not be touched for an old record.
    if (!identity.Exists || identity.Device != earlier.Device || identity.Inode != earlier.Inode) {
        // The name reaches another file now, or none: the record speaks of nothing here.
        try {
            // A failure here can be passed over: the identity will not match next time either.
            RemoveConversionRecord(FDestFile);
        } catch (const platform::EOSError&) {
        }
        return;
    }
    // An open database cannot be removed as a file; its recorded tables are then taken out one by
    // one in StartRecord.
    if (earlier.NewFile && !connected) {
        switch (RemoveRecordedFile(FDestFile, earlier.Device, earlier.Inode, error)) {
            case TFileRemoval::Removed:
                LogProblem("The Quorandel " + number + " database " + FDestFile + " was removed: " + EarlierReason);
                try {
                    RemoveConversionRecord(FDestFile);
                } catch (const platform::EOSError&) {
                }
                return;
            // The file stays, so its record is still passed on below and the tables can be removed
            // singly.
            case TFileRemoval::Failed:
                LogProblem("The Quorandel " + number + " database " + FDestFile +
                           ", which an earlier conversion created and did not finish, could not be removed: " + error);
                break;
            case TFileRemoval::InUse:
            case TFileRemoval::Replaced:
                // Its open reports a file in use; a replaced one is another file.
                return;
        }
    }
    FEarlierNewFile = earlier.NewFile;
    FEarlierTables = earlier.Tables;
}

// Begins the record of this run and removes the tables an earlier run left. A table that cannot be
// removed moves into the new record, so the next run tries again.
void TfmMain::StartRecord(bool IsCurrent) {
    FRecordIsCurrent = IsCurrent;
    FRecordActive = true;
    FRecordWritten = false;
    FRecordWarned = false;
    const platform::FileIdentity identity = platform::GetFileIdentity(FDestFile);
    FRecord = {};
    FRecord.Device = identity.Device;
    FRecord.Inode = identity.Inode;
    // A file that an unfinished run created still counts as new, because nothing in it was there
    // before that run.
    FRecord.NewFile = !FNewDestFile.empty() || FEarlierNewFile;
    bool hadEarlier = FEarlierNewFile;
    for (const std::string& table : FEarlierTables) {
        hadEarlier = true;
        bool exists = false;
        try {
            exists = DestinationTableExists(IsCurrent, table);
        } catch (const platform::Exception& e) {
            LogProblem(e.Message());
            CountFailure();
            // Not knowing counts as existing: the removal is then tried, and if it fails too the
            // table stays on record.
            exists = true;
        }
        if (exists && !RemoveDestinationTable(IsCurrent, table, EarlierReason)) FRecord.Tables.push_back(table);
    }
    FEarlierTables.clear();
    FEarlierNewFile = false;
    // A record is written only when there is something to undo. Otherwise an old one is taken
    // away, as its tables are gone.
    if (FRecord.NewFile || !FRecord.Tables.empty()) {
        WriteRecord();
    } else if (hadEarlier) {
        try {
            RemoveConversionRecord(FDestFile);
        } catch (const platform::EOSError& e) {
            LogProblem("Warning - " + ConversionRecordName(FDestFile) + " could not be removed: " + ErrorText(e));
        }
    }
}

// A failed write only warns here, and once per run. RecordTable is stricter and refuses to go on.
void TfmMain::WriteRecord() {
    try {
        WriteConversionRecord(FDestFile, FRecord);
        FRecordWritten = true;
    } catch (const platform::EOSError& e) {
        if (FRecordWarned) return;
        FRecordWarned = true;
        LogProblem("Warning - cannot write " + ConversionRecordName(FDestFile) + ": " + ErrorText(e));
    }
}

// Has to be called before the table is created: if the run breaks off in between, the record names
// a table that does not exist, which does no harm, while the reverse would leave a table nobody
// knows of.
void TfmMain::RecordTable(const std::string& Utf8Name) {
    if (!FRecordActive) return;
    FRecord.Tables.push_back(Utf8Name);
    try {
        WriteConversionRecord(FDestFile, FRecord);
        FRecordWritten = true;
    } catch (const platform::EOSError& e) {
        // Nothing is written that the record does not announce: the table fails uncreated.
        FRecord.Tables.pop_back();
        throw platform::EDatabaseError(u"Cannot write " + platform::Utf8ToWide(ConversionRecordName(FDestFile)) +
                                       u", which has to name the table before it is created: " +
                                       platform::Utf8ToWide(ErrorText(e)));
    }
}

// Each table has its own try, so one that fails does not keep the others from being removed. The
// list is not shortened here; EndRecord looks again at what is left.
void TfmMain::RemoveRecordedTables() {
    // A file this run created goes whole once the command has unwound.
    if (!FRecordActive || !FNewDestFile.empty()) return;
    for (const std::string& table : FRecord.Tables) {
        try {
            if (DestinationTableExists(FRecordIsCurrent, table))
                RemoveDestinationTable(FRecordIsCurrent, table, "the conversion was stopped.");
        } catch (const platform::Exception& e) {
            LogProblem(e.Message());
            CountFailure();
        }
    }
}

// Decides whether the record file goes or stays. The active flag is cleared first, so a second
// call does nothing.
void TfmMain::EndRecord() {
    if (!FRecordActive) return;
    FRecordActive = false;
    if (!FRecordWritten) return;
    const platform::FileIdentity identity = platform::GetFileIdentity(FDestFile);
    const bool complete = FSuccess && FFailureCount == 0 && !FAbort;
    // Kept only for an incomplete run, and only while the name still reaches the file the record
    // was started for.
    bool keep = !complete && identity.Exists && identity.Device == FRecord.Device && identity.Inode == FRecord.Inode;
    const bool connected = FRecordIsCurrent ? QRD5DB->Connected() : QRD4DB->Connected();
    // The tables can be looked up only in an open database; with a closed one the list stays as it
    // was.
    if (keep && connected) {
        // Only what is still there is left to undo.
        std::vector<std::string> left;
        for (const std::string& table : FRecord.Tables) {
            // Starts as true, so a lookup that throws leaves the table on the list.
            bool exists = true;
            try {
                exists = DestinationTableExists(FRecordIsCurrent, table);
            } catch (const platform::Exception&) {
            }
            if (exists) left.push_back(table);
        }
        FRecord.Tables = std::move(left);
        // A new file is worth recording even with no table left, since the file itself is still to
        // be undone.
        keep = FRecord.NewFile || !FRecord.Tables.empty();
    }
    if (!keep) {
        try {
            RemoveConversionRecord(FDestFile);
        } catch (const platform::EOSError& e) {
            LogProblem("Warning - " + ConversionRecordName(FDestFile) + " could not be removed: " + ErrorText(e));
        }
        return;
    }
    // The record stays, listing what is still there (its first line says what it is).
    WriteRecord();
}

}  // namespace converter
