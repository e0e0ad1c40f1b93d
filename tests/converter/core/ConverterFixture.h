#pragma once
// The converter core's tests: a recording view, the engines started for each test, a
// fresh folder, and small databases of both formats made through the engines' own
// components.
//
//   MakeOlder / MakeCurrent: a database file holding the tables Build adds;
//   AddTable4 / AddTable5: a table of the given public field definitions whose rows are
//   filled by Fill (one call per row, the table in insert state; Post follows).

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "converter/core/uMain.h"
#include "platform/text/Exception.h"
#include "platform/text/Unicode.h"
#include "qr4/components/QR4Main.h"
#include "qrd/components/QRDMain.h"
#include "tests/platform/os/TempFolder.h"

namespace converter_test {

// A view that records what the core shows.
class TRecordingView : public converter::TMainView {
public:
    std::vector<std::string> Lines;
    std::vector<std::string> Errors;
    // "dialog4", "dialog5", "close" in their order, with "log:" + each line.
    std::vector<std::string> Events;
    bool DialogAnswer = false;
    std::function<void()> OnProcessMessages;
    std::function<bool(bool IsCurrentEngine)> OnSecurityDialog;

    // The lines logged as problems (a batch run's stderr); they are in Lines too.
    std::vector<std::string> Problems;
    // The batch run's lines that are not logged, with "err:" or "out:" before each.
    std::vector<std::string> RunLines;
    // The yes/no questions asked (UTF-8); YesNoAnswer answers them. Yes by default, so
    // that a conversion into a new file goes ahead.
    std::vector<std::string> Questions;
    bool YesNoAnswer = true;
    // The progress reports the view was told of, and the ends of copies ("ended",
    // "interrupted").
    int ProgressReports = 0;
    std::vector<std::string> CopyEnds;

    void LogChanged(const std::string& Line) override {
        Lines.push_back(Line);
        Events.push_back("log:" + Line);
    }
    void ProblemLogged(const std::string& Line) override {
        Problems.push_back(Line);
        LogChanged(Line);
    }
    bool AskYesNo(const std::string& Text) override {
        Questions.push_back(Text);
        Events.push_back("ask:" + Text);
        return YesNoAnswer;
    }
    void ProgressChanged() override { ++ProgressReports; }
    void CopyEnded(bool Interrupted) override { CopyEnds.push_back(Interrupted ? "interrupted" : "ended"); }
    void ShowRunLine(const std::string& Line, bool IsProblem) override {
        RunLines.push_back((IsProblem ? "err:" : "out:") + Line);
    }
    void ShowError(const std::string& Text) override { Errors.push_back(Text); }
    void ProcessMessages() override {
        if (OnProcessMessages) OnProcessMessages();
    }
    void ControlsChanged() override {}
    bool ShowSecurityDialog(bool IsCurrentEngine) override {
        Events.push_back(IsCurrentEngine ? "dialog5" : "dialog4");
        return OnSecurityDialog ? OnSecurityDialog(IsCurrentEngine) : DialogAnswer;
    }
    // The dialogs asked for; PickedFile answers them (empty: cancelled).
    std::vector<converter::TOpenDialogParams> Dialogs;
    std::string PickedFile;
    bool PickFile(const converter::TOpenDialogParams& Dialog, std::string& FileName) override {
        Dialogs.push_back(Dialog);
        if (PickedFile.empty()) return false;
        FileName = PickedFile;
        return true;
    }
    void CloseRequested() override { Events.push_back("close"); }
};

struct TTableField {
    std::string Name;
    int Type;  // the advanced type's ordinal, the same in both engines
    int32_t Size = 0;
};

using TFill = std::function<void(platform::TDataSet& Table, int Row)>;

class ConverterTest : public ::testing::Test {
protected:
    void SetUp() override {
        qr4::QR4ComponentsStartup();
        ASSERT_TRUE(Folder.Valid());
    }
    void TearDown() override {
        Form.reset();
        qr4::QR4ComponentsShutdown();
    }

    std::string PathOf(const std::string& Name) const { return Folder / Name; }

    // A new form on View, without arguments (an interactive run).
    converter::TfmMain& NewForm() {
        Form.reset();
        Form = std::make_unique<converter::TfmMain>(View);
        char name[] = "qrdconvert";
        char* argv[] = {name, nullptr};
        Form->FormCreate(1, argv);
        return *Form;
    }

    // A format-4 database at Path; Crypto (when given) sets its encryption.
    static void MakeOlder(const std::string& Path, const std::function<void(qr4::TQR4Database&)>& Build,
                          const std::function<void(qr4::TQR4CryptoParamsEditor&)>& Crypto = {}) {
        qr4::TQR4Database db(nullptr);
        db.SetDatabaseName("FIXTURE4");
        db.SetDatabaseFileName(platform::Utf8ToWide(Path));
        if (Crypto) Crypto(db.CryptoParams());
        if (!std::filesystem::exists(Path)) db.CreateDatabase();
        db.Open();
        Build(db);
        db.Close();
    }
    static void MakeCurrent(const std::string& Path, const std::function<void(qrd::TQRDDatabase&)>& Build,
                            const std::function<void(qrd::TQRDCryptoParamsEditor&)>& Crypto = {}) {
        qrd::TQRDDatabase db(nullptr);
        db.SetDatabaseName("FIXTURE5");
        db.SetDatabaseFileName(platform::Utf8ToWide(Path));
        if (Crypto) Crypto(*db.CryptoParams());
        if (!std::filesystem::exists(Path)) db.CreateDatabase();
        db.Open();
        Build(db);
        db.Close();
    }

