#pragma once
// Small helpers of the component tests: a database component on a file, and the
// capture of a raised error's code and whole text.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "platform/text/Exception.h"
#include "platform/text/Unicode.h"
#include "qrd/components/QRDMain.h"
#include "qrd/foundation/QRDExcept.h"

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

// A database component of the default session on the file at Path.
inline std::unique_ptr<TQRDDatabase> DiskDatabase(const std::string& Name, const std::string& Path) {
    auto database = std::make_unique<TQRDDatabase>(nullptr);
    database->SetDatabaseName(Name);
    database->SetDatabaseFileNameAnsi(Path);
    return database;
}

}  // namespace qrd::components_test
