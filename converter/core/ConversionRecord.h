// The record of a conversion in progress, kept beside its destination file as
// "<destination>-converting", so that a run that could not clean up after itself (it was
// killed, or the machine stopped) is undone by the next conversion into that file.
//
// The record names the destination file by device and inode, says whether the
// conversion created that file, and lists the tables it created, in order; the last
// one may be unfinished. It is written whole to a temporary file, flushed, and renamed
// over the record, the folder flushed after, so that it is on disk before the write it
// announces. No byte of the database file itself is involved.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace converter {

struct TConversionRecord {
    uint64_t Device = 0;
    uint64_t Inode = 0;
    // The conversion created the destination file.
    bool NewFile = false;
    // The tables it created (UTF-8), in the order of their creation.
    std::vector<std::string> Tables;

    bool operator==(const TConversionRecord&) const = default;
};

// The record's file name for a destination: Destination + "-converting".
std::string ConversionRecordName(const std::string& Destination);

// The record's text and its reading back; false for a text that is not a record.
std::string ConversionRecordText(const TConversionRecord& Record);
bool ParseConversionRecord(const std::string& Text, TConversionRecord& Record);

enum class TRecordState { None, Read, Unreadable };
// Reads the record of Destination: None when there is none, Unreadable (with Error set)
// when it cannot be read or is not a record.
TRecordState ReadConversionRecord(const std::string& Destination, TConversionRecord& Record, std::string& Error);
// Writes the record durably; raises platform::EOSError.
void WriteConversionRecord(const std::string& Destination, const TConversionRecord& Record);
// Removes the record durably (none is no error); raises platform::EOSError.
void RemoveConversionRecord(const std::string& Destination);

enum class TFileRemoval { Removed, Replaced, InUse, Failed };
// Removes the file Name reaches (a symbolic link followed, the link itself kept) when it
// is still the file of Device and Inode and no open of it is held: Replaced when the name
// reaches another file or none, InUse when an open (of any process) holds it, Failed with
// Error set when the removal failed.
TFileRemoval RemoveRecordedFile(const std::string& Name, uint64_t Device, uint64_t Inode, std::string& Error);

}  // namespace converter
