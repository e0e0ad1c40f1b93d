// The journal of the database file: what a write puts into it and when it goes, and
// what an open does with a journal that it finds: rolled back, discarded when torn, left
// to a writer that still lives, refused when no open may roll it back.

#include "qr4/storage/pages/QR4DatabaseJournal.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/PageJournal.h"
#include "qr4/storage/pages/QR4DatabaseFile.h"
#include "tests/platform/os/TempFolder.h"
#include "tests/qr4/foundation/ContainersTestSupport.h"

namespace {

using common::TPageJournalStep;
using qr4::TQR4DatabaseFile;
using qr4::test_support::Raised;
using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

class DatabaseJournalTest : public qr4::test_support::WithMemoryManager {
protected:
    void SetUp() override {
        WithMemoryManager::SetUp();
        ASSERT_TRUE(FFolder.Valid());
        File = Path("j.qr4");
        Put(File, Original());
    }
    void TearDown() override { common::SetPageJournalStepHook({}); }

    std::string Path(const std::string& Name) const { return FFolder / Name; }
    static void Put(const std::string& Path, const Bytes& Data) {
        std::ofstream(Path, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(Data.data()), static_cast<std::streamsize>(Data.size()));
    }
    static Bytes Contents(const std::string& Path) {
        std::ifstream in(Path, std::ios::binary);
        return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    // 10,000 bytes: a header area of 100, then pages of 1,000 (the last one short).
    static Bytes Original() {
        Bytes bytes(10000);
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 1);
        return bytes;
    }
    static void Open(TQR4DatabaseFile& File, const std::string& Path, qr4::TQR4AccessMode Access,
                     qr4::TQR4ShareMode Share = qr4::smShared) {
        File.OpenFile(Path, u"", Access, Share);
    }
    // Opens File for writing and changes it: the header area, two pages, and growth.
    void Change(TQR4DatabaseFile& Writer) {
        Open(Writer, File, qr4::amReadWrite);
        Writer.SetJournalGeometry(0, 100, 1000);
        const Bytes x(10, 0xAB);
        Writer.WriteBuffer(x.data(), 10, 50, 1);
        Writer.WriteBuffer(x.data(), 10, 2500, 1);
        Writer.WriteBuffer(x.data(), 10, 9995, 1);
        Writer.WriteBuffer(x.data(), 10, 12000, 1);
    }
    // File and its journal as they stand, copied to Copy (the files a writer that died
    // now would leave).
    void Keep(const std::string& Copy) {
        fs::copy_file(File, Copy, fs::copy_options::overwrite_existing);
        fs::copy_file(common::PageJournalName(File), common::PageJournalName(Copy),
                      fs::copy_options::overwrite_existing);
    }

