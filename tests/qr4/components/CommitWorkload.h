#pragma once
// The commits of the crash tests, run alike by the writing peer and, to know what each
// acknowledged commit left, by the test itself.
//
// Tables W1 .. Wn (ID Integer, NAME String(160)). Commit K, one transaction over every
// table: the rows of commit K - 2 are deleted, those of commit K - 1 get the name of
// commit K, and RowsPerCommit new rows follow. After commit K each table holds exactly
// CommittedRows(K); a table at another state shows a commit that was not atomic.

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/db/Fields.h"
#include "platform/db/Variant.h"
#include "platform/text/Unicode.h"
#include "qr4/components/QR4Main.h"

namespace qr4::commit_workload {

inline constexpr int32_t RowsPerCommit = 24;
inline constexpr const char* Password = "crash-pw";

inline std::string TableName(int32_t Index) { return "W" + std::to_string(Index + 1); }

// The commit that inserted the row Id.
inline int32_t CommitOf(int32_t Id) { return (Id - 1) / RowsPerCommit + 1; }

// The name the row Id has after commit K, long enough that a commit changes pages.
inline std::string RowName(int32_t K, int32_t Id) {
    std::string name = (CommitOf(Id) == K ? "n" : "u") + std::to_string(K) + "-" + std::to_string(Id) + "-";
    name.resize(150, static_cast<char>('a' + Id % 26));
    return name;
}

// Every row of a table after commit K, "<id>/<name>", in ID order.
inline std::vector<std::string> CommittedRows(int32_t K) {
    std::vector<std::string> rows;
    for (int32_t c = std::max(K - 1, 1); c <= K; ++c)
        for (int32_t id = (c - 1) * RowsPerCommit + 1; id <= c * RowsPerCommit; ++id)
            rows.push_back(std::to_string(id) + "/" + RowName(K, id));
    return rows;
}

// A database component on Path (named Name), shared, enciphered when Encrypted.
inline std::unique_ptr<TQR4Database> WorkloadDatabase(const std::string& Name, const std::string& Path,
                                                      bool Encrypted) {
    auto database = std::make_unique<TQR4Database>(nullptr);
    database->SetDatabaseName(Name);
    database->SetDatabaseFileNameAnsi(Path);
    database->SetExclusive(false);
    database->LockParams().SetLockParams({2000, 1});
    if (Encrypted) {
        TQR4CryptoInfo info;
        info.CryptoAlgorithm = craBlowfish;
        info.CryptoMode = qcmCBC;
        info.Password = Password;
        database->CryptoParams().SetCryptoParams(info);
    }
    return database;
}

// Makes the database at Path with Tables empty tables (commit 0).
inline void MakeWorkloadDatabase(const std::string& Path, int32_t Tables, bool Encrypted) {
    auto database = WorkloadDatabase("WORKLOADMAKE", Path, Encrypted);
    database->CreateDatabase();
    database->Open();
    for (int32_t i = 0; i < Tables; ++i) {
        TQR4Table table(nullptr);
        table.SetDatabaseName("WORKLOADMAKE");
        table.SetTableName(TableName(i));
        table.AdvFieldDefs().Add("ID", aftInteger);
        table.AdvFieldDefs().Add("NAME", aftString, 160);
        table.CreateTable();
    }
    database->Close();
}

// Commit K over the first Tables tables of the open database component Database.
inline void RunCommit(TQR4Database& Database, int32_t Tables, int32_t K) {
    std::vector<std::unique_ptr<TQR4Table>> tables;
    for (int32_t i = 0; i < Tables; ++i) {
        tables.push_back(std::make_unique<TQR4Table>(nullptr));
        tables.back()->SetDatabaseName(Database.DatabaseName());
        tables.back()->SetTableName(TableName(i));
        tables.back()->Open();
    }
    Database.StartTransaction();
    try {
        for (auto& table : tables) {
            table->First();
            while (!table->Eof()) {
                const int32_t id = table->FieldByName(u"ID")->AsInteger();
                if (CommitOf(id) == K - 2) {
                    table->Delete();
                    continue;
                }
                if (CommitOf(id) == K - 1) {
                    table->Edit();
                    table->FieldByName(u"NAME")->SetAsString(platform::Utf8ToWide(RowName(K, id)));
                    table->Post();
                }
                table->Next();
            }
            for (int32_t id = (K - 1) * RowsPerCommit + 1; id <= K * RowsPerCommit; ++id)
                table->AppendRecord(std::vector<platform::Variant>{
                    platform::Variant::FromInt32(id), platform::Variant::FromAnsiString(RowName(K, id))});
        }
        Database.Commit(true);
    } catch (...) {
        Database.Rollback();
        throw;
    }
    for (auto& table : tables) table->Close();
}

// The rows of table Index, "<id>/<name>", in ID order.
inline std::vector<std::string> TableRows(TQR4Database& Database, int32_t Index) {
    TQR4Table table(nullptr);
    table.SetDatabaseName(Database.DatabaseName());
    table.SetTableName(TableName(Index));
    table.Open();
    std::vector<std::pair<int32_t, std::string>> rows;
    for (table.First(); !table.Eof(); table.Next())
        rows.emplace_back(table.FieldByName(u"ID")->AsInteger(),
                          platform::WideToUtf8(table.FieldByName(u"NAME")->AsString()));
    table.Close();
    std::sort(rows.begin(), rows.end());
    std::vector<std::string> texts;
    for (const auto& [id, name] : rows) texts.push_back(std::to_string(id) + "/" + name);
    return texts;
}

}  // namespace qr4::commit_workload