    // Adds a table; Define may add indexes, defaults and keys before the creation.
    static void AddTable4(qr4::TQR4Database& Db, const std::string& Name, const std::vector<TTableField>& Fields,
                          int Rows, const TFill& Fill, const std::function<void(qr4::TQR4Table&)>& Define = {}) {
        qr4::TQR4Table table(nullptr);
        table.SetDatabaseName(Db.DatabaseName());
        table.SetTableName(Name);
        for (const auto& field : Fields)
            table.AdvFieldDefs().Add(field.Name, static_cast<qr4::TQR4AdvancedFieldType>(field.Type), field.Size);
        if (Define) Define(table);
        table.CreateTable();
        table.Open();
        for (int row = 0; row < Rows; ++row) {
            table.Append();
            Fill(table, row);
            table.Post();
        }
        table.Close();
    }
    static void AddTable5(qrd::TQRDDatabase& Db, const std::string& Name, const std::vector<TTableField>& Fields,
                          int Rows, const TFill& Fill, const std::function<void(qrd::TQRDTable&)>& Define = {}) {
        qrd::TQRDTable table(nullptr);
        table.SetDatabaseName(Db.DatabaseName());
        table.SetTableName(platform::Utf8ToWide(Name));
        for (const auto& field : Fields)
            table.AdvFieldDefs()->Add(platform::Utf8ToWide(field.Name), static_cast<qrd::TQRDAdvancedFieldType>(field.Type),
                                      field.Size, false);
        if (Define) Define(table);
        table.CreateTable();
        table.Open();
        for (int row = 0; row < Rows; ++row) {
            table.Append();
            Fill(table, row);
            table.Post();
        }
        table.Close();
    }

    // ID Integer = row + 1, NAME String(20) = "N" + ID.
    static std::vector<TTableField> IdName() { return {{"ID", qr4::aftInteger}, {"NAME", qr4::aftString, 20}}; }
    static void FillIdName(platform::TDataSet& Table, int Row) {
        Table.FieldByName(u"ID")->SetAsInteger(Row + 1);
        Table.FieldByName(u"NAME")->SetAsString(u"N" + platform::Utf8ToWide(std::to_string(Row + 1)));
    }

    // A format-4 file ab.qdb with A (3 records) and B (0 records).
    std::string MakeAB() {
        const std::string f4 = PathOf("ab.qdb");
        MakeOlder(f4, [](qr4::TQR4Database& Db) {
            AddTable4(Db, "A", IdName(), 3, FillIdName);
            AddTable4(Db, "B", IdName(), 0, FillIdName);
        });
        return f4;
    }

    // The IDs of a format-4 table in its stored order, or in the order of Index.
    std::vector<int> Ids4(const std::string& Path, const std::string& Table, const std::string& Index = "") {
        std::vector<int> ids;
        MakeOlder(Path, [&](qr4::TQR4Database& Db) {
            qr4::TQR4Table table(nullptr);
            table.SetDatabaseName(Db.DatabaseName());
            table.SetTableName(Table);
            table.SetIndexName(Index);
            table.Open();
            for (table.First(); !table.Eof(); table.Next()) ids.push_back(table.FieldByName(u"ID")->AsInteger());
            table.Close();
        });
        return ids;
    }
    std::vector<int> Ids5(const std::string& Path, const std::string& Table, const std::string& Index = "") {
        std::vector<int> ids;
        MakeCurrent(
            Path,
            [&](qrd::TQRDDatabase& Db) {
                qrd::TQRDTable table(nullptr);
                table.SetDatabaseName(Db.DatabaseName());
                table.SetTableName(platform::Utf8ToWide(Table));
                table.SetIndexName(platform::Utf8ToWide(Index));
                table.Open();
                for (table.First(); !table.Eof(); table.Next()) ids.push_back(table.FieldByName(u"ID")->AsInteger());
                table.Close();
            });
        return ids;
    }

    platform_test::TempFolder Folder;
    TRecordingView View;
    std::unique_ptr<converter::TfmMain> Form;
};

// Whether Lines holds Expected as a contiguous run.
inline bool HasRun(const std::vector<std::string>& Lines, const std::vector<std::string>& Expected) {
    if (Expected.size() > Lines.size()) return false;
    for (size_t i = 0; i + Expected.size() <= Lines.size(); ++i)
        if (std::equal(Expected.begin(), Expected.end(), Lines.begin() + static_cast<std::ptrdiff_t>(i))) return true;
    return false;
}

}  // namespace converter_test