    platform_test::TempFolder FFolder;
    std::string File;
};

// The journal is made at the first write and is gone with the flush; the steps come in
// their order: images written and flushed before any write in place, none for the
// growth of the file.
TEST_F(DatabaseJournalTest, AChangeIsJournaledUntilTheFlush) {
    std::vector<TPageJournalStep> steps;
    common::SetPageJournalStepHook([&](TPageJournalStep Step) { steps.push_back(Step); });
    TQR4DatabaseFile writer;
    Change(writer);
    EXPECT_TRUE(writer.ChangeJournaled());
    EXPECT_TRUE(fs::exists(common::PageJournalName(File)));
    writer.FlushFileBuffers();
    EXPECT_FALSE(writer.ChangeJournaled());
    EXPECT_FALSE(fs::exists(common::PageJournalName(File)));
    writer.CloseFile();
    using S = TPageJournalStep;
    EXPECT_EQ(steps, (std::vector<TPageJournalStep>{S::JournalWritten, S::JournalFlushed, S::PageWritten,
                                                    S::JournalWritten, S::JournalFlushed, S::PageWritten,
                                                    S::JournalWritten, S::JournalFlushed, S::PageWritten,
                                                    S::PageWritten, S::DatabaseFlushed, S::JournalRemoved}));
}

// Every kind of open rolls back a journal that no writer holds: the bytes and the size
// come back, and the journal goes.
TEST_F(DatabaseJournalTest, AnOpenRollsBackAJournalLeftBehind) {
    const struct {
        const char* Name;
        qr4::TQR4AccessMode Access;
        qr4::TQR4ShareMode Share;
    } opens[] = {{"shared read-write", qr4::amReadWrite, qr4::smShared},
                 {"exclusive", qr4::amReadWrite, qr4::smExclusive},
                 {"read-only", qr4::amReadOnly, qr4::smShared}};
    TQR4DatabaseFile writer;
    Change(writer);
    for (const auto& open : opens) {
        SCOPED_TRACE(open.Name);
        const std::string copy = Path(std::string(open.Name) + ".qr4");
        Keep(copy);
        ASSERT_NE(Contents(copy), Original());
        TQR4DatabaseFile reader;
        Open(reader, copy, open.Access, open.Share);
        EXPECT_EQ(reader.GetSize(), 10000);
        reader.CloseFile();
        EXPECT_EQ(Contents(copy), Original());
        EXPECT_FALSE(fs::exists(common::PageJournalName(copy)));
    }
    writer.FlushFileBuffers();
    writer.CloseFile();
}

// A journal that was never flushed whole (here: its header torn) promises nothing: it is
// removed and the file stays as it is.
TEST_F(DatabaseJournalTest, ATornJournalIsRemovedAndTheFileLeftAsItIs) {
    Put(common::PageJournalName(File), Bytes(700, 0x5A));
    EXPECT_EQ(qr4::TQR4DatabaseJournal::Recover(File), qr4::TQR4JournalRecovery::Discarded);
    EXPECT_EQ(Contents(File), Original());
    EXPECT_FALSE(fs::exists(common::PageJournalName(File)));
    EXPECT_EQ(qr4::TQR4DatabaseJournal::Recover(File), qr4::TQR4JournalRecovery::None);
}

// While its writer has the file, the journal is the writer's: a reader opens beside it
// and leaves it alone.
TEST_F(DatabaseJournalTest, TheJournalOfALiveWriterIsLeftAlone) {
    TQR4DatabaseFile writer;
    Change(writer);
    EXPECT_EQ(qr4::TQR4DatabaseJournal::Recover(File), qr4::TQR4JournalRecovery::LiveWriter);
    TQR4DatabaseFile reader;
    Open(reader, File, qr4::amReadOnly);
    EXPECT_TRUE(fs::exists(common::PageJournalName(File)));
    uint8_t byte = 0;
    reader.ReadBuffer(&byte, 1, 2500, 1);
    EXPECT_EQ(byte, 0xAB);
    reader.CloseFile();
    writer.FlushFileBuffers();
    writer.CloseFile();
    EXPECT_FALSE(fs::exists(common::PageJournalName(File)));
}

// A journal without a writer that an open cannot roll back (another open only reads the
// file) refuses the open and says what recovers it.
TEST_F(DatabaseJournalTest, AJournalThatCannotBeRolledBackRefusesTheOpen) {
    const std::string copy = Path("held.qr4");
    TQR4DatabaseFile writer;
    Change(writer);
    fs::copy_file(File, copy);
    TQR4DatabaseFile holder;
    Open(holder, copy, qr4::amReadOnly);
    fs::copy_file(common::PageJournalName(File), common::PageJournalName(copy));
    TQR4DatabaseFile reader;
    const auto error = Raised([&] { Open(reader, copy, qr4::amReadOnly); });
    EXPECT_EQ(error.Code, 11290);
    EXPECT_EQ(error.Message, "Cannot open database file '" + copy + "' due to error: an unfinished change is kept "
                             "in its journal '" + copy + "-journal', an exclusive read-write open recovers it"
                             " - Native error: 11290");
    holder.CloseFile();
    Open(reader, copy, qr4::amReadWrite, qr4::smExclusive);
    reader.CloseFile();
    EXPECT_EQ(Contents(copy), Original());
    writer.FlushFileBuffers();
    writer.CloseFile();
}

// A new file of the name of a former one never takes the former one's journal.
TEST_F(DatabaseJournalTest, CreatingAFileRemovesAJournalOfItsName) {
    TQR4DatabaseFile writer;
    Change(writer);
    const std::string copy = Path("again.qr4");
    Keep(copy);
    writer.FlushFileBuffers();
    writer.CloseFile();
    TQR4DatabaseFile created;
    created.CreateAndOpenFile(copy, u"");
    EXPECT_FALSE(fs::exists(common::PageJournalName(copy)));
    const Bytes x(3, 0x11);
    created.WriteBuffer(x.data(), 3, 0, 1);
    created.FlushFileBuffers();
    created.CloseFile();
    EXPECT_FALSE(fs::exists(common::PageJournalName(copy)));
    EXPECT_EQ(Contents(copy), x);
}

}  // namespace
