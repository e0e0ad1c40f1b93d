#pragma once
// Small helpers of the component tests: database files made through the
// components and the core in a fresh folder, and the capture of a raised error's
// code and whole text.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/text/Exception.h"
#include "platform/text/Unicode.h"
#include "qrd/components/QRDMain.h"
#include "qrd/foundation/QRDExcept.h"
#include "tests/platform/os/TempFolder.h"
#include "tests/qrd/core/local/LocalCursorFixture.h"

namespace qrd::components_test {

// The code (0 for an error without one) and the whole text of what Action raised;
// {-1, ""} when nothing was raised.
template <class Action>
std::pair<int32_t, std::string> ErrorOf(Action&& action) {
    try {
        action();
    } catch (const EQRDException& e) {
        return {e.NativeError, platform::WideToUtf8(e.Message())};
    } catch (const platform::Exception& e) {
        return {0, platform::WideToUtf8(e.Message())};
    }
    return {-1, ""};
}

// A disk database at Path with the tables Names, each an autoincrement ID and an
// Int32 N (the layout the local peer's insert and count commands use).
inline void MakeDatabaseFile(const std::string& Path, const std::vector<std::u16string>& Names) {
    (void)QRDMain::SessionList();  // the components' start-up brings up the engine
    auto session = local_test::NewSession(Path, true);
    for (const std::u16string& name : Names) {
        core_test::TTableDefs defs;
        defs.Field(u"ID", aftAutoInc);
        defs.Field(u"N", aftInteger);
        local_test::CreateTable(*session, name, defs);
    }
    session->SetConnected(false);
}

// A database component of the default session on the file at Path.
inline std::unique_ptr<TQRDDatabase> DiskDatabase(const std::string& Name, const std::string& Path) {
    auto database = std::make_unique<TQRDDatabase>(nullptr);
    database->SetDatabaseName(Name);
    database->SetDatabaseFileNameAnsi(Path);
    return database;
}

}  // namespace qrd::components_test
