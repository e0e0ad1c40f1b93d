/*
 * Finds an unused name in a database file's folder and swaps a finished file over the old one in a
 * fixed order of flush, rename and folder flush. One process-wide hook, kept behind a mutex, is
 * called on both sides of the rename.
 */
#include "qr4/components/QR4DatabaseReplace.h"

#include <mutex>
#include <utility>

#include "platform/os/File.h"
#include "qr4/foundation/QR4Types.h"

namespace qr4 {

namespace {

std::mutex& HookLock() {
    static std::mutex lock;
    return lock;
}

TQR4DatabaseReplaceHook& HookSlot() {
    static TQR4DatabaseReplaceHook hook;
    return hook;
}

void CallHook(const std::string& NewPath, const std::string& TargetPath, bool Renamed) {
    TQR4DatabaseReplaceHook hook;
    {
        // The hook is copied under the lock and called after its release, so a hook that itself
        // calls SetDatabaseReplaceHook does not wait on a mutex its own thread holds.
        std::lock_guard guard(HookLock());
        hook = HookSlot();
    }
    if (hook) hook(NewPath, TargetPath, Renamed);
}

}  // namespace

std::string NewFileBeside(const std::string& TargetPath) {
    const size_t slash = TargetPath.find_last_of('/');
    const std::string folder = slash == std::string::npos ? std::string() : TargetPath.substr(0, slash + 1);
    for (;;) {
        // The folder part keeps its slash: "db/a.x" gives "db/QRD<suffix>.tmp", and a bare "a.x"
        // gives a name without a folder.
        std::string candidate = folder + MakeUniqueName("QRD") + ".tmp";
        if (!platform::FileExists(candidate)) return candidate;
    }
}

void ReplaceDatabaseFile(const std::string& NewPath, const std::string& TargetPath) {
    {
        platform::File file;
        file.Open(NewPath, platform::FileAccess::ReadWrite, platform::FileShare::ReadWrite,
                  platform::FileDisposition::OpenExisting);
        file.Flush();
        file.Close();
    }
    CallHook(NewPath, TargetPath, false);
    platform::ReplaceFileAtomically(NewPath, TargetPath);
    CallHook(NewPath, TargetPath, true);
    platform::SyncFolderOf(TargetPath);
}

void DeleteFileQuietly(const std::string& Path) noexcept {
    try {
        if (!Path.empty() && platform::FileExists(Path)) platform::DeleteFile(Path);
    } catch (...) {
    }
}

void SetDatabaseReplaceHook(TQR4DatabaseReplaceHook Hook) {
    std::lock_guard guard(HookLock());
    HookSlot() = std::move(Hook);
}

}  // namespace qr4
